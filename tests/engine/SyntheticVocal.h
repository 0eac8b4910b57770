#pragma once

// A stand-in for a sung phrase: voiced syllables (harmonic tones with gliding
// pitch and a changing spectral tilt) and unvoiced ones (noise bursts),
// separated by gaps over a faint noise floor. The same phrase can be rendered
// with each syllable moved in time, as a double of a guide would be.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace synth
{

// White noise, the same for a seed.
inline std::vector<float> noise (std::size_t n, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}


struct Syllable
{
    double onset;     // seconds
    double duration;  // seconds
    double f0Start;   // Hz; 0 for an unvoiced burst
    double f0End;
    double tiltStart; // harmonic roll-off exponent at the start and at the end
    double tiltEnd;
    float level;
};

inline std::vector<Syllable> phrase (double seconds, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<Syllable> out;
    double t = 0.3;
    while (true)
    {
        Syllable s {};
        const bool voiced = unit (rng) < 0.75;
        s.onset = t;
        s.duration = voiced ? 0.15 + 0.35 * unit (rng) : 0.05 + 0.07 * unit (rng);
        if (s.onset + s.duration > seconds - 0.4)
            break;
        s.f0Start = voiced ? 140.0 + 260.0 * unit (rng) : 0.0;
        s.f0End = voiced ? s.f0Start * (0.7 + 0.6 * unit (rng)) : 0.0;
        s.tiltStart = 0.5 + 1.5 * unit (rng);
        s.tiltEnd = 0.5 + 1.5 * unit (rng);
        s.level = static_cast<float> (0.15 + 0.35 * unit (rng));
        out.push_back (s);
        t = s.onset + s.duration + 0.04 + 0.25 * unit (rng);
    }
    return out;
}

// Renders the syllables, syllable k starting shifts[k] seconds later than its
// onset (no shift where shifts is shorter).
inline std::vector<float> render (const std::vector<Syllable>& syllables, const std::vector<double>& shifts,
                                  double seconds, double rate, unsigned noiseSeed)
{
    const auto length = static_cast<std::size_t> (seconds * rate);
    std::vector<float> out (length, 0.0f);
    std::mt19937 rng (noiseSeed);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    for (auto& v : out)
        v = 1e-4f * white (rng);

    for (std::size_t k = 0; k < syllables.size(); ++k)
    {
        const Syllable& s = syllables[k];
        const double onset = s.onset + (k < shifts.size() ? shifts[k] : 0.0);
        const auto first = static_cast<std::int64_t> (onset * rate);
        const auto count = static_cast<std::int64_t> (s.duration * rate);
        double phase = 0.0;
        float lowpass = 0.0f;
        for (std::int64_t i = 0; i < count; ++i)
        {
            const std::int64_t at = first + i;
            if (at < 0 || at >= static_cast<std::int64_t> (length))
                continue;
            const double pos = static_cast<double> (i) / static_cast<double> (count);
            const double attack = std::min (1.0, i / (0.01 * rate));
            const double release = std::min (1.0, (count - i) / (0.03 * rate));
            const double env = attack * release * (0.8 + 0.2 * std::sin (6.0 * pos));

            double v = 0.0;
            if (s.f0Start > 0.0)
            {
                const double f0 = s.f0Start + (s.f0End - s.f0Start) * pos;
                const double tilt = s.tiltStart + (s.tiltEnd - s.tiltStart) * pos;
                phase += 2.0 * M_PI * f0 / rate;
                for (int h = 1; h <= 12 && h * f0 < rate * 0.45; ++h)
                    v += std::sin (h * phase) / std::pow (h, tilt);
                v *= 0.5;
            }
            else
            {
                // Bright noise: white less a smoothed copy of itself.
                const float w = white (rng);
                lowpass += 0.2f * (w - lowpass);
                v = w - lowpass;
            }
            out[static_cast<std::size_t> (at)] += static_cast<float> (s.level * env * v);
        }
    }
    return out;
}

} // namespace synth
