#pragma once

// How late one signal is against another, independent of how either was
// made: the lag that best matches their level envelopes (5 ms windows every
// millisecond), so a rendering whose waveform differs from the take's grain
// by grain is still placed by where its syllables are.

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace lag
{

inline std::vector<double> envelope (const float* x, std::size_t n, double rate)
{
    const auto step = (std::size_t) std::lround (rate * 0.001), window = 5 * step;
    std::vector<double> e;
    for (std::size_t s = 0; s + window <= n; s += step)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < window; ++i)
            sum += (double) x[s + i] * (double) x[s + i];
        e.push_back (std::sqrt (sum / (double) window));
    }
    return e;
}

// Milliseconds by which `x` lags `reference` (both `n` samples from the same
// moment), searched within +- `maxMs`, to the millisecond.
inline double lateByMs (const float* reference, const float* x, std::size_t n, double rate, int maxMs = 200)
{
    const auto a = envelope (reference, n, rate), b = envelope (x, n, rate);
    double best = -std::numeric_limits<double>::infinity();
    int bestLag = 0;
    for (int lagMs = -maxMs; lagMs <= maxMs; ++lagMs)
    {
        // The mean-removed correlation over the frames both cover.
        const std::size_t from = lagMs > 0 ? (std::size_t) lagMs : 0;
        const std::size_t to = lagMs < 0 ? b.size() - (std::size_t) -lagMs : b.size();
        double sa = 0.0, sb = 0.0, sab = 0.0, saa = 0.0, sbb = 0.0;
        std::size_t count = 0;
        for (std::size_t j = from; j < to; ++j)
        {
            const double va = a[(std::size_t) ((long) j - lagMs)], vb = b[j];
            sa += va;
            sb += vb;
            sab += va * vb;
            saa += va * va;
            sbb += vb * vb;
            ++count;
        }
        if (count == 0)
            continue;
        const double c = count * sab - sa * sb, d = std::sqrt ((count * saa - sa * sa) * (count * sbb - sb * sb));
        const double r = d > 0.0 ? c / d : 0.0;
        if (r > best)
        {
            best = r;
            bestLag = lagMs;
        }
    }
    return bestLag;
}

inline double lateByMs (const std::vector<float>& reference, const std::vector<float>& x, double rate, int maxMs = 200)
{
    return lateByMs (reference.data(), x.data(), std::min (reference.size(), x.size()), rate, maxMs);
}

} // namespace lag
