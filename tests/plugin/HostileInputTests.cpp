// Take files and saved states that a host or a disk hands back damaged
// (cases found by fuzzing): decoding and restoring end promptly, allocate
// nothing absurd, and a state the plug-in saved restores to itself.

#include "OfflineHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace
{
// A RIFF WAVE file with a plain fmt chunk and `dataBytes` bytes of samples.
juce::MemoryBlock wavFile (int format, int channels, int rate, int bits, int dataBytes)
{
    juce::MemoryOutputStream out;
    const int blockAlign = channels * bits / 8;
    out.write ("RIFF", 4);
    out.writeInt (4 + 8 + 16 + 8 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte ((char) (i * 37));
    return out.getMemoryBlock();
}

struct Decoded
{
    bool ok = false;
    std::vector<float> samples;
    double rate = 0.0;
};

// Decodes on a thread of its own so that a decoder that never returns fails
// the test instead of hanging the suite.
bool decodeWithin (std::shared_ptr<const juce::MemoryBlock> file, Decoded& result)
{
    auto promise = std::make_shared<std::promise<Decoded>>();
    auto future = promise->get_future();
    std::thread ([file, promise] {
        Decoded d;
        d.ok = tavlo::TakeStore::readTake (std::make_unique<juce::MemoryInputStream> (*file, false), d.samples, d.rate);
        promise->set_value (std::move (d));
    }).detach();

    if (future.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        return false;
    result = future.get();
    return true;
}
} // namespace

TEST (TakeDecoding, HostileHeadersEndPromptlyWithABoundedTake)
{
    struct Case
    {
        const char* what;
        int format, channels, rate, bits, dataBytes;
    };
    const Case cases[] = {
        { "frames wider than the decoder's chunk (2000 channels of floats)", 3, 2000, 8000, 32, 16000 },
        { "the widest frame a header can state (65535 channels of 32 bits)", 1, 65535, 8000, 32, 4096 },
        { "many channels of bytes", 1, 6000, 8000, 8, 12000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto file = std::make_shared<const juce::MemoryBlock> (wavFile (c.format, c.channels, c.rate, c.bits, c.dataBytes));
        Decoded d;
        ASSERT_TRUE (decodeWithin (file, d)) << "decoding did not return";
        if (d.ok)
        {
            EXPECT_GT (d.rate, 0.0);
            EXPECT_LE (d.samples.size(), file->getSize());
        }
    }
}

TEST (TakeDecoding, ExtensibleHeaderWithTensOfThousandsOfChannelsIsRefused)
{
    // Found by fuzzing: an extensible format chunk claiming 26114 channels
    // made JUCE's reader build its channel layout for many seconds.
    juce::MemoryBlock bytes;
    {
        juce::MemoryOutputStream out (bytes, false);
        juce::Base64::convertFromBase64 (out, "UklGRnwBAABXQVZFZm10ICgAAAD+/wJmbYZ0ICgAAAD+/wJkfmF0YUABUkkAAABxZGF0YUABZGF0YWYAAA==");
    }
    Decoded d;
    ASSERT_TRUE (decodeWithin (std::make_shared<const juce::MemoryBlock> (bytes), d)) << "decoding did not return";
    EXPECT_FALSE (d.ok);
}

TEST (TakeDecoding, XmlMetadataIsPassedOverAndTheTakeRead)
{
    // Recorders and editors add iXML and axml chunks to good takes. JUCE's
    // XML parser reads past the end of a chunk whose text ends inside a UTF-8
    // character (found by fuzzing), so the reader never parses them, and the
    // take reads as it would without them.
    const auto plain = wavFile (3, 1, 8000, 32, 64);
    Decoded expected;
    ASSERT_TRUE (decodeWithin (std::make_shared<const juce::MemoryBlock> (plain), expected));
    ASSERT_TRUE (expected.ok);

    const auto chunk = [] (const char* id, const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (text.getNumBytesAsUTF8() % 2 != 0)
            out.writeByte (0);
        return out.getMemoryBlock();
    };
    const auto cut = [] { juce::MemoryBlock b ("iXML\x04\0\0\0<a>\xe2", 12); return b; }();
    struct Case
    {
        const char* what;
        juce::MemoryBlock extra;
        bool beforeData;
    };
    const Case cases[] = {
        { "an iXML chunk cut inside a character, after the samples", cut, false },
        { "an iXML chunk before the samples", chunk ("iXML", "<BWFXML><PROJECT>song</PROJECT></BWFXML>"), true },
        { "an axml chunk before the samples", chunk ("axml", "<ebuCoreMain>x</ebuCoreMain>"), true },
        { "both, after the samples", [&] { auto b = chunk ("iXML", "<a/>"); const auto a = chunk ("axml", "<b>y</b>"); b.append (a.getData(), a.getSize()); return b; }(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        constexpr size_t kBeforeData = 12 + 8 + 16;
        juce::MemoryBlock file;
        if (c.beforeData)
        {
            file.append (plain.getData(), kBeforeData);
            file.append (c.extra.getData(), c.extra.getSize());
            file.append (static_cast<const char*> (plain.getData()) + kBeforeData, plain.getSize() - kBeforeData);
        }
        else
        {
            file = plain;
            file.append (c.extra.getData(), c.extra.getSize());
        }
        const auto riffSize = (juce::uint32) file.getSize() - 8;
        std::memcpy (static_cast<char*> (file.getData()) + 4, &riffSize, 4);

        Decoded d;
        ASSERT_TRUE (decodeWithin (std::make_shared<const juce::MemoryBlock> (file), d));
        EXPECT_TRUE (d.ok);
        EXPECT_EQ (d.rate, 8000.0);
        EXPECT_EQ (d.samples, expected.samples);
    }
}

TEST (TakeDecoding, ChunksClaimingMoreThanTheFileAreRefused)
{
    // A sampler chunk whose header claims nearly 4 GB: JUCE's reader would
    // allocate that much before reading it.
    auto file = wavFile (3, 1, 8000, 32, 64);
    juce::MemoryOutputStream out (file, true);
    out.write ("smpl", 4);
    out.writeInt ((int) 0xFFFFFF00u);
    out.writeRepeatedByte (0, 60);
    out.flush();
    const auto bytes = std::make_shared<const juce::MemoryBlock> (file);
    Decoded d;
    ASSERT_TRUE (decodeWithin (bytes, d));
    EXPECT_FALSE (d.ok);
}

TEST (TakeDecoding, OrdinaryTakesStillDecode)
{
    // Mono and stereo floats as the worker writes them, and 16-bit integers.
    const auto mono = std::make_shared<const juce::MemoryBlock> (wavFile (3, 1, 44100, 32, 400));
    const auto stereo = std::make_shared<const juce::MemoryBlock> (wavFile (1, 2, 48000, 16, 400));
    Decoded d;
    ASSERT_TRUE (decodeWithin (mono, d));
    EXPECT_TRUE (d.ok);
    EXPECT_EQ (d.samples.size(), 100u);
    EXPECT_EQ (d.rate, 44100.0);
    ASSERT_TRUE (decodeWithin (stereo, d));
    EXPECT_TRUE (d.ok);
    EXPECT_EQ (d.samples.size(), 100u);
    EXPECT_EQ (d.rate, 48000.0);
}

namespace
{
juce::MemoryBlock stateBlob (const juce::String& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), blob);
    return blob;
}

// The XML text inside a saved state's binary framing, decoded as a host's
// restore would find it (the framing's length field and all).
juce::String xmlOf (const juce::MemoryBlock& state)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr || ! xml->hasTagName ("ORVIKTavloState"))
    {
        ADD_FAILURE() << "the saved state does not decode to an ORVIKTavloState";
        return {};
    }
    return xml->toString();
}
} // namespace

TEST (StateRestore, ProcessingInstructionsInsideTheStateRestoreNothingAndReturn)
{
    // States found by fuzzing that made JUCE's XML parser loop for ever: a
    // second "<?" inside the root element.
    const char* const states[] = {
          "VkMyIdMBAAA8P3htbCB2ZXJzaW9uPSIxLjAiIGVuY29kaW5nPSJVVEYtOCI/PiA8T1JWSUtUYXZsb1N0YXRlILl1aWQ9ImFk"
          "OGRkYzVhOTM4NTQ5ODBhNWVhNjVkZmNjZjFmMzMxIiB0cmFja05hbWU9IkJHViAmIzIyOTsgJmx0O2hpZ2gmZ3Q7ICZhbXA7"
          "ICZxdW90O2xvdyZxdW90OyIgaGFzVGFrZT0iMCIgdGFrZVN0YXJ0PSIwIj48UEFSQU0gaWQ9ImFsaWduX29uIiB2YWx1ZT0i"
          "MS4wIi8+PFBBUkFNIGlkPSJjb21wYXJlIiB2YWx1ZT0iMC4wIi8+PFBBUkFNIGlkPSJnYWluX21hdGNoIiB2YWwidT0uZTEw"
          "Ii8+PFBBUkFNIGlkVkMyIbEB/zMAADw/6urq6urq6urq6nhtbCB2ZXJzaW9uPSIxLjAiIGU9Imdyb3VwX2d1aWRlIiB2YWx1"
          "ZT0iMS4wIi8+PFBBUkFNIGlkPSJuY29kaW5nPSJVVEYtOCI/PiA8T1JWSUtUZGF0YWH/////////////////////////////"
          "////////////////////////dmxvU3RhdGUgdXVpbWl4IiB2YWxkdWU=",
          "VkMyIbMBAAA8P3htbCB2ZXJzaW9uPSIxLjAiIGVuY29kaW5nPV9tYXRjaCIgdmFsdWU9IjAuMCIvPjxQQVJBTSJVVEYtOCI/"
          "PiA8T1JWSUtUYXZsb1N0YXRlIHV1aWQ9IjAxMjM0MCI+PFBBUkFNIGlkPSJhbGlnbl9vbkFNIGtkPSJjb21wYXJlIiB2YWx1"
          "ZTw/eG1sIHZlIjAuMCIvPjxQQVJBTSJVVEYtOCIOPiA8T1JWSUtUYXZsb1N0YXRlIHV1aWQ9IjAxMjM0MCI+PFBBUkFNIGlk"
          "PSJhbGlnbl9vbjxQQVJBTSBpZD0ibWl4IiB2YWx1ZT0iMTAwLjAiLz48UEFSQU0gaWQ9Im91dHA8UEFSQU0gaWQ9ImdhaW4w"
          "LjAiLz48UEFSQU0gaWQ9Im91dHA8UEFVVEYtOCI/PmdhaW5fbWF0Y2giIHZhbHVlPSIwLjAiLz48UEFSQU0gaWQ9Imdyb3Vw"
          "TSBpZD0idGlnaHRuZXNzIiB2YWx1ZT0iMTAwIiB2YWx1ZT0iMC4wIi8+PFBBaWQ9InRpZ2h0bmVzcyIgdmFsdWU9IjEwMC4w"
          "Ii8+PC9PUlZJAQFhdmxvU3RhdGU+AA==",
    };

    offline::Host host;
    auto& t = host.add();
    const auto nameBefore = t.proc->getTrackName();
    auto* proc = t.proc.get();

    for (const char* base64 : states)
    {
        auto blob = std::make_shared<juce::MemoryBlock>();
        {
            juce::MemoryOutputStream decoded (*blob, false);
            juce::Base64::convertFromBase64 (decoded, base64);
        }
        ASSERT_GT (blob->getSize(), 400u);

        auto finished = std::make_shared<std::promise<void>>();
        auto done = finished->get_future();
        std::thread ([proc, blob, finished] {
            proc->setStateInformation (blob->getData(), (int) blob->getSize());
            finished->set_value();
        }).detach();
        ASSERT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "restore did not return";
        EXPECT_EQ (t.proc->getTrackName(), nameBefore);
    }
}

TEST (StateRestore, SavedStatesRestoreToThemselves)
{
    // States from outside that name a parameter twice or leave one out: the
    // parameters take what the state says (the last entry of a duplicate; a
    // parameter it leaves out keeps its current value), and what is
    // saved then says the same, with a value for every parameter, in this
    // instance and in a new one.
    struct Case
    {
        const char* what;
        const char* params;
        const char* id;
        float expected;
    };
    const Case cases[] = {
        { "align_on missing, switched off before", "<PARAM id=\"mix\" value=\"50\"/>", "align_on", 0.0f },
        { "tightness twice", "<PARAM id=\"tightness\" value=\"20\"/><PARAM id=\"mix\" value=\"50\"/>"
                             "<PARAM id=\"tightness\" value=\"70\"/>", "tightness", 70.0f },
        { "one entry naming two parameters", "<PARAM id=\"mix\" value=\"50\"/>"
                                             "<PARAM id=\"group_guide\" value=\"1\" id=\"tightness\" value=\"30\"/>",
          "tightness", 30.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        offline::Host host;
        auto& a = host.add();
        a.proc->setParam ("align_on", 0.0f);

        const auto input = stateBlob (juce::String ("<ORVIKTavloState uuid=\"0123456789abcdef0123456789abcdef\">")
                                      + c.params + "</ORVIKTavloState>");
        a.proc->setStateInformation (input.getData(), (int) input.getSize());
        EXPECT_FLOAT_EQ (a.proc->parameters.getRawParameterValue (c.id)->load(), c.expected);

        juce::MemoryBlock saved, savedAgain;
        a.proc->getStateInformation (saved);
        a.proc->setStateInformation (saved.getData(), (int) saved.getSize());
        a.proc->getStateInformation (savedAgain);
        EXPECT_EQ (xmlOf (saved), xmlOf (savedAgain));

        auto& b = host.add();
        b.proc->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_FLOAT_EQ (b.proc->parameters.getRawParameterValue (c.id)->load(), c.expected);
        EXPECT_FLOAT_EQ (b.proc->parameters.getRawParameterValue ("mix")->load(), 50.0f);

        auto xml = juce::parseXML (xmlOf (saved));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getNumChildElements(), a.proc->getParameters().size());   // every parameter, once
        for (auto* param : xml->getChildIterator())
            EXPECT_TRUE (param->hasAttribute ("value")) << param->getStringAttribute ("id");
    }
}

TEST (StateRestore, RepeatedIdentityAttributesUseAndSaveTheSameIdentity)
{
    // Restoring one identity while saving another would point the project
    // at a take file this instance never writes.
    offline::Host host;
    auto& t = host.add();
    const auto input = stateBlob ("<ORVIKTavloState uuid=\"0123456789abcdef0123456789abcdef\" trackName=\"First\""
                                  " uuid=\"fedcba9876543210fedcba9876543210\" trackName=\"Last\"/>");
    t.proc->setStateInformation (input.getData(), (int) input.getSize());
    EXPECT_EQ (t.proc->getUuid(), "fedcba9876543210fedcba9876543210");
    EXPECT_EQ (t.proc->getTrackName(), "Last");

    juce::MemoryBlock saved;
    t.proc->getStateInformation (saved);
    auto xml = juce::parseXML (xmlOf (saved));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 4);
    EXPECT_EQ (xml->getStringAttribute ("uuid"), t.proc->getUuid());
    EXPECT_EQ (xml->getStringAttribute ("trackName"), "Last");
}

TEST (StateRestore, OnlyWellFormedUtf8IsRestored)
{
    // Found by fuzzing: an overlong character in an element name lost the
    // letter after it at every save. Malformed text restores nothing; real
    // characters of every length restore exactly.
    auto restoreRaw = [] (TavloProcessor& p, const std::string& trackName, const std::string& tag) {
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVIKTavloState trackName=\"" + trackName
                                + "\"><" + tag + " id=\"mix\" value=\"20\"/></ORVIKTavloState>";
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.size() + 1);
        out.write (xml.data(), xml.size());
        out.writeByte (0);
        p.setStateInformation (out.getData(), (int) out.getDataSize());
    };

    struct Case
    {
        const char* what;
        std::string trackName, tag;
    };
    const Case malformed[] = {
        { "overlong 2-byte form in an element name", "Lead", "P\xc0\xad" "AM" },
        { "overlong 3-byte form", "Le\xe0\x80\xaf" "ad", "PARAM" },
        { "surrogate", "Le\xed\xa0\x80" "ad", "PARAM" },
        { "beyond U+10FFFF", "Le\xf4\x90\x80\x80" "ad", "PARAM" },
        { "stray continuation byte", "Le\x80" "ad", "PARAM" },
        { "character cut short by a quote", "Le\xe2\x82", "PARAM" },
    };

    offline::Host host;
    auto& t = host.add();
    const auto nameBefore = t.proc->getTrackName();
    for (const auto& c : malformed)
    {
        SCOPED_TRACE (c.what);
        restoreRaw (*t.proc, c.trackName, c.tag);
        EXPECT_EQ (t.proc->getTrackName(), nameBefore);
        EXPECT_FLOAT_EQ (t.proc->parameters.getRawParameterValue ("mix")->load(), 100.0f);
    }

    restoreRaw (*t.proc, "L\xc3\xa5" "d \xe2\x82\xac \xf0\x9f\x8e\xa4", "PARAM");
    EXPECT_EQ (t.proc->getTrackName(), juce::String::fromUTF8 ("L\xc3\xa5" "d \xe2\x82\xac \xf0\x9f\x8e\xa4"));
    EXPECT_FLOAT_EQ (t.proc->parameters.getRawParameterValue ("mix")->load(), 20.0f);
}

TEST (StateRestore, ReferencesWeNeverWriteRestoreNothing)
{
    // Found by fuzzing: JUCE's XML parser steps past the end of a text that
    // ends inside "&#x...", and of an unknown entity starting with '<', which
    // it parses again as XML (AddressSanitizer shows the reads; the fuzz build
    // replays the inputs from its seed corpus). A state with any reference we
    // never write restores nothing; the ones we write, and complete
    // hexadecimal ones, still restore.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVIKTavloState trackName=\"";
    auto restoreRaw = [] (TavloProcessor& p, const std::string& xml) {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.size());   // the text ends here, without its NUL
        out.write (xml.data(), xml.size());
        p.setStateInformation (out.getData(), (int) out.getDataSize());
    };

    offline::Host host;
    auto& t = host.add();
    const auto nameBefore = t.proc->getTrackName();
    const std::string param = "<PARAM id=\"mix\" value=\"20\"/>";
    const std::string tail = "</ORVIKTavloState>";
    const std::string refused[] = {
        // cut inside a hexadecimal reference, in a value and in the text
        head + "Le&#x", head + "Le&#X", head + "Le&#x1F", head + "Le&#x0000004",
        head + "Lead\">" + param + " &#x", head + "Lead\">" + param + " &#x1F",
        // an entity that is XML, and one that ends inside a reference
        head + "Lead\">&" + param + ";" + tail,
        head + "Lead\">" + param + "&<P a=\"&#x1F;" + tail,
        // a reference JUCE would read some other way
        head + "L&food;\">" + param + tail, head + "L & d\">" + param + tail,
        head + "L&#1a;d\">" + param + tail, head + "L&#;d\">" + param + tail,
        head + "L&#x41\"d\">" + param + tail,
    };
    for (const auto& xml : refused)
    {
        SCOPED_TRACE (xml);
        restoreRaw (*t.proc, xml);
        EXPECT_EQ (t.proc->getTrackName(), nameBefore);
        EXPECT_FLOAT_EQ (t.proc->parameters.getRawParameterValue ("mix")->load(), 100.0f);
    }

    restoreRaw (*t.proc, head + "L&#xE5;d &AMP;&lt;&gt;&quot;&apos;&#38;\">" + param + tail);
    EXPECT_EQ (t.proc->getTrackName(), juce::String::fromUTF8 ("L\xc3\xa5" "d &<>\"'&"));
    EXPECT_FLOAT_EQ (t.proc->parameters.getRawParameterValue ("mix")->load(), 20.0f);
}

TEST (StateRestore, ValuesThatCannotBeReadSafelyKeepTheCurrentValue)
{
    // Found by fuzzing. JUCE's number parser overflows an int (undefined
    // behaviour) on an exponent of ten or more digits, and reads "nan" as a
    // NaN that passes every range clamp, so the parameter itself became NaN
    // (and the next save converted NaN to an int). Such a value is not read;
    // its parameter keeps its current value. Ordinary exponents read, and
    // infinities still clamp to the range's ends, as they always have.
    struct Case
    {
        const char* value;
        float expected;
    };
    const Case cases[] = {
        { "1e00000000010000000000", 37.0f },
        { "1.0E+99999999999", 37.0f },
        { "5e-12345678901", 37.0f },
        { "5e1", 50.0f },
        { "2.5e0000000001", 25.0f },
        { "nan", 37.0f },
        { "NaN", 37.0f },
        { " -nAN4juce", 37.0f },
        { "+NAN", 37.0f },
        { "inf", 100.0f },
        { "-Inf", 0.0f },
        { "naive", 0.0f },
    };

    offline::Host host;
    auto& t = host.add();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        t.proc->setParam ("tightness", 37.0f);
        const auto input = stateBlob (juce::String ("<ORVIKTavloState><PARAM id=\"tightness\" value=\"") + c.value
                                      + "\"/><PARAM id=\"mix\" value=\"20\"/></ORVIKTavloState>");
        t.proc->setStateInformation (input.getData(), (int) input.getSize());
        EXPECT_FLOAT_EQ (t.proc->parameters.getRawParameterValue ("tightness")->load(), c.expected);
        EXPECT_FLOAT_EQ (t.proc->parameters.getRawParameterValue ("mix")->load(), 20.0f);

        juce::MemoryBlock saved;
        t.proc->getStateInformation (saved);
        const auto text = xmlOf (saved);
        EXPECT_TRUE (text.contains ("takeStart=\"")) << text;
        EXPECT_FALSE (text.containsIgnoreCase ("nan")) << text;
        EXPECT_FALSE (text.containsIgnoreCase ("inf")) << text;
    }
}
