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
    // Frames at whole milliseconds, wherever they fall between samples, so
    // envelopes of signals at different rates keep in step.
    const auto window = (std::size_t) std::lround (rate * 0.005);
    std::vector<double> e;
    for (std::size_t f = 0;; ++f)
    {
        const auto s = (std::size_t) std::llround ((double) f * rate * 0.001);
        if (s + window > n)
            break;
        double sum = 0.0;
        for (std::size_t i = 0; i < window; ++i)
            sum += (double) x[s + i] * (double) x[s + i];
        e.push_back (std::sqrt (sum / (double) window));
    }
    return e;
}

// Milliseconds by which envelope `b` lags envelope `a` (both from the same
// moment), searched within +- `maxMs`, over the frames both cover.
inline double lateByMs (const std::vector<double>& a, const std::vector<double>& b, int maxMs)
{
    const std::size_t frames = std::min (a.size(), b.size());
    double best = -std::numeric_limits<double>::infinity();
    int bestLag = 0;
    for (int lagMs = -maxMs; lagMs <= maxMs; ++lagMs)
    {
        // The mean-removed correlation over the frames both cover.
        const std::size_t from = lagMs > 0 ? (std::size_t) lagMs : 0;
        const std::size_t to = lagMs < 0 ? frames - std::min (frames, (std::size_t) -lagMs) : frames;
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
        const double n = (double) count;
        const double c = n * sab - sa * sb, d = std::sqrt ((n * saa - sa * sa) * (n * sbb - sb * sb));
        const double r = d > 0.0 ? c / d : 0.0;
        if (r > best)
        {
            best = r;
            bestLag = lagMs;
        }
    }
    return bestLag;
}

// Milliseconds by which `x` lags `reference` (both `n` samples from the same
// moment), searched within +- `maxMs`, to the millisecond.
inline double lateByMs (const float* reference, const float* x, std::size_t n, double rate, int maxMs = 200)
{
    return lateByMs (envelope (reference, n, rate), envelope (x, n, rate), maxMs);
}

inline double lateByMs (const std::vector<float>& reference, const std::vector<float>& x, double rate, int maxMs = 200)
{
    return lateByMs (reference.data(), x.data(), std::min (reference.size(), x.size()), rate, maxMs);
}

} // namespace lag
