#pragma once

// The playback side of one instance's audio callback: the dry copy of the
// input, the aligned rendering in place of the input at its timeline position
// with short edge fades, compare, mix, gain match and output gain, and the
// meters. Audio thread only, but for `prepare` (message thread, audio stopped)
// and the meters, which the editor reads.

#include "plugin/Parameters.h"
#include "plugin/TakeSlot.h"

#include "engine/Playback.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace tavlo
{

class OutputStage
{
public:
    OutputStage();

    void prepare (double sampleRate, int maximumBlockSize, const ParameterValues& values);

    // Keeps a two-channel copy of the input (a mono input twice) and meters it.
    void takeInput (const juce::AudioBuffer<float>& buffer, int n);

    // The mono mix of the input, one channel each.
    const float* dryLeft() const noexcept  { return dryBuffer.getReadPointer (0); }
    const float* dryRight() const noexcept { return dryBuffer.getReadPointer (1); }

    // Writes the block's output: `rendering` (or null) plays where it covers
    // `position` when `canPlay`.
    void render (juce::AudioBuffer<float>& buffer, int n, const Rendered* rendering, std::int64_t position,
                 bool canPlay, const ParameterValues& values) noexcept;

    std::atomic<float> inputLevelDb { -100.0f };
    std::atomic<float> outputLevelDb { -100.0f };
    std::atomic<float> gainMatchDb { 0.0f };

private:
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float> mixSmoothed { 0.0f };
    juce::SmoothedValue<float> outputGainSmoothed { 0.0f };
    juce::SmoothedValue<float> compareSmoothed { 0.0f };
    tvl::CoverageRamp coverage;   // the rendering's edges, as tavlo-align applies them too
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> matchGainSmoothed { 1.0f };
    double originalPower = 0.0;
    double processedPower = 0.0;
    double powerCoefficient = 0.0;
};

float peakToDb (float peak) noexcept;

} // namespace tavlo
