#include "engine/MatchConfidence.h"

#include "engine/Quad.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tvl
{
namespace
{
// Frames either side that a frame's agreement also reads: one frame's bands
// say little and flicker with a voice's beating and breath; a syllable's
// worth (310 ms) says which sounds follow one another.
constexpr int kContext = 15;
// A frame holds voice from this far below the recording's loud frames, and
// never below -60 dBFS (where the aligner hears nothing at all).
constexpr double kVoiceRangeDb = 40.0;
constexpr double kSilenceDb = -60.0;
// Random pairings: each judged take frame against the guide's voice this
// many shares of its length away, none nearer than half a second (a sound
// agrees with itself that far on).
constexpr int kRandomPairings = 6;
constexpr int kNearestRandomFrames = 50;
// The path chose each frame within about a context's reach, so each random
// pairing is the best of the frames that far either side (every third: the
// context's agreement changes slowly). A random pairing is made for every
// eighth judged frame, and for no more than this many frames on a long take.
constexpr int kChoiceStep = 3;
constexpr int kRandomEvery = 8;
constexpr std::size_t kMostRandomFrames = 400;
// Less voice than this on either side tells nothing either way.
constexpr int kFewestJudgedFrames = 50;
// The parts of a take are judged over windows this long, stepped by half; a
// part matches from this confidence up (what a take of the guide's words
// reaches, where unrelated audio's windows stay below).
constexpr float kClearMatch = 1.0f;
constexpr float kClearMismatch = 0.0f;
constexpr int kWindowFrames = 200;
// A part that matches is reported from this length up, and a take that
// matches as a whole is said to match only in part from a stretch this long
// (frames) that does not.
constexpr int kShortestPart = 200;

struct Frames
{
    const float* rows = nullptr;
    int count = 0;
    std::vector<double> sum, sumSquares;   // of each row's bands
    std::vector<std::uint8_t> voiced;
    std::vector<double> power;             // mean square of each frame's samples
};

Frames framesOf (const TakeView& view)
{
    Frames f;
    const auto& a = *view.analysis;
    f.rows = a.features.data();
    f.count = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (std::max (a.numFrames, 0)),
                                                       a.features.size() / kNumFeatures));
    const auto n = static_cast<std::size_t> (f.count);
    f.sum.assign (n, 0.0);
    f.sumSquares.assign (n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        for (int b = 0; b < kNumBands; ++b)
        {
            const double v = f.rows[k * kNumFeatures + static_cast<std::size_t> (b)];
            f.sum[k] += v;
            f.sumSquares[k] += v * v;
        }

    // The level around each frame's centre, as the analysis places it.
    const auto& x = *view.samples;
    const auto length = static_cast<std::int64_t> (x.size());
    const std::int64_t hop = a.hop;
    f.power.assign (n, 0.0);
    std::vector<double> levels (n);
    for (std::size_t k = 0; k < n; ++k)
    {
        const std::int64_t from = std::max<std::int64_t> (0, static_cast<std::int64_t> (k) * hop - hop / 2);
        const std::int64_t to = std::min (length, static_cast<std::int64_t> (k) * hop + hop / 2);
        double e = 0.0;
        for (std::int64_t s = from; s < to; ++s)
            e += static_cast<double> (x[static_cast<std::size_t> (s)]) * x[static_cast<std::size_t> (s)];
        f.power[k] = to > from ? e / static_cast<double> (to - from) : 0.0;
        levels[k] = 10.0 * std::log10 (f.power[k] + 1e-20);
    }
    double loud = kSilenceDb;
    if (n > 0)
    {
        auto sorted = levels;
        const auto at = static_cast<std::size_t> (0.95 * static_cast<double> (n - 1));
        std::nth_element (sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t> (at), sorted.end());
        loud = sorted[at];
    }
    const double floor = std::max (loud - kVoiceRangeDb, kSilenceDb);
    f.voiced.assign (n, 0);
    for (std::size_t k = 0; k < n; ++k)
        f.voiced[k] = levels[k] > floor ? 1 : 0;
    return f;
}

// The correlation of the bands of take frames j-C ... j+C with guide frames
// g-C ... g+C, both centred over all of them (1: the same sounds).
double agreement (const Frames& take, int j, const Frames& guide, int g)
{
    double dot = 0.0, st = 0.0, stt = 0.0, sg = 0.0, sgg = 0.0;
    int rows = 0;
    for (int c = -kContext; c <= kContext; ++c)
    {
        const int a = j + c, b = g + c;
        if (a < 0 || a >= take.count || b < 0 || b >= guide.count)
            continue;
        const float* x = take.rows + static_cast<std::size_t> (a) * kNumFeatures;
        const float* y = guide.rows + static_cast<std::size_t> (b) * kNumFeatures;
        static_assert (kNumBands % 4 == 0);
        Quad sum = loadQuad (x) * loadQuad (y);
        for (int k = 4; k < kNumBands; k += 4)
            sum += loadQuad (x + k) * loadQuad (y + k);
        dot += static_cast<double> ((sum[0] + sum[1]) + (sum[2] + sum[3]));
        st += take.sum[static_cast<std::size_t> (a)];
        stt += take.sumSquares[static_cast<std::size_t> (a)];
        sg += guide.sum[static_cast<std::size_t> (b)];
        sgg += guide.sumSquares[static_cast<std::size_t> (b)];
        ++rows;
    }
    const double n = static_cast<double> (rows * kNumBands);
    if (rows == 0)
        return 0.0;
    const double vt = stt - st * st / n, vg = sgg - sg * sg / n;
    if (! (vt > 1e-9 && vg > 1e-9))
        return 0.0;
    return (dot - st * sg / n) / std::sqrt (vt * vg);
}

// The guide frame matched to every take frame (-1 where the path does not
// reach it), in the analyses' frames, from a path at `pathHop`.
std::vector<double> guideFrames (const std::vector<float>& guidePath, int pathHop, int hop, int takeFrames)
{
    const double scale = static_cast<double> (pathHop) / static_cast<double> (hop);
    std::vector<double> guideOf (static_cast<std::size_t> (takeFrames), -1.0);
    for (std::size_t i = 0; i + 1 < guidePath.size(); ++i)
    {
        const double ta = guidePath[i] * scale, tb = guidePath[i + 1] * scale;
        const double ga = static_cast<double> (i) * scale, gb = static_cast<double> (i + 1) * scale;
        if (! (std::isfinite (ta) && std::isfinite (tb)) || ! (tb > ta))
            continue;
        const auto from = static_cast<std::int64_t> (std::ceil (ta));
        const auto to = static_cast<std::int64_t> (std::ceil (tb));
        for (std::int64_t j = std::max<std::int64_t> (from, 0); j < std::min<std::int64_t> (to, takeFrames); ++j)
            guideOf[static_cast<std::size_t> (j)] = ga + (static_cast<double> (j) - ta) / (tb - ta) * (gb - ga);
    }
    return guideOf;
}

double quantileOf (std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    const auto at = static_cast<std::size_t> (q * static_cast<double> (v.size() - 1));
    std::nth_element (v.begin(), v.begin() + static_cast<std::ptrdiff_t> (at), v.end());
    return v[at];
}

TimingFigures measureTiming (const AlignedTake& aligned, const TakeView& guide, const TakeView& take, const Frames& g,
                             const Frames& t)
{
    TimingFigures figures;
    if (aligned.timeMap.size() < 2)
        return figures;
    const int hop = take.analysis->hop;
    const auto guideOf = guideFrames (aligned.guidePath, aligned.hop, hop, t.count);
    // Where the output plays each take frame: the time map read backwards
    // (output step k plays take position timeMap[k]).
    const auto playedAt = guideFrames (aligned.timeMap, aligned.hop, hop, t.count);
    const double msPerSample = 1000.0 / take.sampleRate;
    std::vector<double> before, after;
    for (int j = 0; j < t.count; ++j)
    {
        const double gj = guideOf[static_cast<std::size_t> (j)];
        if (! t.voiced[static_cast<std::size_t> (j)] || gj < 0.0
            || ! g.voiced[static_cast<std::size_t> (std::min (static_cast<int> (std::lround (gj)), g.count - 1))])
            continue;
        const double wanted = static_cast<double> (guide.start) + gj * hop;
        before.push_back (std::abs (static_cast<double> (take.start) + static_cast<double> (j) * hop - wanted) * msPerSample);
        const double k = playedAt[static_cast<std::size_t> (j)];
        if (k >= 0.0)
            after.push_back (std::abs (static_cast<double> (take.start) + k * hop - wanted) * msPerSample);
    }
    if (before.empty() || after.empty())
        return figures;
    figures.measured = true;
    figures.beforeMedianMs = quantileOf (before, 0.5);
    figures.beforeP90Ms = quantileOf (before, 0.9);
    figures.afterMedianMs = quantileOf (after, 0.5);
    figures.afterP90Ms = quantileOf (after, 0.9);
    return figures;
}

} // namespace

MatchConfidence judgeMatch (const AlignedTake& aligned, const TakeView& guide, const TakeView& take)
{
    MatchConfidence result;
    const auto& guidePath = aligned.guidePath;
    const int pathHop = aligned.hop;
    if (! aligned.searched || guidePath.size() < 2 || pathHop <= 0 || guide.analysis == nullptr
        || take.analysis == nullptr || guide.samples == nullptr || take.samples == nullptr || guide.analysis->hop <= 0
        || guide.analysis->hop != take.analysis->hop)
        return result;

    const auto g = framesOf (guide);
    const auto t = framesOf (take);
    if (g.count < 2 || t.count < 2)
        return result;
    result.timing = measureTiming (aligned, guide, take, g, t);

    const auto guideOf = guideFrames (guidePath, pathHop, take.analysis->hop, t.count);

    std::vector<int> guideVoice;
    for (int k = 0; k < g.count; ++k)
        if (g.voiced[static_cast<std::size_t> (k)])
            guideVoice.push_back (k);

    // Each voiced take frame: its agreement along the path where the guide
    // sings too; where the guide is silent, its voice (by power) stands for
    // a take sung where nothing is to be followed.
    std::vector<int> judged;
    std::vector<double> along;
    double voicePower = 0.0, overSilence = 0.0;
    int voiced = 0;
    for (int j = 0; j < t.count; ++j)
    {
        const double gj = guideOf[static_cast<std::size_t> (j)];
        if (! t.voiced[static_cast<std::size_t> (j)] || gj < 0.0)
            continue;
        ++voiced;
        const auto gk = std::min (static_cast<int> (std::lround (gj)), g.count - 1);
        voicePower += t.power[static_cast<std::size_t> (j)];
        if (! g.voiced[static_cast<std::size_t> (gk)])
        {
            overSilence += t.power[static_cast<std::size_t> (j)];
            continue;
        }
        judged.push_back (j);
        along.push_back (agreement (t, j, g, gk));
    }
    result.voicedSeconds = static_cast<float> (voiced * take.analysis->hop / take.sampleRate);
    const auto voiceCount = static_cast<int> (guideVoice.size());
    if (voiced < kFewestJudgedFrames || voiceCount < 2 * kNearestRandomFrames)
    {
        // The take holds voice but the guide has none to follow where the
        // path puts it (or none at all): nothing there matches.
        if (voiced >= kFewestJudgedFrames)
            result.verdict = MatchVerdict::doesNotMatch;
        return result;
    }

    // The same take frames against the guide's voice elsewhere, each at the
    // best of a few neighbouring frames there: the path chose its frames
    // too, and unrelated audio it has chosen among agrees better than any
    // single random pairing.
    const int every = std::max<int> (kRandomEvery, static_cast<int> (judged.size() / kMostRandomFrames));
    double sum = 0.0, squares = 0.0;
    long long pairings = 0;
    for (std::size_t n = 0; n < judged.size(); n += static_cast<std::size_t> (every))
    {
        const auto gk = static_cast<int> (std::lround (guideOf[static_cast<std::size_t> (judged[n])]));
        const auto at = static_cast<int> (std::lower_bound (guideVoice.begin(), guideVoice.end(), gk) - guideVoice.begin());
        for (int r = 1; r <= kRandomPairings; ++r)
        {
            const int shift = static_cast<int> (static_cast<long long> (voiceCount) * r / (kRandomPairings + 1));
            if (std::min (shift, voiceCount - shift) < kNearestRandomFrames)
                continue;
            const int centre = guideVoice[static_cast<std::size_t> ((at + shift) % voiceCount)];
            double a = -1.0;
            for (int d = -kContext; d <= kContext; d += kChoiceStep)
                if (centre + d >= 0 && centre + d < g.count)
                    a = std::max (a, agreement (t, judged[n], g, centre + d));
            sum += a;
            squares += a * a;
            ++pairings;
        }
    }
    if (pairings < kFewestJudgedFrames / every || static_cast<int> (judged.size()) < kFewestJudgedFrames)
    {
        result.verdict = MatchVerdict::doesNotMatch;
        return result;
    }
    const double randomMean = sum / static_cast<double> (pairings);
    const double spread = std::sqrt (std::max (squares / static_cast<double> (pairings) - randomMean * randomMean, 1e-6));

    // A stretch's confidence: its frames' agreement above random pairings,
    // with its voice over the guide's silence agreeing no better than they.
    const auto confidenceOf = [&] (std::size_t from, std::size_t to, double silentShare)
    {
        double s = 0.0;
        for (std::size_t n = from; n < to; ++n)
            s += along[n];
        const double mean = to > from ? s / static_cast<double> (to - from) : randomMean;
        return static_cast<float> ((mean - randomMean) / spread * (1.0 - silentShare));
    };
    result.confidence = confidenceOf (0, along.size(), voicePower > 0.0 ? overSilence / voicePower : 1.0);

    // Which parts match: windows of the judged frames, overlapping by half.
    // A window of unrelated audio agrees better than random by chance far
    // more often than a whole take does, so a part matches only where a
    // window agrees as clearly as a take of the guide's words does; and a
    // take that matches as a whole holds a part that does not (another
    // verse, an ad-lib) only where every window holding it agrees no better
    // than random pairings do.
    std::vector<std::uint8_t> good (along.size(), 0), bad (along.size(), 1);
    const std::size_t window = kWindowFrames, step = kWindowFrames / 2;
    for (std::size_t from = 0; from < along.size(); from += step)
    {
        const std::size_t to = std::min (from + window, along.size());
        if (to - from < kFewestJudgedFrames && from > 0)
            break;   // the last window's tail is judged by the one before
        const float c = confidenceOf (from, to, 0.0);
        const auto at = [&] (std::size_t n) { return std::next (good.begin(), static_cast<std::ptrdiff_t> (n)); };
        if (c >= kClearMatch)
            std::fill (at (from), at (to), 1);
        if (c >= kClearMismatch)
            std::fill (std::next (bad.begin(), static_cast<std::ptrdiff_t> (from)), std::next (bad.begin(), static_cast<std::ptrdiff_t> (to)), 0);
        if (to == along.size())
            break;
    }
    const double frameSeconds = take.analysis->hop / take.sampleRate;
    // Runs of `marks`, in take frames from the first judged frame to the last.
    const auto runs = [&] (const std::vector<std::uint8_t>& marks, const auto& each)
    {
        for (std::size_t n = 0; n < marks.size();)
        {
            std::size_t m = n;
            while (m + 1 < marks.size() && marks[m + 1] == marks[n])
                ++m;
            if (marks[n])
                each (judged[n], judged[m] + 1);
            n = m + 1;
        }
    };
    int longestMismatch = 0;
    runs (bad, [&] (int from, int to) { longestMismatch = std::max (longestMismatch, to - from); });
    runs (good, [&] (int from, int to) {
        if (to - from >= kShortestPart)
            result.matching.push_back ({ from * frameSeconds, to * frameSeconds });
    });
    if (result.confidence >= kMatchThreshold && (longestMismatch < kShortestPart || result.matching.empty()))
    {
        result.verdict = MatchVerdict::matches;
        result.matching.clear();
        return result;
    }
    result.verdict = result.matching.empty() ? MatchVerdict::doesNotMatch : MatchVerdict::matchesInPart;
    return result;
}

} // namespace tvl
