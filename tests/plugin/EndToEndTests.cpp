// The whole road of a take through the plug-in: capture, worker, playback.

#include "OfflineHost.h"
#include "SyntheticVoice.h"
#include "TimingError.h"

#include <gtest/gtest.h>

using offline::Host;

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
