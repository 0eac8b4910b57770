#include "engine/Analysis.h"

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

// Four floats side by side; element-wise operations are the same IEEE float
// operations as scalar code.
typedef float Quad __attribute__ ((vector_size (16)));

inline Quad load (const float* p)
{
    Quad q;
    std::memcpy (&q, p, sizeof q);
    return q;
}

inline void store (float* p, Quad q)
{
    std::memcpy (p, &q, sizeof q);
}

// Above this magnitude an input could overflow somewhere inside a 1024+ point
// transform; below it, and finite, no part of any butterfly can become
// infinite or NaN.
constexpr float kFastPathLimit = 1.0e30f;

// |z|^2 with the C99 convention that an infinite part makes it infinite even
// when the other part is NaN.
inline float power (float re, float im)
{
    if (std::isinf (re) || std::isinf (im))
        return std::numeric_limits<float>::infinity();
    return re * re + im * im;
}

// Calls visit (i, j) for every pair i < j that the bit-reversal permutation of
// n points exchanges, in the order the permutation makes its swaps.
template <typename Visit>
void forEachBitReversedPair (int n, Visit&& visit)
{
    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j &= ~bit;
        j |= bit;
        if (i < j)
            visit (i, j);
    }
}

// The transform as written: interleaved complex values and the compiler's
// complex multiply, which carries the C99 recovery rules for infinite and NaN
// parts. Used for input that could produce non-finite values.
void fftReference (std::complex<float>* x, int n)
{
    forEachBitReversedPair (n, [x] (int i, int j) { std::swap (x[i], x[j]); });

    for (int len = 2; len <= n; len <<= 1)
    {
        const float angle = -kTwoPi / static_cast<float> (len);
        const std::complex<float> wl (std::cos (angle), std::sin (angle));
        const int half = len / 2;
        for (int i = 0; i < n; i += len)
        {
            std::complex<float> w (1.0f, 0.0f);
            for (int k = 0; k < half; ++k)
            {
                const std::complex<float> u = x[i + k];
                const std::complex<float> t = w * x[i + k + half];
                x[i + k] = u + t;
                x[i + k + half] = u - t;
                w = w * wl;
            }
        }
    }
}

// A transform of one size with its tables prepared once. The butterflies run
// on split real and imaginary arrays so that they vectorise; every element
// sees exactly the float operations of the interleaved form, so the result is
// bit-identical to it for finite input that cannot overflow.
class FftPlan
{
public:
    explicit FftPlan (int size) : n (size), re (static_cast<std::size_t> (size)), im (static_cast<std::size_t> (size))
    {
        swaps.reserve (static_cast<std::size_t> (size));
        forEachBitReversedPair (n, [this] (int i, int j) { swaps.emplace_back (i, j); });

        // Twiddles of every stage, produced by the same running product as the
        // reference loop so they carry the same rounding.
        for (int len = 2; len <= n; len <<= 1)
        {
            const float angle = -kTwoPi / static_cast<float> (len);
            const std::complex<float> wl (std::cos (angle), std::sin (angle));
            std::complex<float> w (1.0f, 0.0f);
            for (int k = 0; k < len / 2; ++k)
            {
                twRe.push_back (w.real());
                twIm.push_back (w.imag());
                w = w * wl;
            }
        }
    }

    int size() const { return n; }

    float* real() { return re.data(); }
    float* imag() { return im.data(); }

    // Transforms the split buffers in place.
    void run()
    {
        int inRange = 1;
        for (int i = 0; i < n; ++i)
            inRange &= static_cast<int> (std::fabs (re[static_cast<std::size_t> (i)]) <= kFastPathLimit)
                       & static_cast<int> (std::fabs (im[static_cast<std::size_t> (i)]) <= kFastPathLimit);
        if (inRange == 0)
        {
            runReference();
            return;
        }

        float* __restrict xr = re.data();
        float* __restrict xi = im.data();

        for (const auto& s : swaps)
        {
            std::swap (xr[s.first], xr[s.second]);
            std::swap (xi[s.first], xi[s.second]);
        }

        std::size_t twOffset = 0;
        for (int len = 2; len <= n; len <<= 1)
        {
            const int half = len / 2;
            const float* __restrict wr = twRe.data() + twOffset;
            const float* __restrict wi = twIm.data() + twOffset;
            twOffset += static_cast<std::size_t> (half);

            if (half < 4)
            {
                for (int i = 0; i < n; i += len)
                    for (int k = 0; k < half; ++k)
                        butterfly (xr, xi, i + k, i + k + half, wr[k], wi[k]);
            }
            else
            {
                for (int i = 0; i < n; i += len)
                {
                    float* ar = xr + i;
                    float* ai = xi + i;
                    float* br = xr + i + half;
                    float* bi = xi + i + half;
                    for (int k = 0; k < half; k += 4)
                    {
                        const Quad twr = load (wr + k), twi = load (wi + k);
                        const Quad vr = load (br + k), vi = load (bi + k);
                        const Quad tr = twr * vr - twi * vi;
                        const Quad ti = twr * vi + twi * vr;
                        const Quad ur = load (ar + k), ui = load (ai + k);
                        store (ar + k, ur + tr);
                        store (ai + k, ui + ti);
                        store (br + k, ur - tr);
                        store (bi + k, ui - ti);
                    }
                }
            }
        }
    }

private:
    static inline void butterfly (float* xr, float* xi, int a, int b, float wr, float wi)
    {
        const float tr = wr * xr[b] - wi * xi[b];
        const float ti = wr * xi[b] + wi * xr[b];
        const float ur = xr[a];
        const float ui = xi[a];
        xr[a] = ur + tr;
        xi[a] = ui + ti;
        xr[b] = ur - tr;
        xi[b] = ui - ti;
    }

    void runReference()
    {
        std::vector<std::complex<float>> tmp (static_cast<std::size_t> (n));
        for (std::size_t i = 0; i < tmp.size(); ++i)
            tmp[i] = { re[i], im[i] };
        fftReference (tmp.data(), n);
        for (std::size_t i = 0; i < tmp.size(); ++i)
        {
            re[i] = tmp[i].real();
            im[i] = tmp[i].imag();
        }
    }

    int n;
    std::vector<float> re, im;
    std::vector<std::pair<int, int>> swaps;
    std::vector<float> twRe, twIm;
};

} // namespace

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

int fftSizeForHop (int hop)
{
    const std::int64_t target = 2 * static_cast<std::int64_t> (std::max (hop, 1));
    int n = 1;
    while (n < target)
        n *= 2;
    return n;
}

std::array<int, kNumFeatures> bandBins (double sampleRate, int fftSize)
{
    std::array<int, kNumFeatures> bins {};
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
    const auto frames = static_cast<std::int64_t> (numSamples / static_cast<std::size_t> (hop)) + 1;
    const int numFrames = static_cast<int> (frames);

    result.hop = hop;
    result.numFrames = numFrames;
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
        const std::int64_t s = static_cast<std::int64_t> (f) * hop - n / 2;
        const std::int64_t from = std::max<std::int64_t> (0, -s);
        const std::int64_t to = std::min<std::int64_t> (n, length - s);
        std::fill (segment.begin(), segment.end(), 0.0f);
        if (to > from)
            std::copy (samples + s + from, samples + s + to, segment.begin() + from);

        double energy = 0.0;
        for (int i = n / 4; i < 3 * n / 4; ++i)
        {
            const double a = segment[static_cast<std::size_t> (i)];
            energy += a * a;
        }
        const float level = static_cast<float> (10.0 * std::log10 (energy / (n / 2) + 1e-12));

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
