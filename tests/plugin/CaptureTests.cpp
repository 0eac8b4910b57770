/*
 * Feeds hand-made blocks to plug-in instances through an offline host and checks what their
 * captures hold, from placement on the timeline to the size and mix of the ring. The usual path is
 * to arm the session with toggleCapture, set the play head's position, hand over a block, and read
 * back the streamed file. Tests that need the finished take or the released ring stop or disarm
 * first and then wait for the worker. Instances on one host share its session, so a stop on one
 * track disarms the others too. The last test leaves the host out and pushes and pops a
 * CaptureRing directly.
 */
#include "OfflineHost.h"
#include "plugin/CaptureRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

using offline::Host;
using offline::TestPlayHead;
using Access = TavloProcessor::TestAccess;

namespace
{
// With the starts used here each sample is non-zero and differs from its neighbours, so a shift by
// one sample or a gap of zeros shows up in an exact comparison. A start of 1000 and 480 samples
// give about 0.001000 to 0.001479.
std::vector<float> ramp (size_t n, float start = 1.0f)
{
    std::vector<float> v (n);
    std::iota (v.begin(), v.end(), start);
    for (auto& x : v)
        x *= 1.0e-6f;
    return v;
}
} // namespace

// Offsets count from the first block's position, 480000, so b lands at 480, c at 4800 and d at
// 240. The file then reads a in 0 to 239, d in 240 to 719, what is left of b in 720 to 959, zeros
// up to 4799, and c in 4800 to 5279.
TEST (Capture, PlacesBlocksByTimeline)
{
    Host host;
    auto& t = host.add (48000.0, 480);
    auto& p = *t.proc;
    host.session().toggleCapture();
    ASSERT_TRUE (host.session().armed.load());
    EXPECT_EQ (p.getStatus(), TavloProcessor::Armed);
    // A ring of a few seconds of blocks, whatever the take's length.
    EXPECT_EQ (Access::capture (p).ringCapacity(), (size_t) (400 * (480 + 4)));

    // The four value ranges do not overlap, so a sample read back tells which block wrote it.
    const auto a = ramp (480, 1.0f), b = ramp (480, 1000.0f), c = ramp (480, 5000.0f), d = ramp (480, 9000.0f);
    t.head.playing = true;

    t.head.samples = 480000;  // transport starts at 10 s
    t.block (a.data(), a.data(), 480);
    EXPECT_EQ (Access::capture (p).startPosition(), 480000);
    EXPECT_EQ (p.getStatus(), TavloProcessor::Capturing);

    t.head.samples = 480000 + 480;
    t.block (b.data(), b.data(), 480);
    t.head.samples = 480000 + 4800;  // jump forward: a gap of zeros
    t.block (c.data(), c.data(), 480);
    t.head.samples = 480000 + 240;  // jump back inside: overwrites
    t.block (d.data(), d.data(), 480);
    // Its offset would be -480, ahead of the file's first sample. The first block fixes the
    // origin, and a later jump back does not move it.
    t.head.samples = 480000 - 480;  // before the first block: dropped
    t.block (d.data(), d.data(), 480);

    // Length is the furthest end reached, not the sum of the blocks: the jump back to 240 ends at
    // 720 and adds nothing.
    EXPECT_EQ (Access::capture (p).length(), 4800 + 480);
    const auto file = Access::streamed (p);
    ASSERT_EQ (file.size(), (size_t) (4800 + 480)) << "the file is as long as the capture";
    const float* cap = file.data();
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

    // 192000 samples make exactly 375 blocks of 512, so no partial block affects the length. The
    // ramp peaks at 0.192, below the second pass's 0.25, so a sample surviving from the first pass
    // would be noticed.
    const auto first = ramp (48000 * 4, 1.0f);
    std::vector<float> second (first.size(), 0.25f);
    t.play (first, 96000);
    t.play (second, 96000);
    EXPECT_EQ (Access::capture (p).length(), 48000 * 4);
    const auto file = Access::streamed (p);
    ASSERT_EQ (file.size(), (size_t) 48000 * 4);
    EXPECT_TRUE (std::all_of (file.begin(), file.end(), [] (float x) { return x == 0.25f; })) << "the writer sought back on every pass";
}

TEST (Capture, MonoAndStereoMix)
{
    Host host;
    auto& mono = host.add (44100.0, 256, 1);
    auto& stereo = host.add (44100.0, 256, 2);
    host.session().toggleCapture();

    // The channels differ so that a wrong mix is visible: at i = 0 left is -0.1 and right is 0.3,
    // which gives -0.1 for the mono track and 0.1 for the stereo one.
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
    const auto monoFile = Access::streamed (*mono.proc), stereoFile = Access::streamed (*stereo.proc);
    ASSERT_EQ (monoFile.size(), 256u);
    ASSERT_EQ (stereoFile.size(), 256u);
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (monoFile[(size_t) i], left[(size_t) i]) << "a mono track records its input unchanged";
        EXPECT_EQ (stereoFile[(size_t) i], 0.5f * (left[(size_t) i] + right[(size_t) i]));
    }
}

TEST (Capture, FileLimitDropsWholeBlocks)
{
    // The limit is what a WAV file holds (hours); a test sets a small one to reach it.
    Host host;
    auto& t = host.add (8000.0, 1000);
    auto& p = *t.proc;
    host.session().toggleCapture();
    // The limit applies to the end of a block counted from the first one, not to the amount
    // played. With 24000, the second block covers 23000 to 24000 and fits exactly. The third would
    // cover 23500 to 24500, so it is dropped whole, including the half that lies inside the limit.
    const int limit = 8000 * 3;
    Access::capture (p).setLimitForTests (limit);

    std::vector<float> ones (1000, 1.0f);
    t.head.playing = true;
    t.head.samples = 100;
    t.block (ones.data(), ones.data(), 1000);
    t.head.samples = 100 + limit - 1000;  // the last block that fits
    t.block (ones.data(), ones.data(), 1000);
    EXPECT_EQ (Access::capture (p).length(), limit);
    EXPECT_FALSE (Access::capture (p).wasCut()) << "a full capture is not yet a cut one";
    t.head.samples = 100 + limit - 500;  // would run past the end
    t.block (ones.data(), ones.data(), 1000);
    EXPECT_EQ (Access::capture (p).length(), limit);
    EXPECT_TRUE (Access::capture (p).wasCut());

    // The take ends at the limit, and the instance says so.
    t.stop();
    ASSERT_TRUE (host.waitForCollection());
    // The take is polled for separately, because the worker delivers it on its own thread.
    ASSERT_TRUE (Host::waitUntil ([&] { return p.hasTake(); }));
    EXPECT_EQ (Access::take (p).size(), (size_t) limit);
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
    // Three ways to have no usable timeline: a position without a sample count, no position, and
    // no play head. In the last case the mode plays no part, since the processor's play head is
    // set to null.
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
        EXPECT_FALSE (Access::capture (*t.proc).hasCaptured());
        EXPECT_EQ (Access::capture (*t.proc).length(), 0);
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
    // A constant 0.5 is 20 * log10 (0.5), about -6.02 dB.
    EXPECT_NEAR (p.getInputLevelDb(), -6.02f, 0.01f);

    // A position the empty block must not pick up: had it been read, the play position below would
    // be 9999 instead of 1000.
    t.head.samples = 9999;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_EQ (p.getPlayPosition(), 1000);
    EXPECT_NEAR (p.getInputLevelDb(), -6.02f, 0.01f);

    juce::AudioBuffer<float> clear (2, 64);
    clear.clear();  // flagged clear by the host
    // Directly after the first block, so the silent block extends the capture from 64 to 128
    // samples. Its level reads as the -100 dB floor rather than minus infinity.
    t.head.samples = 1064;
    p.processBlock (clear, midi);
    EXPECT_EQ (p.getInputLevelDb(), -100.0f);
    EXPECT_EQ (Access::capture (p).length(), 128);
    const auto file = Access::streamed (p);
    ASSERT_EQ (file.size(), 128u);
    for (int i = 64; i < 128; ++i)
        EXPECT_EQ (file[(size_t) i], 0.0f);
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
    // A stop that merely toggled the session would arm it again here.
    b.stop();  // sees the session already disarmed
    EXPECT_FALSE (s.armed.load());
}

TEST (Capture, SecondPressDisarmsAndRearmKeepsBuffersWithinGrace)
{
    Host host;
    auto& t = host.add();
    auto& s = host.session();
    s.toggleCapture();
    const float* first = Access::capture (*t.proc).ringStorage();
    s.toggleCapture();
    EXPECT_FALSE (s.armed.load());
    EXPECT_NE (s.disarmTime.load(), 0u);
    EXPECT_EQ (t.proc->getStatus(), TavloProcessor::Armed) << "until the worker finishes the empty capture";

    // Re-arming before the worker released the buffer keeps it.
    {
        // Both presses and the pointer check run under the session lock, so other threads that
        // take it stay out in between. JUCE's lock is re-entrant, so toggleCapture may take it
        // again on this thread.
        const juce::ScopedLock sl (s.lock);
        s.toggleCapture();
        // The same address means that arming again reused the ring instead of allocating a new
        // one.
        EXPECT_EQ (Access::capture (*t.proc).ringStorage(), first);
        s.toggleCapture();
    }

    ASSERT_TRUE (host.waitForCollection());
    EXPECT_EQ (Access::capture (*t.proc).ringStorage(), nullptr);
    EXPECT_EQ (Access::capture (*t.proc).ringCapacity(), 0u);
    EXPECT_TRUE (! Access::capture (*t.proc).hasBuffer());
    EXPECT_EQ (t.proc->getStatus(), TavloProcessor::Idle);
}

TEST (Capture, RingIsSizedFromRateAndBlock)
{
    Host host;
    auto& unprepared = host.add (48000.0, 512, 2, false);
    auto& fast = host.add (96000.0, 64);
    auto& big = host.add (44100.0, 4096);
    host.session().toggleCapture();
    // Four seconds of blocks with their headers: 48 kHz and 512 before the host says.
    EXPECT_EQ (Access::capture (*unprepared.proc).ringCapacity(), (size_t) (375 * (512 + 4)));
    EXPECT_EQ (Access::capture (*fast.proc).ringCapacity(), (size_t) (6000 * (64 + 4)));
    // Four seconds at 44100 Hz are 176400 samples, or 43.07 blocks of 4096. The count is rounded
    // up to 44, so the ring holds at least four seconds.
    EXPECT_EQ (Access::capture (*big.proc).ringCapacity(), (size_t) (44 * (4096 + 4)));
}

TEST (Capture, RingMixTakesSamplesThatAreNotNumbersAsSilenceWhereverTheyLie)
{
    // The ring holds 3 blocks of 8 and a header each, so later pushes wrap
    // and a block is stored as two runs: a sample that is not a number must
    // be found, and the peak right, in either run.
    constexpr int n = 8;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Two of big add up to the largest float without overflowing, and halving gives big back. Two
    // of the maximum overflow to infinity before the halving, which is why that case counts as bad
    // although both inputs are finite. Two of tiny halve back to tiny unless denormals are flushed
    // to zero.
    const float big = std::numeric_limits<float>::max() * 0.5f, tiny = std::numeric_limits<float>::denorm_min();
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, std::pair<float, float>>> set;   // index -> left, right
    };
    const Case cases[] = {
        { "all finite, the largest a mix can hold", { { 3, { big, big } }, { 5, { -big, -big } } } },
        { "denormals and signed zeros", { { 0, { tiny, tiny } }, { 1, { -0.0f, -0.0f } } } },
        { "NaN first, left only", { { 0, { nan, 0.1f } } } },
        { "negative NaN", { { 2, { -nan, -nan } } } },
        { "-inf last, right only", { { n - 1, { 0.1f, -inf } } } },
        { "+inf and -inf mix to NaN", { { 4, { inf, -inf } } } },
        { "finite samples whose mix overflows", { { 6, { std::numeric_limits<float>::max(), std::numeric_limits<float>::max() } } } },
        { "several, beside a loud finite one", { { 1, { nan, nan } }, { 3, { 0.9f, 0.9f } }, { 6, { inf, inf } } } },
    };

    for (int shift = 0; shift < 3; ++shift)   // where the wrap falls
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + ", blocks before: " + std::to_string (shift));
            tavlo::CaptureRing ring;
            // Five floats short of three whole blocks, so the third cannot lie in one run. With a
            // 4-float header that is 31 floats: after two blocks of 12 the next header starts at
            // 24 and its samples at 28, so three samples fit before the end and five go to the
            // start.
            ring.allocate ((size_t) (3 * (n + tavlo::CaptureRing::kHeaderFloats)) - 5);
            std::vector<float> out ((size_t) n);
            tavlo::CaptureRing::Header h;
            float peak = 0.0f;
            int bad = 0;
            for (int i = 0; i < shift; ++i)
            {
                const std::vector<float> quiet ((size_t) n, 0.01f);
                ASSERT_TRUE (ring.pushMix (0, quiet.data(), quiet.data(), n, peak, bad));
                // Popping at once frees the space again, so these blocks only move the place where
                // the tested block begins.
                ASSERT_TRUE (ring.pop (h, out.data()));
            }

            std::vector<float> left ((size_t) n), right ((size_t) n);
            // Signs alternate and the size grows to -0.4 at the last index, so the peak must come
            // from absolute values and include the end of the block. Where the last sample is
            // replaced by silence, the peak falls to 0.35.
            for (int i = 0; i < n; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.05f * (float) (i + 1) * (i % 2 == 0 ? 1.0f : -1.0f);
            for (const auto& [i, lr] : c.set)
            {
                left[(size_t) i] = lr.first;
                right[(size_t) i] = lr.second;
            }
            std::vector<float> expected ((size_t) n);
            float expectedPeak = 0.0f;
            int expectedBad = 0;
            for (int i = 0; i < n; ++i)
            {
                // The check is made on the mix, not on each channel, so +inf with -inf gives one
                // NaN and counts as one bad sample, not two.
                const float m = 0.5f * (left[(size_t) i] + right[(size_t) i]);
                expected[(size_t) i] = std::isfinite (m) ? m : 0.0f;
                expectedBad += std::isfinite (m) ? 0 : 1;
                expectedPeak = std::max (expectedPeak, std::abs (expected[(size_t) i]));
            }

            ASSERT_TRUE (ring.pushMix (7, left.data(), right.data(), n, peak, bad));
            ASSERT_TRUE (ring.pop (h, out.data()));
            // The earlier blocks were pushed with offset 0, so 7 shows that this header belongs to
            // the tested block.
            EXPECT_EQ (h.offset, 7);
            EXPECT_EQ (h.count, n);
            for (int i = 0; i < n; ++i)
            {
                // Compared bit by bit because == treats -0.0 and 0.0 as equal, which would hide a
                // lost sign.
                EXPECT_EQ (std::memcmp (&out[(size_t) i], &expected[(size_t) i], sizeof (float)), 0)
                    << "sample " << i << ": " << out[(size_t) i] << " for " << expected[(size_t) i];
            }
            EXPECT_EQ (bad, expectedBad);
            EXPECT_EQ (peak, expectedPeak);
        }
}
