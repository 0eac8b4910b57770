#include "engine/Playback.h"

#include <cmath>

namespace tvl
{

// The ramp behaves exactly like a linear juce::SmoothedValue<float> that is
// given a new target every sample, which the output stage used before: a
// change of target restarts the ramp from where it is.
void CoverageRamp::reset (double sampleRate, float value) noexcept
{
    steps = (int) std::floor (0.005 * sampleRate);
    current = aim = value;
    countdown = 0;
}

float CoverageRamp::next (float target) noexcept
{
    if (target != aim)
    {
        if (steps <= 0)
        {
            current = aim = target;
            countdown = 0;
        }
        else
        {
            aim = target;
            countdown = steps;
            step = (aim - current) / (float) countdown;
        }
    }

    if (countdown <= 0)
        return aim;
    --countdown;
    if (countdown > 0)
        current += step;
    else
        current = aim;
    return current;
}

float CoverageRamp::next (float target, std::int64_t samplesAfter) noexcept
{
    const float value = next (target);
    if (samplesAfter >= (std::int64_t) steps || samplesAfter < 0)
        return value;

    const float limit = (float) samplesAfter / (float) steps;
    if (value <= limit)
        return value;
    current = limit;
    if (countdown > 0)
        step = (aim - current) / (float) countdown;
    return limit;
}

std::vector<float> playAtFullMix (const std::vector<float>& dry, std::vector<float> rendering, double sampleRate)
{
    if (rendering.size() < dry.size() || rendering.empty())
        return dry;   // nothing plays in place of the take

    // Past the take's end the input is silent: a rendering that goes on
    // there plays over that silence.
    CoverageRamp coverage;
    coverage.reset (sampleRate);
    const auto length = (std::int64_t) rendering.size();
    const auto taken = (std::int64_t) dry.size();
    for (std::int64_t k = 0; k < length; ++k)
    {
        const float w = coverage.next (edgeWeight (k, length), length - 1 - k);
        rendering[(size_t) k] = blendTowards (k < taken ? dry[(size_t) k] : 0.0f, rendering[(size_t) k], w);
    }
    return rendering;
}

} // namespace tvl
