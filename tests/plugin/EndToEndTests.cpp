// The whole road of a take through the plug-in: capture, worker, playback.

#include "OfflineHost.h"
#include "SyntheticVoice.h"
#include "TimingError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using offline::Host;
using offline::Track;

// Captures a guide and a mistimed copy together, waits for the rendering, then plays both again
// over the same timeline and measures onset error before and after.
TEST (EndToEnd, DoubleLinesUpWithLeadAfterCapture)
{
    Host host;
    auto& lead = host.add (48000.0, 512);
    auto& dbl = host.add (48000.0, 512);

    const auto guide = synthetic::sing (48000.0, 8.0, 11);
    const auto shifted = synthetic::shiftTiming (guide, 48000.0, 90.0);
    const std::int64_t start = 96000;

    host.session().toggleCapture();
    // One host transport: both tracks play the same blocks.
    for (size_t pos = 0; pos < guide.size(); pos += 512)
    {
        // The last block may be shorter, which keeps the source pointer from running past the
        // input.
        const int n = (int) std::min<size_t> (512, guide.size() - pos);
        for (auto* t : { &lead, &dbl })
        {
            t->head.playing = true;
            t->head.samples = start + (std::int64_t) pos;
            const auto& src = t == &lead ? guide : shifted;
            t->block (src.data() + pos, src.data() + pos, n);
        }
    }
    // Stopping starts only after both tracks have played everything, because the first stop
    // disarms the session for all of them.
    lead.stop();
    dbl.stop();
    ASSERT_TRUE (Host::waitUntil ([&] { return dbl.proc->getStatus() == TavloProcessor::Ready; }));
    EXPECT_EQ (dbl.proc->getGuideLabel(), lead.proc->getTrackName());
    ASSERT_NE (TavloProcessor::TestAccess::rendered (*dbl.proc), nullptr);
    EXPECT_EQ (TavloProcessor::TestAccess::rendered (*lead.proc), nullptr) << "the Lead is the guide, nothing to render";

    // Playback has to start where the capture did, since the rendering belongs to that stretch of
    // the timeline.
    const auto leadOut = lead.play (guide, start);
    const auto dblOut = dbl.play (shifted, start);
    EXPECT_EQ (leadOut, guide) << "the Lead plays its input untouched";

    const auto guideOnsets = timing::findOnsets (guide, 48000.0);
    const auto before = timing::onsetError (guideOnsets, timing::findOnsets (shifted, 48000.0));
    const auto after = timing::onsetError (guideOnsets, timing::findOnsets (dblOut, 48000.0));
    std::cout << "onset error against the guide: before " << before.meanMs << " ms (" << before.pairs
              << " onsets), after " << after.meanMs << " ms (" << after.pairs << " onsets)\n";
    // Guards the averages below: a mean over a handful of onsets would prove little.
    ASSERT_GE (before.pairs, 10);
    EXPECT_GT (before.meanMs, 30.0);
    // Losing onsets could lower the mean by itself, so at most two pairs may vanish.
    EXPECT_GE (after.pairs, before.pairs - 2);
    // With 50 ms before, for example, the result must be under 20 ms.
    EXPECT_LT (after.meanMs, before.meanMs * 0.4) << "the double must line up far better than its input";

    // Compare brings the original back.
    dbl.proc->setParam ("compare", 1.0f);
    const auto compared = dbl.play (shifted, start);
    // The ramp lasts 960 samples at 48 kHz, so starting halfway leaves it far behind.
    const auto tail = compared.size() / 2;  // past the 20 ms ramp
    for (size_t i = tail; i < tail + 1000; ++i)
        ASSERT_FLOAT_EQ (compared[i], shifted[i]);
}

TEST (EndToEnd, TrackPlaysOnPastTheTakesEndAtItsOwnLevel)
{
    // The take ends inside a held note that the tracks go on playing: once a
    // rendering has ended, the input is heard whole, with no dip. One Double
    // sings in time with the Lead, one 40 ms late.
    Host host;
    auto& lead = host.add (48000.0, 512);
    auto& inTime = host.add (48000.0, 512);
    auto& late = host.add (48000.0, 512);
    auto song = synthetic::sing (48000.0, 3.0, 11);
    for (int i = 0; i < 48000 * 3; ++i)
        song.push_back (0.2f * std::sin (2.0f * 3.14159265f * 220.0f * (float) i / 48000.0f)
                        + 0.1f * std::sin (2.0f * 3.14159265f * 440.0f * (float) i / 48000.0f));
    std::vector<float> lateSong (40 * 48, 0.0f);
    lateSong.insert (lateSong.end(), song.begin(), song.end() - (long) lateSong.size());
    const auto input = [&] (Track* t) -> const std::vector<float>& { return t == &late ? lateSong : song; };

    const std::int64_t start = 48000;
    host.session().toggleCapture();
    for (size_t pos = 0; pos < 48000 * 4; pos += 512)
        for (auto* t : { &lead, &inTime, &late })
        {
            t->head.playing = true;
            t->head.samples = start + (std::int64_t) pos;
            t->block (input (t).data() + pos, input (t).data() + pos, 512);
        }
    for (auto* t : { &lead, &inTime, &late })
        t->stop();
    ASSERT_TRUE (Host::waitUntil ([&] { return inTime.proc->getStatus() == TavloProcessor::Ready
                                                && late.proc->getStatus() == TavloProcessor::Ready; }));

    for (auto* t : { &inTime, &late })
    {
        SCOPED_TRACE (t == &late ? "40 ms late" : "in time");
        const auto* r = TavloProcessor::TestAccess::rendered (*t->proc);
        ASSERT_NE (r, nullptr);
        const auto end = (size_t) (r->startSample - start) + r->samples.size();
        const auto& in = input (t);
        ASSERT_LT (end + 24000, in.size());

        const auto out = t->play (in, start);
        for (size_t i = end; i < end + 24000; ++i)
            ASSERT_EQ (out[i], in[i]) << (long) (i - end) << " samples after the rendering's end";

        // The level over the hand-over, for the record: where the rendering
        // differs from the input (in phase, say), their crossfade moves it.
        double worstDb = 0.0;   // 5 ms windows from the rendering's last 5 ms to 40 ms after it
        for (size_t w = end - 240; w < end + 40 * 48; w += 48)
        {
            double so = 0.0, si = 0.0;
            for (size_t i = w; i < w + 240; ++i)
            {
                so += (double) out[i] * out[i];
                si += (double) in[i] * in[i];
            }
            const double db = 10.0 * std::log10 (so / si);
            worstDb = std::abs (db) > std::abs (worstDb) ? db : worstDb;
        }
        std::cout << (t == &late ? "Double 40 ms late" : "Double in time")
                  << ": output level against the input across the rendering's end at worst " << worstDb << " dB\n";
    }
}
