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
thread_local bool countAllocations = false;
thread_local int allocationCount = 0;
} // namespace

void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocationCount;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
void install (TavloProcessor& p, std::vector<float> samples, std::int64_t start, double rate = 48000.0)
{
    auto* r = new TavloProcessor::Rendered { std::move (samples), start, rate };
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
        const std::int64_t k = from + i - start;
        float g = 0.0f;
        if (k >= 0 && k < len)
            g = juce::jlimit (0.0f, 1.0f, (float) std::min (k, len - 1 - k) / 480.0f);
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

    // Silent input: the output is the rendering's weight (the rendering is 1).
    std::vector<float> silence (3000, 0.0f);
    const auto out = t.play (silence, 47500);
    const auto before = expectedCoverage (48000.0, 48000, 1000, 47500, 3000);
    const long lastSample = 48999, fadeFrom = lastSample - 240;  // the last 5 ms
    for (size_t i = 0; i < out.size(); ++i)
    {
        SCOPED_TRACE ("timeline sample " + std::to_string (47500 + (long) i));
        const long pos = 47500 + (long) i;
        if (pos < 48000 || pos > lastSample)
            ASSERT_EQ (out[i], 0.0f);
        else if (pos <= fadeFrom)
            ASSERT_EQ (out[i], before[i]) << "the weights up to the last 5 ms are the smoothed edge ramp";
        else
        {
            // Over the last 5 ms the share falls to nothing by the last sample.
            ASSERT_LE (out[i], before[i]);
            ASSERT_LE (out[i], (float) (lastSample - pos) / 240.0f + 1e-6f);
            ASSERT_LE (out[i], out[i - 1]);
        }
    }
    EXPECT_GT (out[1000], 0.5f) << "in its body";
    EXPECT_EQ (out[(size_t) (lastSample - 47500)], 0.0f) << "the last sample is the input's";
}

// A rendering that is an exact copy of the input must leave the input as it
// is, also where it starts and ends while the track plays on: every other
// value of the edge weight would show as a dip in the level.
TEST (OutputStage, RenderingEqualToTheInputLeavesItUnchangedAtBothEdges)
{
    struct Case { double rate; int blockSize; int edgeInBlock; };
    const Case cases[] = {
        { 48000.0, 512, 0 }, { 48000.0, 512, 511 }, { 48000.0, 512, 200 }, { 48000.0, 64, 17 },
        { 44100.0, 441, 440 }, { 44100.0, 1, 0 }, { 96000.0, 1024, 300 }, { 192000.0, 256, 255 },
        { 22050.0, 333, 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.blockSize) + ", edges at "
                      + juce::String (c.edgeInBlock) + " into a block");
        Host host;
        auto& t = host.add (c.rate, c.blockSize);

        // The input: a voice, then a steady level, past both ends of a rendering
        // of whole blocks (about 1.5 s), so both its edges fall at the same place in a block.
        const std::int64_t len = (std::int64_t) std::llround (1.5 * c.rate / c.blockSize) * c.blockSize;
        const std::int64_t from = 10 * (std::int64_t) c.blockSize, start = from + 3 * c.blockSize + c.edgeInBlock;
        const std::int64_t end = start + len;   // the first sample after the rendering
        auto input = synthetic::sing (c.rate, 2.5, 3);
        for (size_t i = input.size() / 2; i < input.size(); ++i)
            input[i] = 0.1f;
        ASSERT_LT (end - from + 4 * c.blockSize, (std::int64_t) input.size());
        ASSERT_EQ (input[(size_t) (end - 1 - from)], 0.1f) << "the rendering ends while the level is steady";
        install (*t.proc, std::vector<float> (input.begin() + (long) (start - from), input.begin() + (long) (end - from)), start, c.rate);

        const auto out = t.play (input, from);
        float worst = 0.0f;
        std::int64_t worstAt = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::abs (out[i] - input[i]) > worst)
            {
                worst = std::abs (out[i] - input[i]);
                worstAt = from + (std::int64_t) i;
            }
        EXPECT_LE (worst, 1e-6f) << "at timeline sample " << worstAt << " (rendering " << start << " - " << end - 1 << ")";

        // And it is the rendering that played there: a silent one silences the body.
        install (*t.proc, std::vector<float> ((size_t) len, 0.0f), start, c.rate);
        const auto body = t.play (std::vector<float> (input.begin(), input.begin() + (long) (end - from)), from);
        EXPECT_EQ (body[(size_t) (start - from + len / 2)], 0.0f);
    }
}

TEST (OutputStage, NoRenderingWhenStoppedArmedOrWithoutPosition)
{
    Host host;
    auto& t = host.add (48000.0, 480);
    install (*t.proc, std::vector<float> (48000, 1.0f), 0);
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
        for (int b = 0; b < 40; ++b)  // past the ramps
        {
            t.head.samples = 4800 + b * 480;
            juce::AudioBuffer<float> buffer (c.channels, 480);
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
        EXPECT_NEAR (t.proc->getOutputLevelDb(), juce::Decibels::gainToDecibels (std::abs (c.expected0), -100.0f), 1e-3f) << c.what;
    }
}

TEST (OutputStage, GainMatchFollowsLevelWithinLimits)
{
    struct Case { const char* what; float renderingGain; float expectedDb; };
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

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    t.head.playing = true;
    for (int b = 0; b < 20; ++b)
    {
        buffer.clear();
        buffer.setSample (0, 3, 0.5f);
        t.head.samples = b * 512;
        if (b == 10)
            host.session().toggleCapture();  // from capturing to playing the rendering
        countAllocations = true;
        allocationCount = 0;
        t.proc->processBlock (buffer, midi);
        countAllocations = false;
        EXPECT_EQ (allocationCount, 0) << "block " << b;
    }
}
