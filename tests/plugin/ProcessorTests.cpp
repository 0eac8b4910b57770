/*
 * Checks what a host and the other instances can observe of the plug-in: its parameter table,
 * value texts, bus layouts and identity, and the rules by which instances in one session take
 * roles, mark each other for realignment and pick a guide. Each test builds its own offline host,
 * and the tracks added to it share that host's session, so the order of adding decides the first
 * roles. The two tests that force or read the worker's flags hold the session lock throughout,
 * because the worker would otherwise act on that state between a change and its check.
 */
#include "OfflineHost.h"

#include <gtest/gtest.h>

#include <iterator>

using offline::Host;

namespace
{
// One expected parameter, with its range and default in plain units rather than the 0 to 1 a host
// sees. The position of a row in the table is part of the expectation, since rows are compared
// with the processor's list by index.
struct ParamCase
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    const char* label;
    int version;
};

// The id must name an existing parameter: the looked-up pointer is dereferenced whether or not the
// check passed.
juce::RangedAudioParameter& param (TavloProcessor& p, const char* id)
{
    auto* r = p.parameters.getParameter (id);
    EXPECT_NE (r, nullptr) << id;
    return *r;
}
} // namespace

TEST (Parameters, LayoutOrderNamesRangesDefaults)
{
    const ParamCase cases[] = {
        { "role", "Role", 0.0f, 4.0f, 1.0f, "", 1 },
        { "group_guide", "Group Guide", 0.0f, 1.0f, 0.0f, "", 1 },
        { "align_on", "Align", 0.0f, 1.0f, 1.0f, "", 1 },
        { "tightness", "Tightness", 0.0f, 100.0f, 100.0f, "%", 1 },
        { "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", 1 },
        { "output", "Output", -24.0f, 24.0f, 0.0f, "dB", 1 },
        { "gain_match", "Gain Match", 0.0f, 1.0f, 0.0f, "", 1 },
        { "compare", "Compare (Original)", 0.0f, 1.0f, 0.0f, "", 1 },
        // Added later: after the first eight, so their indices hold.
        { "method", "Method", 0.0f, 1.0f, 1.0f, "", 2 },
        { "pitch", "Pitch", 0.0f, 100.0f, 0.0f, "%", 3 },
        { "pitch_follow", "Pitch Follow", 0.0f, 1.0f, 0.0f, "", 3 },
    };

    Host host;
    auto& p = *host.add().proc;
    const auto& all = p.getParameters();
    // This has to stop the test on a mismatch, as the loop below runs to the processor's count and
    // indexes the table with it.
    ASSERT_EQ (all.size(), (int) std::size (cases));

    for (int i = 0; i < all.size(); ++i)
    {
        const auto& c = cases[i];
        // The processor's list holds base-class pointers; the ID, version hint and range are
        // reachable only through the ranged type.
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->getParameterID(), c.id);
        EXPECT_EQ (r->getVersionHint(), c.version) << c.id;
        EXPECT_EQ (r->getName (100), c.name);
        EXPECT_EQ (r->getLabel(), c.label) << c.id;
        EXPECT_FLOAT_EQ (r->getNormalisableRange().start, c.minimum) << c.id;
        EXPECT_FLOAT_EQ (r->getNormalisableRange().end, c.maximum) << c.id;
        EXPECT_FLOAT_EQ (r->getNormalisableRange().skew, 1.0f) << c.id;
        // The stored default is normalised, so it is mapped back before comparing. For "output", 0
        // dB is stored as 0.5, and -24 + 0.5 * 48 gives 0 again.
        EXPECT_FLOAT_EQ (r->convertFrom0to1 (r->getDefaultValue()), c.defaultValue) << c.id;
    }
}

TEST (Parameters, ValueTexts)
{
    struct TextCase { const char* id; float plain; const char* text; };
    const TextCase cases[] = {
        { "mix", 87.5f, "87.5%" },      { "mix", 100.0f, "100%" },        { "tightness", 0.0f, "0%" },
        { "tightness", 42.3f, "42.3%" }, { "output", -3.0f, "-3.0 dB" },  { "output", 0.0f, "0.0 dB" },
        { "output", -24.0f, "-24.0 dB" }, { "output", 12.5f, "12.5 dB" }, { "role", 0.0f, "Lead" },
        { "role", 4.0f, "Ad-lib" },     { "method", 0.0f, "Classic" },   { "method", 1.0f, "Precise" },
    };

    Host host;
    auto& p = *host.add().proc;
    for (const auto& c : cases)
    {
        auto& r = param (p, c.id);
        // The second argument is a maximum length of 3, yet "87.5%" and "-24.0 dB" are expected
        // whole: the texts must not be cut to the length a host asks for.
        EXPECT_EQ (r.getText (r.convertTo0to1 (c.plain), 3), c.text) << c.id << " " << c.plain;
    }
}

TEST (Processor, FixedProperties)
{
    Host host;
    auto& p = *host.add().proc;
    EXPECT_EQ (p.getName(), "ORVIK Tavlo");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default") << "the LV2 bundle lists it as a preset by this name";
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");

    // Input and output must match and be mono or stereo. The 5.1 row shows that matching alone is
    // not enough.
    struct LayoutCase { juce::AudioChannelSet in, out; bool ok; };
    const LayoutCase layouts[] = {
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
    };
    for (const auto& c : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, IdentityAndDefaultName)
{
    Host host;
    auto& p = *host.add().proc;
    const auto uuid = p.getUuid();
    EXPECT_EQ (uuid.length(), 32);
    EXPECT_TRUE (uuid.containsOnly ("0123456789abcdef"));
    // An identifier beginning "3fa9" gives the name "Vocal 3FA9". The take file uses the full
    // identifier instead, so two instances whose names happen to coincide still have separate
    // files.
    EXPECT_EQ (p.getTrackName(), "Vocal " + uuid.substring (0, 4).toUpperCase());
    EXPECT_EQ (p.takeFile(), host.takeFolder().getChildFile (uuid + ".wav"));

    // In a host, the takes live in the user's Music folder.
    const auto music = tavlo::TakeStore::defaultRoot();
    EXPECT_TRUE (music.getFullPathName().endsWith ("/ORVIK Tavlo/Takes"));
    EXPECT_TRUE (music.isAChildOf (juce::File::getSpecialLocation (juce::File::userMusicDirectory)));
}

TEST (Session, FirstInstanceIsLeadLaterOnesDouble)
{
    Host host;
    auto& a = host.add();
    auto& b = host.add();
    auto& c = host.add();
    EXPECT_EQ (a.proc->roleIndex(), 0);
    EXPECT_EQ (b.proc->roleIndex(), 1);
    EXPECT_EQ (c.proc->roleIndex(), 1);

    auto& s = host.session();
    {
        const juce::ScopedLock sl (s.lock);
        ASSERT_EQ (s.instances.size(), 3);
        EXPECT_EQ (s.instances[0], a.proc.get());
        EXPECT_EQ (s.instances[1], b.proc.get());
        EXPECT_EQ (s.instances[2], c.proc.get());
    }

    // The Lead leaves: a newcomer becomes Lead only while nobody else is one.
    host.remove (a);
    EXPECT_EQ (host.add().proc->roleIndex(), 0);
    EXPECT_EQ (host.add().proc->roleIndex(), 1);
}

TEST (Session, RealignMarking)
{
    Host host;
    auto& a = host.add();
    auto& b = host.add();
    auto& s = host.session();

    // Holding the session lock keeps the worker from consuming the flags while we look.
    const juce::ScopedLock sl (s.lock);
    // A role or group-guide change while the lock is busy marks everybody at the next pass.
    using TA = TavloProcessor::TestAccess;
    // A mark can sit on an instance or on the whole session, so both places are cleared; one left
    // over would show up in the next case.
    auto clearAll = [&] { s.realignAllPending = false; for (auto* p : s.instances) TA::slot (*p).realignPending = false; };
    // Gives one entry per instance in session order. A pending session-wide mark counts for
    // everyone, so the result does not tell which of the two ways was used.
    auto flags = [&] { std::vector<bool> f; for (auto* p : s.instances) f.push_back (TA::slot (*p).realignPending.load() || s.realignAllPending.load()); return f; };

    clearAll();
    auto& c = host.add();
    EXPECT_EQ (flags(), (std::vector<bool> { true, true, false })) << "a newcomer marks the others, not itself";

    // Expected flags are in the order a, b, c. Role and group guide affect who follows whom, so
    // they mark everyone; the alignment and pitch settings concern one instance's own rendering;
    // mix is applied during playback and needs no new one. Settings carry over from row to row,
    // and each value differs from the parameter's default so that there is a change to notice.
    struct Case { TavloProcessor* who; const char* id; float value; std::vector<bool> expected; };
    const Case cases[] = {
        { b.proc.get(), "role", 2.0f, { true, true, true } },
        { c.proc.get(), "group_guide", 1.0f, { true, true, true } },
        { b.proc.get(), "align_on", 0.0f, { false, true, false } },
        { c.proc.get(), "tightness", 55.0f, { false, false, true } },
        { b.proc.get(), "method", 0.0f, { false, true, false } },
        { c.proc.get(), "pitch", 50.0f, { false, false, true } },
        { b.proc.get(), "pitch_follow", 1.0f, { false, true, false } },
        { a.proc.get(), "mix", 50.0f, { false, false, false } },
    };
    for (const auto& k : cases)
    {
        clearAll();
        k.who->setParam (k.id, k.value);
        EXPECT_EQ (flags(), k.expected) << k.id;
    }

    clearAll();
    host.remove (b);
    EXPECT_EQ (flags(), (std::vector<bool> { true, true })) << "leaving marks the rest";

    // A parameter the instance does not have changes nothing and marks nobody.
    clearAll();
    // The whole saved state is compared, which would also reveal an unknown ID being stored.
    juce::MemoryBlock before, after;
    a.proc->getStateInformation (before);
    a.proc->setParam ("no_such_parameter", 1.0f);
    a.proc->getStateInformation (after);
    EXPECT_EQ (flags(), (std::vector<bool> { false, false }));
    EXPECT_EQ (before, after);
}

TEST (Session, FindGuideRules)
{
    Host host;
    auto& lead = host.add();
    auto& lead2 = host.add();
    auto& g = host.add();
    auto& d = host.add();
    auto& h = host.add();
    auto& s = host.session();

    // Declared after the host, so the lock is released before the host is torn down, and by then
    // the forced analyses have been withdrawn.
    const juce::ScopedLock sl (s.lock);
    // The cast is now two Leads, a Double that is the group guide (g), a plain Double (d) and an
    // instance of another role (h).
    lead2.proc->setParam ("role", 0.0f);
    g.proc->setParam ("group_guide", 1.0f);
    h.proc->setParam ("role", 2.0f);
    for (auto* p : s.instances)
        TavloProcessor::TestAccess::setAnalysisValid (*p, true);

    EXPECT_EQ (s.findGuide (*lead.proc), nullptr);
    EXPECT_EQ (s.findGuide (*lead2.proc), nullptr) << "only the first Lead guides";
    EXPECT_EQ (s.findGuide (*d.proc), g.proc.get()) << "a Double follows its group guide";
    EXPECT_EQ (s.findGuide (*g.proc), lead.proc.get()) << "a group guide follows the Lead";
    // The group guide g has role 1 and h has role 2, so g does not guide h, which falls back to
    // the Lead.
    EXPECT_EQ (s.findGuide (*h.proc), lead.proc.get());

    TavloProcessor::TestAccess::setAnalysisValid (*g.proc, false);
    EXPECT_EQ (s.findGuide (*d.proc), lead.proc.get()) << "a group guide without analysis is skipped";

    TavloProcessor::TestAccess::setAnalysisValid (*lead.proc, false);
    EXPECT_EQ (s.findGuide (*d.proc), nullptr) << "the first Lead without analysis: nobody, not the second Lead";

    // With the Lead usable again d would have a guide, so the null result below can come only from
    // its alignment being off.
    TavloProcessor::TestAccess::setAnalysisValid (*lead.proc, true);
    d.proc->setParam ("align_on", 0.0f);
    EXPECT_EQ (s.findGuide (*d.proc), nullptr);

    for (auto* p : s.instances)  // these analyses have no frames: keep the worker off them
        TavloProcessor::TestAccess::setAnalysisValid (*p, false);
}
