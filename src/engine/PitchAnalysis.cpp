#include "engine/PitchAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tvl
{
namespace
{

// The search over the whole range runs at about this rate: the voice's
// fundamental and its lowest harmonics lie below it, and a period is
// looked for over 60 - 1000 Hz at a sixteenth of the cost of the full rate.
constexpr double kSearchRate = 4000.0;
// Below this aperiodicity YIN takes the first dip it meets (the shortest
// period that repeats well), which keeps it off the subharmonics.
constexpr double kDipThreshold = 0.15;
// A frame whose best dip stays above this is not voiced.
constexpr double kVoicedAperiodicity = 0.3;
// Frames this far under the loudest are not looked at: no voice to tune.
constexpr double kQuietBelowLoudest = 1e-5;   // -50 dB in energy
constexpr double kQuietFloor = 1e-10;         // mean square
// A voiced frame more than this far from its neighbours' median is an
// octave error, not a note: it is left unvoiced rather than followed.
constexpr float kOutlierCents = 600.0f;
constexpr int kOutlierReach = 5;

struct Decimated
{
    int factor = 1;
    std::vector<float> samples;
};

// Low-passed (windowed sinc, Hann) and kept every `factor`-th sample.
Decimated decimate (const std::vector<float>& x, double sampleRate)
{
    Decimated d;
    d.factor = std::max (1, (int) std::lround (sampleRate / kSearchRate));
    if (d.factor == 1)
    {
        d.samples = x;
        return d;
    }
    const int half = 4 * d.factor;
    const double cutoff = 0.3 / d.factor;   // cycles per input sample
    std::vector<float> taps ((std::size_t) (2 * half + 1));
    double total = 0.0;
    for (int k = -half; k <= half; ++k)
    {
        const double t = 2.0 * cutoff * k;
        const double sinc = k == 0 ? 1.0 : std::sin (M_PI * t) / (M_PI * t);
        const double hann = 0.5 + 0.5 * std::cos (M_PI * k / (half + 1));
        taps[(std::size_t) (k + half)] = (float) (2.0 * cutoff * sinc * hann);
        total += taps[(std::size_t) (k + half)];
    }
    for (auto& t : taps)
        t = (float) (t / total);

    const auto n = (std::int64_t) x.size();
    const auto m = n / d.factor + 1;
    d.samples.assign ((std::size_t) m, 0.0f);
    for (std::int64_t i = 0; i < m; ++i)
    {
        const std::int64_t c = i * d.factor;
        const std::int64_t lo = std::max<std::int64_t> (c - half, 0);
        const std::int64_t hi = std::min<std::int64_t> (c + half, n - 1);
        const float* t = taps.data() + (lo - c + half);
        const float* v = x.data() + lo;
        const auto count = hi - lo + 1;
        float lanes[8] = {};
        std::int64_t k = 0;
        for (; k + 8 <= count; k += 8)
            for (int l = 0; l < 8; ++l)
                lanes[l] += t[k + l] * v[k + l];
        double s = 0.0;
        for (; k < count; ++k)
            s += (double) (t[k] * v[k]);
        for (float lane : lanes)
            s += (double) lane;
        d.samples[(std::size_t) i] = (float) s;
    }
    return d;
}

// YIN's squared difference of a segment and itself `lag` samples later,
// over `width` samples from `start`; samples outside the signal count as 0.
double difference (const std::vector<float>& x, std::int64_t start, int width, int lag)
{
    const auto n = (std::int64_t) x.size();
    double s = 0.0;
    if (start >= 0 && start + width + lag <= n)
    {
        // Eight running sums side by side, which the compiler keeps in
        // vector registers without reordering any one of them.
        const float* a = x.data() + start;
        const float* b = a + lag;
        float lanes[8] = {};
        int j = 0;
        for (; j + 8 <= width; j += 8)
            for (int l = 0; l < 8; ++l)
            {
                const float e = a[j + l] - b[j + l];
                lanes[l] += e * e;
            }
        for (; j < width; ++j)
        {
            const float e = a[j] - b[j];
            s += (double) (e * e);
        }
        for (float v : lanes)
            s += (double) v;
        return s;
    }
    for (int j = 0; j < width; ++j)
    {
        const auto ia = start + j, ib = start + j + lag;
        const float a = ia >= 0 && ia < n ? x[(std::size_t) ia] : 0.0f;
        const float b = ib >= 0 && ib < n ? x[(std::size_t) ib] : 0.0f;
        const float e = a - b;
        s += (double) (e * e);
    }
    return s;
}

// The vertex of the parabola through three equally spaced values, as an
// offset from the middle one (within half a step).
double vertexOffset (double before, double at, double after)
{
    const double curve = before - 2.0 * at + after;
    if (! (curve > 0.0))
        return 0.0;
    return std::clamp (0.5 * (before - after) / curve, -0.5, 0.5);
}

float medianOf (std::vector<float>& v)
{
    const auto mid = v.begin() + (std::ptrdiff_t) (v.size() / 2);
    std::nth_element (v.begin(), mid, v.end());
    return *mid;
}

} // namespace

float centsBetween (float fromHz, float toHz) noexcept
{
    return (float) (1200.0 * std::log2 ((double) toHz / (double) fromHz));
}

PitchTrack analysePitch (const std::vector<float>& x, double sampleRate)
{
    PitchTrack track;
    track.sampleRate = sampleRate;
    track.hop = std::max (64, (int) std::lround (sampleRate * 0.01));
    const auto n = (std::int64_t) x.size();
    track.numFrames = (int) (n / track.hop + 1);
    track.f0.assign ((std::size_t) track.numFrames, 0.0f);
    track.confidence.assign ((std::size_t) track.numFrames, 0.0f);
    track.valid = true;
    if (n == 0)
        return track;

    const auto coarse = decimate (x, sampleRate);
    const int factor = coarse.factor;
    const double coarseRate = sampleRate / factor;
    const int maxLag = (int) std::ceil (coarseRate / kLowestPitchHz);
    const int minLag = std::max (2, (int) std::floor (coarseRate / kHighestPitchHz));
    const int width = maxLag;   // at least one period of the lowest voice

    // Frame energies on the reduced rate, from running sums, to skip what is
    // too quiet to be a voice before anything is searched.
    const auto& c = coarse.samples;
    const auto m = (std::int64_t) c.size();
    std::vector<double> running ((std::size_t) m + 1, 0.0);
    for (std::int64_t i = 0; i < m; ++i)
        running[(std::size_t) i + 1] = running[(std::size_t) i] + (double) c[(std::size_t) i] * c[(std::size_t) i];
    auto segmentStart = [&] (int f) { return (std::int64_t) f * track.hop / factor - (width + maxLag) / 2; };
    auto energyOf = [&] (int f)
    {
        const auto a = std::clamp<std::int64_t> (segmentStart (f), 0, m);
        const auto b = std::clamp<std::int64_t> (segmentStart (f) + width + maxLag, 0, m);
        return (running[(std::size_t) b] - running[(std::size_t) a]) / (width + maxLag);
    };
    double loudest = 0.0;
    for (int f = 0; f < track.numFrames; ++f)
        loudest = std::max (loudest, energyOf (f));
    const double gate = std::max (loudest * kQuietBelowLoudest, kQuietFloor);

    const int fineWidthMin = std::max (16, (int) std::lround (sampleRate * 0.01));
    const int lowestFineLag = std::max (2, (int) std::floor (sampleRate / kHighestPitchHz) - 1);
    const int highestFineLag = (int) std::ceil (sampleRate / kLowestPitchHz) + 1;
    std::vector<double> d ((std::size_t) maxLag + 2), fine;
    for (int f = 0; f < track.numFrames; ++f)
    {
        if (energyOf (f) < gate)
            continue;

        // The whole range at the reduced rate, with YIN's cumulative mean
        // normalisation, so the first dip below the threshold is the period.
        const auto start = segmentStart (f);
        double cumulative = 0.0;
        d[0] = 1.0;
        for (int lag = 1; lag <= maxLag + 1; ++lag)
        {
            const double raw = difference (c, start, width, lag);
            cumulative += raw;
            d[(std::size_t) lag] = cumulative > 0.0 ? raw * lag / cumulative : 1.0;
        }
        int best = -1;
        for (int lag = minLag; lag <= maxLag; ++lag)
            if (d[(std::size_t) lag] < kDipThreshold)
            {
                best = lag;
                while (best < maxLag && d[(std::size_t) best + 1] < d[(std::size_t) best])
                    ++best;
                break;
            }
        if (best < 0)
        {
            best = minLag;
            for (int lag = minLag + 1; lag <= maxLag; ++lag)
                if (d[(std::size_t) lag] < d[(std::size_t) best])
                    best = lag;
        }
        const double aperiodicity = std::max (0.0, d[(std::size_t) best]);
        if (aperiodicity > kVoicedAperiodicity)
            continue;
        const double coarseLag = best + vertexOffset (d[(std::size_t) best - 1], d[(std::size_t) best],
                                                      d[(std::size_t) best + 1]);

        // Near that period at the full rate: the raw difference's minimum,
        // followed if it lies at the edge of the window around the guess.
        const double guess = coarseLag * factor;
        // The reduced rate's vertex lands within a few samples of the full
        // rate's; a minimum found at the edge of this window is followed on.
        int lo = std::max (lowestFineLag, (int) std::floor (guess) - factor / 2 - 2);
        int hi = std::min (highestFineLag, (int) std::ceil (guess) + factor / 2 + 2);
        const int fineWidth = std::max (fineWidthMin, hi + 2);
        const auto fineStart = (std::int64_t) f * track.hop - (fineWidth + hi) / 2;
        fine.assign ((std::size_t) (highestFineLag + 2), -1.0);
        auto at = [&] (int lag)
        {
            auto& v = fine[(std::size_t) lag];
            if (v < 0.0)
                v = difference (x, fineStart, fineWidth, lag);
            return v;
        };
        int lag = lo;
        for (int t = lo + 1; t <= hi; ++t)
            if (at (t) < at (lag))
                lag = t;
        for (int steps = 0; steps < 3 * factor && lag == lo && lag - 1 >= lowestFineLag && at (lag - 1) < at (lag); ++steps)
            lo = --lag;
        for (int steps = 0; steps < 3 * factor && lag == hi && lag + 1 <= highestFineLag && at (lag + 1) < at (lag); ++steps)
            hi = ++lag;
        double period = lag;
        if (lag > lowestFineLag && lag < highestFineLag)
            period += vertexOffset (at (lag - 1), at (lag), at (lag + 1));
        track.f0[(std::size_t) f] = (float) (sampleRate / period);
        track.confidence[(std::size_t) f] = (float) (1.0 - std::min (1.0, aperiodicity));
    }

    // Octave slips: a frame an octave (or a fifth and more) away from the
    // frames around it is dropped, never followed.
    std::vector<float> around, cleaned = track.f0;
    for (int f = 0; f < track.numFrames; ++f)
    {
        if (! track.voiced (f))
            continue;
        around.clear();
        for (int g = std::max (0, f - kOutlierReach); g <= std::min (track.numFrames - 1, f + kOutlierReach); ++g)
            if (track.voiced (g))
                around.push_back (track.f0[(std::size_t) g]);
        if (around.size() >= 3 && std::abs (centsBetween (medianOf (around), track.f0[(std::size_t) f])) > kOutlierCents)
        {
            cleaned[(std::size_t) f] = 0.0f;
            track.confidence[(std::size_t) f] = 0.0f;
        }
    }
    track.f0 = std::move (cleaned);
    return track;
}

} // namespace tvl
