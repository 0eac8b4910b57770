#pragma once

// How a rendering takes the place of the input when it plays: its edge fades
// and their smoothing, and the blend of input and rendering. The plug-in's
// output stage runs them block by block on the audio thread; tavlo-align runs
// them over a whole take, so its files hold what an instance plays at full
// mix. Plain C++, no allocation in the per-sample parts.

#include <cstdint>
#include <vector>

namespace tvl
{

// The rendering's share at sample `k` of a rendering `length` samples long:
// 0 outside it, rising over its first 480 samples and falling over its last,
// so a rendering that starts or ends inside a phrase does not click.
inline float edgeWeight (std::int64_t k, std::int64_t length) noexcept
{
    if (k < 0 || k >= length)
        return 0.0f;
    const std::int64_t d = k < length - 1 - k ? k : length - 1 - k;
    const float g = (float) d / 480.0f;
    return g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
}

// The edge weight smoothed by a linear ramp of 5 ms towards each new value,
// so a rendering that appears or leaves mid-block glides in and out.
class CoverageRamp
{
public:
    void reset (double sampleRate, float value = 0.0f) noexcept;
    float next (float target) noexcept;

    // As next(), at a sample of a rendering with `samplesAfter` more to come
    // (negative: outside any rendering).
    // The ramp lags its falling target, so by itself it would still give the
    // rendering a share after its last sample, where there is nothing to play
    // and the input would be heard only partly. Over the rendering's last
    // 5 ms the share is held under a line that reaches 0 at its last sample,
    // and the ramp carries on from there: the hand-over back to the input is
    // complete when the rendering ends. Earlier samples are as next() gives.
    float next (float target, std::int64_t samplesAfter) noexcept;

private:
    float current = 0.0f, aim = 0.0f, step = 0.0f;
    int steps = 0, countdown = 0;
};

// The input moved towards the rendering by `w` (0: the input, 1: the rendering).
inline float blendTowards (float dry, float wet, float w) noexcept
{
    return dry + w * (wet - dry);
}

// What the plug-in plays over a take's span at full mix (compare off, output
// 0 dB, gain match off) when the transport runs through it from before its
// start: `rendering` (empty: none; else at least as long as `dry`, starting
// with it) in place of `dry`, the take's own samples, with the edge fades. A
// rendering that goes on past the take plays over the silence after it. The
// result is made in the rendering's own storage, as long as it is.
std::vector<float> playAtFullMix (const std::vector<float>& dry, std::vector<float> rendering, double sampleRate);

} // namespace tvl
