#include "OfflineHost.h"

#include <gtest/gtest.h>

#include <numeric>

using offline::Host;
using offline::TestPlayHead;

namespace
{
std::vector<float> ramp (size_t n, float start = 1.0f)
{
    std::vector<float> v (n);
    std::iota (v.begin(), v.end(), start);
    for (auto& x : v)
        x *= 1.0e-6f;
    return v;
}
} // namespace

TEST (Capture, PlacesBlocksByTimeline)
{
    Host host;
    auto& t = host.add (48000.0, 480);
    auto& p = *t.proc;
    host.session().toggleCapture();
    ASSERT_TRUE (host.session().armed.load());
    EXPECT_EQ (p.getStatus(), TavloProcessor::Armed);
    EXPECT_EQ (TavloProcessor::TestAccess::capture (p).capacity(), 48000 * 300);

    const auto a = ramp (480, 1.0f), b = ramp (480, 1000.0f), c = ramp (480, 5000.0f), d = ramp (480, 9000.0f);
    t.head.playing = true;

    t.head.samples = 480000;  // transport starts at 10 s
    t.block (a.data(), a.data(), 480);
    EXPECT_EQ (TavloProcessor::TestAccess::capture (p).startPosition(), 480000);
    EXPECT_EQ (p.getStatus(), TavloProcessor::Capturing);

    t.head.samples = 480000 + 480;
    t.block (b.data(), b.data(), 480);
    t.head.samples = 480000 + 4800;  // jump forward: a gap of zeros
    t.block (c.data(), c.data(), 480);
    t.head.samples = 480000 + 240;  // jump back inside: overwrites
    t.block (d.data(), d.data(), 480);
    t.head.samples = 480000 - 480;  // before the first block: dropped
    t.block (d.data(), d.data(), 480);

    const float* cap = TavloProcessor::TestAccess::capture (p).samples();
    EXPECT_EQ (TavloProcessor::TestAccess::capture (p).length(), 4800 + 480);
    EXPECT_EQ (cap[0], a[0]);
    EXPECT_EQ (cap[239], a[239]);
    EXPECT_EQ (cap[240], d[0]) << "the jump back overwrote";
    EXPECT_EQ (cap[719], d[479]);
    EXPECT_EQ (cap[720], b[240]);
    EXPECT_EQ (cap[959], b[479]);
    EXPECT_EQ (cap[960], 0.0f) << "the gap stays silent";
    EXPECT_EQ (cap[4799], 0.0f);
    EXPECT_EQ (cap[4800], c[0]);
    EXPECT_EQ (cap[5279], c[479]);
}

TEST (Capture, LoopOverwritesAndKeepsLength)
{
    Host host;
    auto& t = host.add (48000.0, 512);
    auto& p = *t.proc;
    host.session().toggleCapture();

    const auto first = ramp (48000 * 4, 1.0f);
    std::vector<float> second (first.size(), 0.25f);
    t.play (first, 96000);
    t.play (second, 96000);
    EXPECT_EQ (TavloProcessor::TestAccess::capture (p).length(), 48000 * 4);
    EXPECT_EQ (TavloProcessor::TestAccess::capture (p).samples()[0], 0.25f);
    EXPECT_EQ (TavloProcessor::TestAccess::capture (p).samples()[48000 * 4 - 1], 0.25f);
}

TEST (Capture, MonoAndStereoMix)
{
    Host host;
    auto& mono = host.add (44100.0, 256, 1);
    auto& stereo = host.add (44100.0, 256, 2);
    host.session().toggleCapture();
    EXPECT_EQ (TavloProcessor::TestAccess::capture (*mono.proc).capacity(), 13230000);

    std::vector<float> left (256), right (256);
    for (int i = 0; i < 256; ++i)
    {
        left[(size_t) i] = 0.001f * (float) i - 0.1f;
        right[(size_t) i] = 0.3f - 0.002f * (float) i;
    }
    for (auto* t : { &mono, &stereo })
    {
        t->head.playing = true;
        t->head.samples = 0;
        t->block (left.data(), right.data(), 256);
    }
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (TavloProcessor::TestAccess::capture (*mono.proc).samples()[(size_t) i], left[(size_t) i]) << "a mono track records its input unchanged";
        EXPECT_EQ (TavloProcessor::TestAccess::capture (*stereo.proc).samples()[(size_t) i], 0.5f * (left[(size_t) i] + right[(size_t) i]));
    }
}

TEST (Capture, FiveMinuteLimitDropsWholeBlocks)
{
    Host host;
    auto& t = host.add (8000.0, 1000);  // a low rate keeps five minutes small
    auto& p = *t.proc;
    host.session().toggleCapture();
    const int capacity = 8000 * 300;
    ASSERT_EQ (TavloProcessor::TestAccess::capture (p).capacity(), capacity);

    std::vector<float> ones (1000, 1.0f);
    t.head.playing = true;
    t.head.samples = 100;
    t.block (ones.data(), ones.data(), 1000);
    t.head.samples = 100 + capacity - 1000;  // the last block that fits
    t.block (ones.data(), ones.data(), 1000);
    EXPECT_EQ (TavloProcessor::TestAccess::capture (p).length(), capacity);
    EXPECT_FALSE (TavloProcessor::TestAccess::capture (p).wasCut()) << "a full buffer is not yet a cut one";
    t.head.samples = 100 + capacity - 500;  // would run past the end
    t.block (ones.data(), ones.data(), 1000);
    EXPECT_EQ (TavloProcessor::TestAccess::capture (p).length(), capacity);
    EXPECT_TRUE (TavloProcessor::TestAccess::capture (p).wasCut());

    // The take ends at five minutes, and the instance says so.
    t.stop();
    ASSERT_TRUE (host.waitForCollection());
    ASSERT_TRUE (Host::waitUntil ([&] { return p.hasTake(); }));
    EXPECT_EQ (TavloProcessor::TestAccess::take (p).size(), (size_t) capacity);
    EXPECT_EQ (p.getTakeNotes().capture, CaptureNote::cutAtLimit);

    // The next CAPTURE starts without the note.
    host.session().toggleCapture();
    EXPECT_EQ (p.getTakeNotes().capture, CaptureNote::none);
    host.session().toggleCapture();
}

TEST (Capture, NothingWithoutTimelineAndNoDisarm)
{
    using Mode = TestPlayHead::Mode;
    struct Case { Mode mode; bool playHead; };
    const Case cases[] = { { Mode::NoSamples, true }, { Mode::NoPosition, true }, { Mode::Position, false } };

    for (const auto& c : cases)
    {
        Host host;
        auto& t = host.add();
        if (! c.playHead)
            t.proc->setPlayHead (nullptr);
        t.head.mode = c.mode;
        host.session().toggleCapture();
        const auto x = ramp (2048);
        t.play (x, 0);
        t.stop();
        EXPECT_FALSE (TavloProcessor::TestAccess::capture (*t.proc).hasCaptured());
        EXPECT_EQ (TavloProcessor::TestAccess::capture (*t.proc).length(), 0);
        EXPECT_EQ (t.proc->getPlayPosition(), -1);
        EXPECT_TRUE (host.session().armed.load()) << "stop without a capture leaves the session armed";
        host.session().toggleCapture();
    }
}

TEST (Capture, ZeroLengthBlockChangesNothingAndClearInputRecordsSilence)
{
    Host host;
    auto& t = host.add (48000.0, 64);
    auto& p = *t.proc;
    host.session().toggleCapture();
    std::vector<float> x (64, 0.5f);
    t.head.playing = true;
    t.head.samples = 1000;
    t.block (x.data(), x.data(), 64);
    EXPECT_NEAR (p.getInputLevelDb(), -6.02f, 0.01f);

    t.head.samples = 9999;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_EQ (p.getPlayPosition(), 1000);
    EXPECT_NEAR (p.getInputLevelDb(), -6.02f, 0.01f);

    juce::AudioBuffer<float> clear (2, 64);
    clear.clear();  // flagged clear by the host
    t.head.samples = 1064;
    p.processBlock (clear, midi);
    EXPECT_EQ (p.getInputLevelDb(), -100.0f);
    EXPECT_EQ (TavloProcessor::TestAccess::capture (p).length(), 128);
    for (int i = 64; i < 128; ++i)
        EXPECT_EQ (TavloProcessor::TestAccess::capture (p).samples()[(size_t) i], 0.0f);
}

TEST (Capture, StopDisarmsSessionOnce)
{
    Host host;
    auto& a = host.add();
    auto& b = host.add();
    auto& s = host.session();
    s.toggleCapture();
    const auto x = ramp (4096);
    a.play (x, 0);
    b.play (x, 0);
    const auto before = juce::Time::getMillisecondCounter();
    a.stop();
    EXPECT_FALSE (s.armed.load());
    EXPECT_GE (s.disarmTime.load(), before);
    b.stop();  // sees the session already disarmed
    EXPECT_FALSE (s.armed.load());
}

TEST (Capture, SecondPressDisarmsAndRearmKeepsBuffersWithinGrace)
{
    Host host;
    auto& t = host.add();
    auto& s = host.session();
    s.toggleCapture();
    const float* first = TavloProcessor::TestAccess::capture (*t.proc).samples();
    s.toggleCapture();
    EXPECT_FALSE (s.armed.load());
    EXPECT_NE (s.disarmTime.load(), 0u);
    EXPECT_EQ (t.proc->getStatus(), TavloProcessor::Armed) << "until the worker finishes the empty capture";

    // Re-arming before the worker released the buffer keeps it.
    {
        const juce::ScopedLock sl (s.lock);
        s.toggleCapture();
        EXPECT_EQ (TavloProcessor::TestAccess::capture (*t.proc).samples(), first);
        s.toggleCapture();
    }

    ASSERT_TRUE (host.waitForCollection());
    EXPECT_EQ (TavloProcessor::TestAccess::capture (*t.proc).samples(), nullptr);
    EXPECT_EQ (TavloProcessor::TestAccess::capture (*t.proc).capacity(), 0);
    EXPECT_TRUE (! TavloProcessor::TestAccess::capture (*t.proc).hasBuffer());
    EXPECT_EQ (t.proc->getStatus(), TavloProcessor::Idle);
}

TEST (Capture, UnpreparedInstanceGetsFortyEightKilohertzBuffer)
{
    Host host;
    auto& t = host.add (48000.0, 512, 2, false);
    host.session().toggleCapture();
    EXPECT_EQ (TavloProcessor::TestAccess::capture (*t.proc).capacity(), 14400000);
}
