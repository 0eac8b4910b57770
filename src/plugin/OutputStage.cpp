/*
 * Blends the rendered take over the live input, matches its loudness to that input and publishes
 * the levels. prepare() sets the ramps and clears the power averages; then, for each block,
 * takeInput() has to run before render() with the same `n`, because render() reads the dry signal
 * from the copy while it overwrites the host's buffer. The smoothers, `coverage` and both power
 * averages carry over from block to block.
 */
#include "plugin/OutputStage.h"

#include <cmath>

namespace tavlo
{

// 0.5 gives about -6 dB. Zero or NaN fails the comparison and gives the floor of -100.
float peakToDb (float peak) noexcept
{
    return peak > 0.0f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -100.0f;
}

OutputStage::OutputStage()
{
    matchGainSmoothed.setCurrentAndTargetValue (1.0f);
}

void OutputStage::prepare (double sampleRate, int maximumBlockSize, const ParameterValues& values)
{
    const int blockSize = juce::jmax (maximumBlockSize, 1);
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != blockSize)
        dryBuffer.setSize (2, blockSize);

    mixSmoothed.reset (sampleRate, 0.03);
    outputGainSmoothed.reset (sampleRate, 0.03);
    compareSmoothed.reset (sampleRate, 0.02);
    matchGainSmoothed.reset (sampleRate, 0.3);

    // Current and target are set together, so playback starts at these values without a ramp.
    mixSmoothed.setCurrentAndTargetValue (0.01f * values.mixPercent());
    outputGainSmoothed.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (values.outputDb()));
    compareSmoothed.setCurrentAndTargetValue (values.compareValue());
    coverage.reset (sampleRate);
    matchGainSmoothed.setCurrentAndTargetValue (1.0f);

    originalPower = 0.0;
    processedPower = 0.0;
    // Per-sample decay with a time constant of 1.5 s: at 48 kHz, old power falls to about 37%
    // after 72000 samples.
    powerCoefficient = std::exp (-1.0 / (1.5 * sampleRate));
}

void OutputStage::takeInput (const juce::AudioBuffer<float>& buffer, int n)
{
    if (dryBuffer.getNumSamples() < n)
        dryBuffer.setSize (2, n);  // only when a host breaks its announced block size

    const int c = buffer.getNumChannels();
    dryBuffer.copyFrom (0, 0, buffer, 0, 0, n);
    // Mono input fills both dry channels, so the power measurement can average two channels in
    // either case.
    dryBuffer.copyFrom (1, 0, buffer, c >= 2 ? 1 : 0, 0, n);

    inputLevelDb.store (peakToDb (dryBuffer.getMagnitude (0, n)));
}

void OutputStage::render (juce::AudioBuffer<float>& buffer, int n, const Rendered* r, std::int64_t position,
                          bool canPlay, const ParameterValues& values) noexcept
{
    const int c = buffer.getNumChannels();

    compareSmoothed.setTargetValue (values.isCompareOn() ? 1.0f : 0.0f);
    mixSmoothed.setTargetValue (0.01f * values.mixPercent());
    outputGainSmoothed.setTargetValue (juce::Decibels::decibelsToGain (values.outputDb()));

    const std::int64_t len = r != nullptr ? (std::int64_t) r->samples.size() : 0;
    canPlay = canPlay && r != nullptr && position >= 0;

    float* out0 = buffer.getWritePointer (0);
    float* out1 = c >= 2 ? buffer.getWritePointer (1) : nullptr;
    const float* dry0 = dryBuffer.getReadPointer (0);
    const float* dry1 = dryBuffer.getReadPointer (1);

    for (int i = 0; i < n; ++i)
    {
        float x = 0.0f, g = 0.0f;
        std::int64_t after = -1;
        if (canPlay)
        {
            // Index into the take: at position 1000 with a start of 1200, sample 199 gives -1 and
            // stays dry, and sample 200 gives 0.
            const std::int64_t k = position + i - r->startSample;
            if (k >= 0 && k < len)
            {
                x = r->samples[(size_t) k];
                g = tvl::edgeWeight (k, len);
                after = len - 1 - k;
            }
        }

        // Called outside the take too, with 0 and -1, so its state advances once per sample like
        // the smoothers.
        const float cv = coverage.next (g, after);
        const float cp = compareSmoothed.getNextValue();
        const float m = mixSmoothed.getNextValue();
        // Coverage 1, compare 0.25 and mix 0.8 give 0.6; compare fully on gives 0.
        const float w = cv * (1.0f - cp) * m;

        const float a = dry0[i];
        out0[i] = tvl::blendTowards (a, x, w);
        if (out1 != nullptr)
        {
            const float b = dry1[i];
            out1[i] = tvl::blendTowards (b, x, w);
        }
    }

    const bool gainMatchOn = values.isGainMatchOn();
    {
        // Measured before the gains below are applied, so they do not feed back into the match.
        double so = 0.0, sp = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double o = ((double) dry0[i] + (double) dry1[i]) * 0.5;
            so += o * o;
            const double pr = out1 != nullptr ? ((double) out0[i] + (double) out1[i]) * 0.5 : (double) out0[i];
            sp += pr * pr;
        }
        const double mo = so / n, mp = sp / n;
        // A near-silent block leaves both averages as they were. An empty block divides 0 by 0,
        // and the NaN fails this test too.
        if (mo > 1e-7 && mp > 1e-9)
        {
            // The power of `n` makes the decay independent of how the host cuts its blocks. Both
            // averages start at 0 and share `q`, so their ratio is right from the first block.
            const double q = std::pow (powerCoefficient, (double) n);
            originalPower = q * (originalPower - mo) + mo;
            processedPower = q * (processedPower - mp) + mp;
        }

        float target = 1.0f;
        // The root turns a power ratio into an amplitude gain: 0.04 over 0.01 gives 2. With
        // matching off the target is 1, so the gain glides back.
        if (gainMatchOn && originalPower > 1e-7 && processedPower > 1e-9)
            target = juce::jlimit (0.063095726f, 15.848933f, (float) std::sqrt (originalPower / processedPower));
        matchGainSmoothed.setTargetValue (target);
    }

    for (int i = 0; i < n; ++i)
    {
        const float gain = matchGainSmoothed.getNextValue() * outputGainSmoothed.getNextValue();
        out0[i] *= gain;
        if (out1 != nullptr)
            out1[i] *= gain;
    }

    for (int ch = 2; ch < c; ++ch)
        buffer.clear (ch, 0, n);

    // Reports the gain reached by the end of this block, not the target it is heading for.
    gainMatchDb.store (gainMatchOn ? peakToDb (matchGainSmoothed.getCurrentValue()) : 0.0f);
    outputLevelDb.store (peakToDb (buffer.getMagnitude (0, 0, n)));
}

} // namespace tavlo
