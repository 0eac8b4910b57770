#include "AllocationCounter.h"
#include "OfflineHost.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

using offline::Host;
using offline::Track;

namespace
{
void install (TavloProcessor& p, std::vector<float> samples, std::int64_t start, double rate = 48000.0)
{
    auto* r = new TavloProcessor::Rendered { std::move (samples), start, rate };
    TavloProcessor::TestAccess::setRendered (p, std::unique_ptr<TavloProcessor::Rendered> (r));
}

// The edge ramp through an independent 5 ms smoother (the stage's weights but
// for their hold over a rendering's last 5 ms), for a rendering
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

// The audio callback allocates nothing on the audio thread, counting every
// allocator (JUCE's buffers use malloc and calloc), while it captures, plays a
// rendering, after a rate change and with short and odd blocks. A block
// longer than the host announced is the one exception, by design: the dry
// copy grows to hold it, once.
TEST (OutputStage, AudioCallbackDoesNotAllocate)
{
    if (! allocations::watched())
        GTEST_SKIP() << "this build's allocator cannot be watched";

    Host host;
    auto& t = host.add (48000.0, 512);
    t.proc->setParam ("gain_match", 1.0f);
    const auto voice = synthetic::sing (48000.0, 4.0, 9);
    install (*t.proc, voice, 0);

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    // Plays blocks of the given sizes from `position` on; returns the
    // allocations each made.
    const auto play = [&] (std::initializer_list<int> sizes, bool playing = true)
    {
        std::vector<int> counts;
        t.head.playing = playing;
        for (const int n : sizes)
        {
            offline::waitForCaptureRoom (*t.proc, n);
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, voice[(size_t) ((position + i) % (std::int64_t) voice.size())]);
            t.head.samples = position;
            {
                allocations::Counting scope;
                t.proc->processBlock (buffer, midi);
                counts.push_back (scope.count());
            }
            position += n;
        }
        return counts;
    };
    const auto expectNone = [] (const std::vector<int>& counts, const char* what)
    {
        for (size_t b = 0; b < counts.size(); ++b)
            EXPECT_EQ (counts[b], 0) << what << ", block " << b;
    };

    // The counter itself sees each allocator (through pointers the optimiser cannot see through).
    {
        static void* (* volatile viaMalloc) (size_t) = std::malloc;
        static void* (* volatile viaCalloc) (size_t, size_t) = std::calloc;
        static void* (* volatile viaRealloc) (void*, size_t) = std::realloc;
        allocations::Counting scope;
        void* p = viaMalloc (100);
        EXPECT_EQ (scope.count(), 1) << "malloc";
        void* q = viaCalloc (10, 10);
        EXPECT_EQ (scope.count(), 2) << "calloc";
        p = viaRealloc (p, 5000);
        EXPECT_EQ (scope.count(), 3) << "realloc";
        auto* r = new std::vector<float> (10);
        EXPECT_GE (scope.count(), 4) << "new";
        delete r;
        std::free (p);
        std::free (q);
    }

    host.session().toggleCapture();
    expectNone (play ({ 512, 512, 512, 512, 512, 512, 512, 512 }), "capturing");
    expectNone (play ({ 512 }, false), "the stop that ends the capture");
    ASSERT_TRUE (host.waitForCollection());

    install (*t.proc, voice, 0);
    position = 0;
    const auto played = play ({ 512, 512, 512, 512, 512, 512 });
    expectNone (played, "playing the rendering");
    EXPECT_NE (buffer.getSample (0, 100), 0.0f) << "the rendering plays";
    expectNone (play ({ 1, 7, 33, 300, 511, 64, 0, 129 }), "short and odd blocks");

    // A rate change (message thread, audio stopped), then capture and playback at the new rate.
    t.proc->prepareToPlay (44100.0, 256);
    install (*t.proc, synthetic::sing (44100.0, 4.0, 9), 0, 44100.0);
    position = 0;
    expectNone (play ({ 256, 256, 100, 256, 256 }), "playing after a rate change");
    host.session().toggleCapture();
    expectNone (play ({ 256, 256, 256, 256, 17, 256 }), "capturing after a rate change");
    expectNone (play ({ 256 }, false), "the stop after a rate change");

    // Longer than announced: the first such block may allocate, the next ones do not.
    const auto overLong = play ({ 1024, 1024, 700, 1024 });
    EXPECT_LE (overLong[0], 1) << "the dry copy grows once, in one allocation";
    expectNone ({ overLong.begin() + 1, overLong.end() }, "over-long blocks after the first");
}
