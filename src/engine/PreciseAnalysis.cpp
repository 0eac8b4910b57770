#include "engine/PreciseAnalysis.h"

#include "engine/Analysis.h"
#include "engine/Fft.h"
#include "engine/LargeMemory.h"
#include "engine/Quad.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace tvl
{
namespace
{
constexpr int kBands = kNumBands;
constexpr int kFeatures = 2 * kBands;   // band levels, then band onsets

// A band's floor is the level it holds when nobody sings (a low percentile
// of its frames), its loud level a high one. A band that never rises far above
// its floor only holds noise (under the voice's fundamental, above its
// brightness) and is weighted down instead of being stretched to unit spread.
constexpr double kFloorPercentile = 0.1;
constexpr double kTopPercentile = 0.98;
constexpr float kDepth = 3.0f;            // log10 units below a band's loud level that still count (30 dB)
constexpr float kNoiseSpread = 0.5f;      // how far noise alone spreads a band's levels (5 dB)
constexpr float kNoiseOnlyRange = 1.5f;   // and a band must rise 15 dB beyond that to count fully

// A frame holds voice when its level stands this far (log10 of power) above
// the take's quiet frames and not too far below its loudest.
constexpr float kActiveAboveFloor = 1.2f;
constexpr float kActiveBelowPeak = 4.5f;
// In a noisy take the voice may stand no more than 10 - 15 dB above the noise
// at its loudest; then a frame stands out by this share of that range, and
// its level is judged over this many frames either side, so that the noise's
// own flicker does not pass for voice.
constexpr float kActiveShareOfRange = 0.15f;
constexpr int kActiveSpan = 2;

// The falls of a band's level from frames at least this loud (of the band's
// 30 dB) are read for how fast its sounds end, and the sharpest of them, this
// share of all, stands for it.
constexpr float kLoudLevel = 0.5f;
constexpr double kSharpestShare = 0.005;

// The q-quantile of `values`, reordering `scratch` (a copy of them) to find it.
template <typename T>
T percentile (const std::vector<T>& values, double q, std::vector<T>& scratch)
{
    if (values.empty())
        return T {};
    scratch.assign (values.begin(), values.end());
    const auto k = static_cast<std::size_t> (q * static_cast<double> (scratch.size() - 1));
    std::nth_element (scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t> (k), scratch.end());
    return scratch[k];
}
// The sharpest falls of the loud bands' levels, over two frames: a dry voice
// drops 20 dB or more where a sound ends, a room rings on and lets it fall no
// faster than its reverberation does. Read from a histogram of the falls (a
// difference of two levels lies within -1 ... 1).
float sharpestFall (const PreciseAnalysis& a)
{
    constexpr int kBins = 200;
    std::array<std::int64_t, kBins> counts {};
    std::int64_t total = 0;
    const auto nf = static_cast<std::size_t> (a.numFeatures);
    for (std::size_t b = 0; b < a.bandWeight.size(); ++b)
    {
        if (a.bandWeight[b] < 0.5f)
            continue;
        for (int f = 2; f < a.numFrames; ++f)
        {
            const float before = a.features[static_cast<std::size_t> (f - 2) * nf + b];
            if (before < kLoudLevel)
                continue;
            const float change = a.features[static_cast<std::size_t> (f) * nf + b] - before;
            ++counts[static_cast<std::size_t> (std::clamp (static_cast<int> ((change + 1.0f) * 0.5f * kBins), 0, kBins - 1))];
            ++total;
        }
    }
    std::int64_t seen = 0;
    for (int i = 0; i < kBins && total > 0; ++i)
    {
        seen += counts[static_cast<std::size_t> (i)];
        if (static_cast<double> (seen) > kSharpestShare * static_cast<double> (total))
            return (static_cast<float> (i) + 0.5f) / (0.5f * kBins) - 1.0f;
    }
    return 0.0f;
}

// power() four at a time, with its rule for infinite parts.
inline Quad powerOf (Quad re, Quad im)
{
    const Quad infinite = Quad {} + std::numeric_limits<float>::infinity();
    const auto magnitude = [] (Quad v) {
        typedef int Bits __attribute__ ((vector_size (16)));
        Bits b;
        std::memcpy (&b, &v, sizeof b);
        b &= 0x7fffffff;
        std::memcpy (&v, &b, sizeof v);
        return v;
    };
    const Quad sum = re * re + im * im;
    return (magnitude (re) == infinite) | (magnitude (im) == infinite) ? infinite : sum;
}

// A window of four hops (21 ms at 48 kHz) holds two or more periods of a low
// voice; the flicker that is left is averaged out of the levels below.
int preciseWindow (int hop)
{
    return 2 * fftSizeForHop (hop);
}

// The features of every frame, and each band's weight, range and floor,
// from the band powers.
void readBands (PreciseAnalysis& result)
{
    const int numFrames = result.numFrames;
    const std::vector<float>& powers = result.bandPowers;
    // Each band measured down from its own loud level, over a fixed depth:
    // what a voice puts in a band reads the same whatever the mic's EQ, the
    // level or the noise under it. A band that never rises far above its
    // floor holds only noise, and counts for little.
    reserveLarge (result.features, static_cast<std::size_t> (numFrames) * kFeatures);
    result.features.assign (static_cast<std::size_t> (numFrames) * kFeatures, 0.0f);
    result.bandWeight.assign (kBands, 0.0f);
    result.bandRange.assign (kBands, 0.0f);
    result.bandFloor.assign (kBands, 0.0f);
    // The levels compared are each frame's power averaged with its
    // neighbours' (a quarter, a half, a quarter): a low voice puts only two
    // or three pitch periods into one window, and its band levels flicker
    // with where the window falls on them, which matches a frame a whole
    // period off as well as the right one. Onsets keep the frames' own levels.
    std::vector<float> column (static_cast<std::size_t> (numFrames)), steady (column.size()), scratch;
    for (int b = 0; b < kBands; ++b)
    {
        const auto bandPower = [&] (int f) {
            return static_cast<double> (powers[static_cast<std::size_t> (std::clamp (f, 0, numFrames - 1)) * kBands + static_cast<std::size_t> (b)]);
        };
        for (int f = 0; f < numFrames; ++f)
        {
            column[static_cast<std::size_t> (f)] = static_cast<float> (std::log10 (bandPower (f) + 1e-9));
            steady[static_cast<std::size_t> (f)] = static_cast<float> (std::log10 (0.25 * bandPower (f - 1) + 0.5 * bandPower (f) + 0.25 * bandPower (f + 1) + 1e-9));
        }
        const float floor = percentile (column, kFloorPercentile, scratch);
        const float top = percentile (column, kTopPercentile, scratch);
        result.bandWeight[static_cast<std::size_t> (b)] = std::clamp ((top - floor - kNoiseSpread) / kNoiseOnlyRange, 0.0f, 1.0f);
        result.bandRange[static_cast<std::size_t> (b)] = top - floor;

        const auto scaled = [&] (float l) { return (std::max (l - top, -kDepth) + kDepth) / kDepth; };
        result.bandFloor[static_cast<std::size_t> (b)] = scaled (percentile (steady, kFloorPercentile, scratch));
        // Onsets are read from the band's floor up: under noise, a frame that
        // dips below the noise's usual level and comes back is no one's
        // onset, yet such flicker put onsets all through a noisy take's
        // pauses and held notes. 0 where the floor lies beyond the depth, as
        // in a clean take, whose onsets stay as they were.
        const float gate = result.bandFloor[static_cast<std::size_t> (b)];
        const auto level = [&] (int f) { return std::max (scaled (column[static_cast<std::size_t> (f)]), gate); };
        for (int f = 0; f < numFrames; ++f)
        {
            float* row = result.features.data() + static_cast<std::size_t> (f) * kFeatures;
            const float v = level (f);
            row[b] = scaled (steady[static_cast<std::size_t> (f)]);
            const float prev1 = f >= 1 ? level (f - 1) : gate;
            const float prev2 = f >= 2 ? level (f - 2) : gate;
            row[kBands + b] = std::max (v - std::max (prev1, prev2), 0.0f);
        }
    }

    result.fastestFall = sharpestFall (result);
}

} // namespace

int preciseHop (double sampleRate)
{
    const double r = std::round (sampleRate * 0.005);
    if (! (r >= 32.0))
        return 32;
    if (r > 524288.0)
        return 524288;
    return static_cast<int> (r);
}

int preciseEdgeFrames (int hop)
{
    const int reach = preciseWindow (hop) / 2 - preciseWindow (hop) / 8;
    return hop > 0 ? (reach + hop - 1) / hop : 0;
}

PreciseAnalysis analysePrecise (const float* samples, std::size_t numSamples, double sampleRate)
{
    PreciseAnalysis result;
    if (samples == nullptr || ! (sampleRate > 0.0))
        return result;

    const int hop = preciseHop (sampleRate);
    const int n = preciseWindow (hop);
    const int numFrames = static_cast<int> (numSamples / static_cast<std::size_t> (hop)) + 1;
    result.hop = hop;
    result.numFrames = numFrames;
    result.numFeatures = kFeatures;

    std::vector<float> window (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        window[static_cast<std::size_t> (i)] = 0.5f - 0.5f * std::cos (fftdetail::kTwoPi * static_cast<float> (i) / static_cast<float> (n - 1));

    const auto bins = bandBins (sampleRate, n);
    FftPlan plan (n);
    const auto length = static_cast<std::int64_t> (numSamples);

    // Band powers, frame by frame.
    std::vector<float>& powers = result.bandPowers;
    reserveLarge (powers, static_cast<std::size_t> (numFrames) * kBands);
    powers.resize (static_cast<std::size_t> (numFrames) * kBands);
    std::vector<double> framePower (static_cast<std::size_t> (numFrames));
    // Two real frames per complex transform: frame f in the real part, f + 1
    // in the imaginary part, and their spectra parted again by symmetry.
    std::vector<float> powerA (static_cast<std::size_t> (n / 2 + 1)), powerB (powerA.size());
    const auto bandLevels = [&] (int f, const std::vector<float>& power)
    {
        float* row = powers.data() + static_cast<std::size_t> (f) * kBands;
        double total = 0.0;
        for (int b = 0; b < kBands; ++b)
        {
            const int lo = bins[static_cast<std::size_t> (b)];
            const int hi = std::max (lo + 1, bins[static_cast<std::size_t> (b + 1)]);
            double p = 0.0;
            for (int k = lo; k < hi; ++k)
                p += power[static_cast<std::size_t> (k)];
            total += p;
            row[b] = static_cast<float> (p);
        }
        framePower[static_cast<std::size_t> (f)] = total;
    };

    for (int f = 0; f < numFrames; f += 2)
    {
        float* re = plan.real();
        float* im = plan.imag();
        const std::int64_t sa = static_cast<std::int64_t> (f) * hop - n / 2;
        const std::int64_t sb = sa + hop;
        const bool second = f + 1 < numFrames;
        const float* w = window.data();
        if (second && sa >= 0 && sb + n <= length)
        {
            // Both frames inside the take, as all but the first and last few are.
            const float* a = samples + sa;
            const float* b = samples + sb;
            for (int i = 0; i < n; ++i)
            {
                re[i] = w[i] * a[i];
                im[i] = w[i] * b[i];
            }
        }
        else
            for (int i = 0; i < n; ++i)
            {
                const std::int64_t a = sa + i, b = sb + i;
                re[i] = (a >= 0 && a < length) ? w[i] * samples[a] : 0.0f;
                im[i] = (second && b >= 0 && b < length) ? w[i] * samples[b] : 0.0f;
            }
        plan.run();

        // X = (Z + conj Z[-k]) / 2, Y = (Z - conj Z[-k]) / 2i; bins 1 ... n/2
        // four at a time against their mirror images n - k read backwards.
        const auto part = [&] (int k)
        {
            const int mk = (n - k) & (n - 1);
            const float zr = re[k], zi = im[k], cr = re[mk], ci = -im[mk];
            const float xr = 0.5f * (zr + cr), xi = 0.5f * (zi + ci);
            const float yr = 0.5f * (zi - ci), yi = -0.5f * (zr - cr);
            powerA[static_cast<std::size_t> (k)] = power (xr, xi);
            powerB[static_cast<std::size_t> (k)] = power (yr, yi);
        };
        part (0);
        int k = 1;
        for (; k + 3 <= n / 2; k += 4)
        {
            const Quad zr = loadQuad (re + k), zi = loadQuad (im + k);
            const Quad mr = loadQuad (re + n - k - 3), mi = loadQuad (im + n - k - 3);
            const Quad cr = __builtin_shufflevector (mr, mr, 3, 2, 1, 0);
            const Quad ci = -__builtin_shufflevector (mi, mi, 3, 2, 1, 0);
            const Quad xr = 0.5f * (zr + cr), xi = 0.5f * (zi + ci);
            const Quad yr = 0.5f * (zi - ci), yi = -0.5f * (zr - cr);
            storeQuad (powerA.data() + k, powerOf (xr, xi));
            storeQuad (powerB.data() + k, powerOf (yr, yi));
        }
        for (; k <= n / 2; ++k)
            part (k);
        bandLevels (f, powerA);
        if (second)
            bandLevels (f + 1, powerB);
    }

    // Which frames hold voice, by their level: log10 of power.
    const auto levelOf = [] (double power) { return static_cast<float> (std::log10 (power + 1e-9)); };
    std::vector<double> powerScratch;
    const float quiet = levelOf (percentile (framePower, kFloorPercentile, powerScratch));
    const float loud = levelOf (percentile (framePower, 0.995, powerScratch));
    const float above = std::min (kActiveAboveFloor, kActiveShareOfRange * (loud - quiet));
    result.active.assign (static_cast<std::size_t> (numFrames), 0);
    for (int f = 0; f < numFrames; ++f)
    {
        const int first = std::max (0, f - kActiveSpan), last = std::min (numFrames - 1, f + kActiveSpan);
        double power = 0.0;
        for (int k = first; k <= last; ++k)
            power += framePower[static_cast<std::size_t> (k)];
        const float l = levelOf (power / (last - first + 1));
        result.active[static_cast<std::size_t> (f)] = (l > quiet + above && l > loud - kActiveBelowPeak) ? 1 : 0;
    }

    readBands (result);
    result.valid = true;
    return result;
}

PreciseAnalysis heardInRoom (const PreciseAnalysis& dry, double decay, double direct)
{
    PreciseAnalysis heard = dry;
    if (! dry.valid || dry.bandPowers.size() != static_cast<std::size_t> (dry.numFrames) * kBands)
        return heard;
    for (int b = 0; b < kBands; ++b)
    {
        double ringing = 0.0;
        for (int f = 0; f < dry.numFrames; ++f)
        {
            const auto at = static_cast<std::size_t> (f) * kBands + static_cast<std::size_t> (b);
            const double p = dry.bandPowers[at];
            ringing = decay * ringing + (1.0 - decay) * p;
            heard.bandPowers[at] = static_cast<float> (direct * p + (1.0 - direct) * ringing);
        }
    }
    readBands (heard);
    return heard;
}

} // namespace tvl
