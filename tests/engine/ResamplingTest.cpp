// Rate conversion of whole takes: the length follows the rates, the sound
// keeps its pitch and, with the filter's delay taken out, its place in time.

#include "engine/Resampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
// A 440 Hz tone with a click of full scale at 0.5 s (it must be longer than that).
std::vector<float> toneWithClick (double rate, double seconds)
{
    std::vector<float> x ((size_t) std::llround (rate * seconds));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.2f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / rate);
    x[(size_t) std::llround (0.5 * rate)] = 1.0f;
    return x;
}

int upwardZeroCrossings (const std::vector<float>& x, size_t from, size_t to)
{
    int count = 0;
    for (size_t i = from + 1; i < to; ++i)
        count += x[i - 1] < 0.0f && x[i] >= 0.0f;
    return count;
}
} // namespace

TEST (Resampling, LengthPitchAndPlaceFollowTheRates)
{
    const struct { double from, to; } cases[] = {
        { 48000.0, 44100.0 }, { 44100.0, 48000.0 }, { 48000.0, 96000.0 }, { 96000.0, 44100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.from) + " -> " + std::to_string (c.to));
        const auto in = toneWithClick (c.from, 1.0);
        const auto out = tvl::resample (in, c.from, c.to);
        ASSERT_EQ (out.size(), (size_t) std::llround ((double) in.size() * c.to / c.from));

        // 440 Hz over the quarter second before the click: 110 cycles.
        const auto a = (size_t) (0.2 * c.to), b = (size_t) (0.45 * c.to);
        EXPECT_NEAR (upwardZeroCrossings (out, a, b), 110, 1);

        size_t loudest = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::abs (out[i]) > std::abs (out[loudest]))
                loudest = i;
        EXPECT_LE (std::abs ((double) loudest - 0.5 * c.to), 1.0) << "the click stays at 0.5 s";
    }
}

TEST (Resampling, SameRateIsACopyAndPositionsRound)
{
    const auto x = toneWithClick (48000.0, 1.0);
    EXPECT_EQ (tvl::resample (x, 48000.0, 48000.0), x);
    EXPECT_EQ (tvl::resample (x, 48000.0, 48000.4), x) << "rates less than 1 Hz apart are one rate";
    EXPECT_TRUE (tvl::resample ({}, 48000.0, 44100.0).empty());

    EXPECT_EQ (tvl::convertPosition (96000, 48000.0, 44100.0), 88200);
    EXPECT_EQ (tvl::convertPosition (60000, 48000.0, 96000.0), 120000);
    EXPECT_EQ (tvl::convertPosition (1, 48000.0, 44100.0), 1);
    EXPECT_EQ (tvl::convertPosition (12345, 44100.0, 44100.0), 12345);
}
