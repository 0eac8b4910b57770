#include "plugin/StateCodec.h"

#include "plugin/Parameters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavlo::state
{
namespace
{
// UTF-8 as RFC 3629 defines it, up to the end or the first NUL (where the
// text ends for the parser): no overlong forms, surrogates or code points
// beyond U+10FFFF, and no character cut off by the end.
bool isWellFormedUtf8 (const char* text, const char* end)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* e = reinterpret_cast<const unsigned char*> (end);
    while (p < e && *p != 0)
    {
        const unsigned char c = *p;
        int trailing;
        unsigned char low = 0x80, high = 0xbf;   // the allowed range of the second byte

        if (c < 0x80)
            trailing = 0;
        else if (c >= 0xc2 && c <= 0xdf)
            trailing = 1;
        else if (c >= 0xe0 && c <= 0xef)
        {
            trailing = 2;
            low = c == 0xe0 ? 0xa0 : 0x80;    // overlong below U+0800
            high = c == 0xed ? 0x9f : 0xbf;   // surrogates
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            trailing = 3;
            low = c == 0xf0 ? 0x90 : 0x80;    // overlong below U+10000
            high = c == 0xf4 ? 0x8f : 0xbf;   // beyond U+10FFFF
        }
        else
            return false;   // a stray continuation byte, an overlong C0/C1 lead or F5..FF

        if (e - p <= trailing)
            return false;
        for (int i = 1; i <= trailing; ++i)
            if (p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xbf))
                return false;
        p += 1 + trailing;
    }
    return true;
}

// JUCE's XML parser reads an entity it does not know ('&' up to the next ';')
// as text and, when that text starts with '<', parses it again as XML; its
// hexadecimal reference reader steps over whatever ends the digits, so at the
// end of the state, or of such an entity, it reads past the end. We only
// ever write the predefined entities and decimal references; those and
// complete hexadecimal references are read, and any other '&' means the state
// is not ours.
bool hasOnlyPlainReferences (const char* text, const char* end)
{
    const auto startsWith = [end] (const char* p, const char* name) {
        for (; *name != 0; ++p, ++name)
            if (p == end || std::tolower ((unsigned char) *p) != *name)
                return false;
        return true;
    };

    for (const auto* c = text; c < end && *c != 0; ++c)
    {
        if (*c != '&')
            continue;

        const auto* p = c + 1;
        if (startsWith (p, "amp;") || startsWith (p, "lt;") || startsWith (p, "gt;")
             || startsWith (p, "quot;") || startsWith (p, "apos;"))
            continue;

        if (p == end || *p != '#')
            return false;

        const bool hex = ++p < end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        const auto* digits = p;
        while (p < end && (hex ? std::isxdigit ((unsigned char) *p) : std::isdigit ((unsigned char) *p)))
            ++p;
        if (p == digits || p == end || *p != ';')
            return false;
    }
    return true;
}

// JUCE's XML parser has faults on some texts that our saves never contain;
// a state holding one is not ours, and restores nothing.
bool juceParsesSafely (const char* text, const char* end)
{
    // Its UTF-8 decoding reads past the end of a text cut inside a
    // character, and miscounts an overlong one (each save would drop a
    // letter after it).
    if (! isWellFormedUtf8 (text, end))
        return false;

    // It can loop for ever on a processing instruction ("<?") inside an
    // element. A saved state has one only at its very start (the XML
    // declaration; a '<' inside a value is always escaped).
    for (const auto* c = text + 1; c + 1 < end; ++c)
        if (c[0] == '<' && c[1] == '?')
            return false;

    return hasOnlyPlainReferences (text, end);
}

// XML forbids naming an attribute twice, but JUCE's parser keeps both and
// reads the first, while its writer keeps the last: restored, a state would
// use one identity or parameter and save another. Keeping the last, as a
// repeated parameter entry does, makes what is restored what is saved.
void keepLastOfRepeatedAttributes (juce::XmlElement& element)
{
    juce::NamedValueSet all;   // repeats included, read as the value tree reads them
    all.setFromXmlAttributes (element);

    juce::NamedValueSet last;
    for (const auto& attribute : all)
        last.set (attribute.name, attribute.value);

    if (last.size() != all.size())
    {
        element.removeAllAttributes();
        last.copyToXmlAttributes (element);
    }

    for (auto* child : element.getChildIterator())
        keepLastOfRepeatedAttributes (*child);
}

// JUCE's number parser overflows an int on an exponent of ten or more
// digits. Numbers we save never have one.
bool hasOversizedExponent (const juce::String& number)
{
    for (auto c = number.getCharPointer(); ! c.isEmpty(); ++c)
        if (*c == 'e' || *c == 'E')
        {
            auto digit = c + 1;
            if (*digit == '+' || *digit == '-')
                ++digit;
            while (*digit == '0')
                ++digit;
            int significant = 0;
            for (; digit.isDigit(); ++digit)
                ++significant;
            if (significant >= 10)
                return true;
        }
    return false;
}

// JUCE reads "nan" as a number, and a NaN passes every range clamp, so it
// would become the parameter's value. Checked only once the exponent is
// known to be safe to parse.
bool readsSafely (const juce::String& value)
{
    return ! hasOversizedExponent (value) && ! std::isnan (value.getDoubleValue());
}

// A damaged state may name a parameter twice. The parameters take the last
// entry's value, so only that entry is kept: a leftover one would be saved
// again beside it. An entry whose value cannot be read safely is dropped, so
// its parameter keeps its current value, as for any entry the state lacks.
void keepUsableEntries (juce::ValueTree& tree)
{
    std::vector<std::string> ids;
    std::unordered_map<std::string, int> lastIndexOfId;
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        ids.push_back (tree.getChild (i).getProperty ("id").toString().toStdString());
        lastIndexOfId[ids.back()] = i;
    }

    std::vector<juce::ValueTree> kept;
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        auto entry = tree.getChild (i);
        if (lastIndexOfId[ids[(size_t) i]] == i && readsSafely (entry.getProperty ("value").toString()))
            kept.push_back (entry);
    }

    if ((int) kept.size() == tree.getNumChildren())
        return;

    tree.removeAllChildren (nullptr);
    for (auto& entry : kept)
        tree.appendChild (entry, nullptr);
}
} // namespace

juce::String newUuid()
{
    return juce::Uuid().toString();
}

bool isValidUuid (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

void encode (juce::AudioProcessorValueTreeState& parameters, const Identity& identity, juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // A restore that lacked some parameter leaves that parameter's entry
    // without a value until the parameter next changes; saved like that, the
    // next restore would reset it to its default instead of keeping it.
    for (auto* param : parameters.processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
        {
            auto entry = state.getChildWithProperty ("id", withId->paramID);
            if (entry.isValid() && ! entry.hasProperty ("value"))
                entry.setProperty ("value", parameters.getRawParameterValue (withId->paramID)->load(), nullptr);
        }
    state.setProperty ("uuid", identity.uuid, nullptr);
    state.setProperty ("trackName", identity.trackName, nullptr);
    state.setProperty ("hasTake", identity.hasTake, nullptr);
    state.setProperty ("takeStart", identity.takeStart, nullptr);
    // Left out for the identity's own file name, which is what a state
    // without it has always meant.
    if (identity.takeFile.isNotEmpty())
        state.setProperty ("takeFile", identity.takeFile, nullptr);
    else
        state.removeProperty ("takeFile", nullptr);

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

juce::ValueTree decode (const void* data, int sizeInBytes, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    // The XML text follows an 8-byte header; JUCE parses nothing when its
    // length is not positive.
    if (sizeInBytes > 8 && juce::ByteOrder::littleEndianInt (data) == 0x21324356)
    {
        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        const auto* text = static_cast<const char*> (data) + 8;
        if (length > 0 && ! juceParsesSafely (text, text + juce::jmin (sizeInBytes - 8, length)))
            return {};
    }

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kStateType))
        return {};

    keepLastOfRepeatedAttributes (*xml);
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return {};

    // Whether the state was written by a version that had each later
    // parameter, noted before an unreadable entry is dropped: such an entry
    // keeps the current value, like any other.
    std::vector<juce::String> namedLaterIds;
    for (const auto& later : kLaterParameters)
        if (tree.getChildWithProperty ("id", later.id).isValid())
            namedLaterIds.push_back (later.id);

    keepUsableEntries (tree);

    // A parameter the state does not name keeps its current value: the
    // parameter state would otherwise reset it to its default. A parameter
    // added since the state was saved takes the value the state's version
    // worked with.
    const auto valueOfUnnamed = [&namedLaterIds] (juce::RangedAudioParameter& ranged) {
        for (const auto& later : kLaterParameters)
            if (ranged.paramID == later.id
                && std::find (namedLaterIds.begin(), namedLaterIds.end(), ranged.paramID) == namedLaterIds.end())
                return later.valueWhenUnnamed;
        return ranged.convertFrom0to1 (ranged.getValue());
    };

    for (auto* param : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! tree.getChildWithProperty ("id", ranged->paramID).isValid())
            {
                juce::ValueTree entry ("PARAM");
                entry.setProperty ("id", ranged->paramID, nullptr);
                entry.setProperty ("value", valueOfUnnamed (*ranged), nullptr);
                tree.appendChild (entry, nullptr);
            }

    return tree;
}

} // namespace tavlo::state
