/*
 * Turns a mono take into the feature rows that the alignment compares. The sample rate sets the
 * hop, the hop sets the FFT size, and both set the band edges; frames are then measured one by one
 * into a row of log band powers plus a level. Normalising comes last because it needs the mean and
 * spread of whole columns. It overwrites the measured values, so absolute levels must be read
 * before it runs.
 */
#include "engine/Analysis.h"
#include "engine/Fft.h"
#include "engine/LargeMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tvl
{
namespace
{

constexpr float kTwoPi = 6.2831855f;

} // namespace

// At 44100 Hz this gives 441 samples. The bounds are tested on the double, before the cast, since
// converting NaN or a huge value to int is undefined.
int analysisHop (double sampleRate)
{
    const double r = std::round (sampleRate * 0.01);
    if (! (r >= 64.0))  // also catches NaN
        return 64;
    // No real rate comes near this; it only keeps the frame grid in range.
    if (r > 1048576.0)
        return 1048576;
    return static_cast<int> (r);
}

// A hop of 480 asks for 960 points and gets 1024, so neighbouring frames overlap by more than
// half.
int fftSizeForHop (int hop)
{
    const std::int64_t target = 2 * static_cast<std::int64_t> (std::max (hop, 1));
    int n = 1;
    while (n < target)
        n *= 2;
    return n;
}

// Edges rise geometrically from 100 Hz to 8000 Hz. With 1024 points at 48000 Hz they run from bin
// 2 to bin 171.
std::array<int, kNumFeatures> bandBins (double sampleRate, int fftSize)
{
    std::array<int, kNumFeatures> bins {};
    // The last bin below half the rate. Clamping here keeps a band of at least one bin inside the
    // lower half of the spectrum, even at 8000 Hz, where the upper edges all collapse onto bin
    // 127.
    const int top = fftSize / 2 - 1;
    for (int k = 0; k < kNumFeatures; ++k)
    {
        const double edge = 100.0 * std::pow (80.0, static_cast<double> (k) / 24.0);
        const double b = std::round (edge / sampleRate * fftSize);
        int bin;
        if (! (b >= 1.0))
            bin = 1;
        else if (b > top)
            bin = top;
        else
            bin = static_cast<int> (b);
        bins[static_cast<std::size_t> (k)] = std::max (bin, 1);  // an FFT of 2 or 4 points has no room above bin 1
    }
    return bins;
}

void fft (std::complex<float>* data, int n)
{
    if (n < 2)
        return;
    FftPlan plan (n);
    for (int i = 0; i < n; ++i)
    {
        plan.real()[i] = data[i].real();
        plan.imag()[i] = data[i].imag();
    }
    plan.run();
    for (int i = 0; i < n; ++i)
        data[i] = { plan.real()[i], plan.imag()[i] };
}

Analysis measureFrames (const float* samples, std::size_t numSamples, double sampleRate)
{
    if (samples == nullptr)
        numSamples = 0;

    Analysis result;
    const int hop = analysisHop (sampleRate);
    const int n = fftSizeForHop (hop);
    // The extra frame means that empty or null input still yields one row, of silence.
    const auto frames = static_cast<std::int64_t> (numSamples / static_cast<std::size_t> (hop)) + 1;
    const int numFrames = static_cast<int> (frames);

    result.hop = hop;
    result.numFrames = numFrames;
    reserveLarge (result.features, static_cast<std::size_t> (numFrames) * kNumFeatures);
    result.features.assign (static_cast<std::size_t> (numFrames) * kNumFeatures, 0.0f);

    std::vector<float> window (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        window[static_cast<std::size_t> (i)] = 0.5f - 0.5f * std::cos (kTwoPi * static_cast<float> (i) / static_cast<float> (n - 1));

    const auto bins = bandBins (sampleRate, n);
    FftPlan plan (n);
    std::vector<float> segment (static_cast<std::size_t> (n));
    const auto length = static_cast<std::int64_t> (numSamples);

    for (int f = 0; f < numFrames; ++f)
    {
        // Frame f is centred on sample f * hop. With 1024 points, frame 0 starts at -512, so its
        // first half stays zero and the copy begins at index 512.
        const std::int64_t s = static_cast<std::int64_t> (f) * hop - n / 2;
        const std::int64_t from = std::max<std::int64_t> (0, -s);
        const std::int64_t to = std::min<std::int64_t> (n, length - s);
        std::fill (segment.begin(), segment.end(), 0.0f);
        if (to > from)
            std::copy (samples + s + from, samples + s + to, segment.begin() + from);

        // Level comes from the unwindowed middle half, n / 2 samples. The 1e-12 keeps the
        // logarithm finite: silence reads -120 dB, stored as -12.
        double energy = 0.0;
        for (int i = n / 4; i < 3 * n / 4; ++i)
        {
            const double a = segment[static_cast<std::size_t> (i)];
            energy += a * a;
        }
        const float level = static_cast<float> (10.0 * std::log10 (energy / (n / 2) + 1e-12));

        // The transform overwrites both buffers, so the imaginary part has to be cleared again for
        // every frame.
        float* re = plan.real();
        float* im = plan.imag();
        for (int i = 0; i < n; ++i)
        {
            re[i] = window[static_cast<std::size_t> (i)] * segment[static_cast<std::size_t> (i)];
            im[i] = 0.0f;
        }
        plan.run();

        float* row = result.features.data() + static_cast<std::size_t> (f) * kNumFeatures;
        for (int b = 0; b < kNumBands; ++b)
        {
            const int lo = bins[static_cast<std::size_t> (b)];
            // Low edges can round to the same bin, so each band takes at least one. At 48000 Hz
            // edges 1 and 2 both fall on bin 3, and bands 1 and 2 both read it.
            const int hi = std::max (lo + 1, bins[static_cast<std::size_t> (b + 1)]);
            double p = 0.0;
            for (int k = lo; k < hi; ++k)
                p += power (re[k], im[k]);
            row[b] = static_cast<float> (std::log10 (p + 1e-9));
        }
        row[kNumBands] = level * 0.1f;
    }

    result.valid = true;
    return result;
}

// Each column over the whole take to zero mean and unit spread, so that take
// and guide are compared by shape rather than by level.
void normaliseColumns (Analysis& analysis)
{
    // Uses only rows that the vector really holds, should numFrames claim more.
    const int numFrames = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (std::max (analysis.numFrames, 0)),
                                                                   analysis.features.size() / kNumFeatures));
    auto& features = analysis.features;
    const double count = std::max (numFrames, 1);
    for (int col = 0; col < kNumFeatures; ++col)
    {
        double sum = 0.0;
        for (int f = 0; f < numFrames; ++f)
            sum += features[static_cast<std::size_t> (f) * kNumFeatures + col];
        const double mean = sum / count;

        double dev = 0.0;
        for (int f = 0; f < numFrames; ++f)
        {
            const double d = features[static_cast<std::size_t> (f) * kNumFeatures + col] - mean;
            dev += d * d;
        }
        // The small addend keeps a constant column, or a take of one frame, from dividing by zero;
        // its values come out at about 0.
        const double sigma = std::sqrt (dev / count) + 1e-6;

        for (int f = 0; f < numFrames; ++f)
        {
            float& v = features[static_cast<std::size_t> (f) * kNumFeatures + col];
            v = static_cast<float> ((v - mean) / sigma);
        }
    }
}

Analysis analyseTake (const float* samples, std::size_t numSamples, double sampleRate)
{
    Analysis result = measureFrames (samples, numSamples, sampleRate);
    normaliseColumns (result);
    return result;
}

} // namespace tvl
