#include "engine/Resampling.h"

#include "engine/LargeMemory.h"

#include <soxr.h>

#include <cmath>

namespace tvl
{

bool sameRate (double a, double b) noexcept
{
    return std::abs (a - b) < 1.0;
}

std::vector<float> resample (const std::vector<float>& samples, double fromRate, double toRate)
{
    if (sameRate (fromRate, toRate) || ! (fromRate > 0.0) || ! (toRate > 0.0))
        return samples;
    if (samples.empty())
        return {};

    const auto wanted = (size_t) std::llround ((double) samples.size() * toRate / fromRate);
    std::vector<float> out;
    reserveLarge (out, wanted);
    out.assign (wanted, 0.0f);
    if (wanted == 0)
        return out;

    // High quality (20-bit): far below what a float take or the ear can tell,
    // at a fraction of the very-high setting's cost. One thread: the worker's
    // pool already spreads the instances over the cores.
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    const auto runtime = soxr_runtime_spec (1);
    size_t done = 0;
    const auto error = soxr_oneshot (fromRate, toRate, 1, samples.data(), samples.size(), nullptr,
                                     out.data(), out.size(), &done, nullptr, &quality, &runtime);
    if (error != nullptr)
        return {};
    return out;
}

std::int64_t convertPosition (std::int64_t position, double fromRate, double toRate) noexcept
{
    if (sameRate (fromRate, toRate) || ! (fromRate > 0.0) || ! (toRate > 0.0))
        return position;
    return (std::int64_t) std::llround ((double) position * toRate / fromRate);
}

} // namespace tvl
