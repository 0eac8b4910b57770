// Whether a take matches its guide: takes of the guide's phrase are accepted
// however they are sung, audio that sings none of it is refused, and a take
// that sings it only for a while says which part.

#include "engine/TakeAlignment.h"

#include "SyntheticVoice.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

struct Judged
{
    tvl::MatchConfidence classic, precise;
};

// Aligned as the tool aligns: the guide at 1 s on the timeline, the take
// `offsetSeconds` after it.
Judged judge (const std::vector<float>& guide, const std::vector<float>& take, double offsetSeconds = 0.0)
{
    const auto ga = tvl::analyseTake (guide, kRate), ta = tvl::analyseTake (take, kRate);
    const auto gp = tvl::analysePrecise (guide, kRate), tp = tvl::analysePrecise (take, kRate);
    const tvl::TakeView g { &guide, kRate, 48000, &ga, &gp };
    const tvl::TakeView t { &take, kRate, 48000 + (std::int64_t) (offsetSeconds * kRate), &ta, &tp };
    Judged j;
    j.classic = tvl::alignForPlayback (t, &g, 100.0f, tvl::Method::classic, kRate).match;
    j.precise = tvl::alignForPlayback (t, &g, 100.0f, tvl::Method::precise, kRate).match;
    return j;
}

std::vector<float> scaled (std::vector<float> x, float gain)
{
    for (auto& v : x)
        v *= gain;
    return x;
}

std::vector<float> pink (std::size_t n, float rms, std::uint64_t seed)
{
    return scaled ([&] { auto p = tq::pinkNoise (n, seed); return std::vector<float> (p.begin(), p.end()); }(), rms);
}
} // namespace

TEST (MatchConfidence, TakesOfTheGuidesPhraseMatch)
{
    constexpr double kSeconds = 8.0;
    const auto guide = synthetic::sing (kRate, kSeconds, 11);
    synthetic::Performance other;
    other.pitchRatio = 1.5;
    other.brightness = 1.4;
    other.formant = 900.0;
    other.noiseSeed = 5;
    auto noisy = synthetic::shiftTiming (guide, kRate, 60.0);
    const auto hiss = pink (noisy.size(), 0.01f, 3);
    for (std::size_t i = 0; i < noisy.size(); ++i)
        noisy[i] += hiss[i];

    struct Case { const char* name; std::vector<float> take; };
    const Case cases[] = {
        { "wandering 80 ms", synthetic::shiftTiming (guide, kRate, 80.0) },
        { "another voice a fifth up", synthetic::shiftTiming (synthetic::sing (kRate, kSeconds, 11, {}, other), kRate, 50.0) },
        { "quiet, under noise", scaled (noisy, 0.1f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto j = judge (guide, c.take);
        for (const auto* m : { &j.classic, &j.precise })
        {
            EXPECT_EQ (m->verdict, tvl::MatchVerdict::matches) << "confidence " << m->confidence;
            EXPECT_GE (m->confidence, tvl::kMatchThreshold);
            EXPECT_GT (m->voicedSeconds, 4.0f);
        }
    }
}

TEST (MatchConfidence, AudioThatSingsNoneOfTheGuideIsRefused)
{
    constexpr double kSeconds = 8.0;
    auto guide = synthetic::sing (kRate, kSeconds, 11);
    const auto song = synthetic::sing (kRate, kSeconds, 29);
    struct Case { const char* name; std::vector<float> take; double offset; };
    std::vector<Case> cases {
        { "another phrase", song, 0.0 },
        { "pink noise", pink (song.size(), 0.05f, 7), 0.0 },
        { "white noise", synthetic::noise (song.size(), 4, 0.1f), 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto j = judge (guide, c.take, c.offset);
        for (const auto* m : { &j.classic, &j.precise })
        {
            EXPECT_EQ (m->verdict, tvl::MatchVerdict::doesNotMatch) << "confidence " << m->confidence;
            EXPECT_TRUE (m->refused());
            EXPECT_LT (m->confidence, tvl::kMatchThreshold);
        }
    }

    // The guide's own phrase, sung where the guide has long been silent.
    guide.resize (guide.size() + (std::size_t) (12.0 * kRate), 0.0f);
    const auto j = judge (guide, song, kSeconds + 2.0);
    EXPECT_EQ (j.classic.verdict, tvl::MatchVerdict::doesNotMatch) << j.classic.confidence;
    EXPECT_EQ (j.precise.verdict, tvl::MatchVerdict::doesNotMatch) << j.precise.confidence;

    // Nothing to follow: not judged, and not refused.
    const auto ta = tvl::analyseTake (song, kRate);
    const tvl::TakeView t { &song, kRate, 0, &ta, nullptr };
    const auto alone = tvl::alignForPlayback (t, nullptr, 100.0f, tvl::Method::classic, kRate).match;
    EXPECT_EQ (alone.verdict, tvl::MatchVerdict::notJudged);
    EXPECT_FALSE (alone.refused());
}

TEST (MatchConfidence, ATakeThatMatchesInPartSaysWhichPart)
{
    // The guide's phrase for the take's first 6 s, then noise at the voice's
    // level (a lead that failed on the way) for the other 10.
    constexpr double kPart = 6.0, kSeconds = 16.0;
    const auto guide = synthetic::sing (kRate, kSeconds, 11);
    auto take = synthetic::shiftTiming (guide, kRate, 40.0);
    const auto rest = pink ((std::size_t) ((kSeconds - kPart) * kRate), 0.05f, 9);
    std::copy (rest.begin(), rest.end(), take.begin() + (std::ptrdiff_t) (kPart * kRate));
    const auto j = judge (guide, take);
    for (const auto* m : { &j.classic, &j.precise })
    {
        ASSERT_EQ (m->verdict, tvl::MatchVerdict::matchesInPart) << "confidence " << m->confidence;
        // Refused only where the take as a whole does not match.
        EXPECT_EQ (m->refused(), m->confidence < tvl::kMatchThreshold);
        ASSERT_EQ (m->matching.size(), 1u);
        EXPECT_LT (m->matching[0].from, 1.0);
        EXPECT_GT (m->matching[0].to, kPart - 2.0);
        EXPECT_LT (m->matching[0].to, kPart + 1.5);
    }
}

// The figures read how far the voice lies from the guide's: a take sung
// 80 ms late throughout reads 80 ms before, and after what the tightness
// leaves of it.
TEST (MatchConfidence, TimingFiguresReadTheLatenessTheMapTakesAway)
{
    const auto guide = synthetic::sing (kRate, 8.0, 11);
    std::vector<float> take ((std::size_t) (0.08 * kRate), 0.0f);
    take.insert (take.end(), guide.begin(), guide.end() - (std::ptrdiff_t) take.size());
    const auto ga = tvl::analyseTake (guide, kRate), ta = tvl::analyseTake (take, kRate);
    const auto gp = tvl::analysePrecise (guide, kRate), tp = tvl::analysePrecise (take, kRate);
    const tvl::TakeView g { &guide, kRate, 48000, &ga, &gp };
    const tvl::TakeView t { &take, kRate, 48000, &ta, &tp };
    struct Case { tvl::Method method; float tightness; double after; };
    const Case cases[] = {
        { tvl::Method::classic, 100.0f, 0.0 }, { tvl::Method::precise, 100.0f, 0.0 },
        { tvl::Method::classic, 50.0f, 40.0 }, { tvl::Method::precise, 0.0f, 80.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.method) + " at " + std::to_string (c.tightness));
        const auto aligned = tvl::alignTake (t, &g, c.tightness, c.method);
        const auto f = tvl::judgeMatch (aligned, g, t).timing;
        ASSERT_TRUE (f.measured);
        EXPECT_NEAR (f.beforeMedianMs, 80.0, 6.0);
        EXPECT_NEAR (f.afterMedianMs, c.after, 6.0);
        EXPECT_GE (f.beforeP90Ms, f.beforeMedianMs);
    }
    // No match, no figures.
    EXPECT_FALSE (tvl::judgeMatch (tvl::alignTake (t, nullptr, 100.0f), g, t).timing.measured);
}
