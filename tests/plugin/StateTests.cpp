/*
 * Checks what a processor writes as its saved state and what it accepts back. The helpers save a
 * processor to a block, take the XML text out of it, wrap edited text in the same binary layout,
 * and hand a block back for restoring. The tests pass states through these steps, often changing
 * the text in between, then compare identity, track name, parameters and pending take requests
 * with what is expected. An identity can be restored only while no other live instance holds it,
 * so some tests remove the saving instance first. Tests that read the pending flags hold the
 * session lock from before the restore.
 */
#include "OfflineHost.h"

#include <gtest/gtest.h>

#include <tuple>

using offline::Host;

namespace
{
juce::MemoryBlock saveState (TavloProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Skips the 8 header bytes and leaves out the closing zero byte, hence 8 and 9. The block must
// hold at least 9 bytes, or the length passed on becomes negative.
juce::String xmlText (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Builds the layout a saved state has: a 4-byte marker, a 4-byte length, the text and a zero byte.
// The text "<a/>" gives 4 + 4 + 4 + 1 = 13 bytes with a length field of 4. A lengthField of 0 or
// more is written as given, so a test can make the header disagree with the text; a negative one
// means the true length.
juce::MemoryBlock frame (const juce::String& xml, int lengthField = -1, int keepBytes = -1)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // JUCE writes integers low byte first, so this lands as 56 43 32 21, the characters "VC2!"
    // that FreshInstanceBlobBytes checks byte by byte.
    out.writeInt (0x21324356);
    out.writeInt (lengthField >= 0 ? lengthField : (int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    // The stream grows its block ahead of need. Flushing trims the block to the bytes written, so
    // its size can be relied on here, before the stream is destroyed.
    out.flush();
    if (keepBytes >= 0)
        block.setSize ((size_t) keepBytes);
    return block;
}

void restore (TavloProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (State, FreshInstanceBlobBytes)
{
    Host host;
    auto& p = *host.add().proc;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());

    // Stops the test early, because the checks below index the block and subtract 9 from an
    // unsigned size, which would wrap on a shorter one.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // Put together byte by byte, so the check holds whatever the byte order of the machine. The
    // casts come before the shifts to keep the arithmetic unsigned.
    const auto length = (juce::uint32) bytes[4] | ((juce::uint32) bytes[5] << 8) | ((juce::uint32) bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The whole text is compared, so a new parameter or attribute, a changed default or a
    // different order fails here. Parameters appear sorted by id, and only the identity and the
    // track name vary between instances.
    const auto expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVIKTavloState uuid=\"" + p.getUuid()
                          + "\" trackName=\"" + p.getTrackName() + "\" hasTake=\"0\" takeStart=\"0\">"
                          + "<PARAM id=\"align_on\" value=\"1.0\"/><PARAM id=\"compare\" value=\"0.0\"/>"
                            "<PARAM id=\"gain_match\" value=\"0.0\"/><PARAM id=\"group_guide\" value=\"0.0\"/>"
                            "<PARAM id=\"method\" value=\"1.0\"/>"
                            "<PARAM id=\"mix\" value=\"100.0\"/><PARAM id=\"output\" value=\"0.0\"/>"
                            "<PARAM id=\"pitch\" value=\"0.0\"/><PARAM id=\"pitch_follow\" value=\"0.0\"/>"
                            "<PARAM id=\"role\" value=\"0.0\"/><PARAM id=\"tightness\" value=\"100.0\"/>"
                            "</ORVIKTavloState>";
    EXPECT_EQ (xmlText (block), expected);
}

TEST (State, MethodOfNewInstancesOldProjectsAndSavedStates)
{
    // New instances take the precise method. A project saved before the
    // method existed names no method and must sound as it did: it restores
    // the classic one, whatever the instance was on. A state that names the
    // method restores it, and one whose value cannot be read keeps the
    // current method, as for any other parameter.
    const juce::String firstReleaseEntries =
        "<PARAM id=\"align_on\" value=\"1.0\"/><PARAM id=\"compare\" value=\"0.0\"/>"
        "<PARAM id=\"gain_match\" value=\"0.0\"/><PARAM id=\"group_guide\" value=\"0.0\"/>"
        "<PARAM id=\"mix\" value=\"100.0\"/><PARAM id=\"output\" value=\"0.0\"/>"
        "<PARAM id=\"role\" value=\"1.0\"/><PARAM id=\"tightness\" value=\"100.0\"/>";
    using M = tvl::Method;
    // `before` is the method the instance is on when the state arrives. In the cases that change
    // the method it differs from `expected`, so a restore that did nothing would fail them.
    struct Case
    {
        const char* what;
        juce::String entries;
        M before, expected;
    };
    const Case cases[] = {
        { "a project of the first release", firstReleaseEntries, M::precise, M::classic },
        { "a state naming no parameter", "", M::precise, M::classic },
        { "Classic saved", firstReleaseEntries + "<PARAM id=\"method\" value=\"0.0\"/>", M::precise, M::classic },
        { "Precise saved", "<PARAM id=\"method\" value=\"1.0\"/>" + firstReleaseEntries, M::classic, M::precise },
        { "named twice: the last", "<PARAM id=\"method\" value=\"0.0\"/><PARAM id=\"method\" value=\"1\"/>",
          M::classic, M::precise },
        { "unreadable, on Precise", "<PARAM id=\"method\" value=\"nan\"/>", M::precise, M::precise },
        { "unreadable, on Classic", "<PARAM id=\"method\" value=\"nan\"/>", M::classic, M::classic },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Host host;
        auto& p = *host.add().proc;
        ASSERT_EQ (p.values().method(), M::precise) << "a new instance";
        // The parameter carries the enum's number, the same one the state holds: 0 for classic and
        // 1 for precise.
        p.setParam ("method", (float) c.before);
        ASSERT_EQ (p.values().method(), c.before);

        restore (p, frame ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVIKTavloState uuid=\"0123456789abcdef0123456789abcdef\">"
                           + c.entries + "</ORVIKTavloState>"));
        EXPECT_EQ (p.values().method(), c.expected);

        // What it saves names the method, and brings it back anywhere.
        const auto saved = saveState (p);
        const auto xml = juce::parseXML (xmlText (saved));
        ASSERT_NE (xml, nullptr);
        const auto* entry = xml->getChildByAttribute ("id", "method");
        ASSERT_NE (entry, nullptr);
        // The fallback of -1 matches neither method, so an entry without a value fails instead of
        // passing as classic.
        EXPECT_EQ (entry->getDoubleAttribute ("value", -1.0), (double) c.expected);
        auto& fresh = *host.add().proc;
        // Starts the second instance on the opposite method, so the expected one can only come
        // from the restored state.
        fresh.setParam ("method", (float) (c.expected == M::classic ? M::precise : M::classic));
        restore (fresh, saved);
        EXPECT_EQ (fresh.values().method(), c.expected);
        // Restoring an instance's own state keeps its identity, so saving again must give the very
        // same text, uuid included.
        restore (p, saved);
        EXPECT_EQ (xmlText (saveState (p)), xmlText (saved));
    }
}

TEST (State, PitchOfNewInstancesOldProjectsAndSavedStates)
{
    // Pitch alignment came after projects had been saved without it: such a
    // project, like a new instance, aligns timing only, whatever the
    // instance was set to. A saved Pitch and follow choice come back.
    const juce::String methodReleaseEntries =
        "<PARAM id=\"align_on\" value=\"1.0\"/><PARAM id=\"method\" value=\"1.0\"/>"
        "<PARAM id=\"role\" value=\"1.0\"/><PARAM id=\"tightness\" value=\"100.0\"/>";
    using F = tvl::PitchFollow;
    struct Case
    {
        const char* what;
        juce::String entries;
        float expectedPitch;
        F expectedFollow;
    };
    // A parameter the state leaves out goes to its default, while one with an unreadable value
    // stays as it was. The last case shows both: Pitch keeps the 40 set below, and the follow
    // choice, not named, goes from vibrato back to notes.
    const Case cases[] = {
        { "a project saved before pitch alignment", methodReleaseEntries, 0.0f, F::notes },
        { "Pitch and vibrato saved", methodReleaseEntries + "<PARAM id=\"pitch\" value=\"62.5\"/><PARAM id=\"pitch_follow\" value=\"1.0\"/>",
          62.5f, F::vibrato },
        { "Pitch saved, follow not", "<PARAM id=\"pitch\" value=\"100.0\"/>", 100.0f, F::notes },
        { "unreadable Pitch keeps the current one", "<PARAM id=\"pitch\" value=\"nan\"/>", 40.0f, F::notes },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Host host;
        auto& p = *host.add().proc;
        ASSERT_EQ (p.values().pitchPercent(), 0.0f) << "a new instance";
        ASSERT_EQ (p.values().pitchFollow(), F::notes) << "a new instance";
        // Both values are moved off their defaults, so a case that expects 0 and notes proves that
        // the restore reset them.
        p.setParam ("pitch", 40.0f);
        p.setParam ("pitch_follow", 1.0f);

        restore (p, frame ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVIKTavloState uuid=\"0123456789abcdef0123456789abcdef\">"
                           + c.entries + "</ORVIKTavloState>"));
        EXPECT_FLOAT_EQ (p.values().pitchPercent(), c.expectedPitch);
        EXPECT_EQ (p.values().pitchFollow(), c.expectedFollow);

        auto& fresh = *host.add().proc;
        restore (fresh, saveState (p));
        EXPECT_FLOAT_EQ (fresh.values().pitchPercent(), c.expectedPitch);
        EXPECT_EQ (fresh.values().pitchFollow(), c.expectedFollow);
    }
}

TEST (State, RoundTripIntoNewInstance)
{
    Host host;
    auto& lead = host.add();
    auto& original = host.add();
    original.proc->setParam ("tightness", 42.5f);
    original.proc->setParam ("output", -6.0f);
    original.proc->setParam ("role", 3.0f);
    original.proc->setTrackName ("Double Left");
    // Written straight into the slot, with no audio captured. The saved text therefore has a take
    // start of 96000 but still says hasTake="0", which is the exact pair replaced below.
    TavloProcessor::TestAccess::slot (*original.proc).fileTakeStart = 96000;
    const auto uuid = original.proc->getUuid();
    auto block = saveState (*original.proc);
    // Frees the identity. While the original lives, a restore of its state would get a new uuid,
    // as DuplicatedTrackTakesFreshIdentity shows, and the uuid check below would fail.
    host.remove (original);

    // Pretend the take existed: the saved state says so.
    const auto xml = xmlText (block).replace ("hasTake=\"0\" takeStart=\"96000\"", "hasTake=\"1\" takeStart=\"96000\"");
    block = frame (xml);

    auto& copy = host.add();
    const juce::ScopedLock sl (host.session().lock);  // keep the worker from consuming the requests
    restore (*copy.proc, block);
    EXPECT_EQ (copy.proc->getUuid(), uuid);
    EXPECT_EQ (copy.proc->getTrackName(), "Double Left");
    EXPECT_FLOAT_EQ (copy.proc->tightnessPercent(), 42.5f);
    EXPECT_FLOAT_EQ (copy.proc->parameters.getRawParameterValue ("output")->load(), -6.0f);
    EXPECT_EQ (copy.proc->roleIndex(), 3);
    EXPECT_EQ (copy.proc->getTakeStart(), 96000);
    // A restored state with hasTake="1" asks for two things: that the take file be read again and
    // that the alignment be redone.
    EXPECT_TRUE (TavloProcessor::TestAccess::slot (*copy.proc).reloadPending.load());
    EXPECT_TRUE (TavloProcessor::TestAccess::slot (*copy.proc).realignPending.load());
    EXPECT_TRUE (copy.proc->takeFile().getFileName().startsWith (uuid));
    (void) lead;
}

TEST (State, DuplicatedTrackTakesFreshIdentity)
{
    Host host;
    auto& original = host.add();
    const auto uuid = original.proc->getUuid();
    // The original stays in the host, so its identity is still in use when the duplicate restores
    // this state. Setting hasTake lets the test see that the duplicate still asks for the take
    // despite its new uuid.
    const auto block = frame (xmlText (saveState (*original.proc)).replace ("hasTake=\"0\"", "hasTake=\"1\""));

    auto& duplicate = host.add();
    const juce::ScopedLock sl (host.session().lock);
    restore (*duplicate.proc, block);
    EXPECT_NE (duplicate.proc->getUuid(), uuid) << "later writes must not land in the original's file";
    EXPECT_EQ (duplicate.proc->getUuid().length(), 32);
    EXPECT_EQ (original.proc->getUuid(), uuid);
    EXPECT_TRUE (TavloProcessor::TestAccess::slot (*duplicate.proc).reloadPending.load());

    // Restoring an instance's own state again keeps its identity.
    restore (*original.proc, block);
    EXPECT_EQ (original.proc->getUuid(), uuid);
}

TEST (State, RejectsGarbageAndKeepsCurrentState)
{
    Host host;
    auto& p = *host.add().proc;
    p.setParam ("mix", 33.0f);
    const auto uuid = p.getUuid();
    const auto name = p.getTrackName();

    // Its mix of 10 differs from the 33 set above, so a block accepted by mistake shows in the
    // value.
    const juce::String valid = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVIKTavloState><PARAM id=\"mix\" value=\"10.0\"/></ORVIKTavloState>";
    // In order: no data, the marker alone, a header with no text, a length of 0 in front of good
    // text, text that is not XML, a different root element, and good text behind a marker whose
    // first byte is wrong.
    const juce::MemoryBlock blocks[] = {
        juce::MemoryBlock(),
        juce::MemoryBlock ("VC2!", 4),
        juce::MemoryBlock ("VC2!\0\0\0\0", 8),
        frame (valid, 0),
        frame ("this is not xml <<<"),
        frame ("<?xml version=\"1.0\"?> <SomethingElse><PARAM id=\"mix\" value=\"10.0\"/></SomethingElse>"),
        [&] { auto b = frame (valid); static_cast<char*> (b.getData())[0] = 'X'; return b; }(),
    };
    for (const auto& b : blocks)
    {
        restore (p, b);
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("mix")->load(), 33.0f);
        EXPECT_EQ (p.getUuid(), uuid);
        EXPECT_EQ (p.getTrackName(), name);
    }

    // A state cut short is harmless: each value is the instance's own or the
    // saved one, never anything else; nothing is restored until the root
    // element's tag is whole; and the whole state restores all of it. (JUCE's
    // parser takes a text cut inside the root element as the part before the
    // cut, so a prefix past the identity may restore some values.)
    auto& otherTrack = host.add();
    auto& other = *otherTrack.proc;
    other.setParam ("mix", 71.0f);
    other.setParam ("tightness", 12.0f);
    other.setParam ("role", 3.0f);
    const auto real = saveState (other);
    // Copied before the track is removed, since `other` refers to its processor.
    const auto saved = std::make_tuple (other.getUuid(), 71.0f, 12.0f, 3.0f);
    host.remove (otherTrack);   // gone, as from a reopened project, so its identity is free to take
    const auto rootTag = (size_t) real.toString().indexOf ("ORVIKTavloState") + 16;
    // Steps by 7 bytes to save time, then by single bytes near the end. With 100 bytes it visits
    // 0, 7, up to 91, then 92, 93 and so on to 100, so the whole state is always among the lengths
    // tried.
    for (size_t n = 0; n <= real.getSize(); n += (n + 9 < real.getSize() ? 7 : 1))
    {
        SCOPED_TRACE ("the first " + std::to_string (n) + " of " + std::to_string (real.getSize()) + " bytes");
        // A new host for each length, so no value or identity restored from one prefix is left
        // over for the next.
        Host fresh;
        auto& q = *fresh.add().proc;
        q.setParam ("mix", 33.0f);
        q.setParam ("tightness", 55.0f);
        // Own and saved values differ for mix (33 and 71) and tightness (55 and 12), so each
        // result shows which side it came from. The role is read from the instance because the
        // test does not set it.
        const auto own = std::make_tuple (q.getUuid(), 33.0f, 55.0f, q.parameters.getRawParameterValue ("role")->load());
        q.setStateInformation (real.getData(), (int) n);

        const auto value = [&] (const char* id) { return q.parameters.getRawParameterValue (id)->load(); };
        EXPECT_TRUE (q.getUuid() == std::get<0> (own) || q.getUuid() == std::get<0> (saved)) << q.getUuid() << " own " << std::get<0> (own) << " saved " << std::get<0> (saved);
        EXPECT_TRUE (value ("mix") == std::get<1> (own) || value ("mix") == std::get<1> (saved)) << value ("mix");
        EXPECT_TRUE (value ("tightness") == std::get<2> (own) || value ("tightness") == std::get<2> (saved));
        EXPECT_TRUE (value ("role") == std::get<3> (own) || value ("role") == std::get<3> (saved));
        const auto now = std::make_tuple (q.getUuid(), value ("mix"), value ("tightness"), value ("role"));
        if (n < rootTag)
            EXPECT_EQ (now, own);
        if (n == real.getSize())
            EXPECT_EQ (now, saved);
    }
}

TEST (State, AttributeFallbacksAndMends)
{
    Host host;
    auto& p = *host.add().proc;
    const auto uuid = p.getUuid();
    const auto name = p.getTrackName();

    struct Case
    {
        const char* attributes;
        juce::String expectedUuid, expectedName;
        bool reload;
    };
    // The cases run in order on one instance and build on each other: "Lead Vox", set by the
    // third, is the name the later ones keep. A blank name is ignored and outer spaces are
    // trimmed. A uuid holding a path or capital letters leaves the current one, yet hasTake="1"
    // still asks for a reload. The last case changes the identity, so one added after it must
    // expect the new uuid.
    const Case cases[] = {
        { "", uuid, name, false },
        { "trackName=\"   \"", uuid, name, false },
        { "trackName=\"  Lead Vox \"", uuid, "Lead Vox", false },
        { "uuid=\"../../../../tmp/evil\" hasTake=\"1\"", uuid, "Lead Vox", true },
        { "uuid=\"0123456789ABCDEF0123456789ABCDEF\"", uuid, "Lead Vox", false },
        { "uuid=\"0123456789abcdef0123456789abcdef\" hasTake=\"1\" takeStart=\"-480\"", "0123456789abcdef0123456789abcdef", "Lead Vox", true },
    };
    for (const auto& c : cases)
    {
        const juce::ScopedLock sl (host.session().lock);
        // Clears a request left by the previous case. The lock above keeps the worker from
        // consuming the new one before it is checked.
        TavloProcessor::TestAccess::slot (p).reloadPending = false;
        // The root element is in lower case here, unlike in a saved state, and is still accepted.
        restore (p, frame (juce::String ("<?xml version=\"1.0\"?> <orviktavlostate ") + c.attributes + "/>"));
        EXPECT_EQ (p.getUuid(), c.expectedUuid) << c.attributes;
        EXPECT_EQ (p.getTrackName(), c.expectedName) << c.attributes;
        EXPECT_EQ (TavloProcessor::TestAccess::slot (p).reloadPending.load(), c.reload) << c.attributes;
    }
    // Left by the last case: a take may start before zero, and the negative position is kept as it
    // is.
    EXPECT_EQ (p.getTakeStart(), -480);
}

TEST (State, LengthFieldLongerThanDataIsClipped)
{
    Host host;
    auto& p = *host.add().proc;
    const juce::String xml = "<?xml version=\"1.0\"?> <ORVIKTavloState trackName=\"Clipped\"/>";
    const int n = (int) xml.getNumBytesAsUTF8();
    // The header claims 50 bytes more than the text has, and the name must still be restored.
    restore (p, frame (xml, n + 50, 8 + n));
    EXPECT_EQ (p.getTrackName(), "Clipped");
}

TEST (State, HostTrackName)
{
    Host host;
    auto& p = *host.add().proc;
    const auto original = p.getTrackName();
    juce::AudioProcessor::TrackProperties props;
    // A name of spaces alone counts as no name, so the current one stays. The second name is
    // stored without its outer spaces, while the one inside it is kept.
    props.name = "   ";
    p.updateTrackProperties (props);
    EXPECT_EQ (p.getTrackName(), original);
    props.name = "  Harmony 2 ";
    p.updateTrackProperties (props);
    EXPECT_EQ (p.getTrackName(), "Harmony 2");
}
