/*
 * Plays known input through the plugin in an offline host and checks what leaves its output stage:
 * edge fades, transport conditions, mix, compare, output gain, gain matching and an
 * allocation-free callback. The tests plant a constant or scaled rendering directly in the
 * processor, so no take has to be captured or aligned first, then compare samples and meter
 * readings with expected values. The global allocation functions are replaced for the whole
 * program, but they count only while the last test arms the counter around a processBlock call.
 */
#include "OfflineHost.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

using offline::Host;
using offline::Track;

//==============================================================================
// Counts heap allocations made on the calling thread while armed, to show the
// audio callback allocates nothing.
namespace
{
// Thread-local, so allocations made meanwhile by the session's worker thread do not disturb the
// count.
thread_local bool countAllocations = false;
thread_local int allocationCount = 0;
} // namespace

// Replacement allocation functions must be global, which is why the unnamed namespace is closed
// around them. The standard array form forwards here, so new[] is counted too.
void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocationCount;
    // malloc may return null for zero bytes, while operator new must return a valid pointer, so an
    // empty request asks for one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Memory from the replaced operator new comes from malloc, so both the plain and the sized form
// have to give it back with free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
// Puts a ready-made rendering into the processor, with `start` as the timeline position of its
// first sample. Ownership passes to the processor through the unique_ptr.
void install (TavloProcessor& p, std::vector<float> samples, std::int64_t start)
{
    auto* r = new TavloProcessor::Rendered { std::move (samples), start };
    TavloProcessor::TestAccess::setRendered (p, std::unique_ptr<TavloProcessor::Rendered> (r));
}

// The stage's weights through an independent 5 ms smoother, for a rendering
// of `len` samples at `start` played from `from`.
std::vector<float> expectedCoverage (double rate, std::int64_t start, std::int64_t len, std::int64_t from, int n)
{
    juce::SmoothedValue<float> cov;
    cov.reset (rate, 0.005);
    cov.setCurrentAndTargetValue (0.0f);
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // k is the index within the rendering; it is negative before the start.
        const std::int64_t k = from + i - start;
        float g = 0.0f;
        if (k >= 0 && k < len)
            g = juce::jlimit (0.0f, 1.0f, (float) std::min (k, len - 1 - k) / 480.0f);
        // A new target restarts the 5 ms glide, 240 samples at 48 kHz, so the smoothed weight
        // trails the ramp. The target has to be set for each sample, from the same first sample as
        // the playback, to reproduce the output.
        cov.setTargetValue (g);
        out[(size_t) i] = cov.getNextValue();
    }
    return out;
}
} // namespace

TEST (OutputStage, EdgeWeightsOfShortRendering)
{
    Host host;
    auto& t = host.add (48000.0, 500);
    install (*t.proc, std::vector<float> (1000, 1.0f), 48000);

    std::vector<float> silence (3000, 0.0f);
    // Starting 500 samples early puts the rendering's first sample at out[500], so out[499] is the
    // last one before it.
    const auto out = t.play (silence, 47500);
    const auto expected = expectedCoverage (48000.0, 48000, 1000, 47500, 3000);
    for (size_t i = 0; i < out.size(); ++i)
    {
        // Silent input: the output is the weight times the rendering (1 inside, 0 outside).
        const auto pos = 47500 + (long) i;
        const float x = pos >= 48000 && pos < 49000 ? 1.0f : 0.0f;
        ASSERT_FLOAT_EQ (out[i], expected[i] * x) << "timeline sample " << pos;
    }
    EXPECT_EQ (out[499], 0.0f) << "before the rendering";
    // Here k is 500 and the raw weight is already 1, but the smoother still lags behind it, hence
    // the loose bound of 0.5.
    EXPECT_GT (out[1000], 0.5f) << "in its body";
}

TEST (OutputStage, NoRenderingWhenStoppedArmedOrWithoutPosition)
{
    Host host;
    auto& t = host.add (48000.0, 480);
    install (*t.proc, std::vector<float> (48000, 1.0f), 0);
    // The rendering is 1 and the input 0.25, so even a small share of the rendering would show in
    // the output. Position 4800 is also well past the 480-sample edge, where the weight could not
    // hide it.
    std::vector<float> in (4800, 0.25f);

    struct Case { const char* what; std::function<void()> setUp; bool playing; };
    const Case cases[] = {
        { "stopped", [] {}, false },
        { "armed", [&] { host.session().armed = true; }, true },
        { "no time in samples", [&] { t.head.mode = offline::TestPlayHead::Mode::NoSamples; }, true },
    };
    for (const auto& c : cases)
    {
        c.setUp();
        const auto out = t.play (in, 4800, c.playing);
        for (float v : out)
            ASSERT_EQ (v, 0.25f) << c.what;
        // Both conditions are undone after each case, so the next one tests its own condition
        // alone.
        host.session().armed = false;
        t.head.mode = offline::TestPlayHead::Mode::Position;
    }
}

TEST (OutputStage, CompareMixOutputAndChannels)
{
    struct Case
    {
        const char* what;
        float mix, output;
        bool compare;
        int channels;
        float expected0, expected1;
    };
    // Input 0.2 left, -0.1 right; rendering 0.6 everywhere at full weight.
    const Case cases[] = {
        { "full weight", 100.0f, 0.0f, false, 2, 0.6f, 0.6f },
        { "mix 0", 0.0f, 0.0f, false, 2, 0.2f, -0.1f },
        { "half mix", 50.0f, 0.0f, false, 2, 0.4f, 0.25f },
        { "compare", 100.0f, 0.0f, true, 2, 0.2f, -0.1f },
        { "output -24 dB", 100.0f, -24.0f, false, 2, 0.6f * std::pow (10.0f, -1.2f), 0.6f * std::pow (10.0f, -1.2f) },
        { "mono", 100.0f, 0.0f, false, 1, 0.6f, 0.0f },
        { "four channels", 100.0f, 0.0f, false, 4, 0.6f, 0.6f },
    };

    for (const auto& c : cases)
    {
        Host host;
        auto& t = host.add (48000.0, 480, std::min (c.channels, 2));
        t.channels = c.channels;
        t.proc->setParam ("mix", c.mix);
        t.proc->setParam ("output", c.output);
        t.proc->setParam ("compare", c.compare ? 1.0f : 0.0f);
        install (*t.proc, std::vector<float> (48000 * 2, 0.6f), 0);

        std::vector<float> left (480, 0.2f), right (480, -0.1f), extra (480, 0.7f);
        juce::AudioBuffer<float> last;
        t.head.playing = true;
        // Forty blocks of 480 samples are 0.4 s. They start at sample 4800 and end at 23999, far
        // from both edges of the 96000-sample rendering.
        for (int b = 0; b < 40; ++b)  // past the ramps
        {
            t.head.samples = 4800 + b * 480;
            juce::AudioBuffer<float> buffer (c.channels, 480);
            // Channels beyond the second carry 0.7 on the way in, so the later check for silence
            // proves that they are cleared and not passed through.
            for (int ch = 0; ch < c.channels; ++ch)
                buffer.copyFrom (ch, 0, ch == 0 ? left.data() : (ch == 1 ? right.data() : extra.data()), 480);
            juce::MidiBuffer midi;
            t.proc->processBlock (buffer, midi);
            last = buffer;
        }
        EXPECT_NEAR (last.getSample (0, 479), c.expected0, 1e-5f) << c.what;
        if (c.channels >= 2)
            EXPECT_NEAR (last.getSample (1, 479), c.expected1, 1e-5f) << c.what;
        for (int ch = 2; ch < c.channels; ++ch)
            EXPECT_EQ (last.getMagnitude (ch, 0, 480), 0.0f) << c.what;
        // In every case the left channel has the larger magnitude or equals the right, so its
        // expected value alone gives the meter reading.
        EXPECT_NEAR (t.proc->getOutputLevelDb(), juce::Decibels::gainToDecibels (std::abs (c.expected0), -100.0f), 1e-3f) << c.what;
    }
}

TEST (OutputStage, GainMatchFollowsLevelWithinLimits)
{
    struct Case { const char* what; float renderingGain; float expectedDb; };
    // The expected gain makes up the level difference: a rendering at half amplitude needs 20 *
    // log10 (1 / 0.5) = 6.02 dB. A factor of 0.001 would need 60 dB and stops at the limit of 24.
    const Case cases[] = {
        { "6 dB quieter", 0.5f, 6.0206f },
        { "60 dB quieter is held at +24", 0.001f, 24.0f },
        { "60 dB louder is held at -24", 1000.0f, -24.0f },
    };
    for (const auto& c : cases)
    {
        Host host;
        auto& t = host.add (48000.0, 512);
        t.proc->setParam ("gain_match", 1.0f);
        const auto input = synthetic::sing (48000.0, 1.0, 5);
        std::vector<float> longInput;
        // One second of singing repeated twelve times gives the level followers time to settle
        // before the gain is read.
        for (int i = 0; i < 12; ++i)
            longInput.insert (longInput.end(), input.begin(), input.end());
        std::vector<float> rendering (longInput.size());
        for (size_t i = 0; i < rendering.size(); ++i)
            rendering[i] = c.renderingGain * longInput[i];
        install (*t.proc, rendering, 0);

        t.play (longInput, 0);
        EXPECT_NEAR (t.proc->getGainMatchDb(), c.expectedDb, 0.3f) << c.what;
    }

    // Off: reads exactly 0 and the gain glides back to unity over 300 ms.
    Host host;
    auto& t = host.add (48000.0, 512);
    t.proc->setParam ("gain_match", 1.0f);
    std::vector<float> in (48000 * 8, 0.1f);
    install (*t.proc, std::vector<float> (in.size(), 0.05f), 0);
    t.play (in, 0);
    t.proc->setParam ("gain_match", 0.0f);
    std::vector<float> tail (48000 / 2, 0.1f);
    // The tail begins at the first sample after the rendering, so only the input remains to be
    // heard, and its half second outlasts the 300 ms glide.
    const auto out = t.play (tail, (std::int64_t) in.size());
    EXPECT_EQ (t.proc->getGainMatchDb(), 0.0f);
    EXPECT_GT (out[10], 0.09f) << "still gliding";
    EXPECT_NEAR (out.back(), 0.1f, 1e-5f) << "input passes at unity after the glide";
}

TEST (OutputStage, AudioCallbackDoesNotAllocate)
{
    Host host;
    auto& t = host.add (48000.0, 512);
    install (*t.proc, std::vector<float> (48000, 0.3f), 0);
    t.proc->setParam ("gain_match", 1.0f);
    host.session().toggleCapture();

    // The buffers are created before counting is armed, so their own allocations stay out of the
    // result.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    t.head.playing = true;
    for (int b = 0; b < 20; ++b)
    {
        buffer.clear();
        // A single non-zero sample keeps the block from being pure silence.
        buffer.setSample (0, 3, 0.5f);
        t.head.samples = b * 512;
        if (b == 10)
            host.session().toggleCapture();  // from capturing to playing the rendering
        countAllocations = true;
        allocationCount = 0;
        t.proc->processBlock (buffer, midi);
        // Disarmed before the check, since the test framework may allocate while it records a
        // result.
        countAllocations = false;
        EXPECT_EQ (allocationCount, 0) << "block " << b;
    }
}
