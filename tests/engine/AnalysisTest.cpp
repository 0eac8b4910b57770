#include "engine/Analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "SyntheticVoice.h"

namespace
{
using synthetic::noise;

using tvl::kNumBands;
using tvl::kNumFeatures;

float feature (const tvl::Analysis& a, int frame, int column)
{
    return a.features[static_cast<std::size_t> (frame) * kNumFeatures + static_cast<std::size_t> (column)];
}

// The level column as measured: 10 log10(E / (N/2) + 1e-12), times 0.1.
float levelValue (double energy, int fftSize)
{
    return static_cast<float> (10.0 * std::log10 (energy / (fftSize / 2) + 1e-12)) * 0.1f;
}

struct GridCase
{
    double rate;
    int hop;
    int fftSize;
};

TEST (AnalysisGrid, HopAndFftSizeFollowTheRate)
{
    const GridCase cases[] = {
        { 44100.0, 441, 1024 }, { 48000.0, 480, 1024 }, { 88200.0, 882, 2048 }, { 96000.0, 960, 2048 },
        { 8000.0, 80, 256 },    { 6449.0, 64, 128 },    { 1000.0, 64, 128 },    { 6551.0, 66, 256 },
        { 0.0, 64, 128 },       { -48000.0, 64, 128 },  { std::numeric_limits<double>::quiet_NaN(), 64, 128 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (tvl::analysisHop (c.rate), c.hop);
        EXPECT_EQ (tvl::fftSizeForHop (c.hop), c.fftSize);
    }
    EXPECT_EQ (tvl::fftSizeForHop (512), 1024);  // exactly twice the hop is enough
    EXPECT_EQ (tvl::fftSizeForHop (513), 2048);
}

TEST (AnalysisGrid, BandBinsAt48And44k)
{
    const std::array<int, kNumFeatures> at48 { 2, 3, 3, 4, 4, 5, 6, 8, 9, 11, 13, 16, 19, 23, 27, 33, 40, 48, 57, 68, 82, 99, 118, 142, 171 };
    const std::array<int, kNumFeatures> at44 { 2, 3, 3, 4, 5, 6, 7, 8, 10, 12, 14, 17, 21, 25, 30, 36, 43, 52, 62, 75, 89, 107, 129, 155, 186 };
    EXPECT_EQ (tvl::bandBins (48000.0, 1024), at48);
    EXPECT_EQ (tvl::bandBins (44100.0, 1024), at44);
}

TEST (AnalysisGrid, BandBinsStayInsideTheLowerHalfSpectrum)
{
    // At 6400 Hz the top edge (8 kHz) lies above Nyquist; at very high rates
    // the bottom edges fall below bin 1.
    const auto low = tvl::bandBins (6400.0, 128);
    EXPECT_EQ (low.back(), 63);
    EXPECT_EQ (low.front(), 2);
    const auto high = tvl::bandBins (1.0e7, 128);
    EXPECT_EQ (high.front(), 1);
    for (int b : high)
        EXPECT_GE (b, 1);
}

// The transform exactly as the loop reads, on interleaved complex floats.
void textbookFft (std::complex<float>* x, int n)
{
    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j &= ~bit;
        j |= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }
    for (int len = 2; len <= n; len <<= 1)
    {
        const float angle = -6.2831855f / static_cast<float> (len);
        const std::complex<float> wl (std::cos (angle), std::sin (angle));
        for (int i = 0; i < n; i += len)
        {
            std::complex<float> w (1.0f, 0.0f);
            for (int k = 0; k < len / 2; ++k)
            {
                const auto u = x[i + k];
                const auto t = w * x[i + k + len / 2];
                x[i + k] = u + t;
                x[i + k + len / 2] = u - t;
                w = w * wl;
            }
        }
    }
}

std::vector<std::complex<float>> randomSignal (int n, unsigned seed)
{
    const auto re = noise (static_cast<std::size_t> (n), seed, 1.0f);
    const auto im = noise (static_cast<std::size_t> (n), seed + 1000, 1.0f);
    std::vector<std::complex<float>> x (static_cast<std::size_t> (n));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = { re[i], im[i] };
    return x;
}

TEST (Fft, MatchesANaiveDft)
{
    for (int n : { 2, 4, 8, 64, 1024 })
    {
        SCOPED_TRACE (n);
        auto x = randomSignal (n, static_cast<unsigned> (n));
        const auto input = x;
        tvl::fft (x.data(), n);

        for (int k = 0; k < n; ++k)
        {
            std::complex<double> sum;
            for (int i = 0; i < n; ++i)
            {
                const double a = -2.0 * M_PI * static_cast<double> (i) * k / n;
                sum += std::complex<double> (input[static_cast<std::size_t> (i)]) * std::complex<double> (std::cos (a), std::sin (a));
            }
            EXPECT_NEAR (x[static_cast<std::size_t> (k)].real(), sum.real(), 2e-4 * std::sqrt (n));
            EXPECT_NEAR (x[static_cast<std::size_t> (k)].imag(), sum.imag(), 2e-4 * std::sqrt (n));
        }
    }
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

TEST (Fft, BitIdenticalToTheComplexLoop)
{
    // Includes values that overflow and non-finite input, where the C99
    // rules for infinite and NaN parts decide the result, and zeros of
    // either sign, which come out as zeros whose signs only the exact
    // butterfly operations give.
    const float inf = std::numeric_limits<float>::infinity();
    for (int n : { 2, 4, 8, 16, 256, 1024, 2048 })
    {
        for (int variant = 0; variant < 4; ++variant)
        {
            SCOPED_TRACE (testing::Message() << n << " variant " << variant);
            auto x = randomSignal (n, static_cast<unsigned> (n + 7 * variant));
            if (variant == 1)
                x[static_cast<std::size_t> (n / 2 - 1)] = { inf, 0.0f };
            if (variant == 2)
                x[1] = { 3.0e38f, -3.0e38f };
            if (variant == 3)
                for (auto& v : x)
                    v = { std::copysign (0.0f, v.real()), std::copysign (0.0f, v.imag()) };
            auto expected = x;
            textbookFft (expected.data(), n);
            tvl::fft (x.data(), n);
            for (int k = 0; k < n; ++k)
            {
                const auto& a = x[static_cast<std::size_t> (k)];
                const auto& b = expected[static_cast<std::size_t> (k)];
                ASSERT_TRUE (sameBits (a.real(), b.real()) && sameBits (a.imag(), b.imag()))
                    << "bin " << k << ": " << a << " vs " << b;
            }
        }
    }
}

TEST (AnalysisFrames, FrameCountAndSilence)
{
    // n / hop + 1 frames; silence gives band level -9 and level -120 before
    // normalisation and exactly 0 everywhere after it.
    for (std::size_t n : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 479 }, std::size_t { 480 }, std::size_t { 48000 } })
    {
        SCOPED_TRACE (n);
        const std::vector<float> silence (n, 0.0f);
        const auto raw = tvl::measureFrames (silence.data(), n, 48000.0);
        const int frames = static_cast<int> (n / 480 + 1);
        ASSERT_EQ (raw.numFrames, frames);
        ASSERT_EQ (raw.features.size(), static_cast<std::size_t> (frames) * kNumFeatures);
        EXPECT_EQ (feature (raw, frames - 1, 0), -9.0f);
        EXPECT_EQ (feature (raw, frames - 1, kNumBands), -120.0f * 0.1f);

        const auto a = tvl::analyseTake (silence, 48000.0);
        EXPECT_TRUE (a.valid);
        EXPECT_EQ (a.hop, 480);
        for (float v : a.features)
            ASSERT_EQ (v, 0.0f);
    }
    const auto none = tvl::analyseTake (nullptr, 0, 44100.0);
    EXPECT_EQ (none.numFrames, 1);
    EXPECT_EQ (none.hop, 441);
    EXPECT_TRUE (none.valid);
}

TEST (AnalysisFrames, FramesAreCentredOnMultiplesOfTheHop)
{
    // A single frame of a short take is centred on sample 0: only the
    // take's first N/4 samples reach the central half that sets the level.
    const std::vector<float> shortTake (300, 0.5f);
    const auto one = tvl::measureFrames (shortTake.data(), shortTake.size(), 48000.0);
    ASSERT_EQ (one.numFrames, 1);
    EXPECT_EQ (feature (one, 0, kNumBands), levelValue (256 * 0.25, 1024));

    // An impulse reaches the level of exactly the frame whose central half
    // [f·hop - N/4, f·hop + N/4) holds it.
    std::vector<float> impulse (4800, 0.0f);
    impulse[1000] = 1.0f;
    const auto raw = tvl::measureFrames (impulse.data(), impulse.size(), 48000.0);
    ASSERT_EQ (raw.numFrames, 11);
    for (int f = 0; f < raw.numFrames; ++f)
        EXPECT_EQ (feature (raw, f, kNumBands), f == 2 ? levelValue (1.0, 1024) : levelValue (0.0, 1024)) << "frame " << f;

    // The last frame is centred on (n / hop) · hop = 4800: the take's final
    // 256 samples, and nothing beyond, fill its central half.
    std::vector<float> tail (4801, 0.0f);
    for (std::size_t i = 4800 - 256; i < tail.size(); ++i)
        tail[i] = 0.25f;
    const auto end = tvl::measureFrames (tail.data(), tail.size(), 48000.0);
    ASSERT_EQ (end.numFrames, 11);
    EXPECT_EQ (feature (end, 10, kNumBands), levelValue (257 * 0.0625, 1024));
}

TEST (AnalysisFrames, BandsSumTheirBinsOfTheWindowedSpectrum)
{
    // Rebuilds frame 3's spectrum independently and checks each band against
    // its bins: band 0 is bin 2, bands 1-2 share bin 3, bands 3-4 share
    // bin 4, band 6 is bins 6-7, band 23 is bins 142-170.
    const auto take = noise (4000, 5);
    const auto raw = tvl::measureFrames (take.data(), take.size(), 48000.0);

    constexpr int n = 1024;
    std::vector<std::complex<float>> x (n);
    for (int i = 0; i < n; ++i)
    {
        const int s = 3 * 480 - n / 2 + i;
        const float w = 0.5f - 0.5f * std::cos (6.2831855f * static_cast<float> (i) / static_cast<float> (n - 1));
        x[static_cast<std::size_t> (i)] = { s >= 0 && s < 4000 ? w * take[static_cast<std::size_t> (s)] : 0.0f, 0.0f };
    }
    textbookFft (x.data(), n);
    auto bandLevel = [&x] (int lo, int hi) {
        double p = 0.0;
        for (int k = lo; k < hi; ++k)
        {
            const auto& v = x[static_cast<std::size_t> (k)];
            p += v.real() * v.real() + v.imag() * v.imag();
        }
        return static_cast<float> (std::log10 (p + 1e-9));
    };

    EXPECT_EQ (feature (raw, 3, 0), bandLevel (2, 3));
    EXPECT_EQ (feature (raw, 3, 1), bandLevel (3, 4));
    EXPECT_EQ (feature (raw, 3, 2), bandLevel (3, 4));
    EXPECT_EQ (feature (raw, 3, 3), bandLevel (4, 5));
    EXPECT_EQ (feature (raw, 3, 4), bandLevel (4, 5));
    EXPECT_EQ (feature (raw, 3, 6), bandLevel (6, 8));
    EXPECT_EQ (feature (raw, 3, 23), bandLevel (142, 171));

    double energy = 0.0;
    for (int i = n / 4; i < 3 * n / 4; ++i)
    {
        const double v = take[static_cast<std::size_t> (3 * 480 - n / 2 + i)];
        energy += v * v;
    }
    EXPECT_EQ (feature (raw, 3, kNumBands), levelValue (energy, n));
}

TEST (AnalysisFrames, ColumnsAreNormalisedOverTheTake)
{
    // A tone that swells, over noise, so every column varies.
    std::vector<float> take (48000 * 2);
    const auto floor = noise (take.size(), 9, 0.01f);
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = floor[i] + static_cast<float> (i) / take.size() * 0.5f * std::sin (0.05f * static_cast<float> (i));

    const auto raw = tvl::measureFrames (take.data(), take.size(), 48000.0);
    const auto a = tvl::analyseTake (take, 48000.0);
    ASSERT_EQ (a.numFrames, raw.numFrames);
    for (int col = 0; col < kNumFeatures; ++col)
    {
        double sum = 0.0, sq = 0.0;
        for (int f = 0; f < a.numFrames; ++f)
        {
            sum += feature (a, f, col);
            sq += static_cast<double> (feature (a, f, col)) * feature (a, f, col);
        }
        EXPECT_NEAR (sum / a.numFrames, 0.0, 1e-5) << "column " << col;
        EXPECT_NEAR (sq / a.numFrames, 1.0, 1e-4) << "column " << col;
    }
    // Normalisation keeps the order of the frames within a column.
    EXPECT_EQ (feature (raw, 10, kNumBands) < feature (raw, 150, kNumBands), feature (a, 10, kNumBands) < feature (a, 150, kNumBands));
}

} // namespace
