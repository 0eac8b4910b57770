// How far the precise method reaches: takes placed seconds from their guide,
// sung at another pace, or holding only part of it.

#include "engine/Alignment.h"
#include "engine/Analysis.h"
#include "engine/PreciseAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

void addSyllable (std::vector<float>& x, double onset, double length, double f0, double level)
{
    const auto first = (std::int64_t) std::lround (onset * kRate);
    const auto count = (std::int64_t) (length * kRate);
    double phase = 0.0;
    for (std::int64_t i = 0; i < count && first + i < (std::int64_t) x.size(); ++i)
    {
        if (first + i < 0)
            continue;
        const double t = (double) i / kRate;
        const double env = std::min ({ 1.0, t / 0.01, (length - t) / 0.03 });
        phase += 2.0 * kPi * f0 * (1.0 + 0.1 * t / length) / kRate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin (h * phase) / h;
        x[(size_t) (first + i)] += (float) (level * env * v);
    }
}

// A line of syllables over the guide's `seconds`, sung by a singer whose
// time runs `late` + t / `pace` for the guide's t (slower below 1): the same
// syllables, each as much longer as the pace says. `length` seconds of it
// are kept from the singer's time `from` on.
std::vector<float> line (double seconds, unsigned seed, double pace, double late, double from, double length)
{
    std::vector<float> x ((size_t) (length * kRate), 0.0f);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> len (0.15, 0.4), gap (0.05, 0.2), pitch (150.0, 350.0);
    for (double t = 0.3; t < seconds - 0.5;)
    {
        const double l = len (rng);
        addSyllable (x, late + t / pace - from, l / pace, pitch (rng), 0.2);
        t += l + gap (rng);
    }
    std::mt19937 noise (seed + 1);
    std::normal_distribution<float> n (0.0f, 3e-4f);
    for (auto& v : x)
        v += n (noise);
    return x;
}

struct Misses
{
    float median = 0.0f, p90 = 0.0f;   // in frames (5 ms)
    int counted = 0;
};

// Over the guide's voiced frames whose match the take holds (`held` says
// where, in guide seconds), how far the path lies from the singer's time.
Misses missesOf (const std::vector<float>& guide, const std::vector<float>& take, float offsetFrames, double pace,
                 double late, double from, double heldFrom, double heldTo)
{
    const auto g = tvl::analysePrecise (guide, kRate);
    const auto path = tvl::searchPrecisePath (g, tvl::analysePrecise (take, kRate), offsetFrames);
    const double frameSeconds = (double) g.hop / kRate;
    std::vector<float> misses;
    for (int i = 0; i < (int) path.size(); ++i)
    {
        const double t = (i + 0.5) * frameSeconds;
        if (g.active[(size_t) i] == 0 || t < heldFrom || t > heldTo)
            continue;
        const double sung = (late + t / pace - from) / frameSeconds - 0.5;
        misses.push_back ((float) std::fabs (path[(size_t) i] - sung));
    }
    Misses m;
    m.counted = (int) misses.size();
    if (misses.empty())
        return m;
    std::sort (misses.begin(), misses.end());
    m.median = misses[misses.size() / 2];
    m.p90 = misses[misses.size() * 9 / 10];
    return m;
}
} // namespace

TEST (PreciseReach, TakeThreeSecondsLateAtNinetyPercentPace)
{
    // An 8 s guide and a take on the same timeline position whose singer
    // starts 3 s late and sings at 90 % of its pace: 11.9 s long, the last
    // words 4 s past the guide's end.
    const auto guide = line (8.0, 3, 1.0, 0.0, 0.0, 8.0);
    const double pace = 0.9, late = 3.0;
    const auto take = line (8.0, 3, pace, late, 0.0, late + 8.0 / pace + 0.1);
    const auto m = missesOf (guide, take, 0.0f, pace, late, 0.0, 0.0, 8.0);
    ASSERT_GT (m.counted, 500);
    EXPECT_LT (m.median, 0.4f) << "frames; p90 " << m.p90;
    EXPECT_LT (m.p90, 1.0f);
}

TEST (PreciseReach, TakePlacedAndPacedAnywhere)
{
    // Each take sings the guide's 8 s line; `from` and `length` cut it out of
    // its singer's time (a take trimmed at its start sits on the timeline
    // where its first sample was sung), `late` moves it against the guide.
    struct Case
    {
        const char* what;
        double pace, late, from, length;
        double offsetSeconds;   // the guide's start on the timeline less the take's
    };
    const Case cases[] = {
        { "2 s early", 1.0, -2.0, -2.0, 8.0, 2.0 },
        { "4.5 s late", 1.0, 4.5, 0.0, 12.6, 0.0 },
        { "at 85 % pace", 0.85, 0.0, 0.0, 9.5, 0.0 },
        { "at 118 % pace", 1.18, 0.0, 0.0, 7.0, 0.0 },
        { "ending 1.8 s before the guide", 1.0, 0.0, 0.0, 6.2, 0.0 },
        { "starting 2.5 s into the guide", 1.0, 0.0, 2.5, 5.5, -2.5 },
    };
    const auto guide = line (8.0, 11, 1.0, 0.0, 0.0, 8.0);
    for (const auto& c : cases)
    {
        const auto take = line (8.0, 11, c.pace, c.late, c.from, c.length);
        // The guide's part the take holds, in guide seconds.
        const double heldFrom = std::max (0.0, (c.from - c.late) * c.pace) + 0.05;
        const double heldTo = std::min (8.0, (c.from + c.length - c.late) * c.pace) - 0.05;
        const float offset = (float) (c.offsetSeconds * kRate / 240.0);
        const auto m = missesOf (guide, take, offset, c.pace, c.late, c.from, heldFrom, heldTo);
        ASSERT_GT (m.counted, 300) << c.what;
        EXPECT_LT (m.median, 0.4f) << c.what << ": frames; p90 " << m.p90;
        EXPECT_LT (m.p90, 1.0f) << c.what;
    }
}

TEST (PreciseReach, LongTakeDriftingFarFollowedThroughout)
{
    // Two minutes, the take 2 s late and at 96 % of the guide's
    // pace: 7 s behind by its end. Long enough that the search over the whole
    // of both first runs over longer frames.
    const double seconds = 120.0, pace = 0.96, late = 2.0;
    const auto guide = line (seconds, 41, 1.0, 0.0, 0.0, seconds);
    const auto take = line (seconds, 41, pace, late, 0.0, late + seconds / pace + 0.1);
    const auto m = missesOf (guide, take, 0.0f, pace, late, 0.0, 0.0, seconds);
    ASSERT_GT (m.counted, 8000);
    EXPECT_LT (m.median, 0.4f) << "frames; p90 " << m.p90;
    EXPECT_LT (m.p90, 1.0f);
}

TEST (PreciseReach, TakeOfAnotherLineIsNotMovedSecondsAway)
{
    // Three other lines and a take of noise, each in place against a 10 s
    // guide: some place far off always fits such a take a little better than
    // the timeline does, which is no reason to move it there.
    const auto g = tvl::analysePrecise (line (10.0, 3, 1.0, 0.0, 0.0, 10.0), kRate);
    for (unsigned seed : { 5u, 6u, 7u, 0u })
    {
        std::vector<float> take;
        if (seed == 0)
        {
            std::mt19937 rng (9);
            std::normal_distribution<float> n (0.0f, 0.05f);
            for (int i = 0; i < (int) (10 * kRate); ++i)
                take.push_back (n (rng));
        }
        else
            take = line (10.0, seed, 1.0, 0.0, 0.0, 10.0);
        const auto path = tvl::searchPrecisePath (g, tvl::analysePrecise (take, kRate), 0.0f);
        float moved = 0.0f;
        for (std::size_t i = 0; i < path.size(); ++i)
            moved = std::max (moved, std::fabs (path[i] - (float) i));
        EXPECT_LT (moved, 150.0f) << "seed " << seed << ": frames, within the timeline's reach";
    }
}

namespace
{
struct Aligned
{
    tvl::AlignedTake aligned;
    tvl::Analysis guideFrames, takeFrames;
    tvl::PreciseAnalysis guidePrecise, takePrecise;
};

void alignPrecise (Aligned& a, const std::vector<float>& guide, const std::vector<float>& take)
{
    a.guideFrames = tvl::analyseTake (guide, kRate);
    a.takeFrames = tvl::analyseTake (take, kRate);
    a.guidePrecise = tvl::analysePrecise (guide, kRate);
    a.takePrecise = tvl::analysePrecise (take, kRate);
    const tvl::TakeView g { &guide, kRate, 0, &a.guideFrames, &a.guidePrecise };
    const tvl::TakeView t { &take, kRate, 0, &a.takeFrames, &a.takePrecise };
    a.aligned = tvl::alignTake (t, &g, 100.0f, tvl::Method::precise);
}

double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    to = std::min (to, x.size());
    for (std::size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

// The last sample louder than `level`.
std::size_t lastAbove (const std::vector<float>& x, float level)
{
    for (std::size_t i = x.size(); i-- > 0;)
        if (std::fabs (x[i]) > level)
            return i;
    return 0;
}
} // namespace

TEST (PreciseEnds, LastWordMovedPastTheTakesEndIsPlayedWholeAndItsNoiseFades)
{
    // The singer is 0.4 s early throughout, over a noise floor 60 dB down,
    // and the take was cut 30 ms after its last word: aligned, that word
    // lands 0.37 s past the take's end.
    const auto guide = line (8.0, 21, 1.0, 0.0, 0.0, 8.0);
    const double lastEnd = (double) lastAbove (guide, 0.01f) / kRate;
    auto take = line (8.0, 21, 1.0, -0.4, 0.0, lastEnd - 0.4 + 0.03);
    std::mt19937 rng (5);
    std::normal_distribution<float> noise (0.0f, 1e-3f);
    for (auto& v : take)
        v += noise (rng);

    Aligned a;
    alignPrecise (a, guide, take);
    ASSERT_TRUE (a.aligned.rendered);
    const auto& out = a.aligned.samples;
    ASSERT_GT (out.size(), take.size() + (std::size_t) (0.35 * kRate)) << "the rendering goes on past the take";
    ASSERT_EQ (out.size(), a.aligned.ends.length);

    // The last word, where the guide sings it, as loud as the guide's.
    const auto wordFrom = (std::size_t) ((lastEnd - 0.15) * kRate), wordTo = (std::size_t) ((lastEnd - 0.04) * kRate);
    EXPECT_GT (rms (out, wordFrom, wordTo), 0.6 * rms (guide, wordFrom, wordTo));

    // Where the take's noise floor meets the silence after it, it fades over
    // milliseconds: the last millisecond before that silence lies well
    // below it.
    const double floor = rms (take, take.size() - 480, take.size());
    const std::size_t end = lastAbove (out, 0.0f);
    ASSERT_GT (end, take.size());
    EXPECT_LT (rms (out, end - 48, end + 1), 0.3 * floor);
}
