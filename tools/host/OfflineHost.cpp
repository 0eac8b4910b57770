/*
 * Builds test signals from plain sample vectors: makeVocal draws gliding harmonic syllables from a
 * seeded generator, and shiftTiming resamples a finished signal along a wandering delay, with no
 * state kept between calls.
 */
#include "OfflineHost.h"

#include <cmath>
#include <random>

namespace offline
{

std::vector<float> makeVocal (double rate, double seconds, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> syllable (0.12, 0.35), gap (0.04, 0.12), pitch (140.0, 320.0);
    std::vector<float> x ((size_t) (rate * seconds), 0.0f);
    double t = 0.05;
    while (t < seconds - 0.1)
    {
        const double len = syllable (rng), f0 = pitch (rng), f1 = pitch (rng);
        const auto s0 = (size_t) (t * rate);
        const auto count = (size_t) (len * rate);
        double phase = 0.0;
        for (size_t i = 0; i < count && s0 + i < x.size(); ++i)
        {
            const double u = (double) i / (double) count;
            const double f = f0 + (f1 - f0) * u;
            // Summing the phase keeps the wave continuous while f glides; computing it from f
            // times elapsed time would bend the pitch.
            phase += 2.0 * juce::MathConstants<double>::pi * f / rate;
            const double env = std::sin (juce::MathConstants<double>::pi * u);
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin (phase * h) / (h * (1.0 + 0.3 * ((h + seed) % 3)));
            x[s0 + i] = (float) (0.25 * env * v);
        }
        t += len + gap (rng);
    }
    return x;
}

std::vector<float> shiftTiming (const std::vector<float>& x, double rate, double shiftMs)
{
    // Smoothly varying delay: 0 at the start, swinging by +-shiftMs.
    std::vector<float> y (x.size(), 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        // With shiftMs 20 at t = 0.75 s the sine is 1 and the ramp 0.75, so the delay is 15 ms, or
        // 720 samples at 48 kHz.
        const double delay = shiftMs * 0.001 * std::sin (2.0 * juce::MathConstants<double>::pi * t / 3.0) * std::min (1.0, t);
        const double src = (double) i - delay * rate;
        const auto i0 = (long) std::floor (src);
        const double frac = src - (double) i0;
        // Interpolation needs both neighbours, so reads past either end leave y at zero.
        if (i0 >= 0 && i0 + 1 < (long) x.size())
            y[i] = (float) (x[(size_t) i0] * (1.0 - frac) + x[(size_t) i0 + 1] * frac);
    }
    return y;
}

} // namespace offline
