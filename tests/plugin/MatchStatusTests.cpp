// The worker's word on whether a take matches its guide, as the status line
// reads it: a take of the guide's phrase follows it, one of something else
// is said not to match.

#include "OfflineHost.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>

TEST (MatchStatus, ATakeOfSomethingElseIsSaidNotToMatchItsGuide)
{
    using TA = TavloProcessor::TestAccess;
    constexpr double rate = 48000.0;
    const auto g = synthetic::sing (rate, 6.0, 21);
    struct Case { const char* name; std::vector<float> take; tvl::MatchVerdict verdict; };
    const Case cases[] = {
        { "the guide's phrase", synthetic::shiftTiming (g, rate, 60.0), tvl::MatchVerdict::matches },
        { "noise", synthetic::noise (g.size(), 3, 0.05f), tvl::MatchVerdict::doesNotMatch },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        offline::Host host;
        auto& lead = host.add (rate, 512, 1);
        auto& dbl = host.add (rate, 512, 1);
        lead.setParam ("role", 0.0f);
        dbl.setParam ("role", 1.0f);
        auto& worker = host.session().worker();
        worker.stopThread (10000);
        TA::plantTake (*lead.proc, g, rate, 48000);
        TA::plantTake (*dbl.proc, c.take, rate, 48000);
        worker.pass();
        ASSERT_EQ (dbl.proc->getGuideState(), GuideState::following);
        EXPECT_EQ (dbl.proc->getTakeNotes().match, c.verdict);
        EXPECT_EQ (lead.proc->getTakeNotes().match, tvl::MatchVerdict::notJudged) << "the Lead follows no one";
        worker.startThread (juce::Thread::Priority::low);
    }
}
