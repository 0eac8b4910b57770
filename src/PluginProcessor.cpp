#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "engine/AlignmentPath.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

namespace
{
const juce::String kStateType ("ORVIKTavloState");

constexpr int kDefaultCaptureSamples = 14400000;       // five minutes at 48 kHz
constexpr juce::uint32 kGraceMs = 300;
constexpr juce::uint32 kRetireMs = 3000;
constexpr double kMaxTakeSeconds = 600.0;              // a take file longer than this is not ours
constexpr unsigned int kMaxTakeChannels = 64;          // JUCE's WAV reader loops forever on very wide frames

float peakToDb (float peak) noexcept
{
    return peak > 0.0f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -100.0f;
}

bool isValidUuid (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

// JUCE's WAV reader allocates some metadata chunks at the size their header
// states (up to 4 GB) before reading them. Every chunk but the sample data
// must fit in the file; the data chunk may be cut short (a take file whose
// writer died), which the reader handles. Take files are never RF64 (a
// take's length limit keeps them far below 4 GB), so only RIFF is accepted.
bool chunkSizesFit (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    if (total < 12)
        return true;   // too short to be WAV: the reader refuses it

    char riff[4], wave[4];
    stream.setPosition (0);
    stream.read (riff, 4);
    stream.readInt();
    stream.read (wave, 4);
    if (std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (wave, "WAVE", 4) != 0)
        return false;

    juce::int64 pos = 12;
    while (pos + 8 <= total)
    {
        char id[4];
        stream.setPosition (pos);
        stream.read (id, 4);
        const auto length = (juce::int64) (juce::uint32) stream.readInt();
        if (std::memcmp (id, "data", 4) != 0 && length > total - pos - 8)
            return false;

        // XML metadata goes through JUCE's XML parser, which reads past the
        // end of text that is not valid UTF-8; a take file never carries any.
        if (std::memcmp (id, "iXML", 4) == 0 || std::memcmp (id, "axml", 4) == 0)
            return false;

        // The reader builds an extensible file's channel layout one channel
        // at a time, in time that grows with the square of the count: a
        // header claiming tens of thousands of channels stalls it for seconds.
        if (std::memcmp (id, "fmt ", 4) == 0 && length >= 4)
        {
            stream.readShort();   // format tag
            if ((unsigned int) (juce::uint16) stream.readShort() > kMaxTakeChannels)
                return false;
        }
        pos += 8 + length + (length & 1);
    }
    return stream.setPosition (0);
}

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

juce::String newUuid()
{
    return juce::Uuid().toString();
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

//==============================================================================
TavloSession::TavloSession() : juce::Thread ("ORVIK Tavlo worker")
{
    startThread (juce::Thread::Priority::low);
}

TavloSession::~TavloSession()
{
    stopThread (4000);
    instances.clear();
}

void TavloSession::join (TavloProcessor* p)
{
    const juce::ScopedLock sl (lock);
    instances.addIfNotAlreadyThere (p);
}

void TavloSession::leave (TavloProcessor* p)
{
    const juce::ScopedLock sl (lock);
    instances.removeFirstMatchingValue (p);
    for (auto* other : instances)
        other->realignPending.store (true);
}

void TavloSession::markAllForRealign()
{
    // Automation may change a role on the audio thread, and a worker pass can
    // hold the lock for as long as a long take takes to render: never wait.
    // When the lock is busy the next pass marks everybody instead.
    const juce::ScopedTryLock sl (lock);
    if (! sl.isLocked())
    {
        realignAllPending.store (true);
        return;
    }
    for (auto* p : instances)
        p->realignPending.store (true);
}

void TavloSession::toggleCapture()
{
    if (armed.load())
    {
        armed.store (false);
        disarmTime.store (juce::Time::getMillisecondCounter());
        return;
    }

    const juce::ScopedLock sl (lock);
    for (auto* p : instances)
    {
        const double rate = p->hostSampleRate.load();
        const int wanted = rate > 0.0 ? (int) (rate * 60.0 * 5.0) : kDefaultCaptureSamples;

        if (p->captureCapacity.load() != wanted || p->captureData.load() == nullptr)
        {
            p->unpublishCapture();
            p->captureStorage.assign ((size_t) wanted, 0.0f);
            p->captureData.store (p->captureStorage.data());
            p->captureCapacity.store (wanted);
        }

        p->captureStart.store (-1);
        p->captureLength.store (0);
        p->captured.store (false);
        p->status.store (TavloProcessor::Armed);
    }
    armed.store (true);
}

TavloProcessor* TavloSession::findGuide (const TavloProcessor& p) const
{
    if (! p.isAlignOn())
        return nullptr;

    const int role = p.roleIndex();
    if (role == 0)
        return nullptr;

    if (! p.isGroupGuide())
        for (auto* q : instances)
            if (q != &p && q->roleIndex() == role && q->isGroupGuide() && q->analysis.valid)
                return q;

    for (auto* q : instances)
        if (q->roleIndex() == 0)
            return (q != &p && q->analysis.valid) ? q : nullptr;

    return nullptr;
}

void TavloSession::run()
{
    for (;;)
    {
        if (threadShouldExit())
            return;

        wait (100);
        workerPass();
    }
}

void TavloSession::workerPass()
{
    const juce::ScopedLock sl (lock);
    const juce::uint32 now = juce::Time::getMillisecondCounter();

    if (realignAllPending.exchange (false))
        for (auto* p : instances)
            p->realignPending.store (true);

    const bool settled = ! armed.load() && (juce::uint32) (now - disarmTime.load()) > kGraceMs;
    bool analysedAny = false;

    for (auto* p : instances)
    {
        if (threadShouldExit())
            return;

        const double rate = p->hostSampleRate.load();

        // The capture is unpublished (and any block still writing into it has
        // finished) before its samples are read, so the copy never races the
        // audio thread however late its last block ran.
        const bool releaseBuffer = settled && p->captureData.load() != nullptr;
        if (releaseBuffer)
            p->unpublishCapture();

        if (settled && p->captured.load())
        {
            const int n = juce::jmin (p->captureLength.load(), (int) p->captureStorage.size());
            if (n > (int) (rate * 0.5))
            {
                p->replaceTake (std::vector<float> (p->captureStorage.begin(), p->captureStorage.begin() + n));
                p->takeStart.store (p->captureStart.load());
                p->takeSampleRate.store (rate > 0.0 ? rate : 48000.0);
                p->takePending.store (true);
            }
            p->captured.store (false);
        }

        if (releaseBuffer)
        {
            std::vector<float>().swap (p->captureStorage);

            const int s = p->status.load();
            if (s == TavloProcessor::Armed || s == TavloProcessor::Capturing)
                p->status.store (p->analysis.valid || p->takePending.load() ? TavloProcessor::Analysing
                                                                            : TavloProcessor::Idle);
        }

        if (p->reloadPending.exchange (false))
            if (p->readTakeFile())
                p->takePending.store (true);

        if (p->takePending.exchange (false) && ! p->take.empty())
        {
            p->status.store (TavloProcessor::Analysing);
            p->analysis = tvl::analyseTake (p->take, p->takeSampleRate.load());
            p->writeTakeFile();
            analysedAny = true;
        }
    }

    if (analysedAny)
        for (auto* p : instances)
            p->realignPending.store (true);

    for (auto* p : instances)
    {
        if (threadShouldExit())
            return;

        if (p->realignPending.exchange (false) && p->analysis.valid)
        {
            p->alignAndPublish();
            p->status.store (TavloProcessor::Ready);
        }
    }

    for (auto* p : instances)
    {
        // Old enough, and no audio block under way that could still be reading
        // one (otherwise the next pass frees them).
        auto& retired = p->retiredRenderings;
        if (retired.empty() || p->blocksInFlight.load() != 0)
            continue;
        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [now] (const auto& entry) { return (juce::uint32) (now - entry.first) > kRetireMs; }),
                       retired.end());
    }

    passCount.fetch_add (1);
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout TavloProcessor::createLayout()
{
    auto percentText = [] (float value, int) { return juce::String (value) + "%"; };
    auto decibelText = [] (float value, int) { return juce::String (value, 1) + " dB"; };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "role", 1 }, "Role",
                                                              juce::StringArray { "Lead", "Double", "Harmony", "BGV", "Ad-lib" }, 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "group_guide", 1 }, "Group Guide", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "align_on", 1 }, "Align", true));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "tightness", 1 }, "Tightness",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f), 100.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (percentText)));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mix", 1 }, "Mix",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f), 100.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (percentText)));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "output", 1 }, "Output",
                                                             juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (decibelText)));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "gain_match", 1 }, "Gain Match", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "compare", 1 }, "Compare (Original)", false));
    return layout;
}

TavloProcessor::TavloProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, kStateType, createLayout())
{
    uuid = newUuid();
    trackName = "Vocal " + uuid.substring (0, 4).toUpperCase();

    roleValue = parameters.getRawParameterValue ("role");
    groupGuideValue = parameters.getRawParameterValue ("group_guide");
    alignOnValue = parameters.getRawParameterValue ("align_on");
    tightnessValue = parameters.getRawParameterValue ("tightness");
    mixValue = parameters.getRawParameterValue ("mix");
    outputValue = parameters.getRawParameterValue ("output");
    gainMatchValue = parameters.getRawParameterValue ("gain_match");
    compareValue = parameters.getRawParameterValue ("compare");

    for (auto* id : { "role", "group_guide", "align_on", "tightness" })
        parameters.addParameterListener (id, this);

    matchGainSmoothed.setCurrentAndTargetValue (1.0f);

    {
        const juce::ScopedLock sl (session->lock);
        bool leadExists = false;
        for (auto* p : session->instances)
            leadExists = leadExists || p->roleIndex() == 0;
        setParam ("role", leadExists ? 1.0f : 0.0f);
    }

    session->join (this);
}

TavloProcessor::~TavloProcessor()
{
    for (auto* id : { "role", "group_guide", "align_on", "tightness" })
        parameters.removeParameterListener (id, this);

    session->leave (this);

    delete rendered.exchange (nullptr);
}

//==============================================================================
const juce::String TavloProcessor::getName() const { return "ORVIK Tavlo"; }
void TavloProcessor::releaseResources() {}
double TavloProcessor::getTailLengthSeconds() const { return 0.0; }
bool TavloProcessor::acceptsMidi() const { return false; }
bool TavloProcessor::producesMidi() const { return false; }
bool TavloProcessor::isMidiEffect() const { return false; }
bool TavloProcessor::hasEditor() const { return true; }
int TavloProcessor::getNumPrograms() { return 1; }
int TavloProcessor::getCurrentProgram() { return 0; }
void TavloProcessor::setCurrentProgram (int) {}
const juce::String TavloProcessor::getProgramName (int) { return {}; }
void TavloProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* TavloProcessor::createEditor()
{
    return new TavloEditor (*this);
}

bool TavloProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::stereo() && out != juce::AudioChannelSet::mono())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

int TavloProcessor::roleIndex() const noexcept { return (int) roleValue->load(); }
bool TavloProcessor::isGroupGuide() const noexcept { return groupGuideValue->load() > 0.5f; }
bool TavloProcessor::isAlignOn() const noexcept { return alignOnValue->load() > 0.5f; }
float TavloProcessor::tightnessPercent() const noexcept { return tightnessValue->load(); }

void TavloProcessor::setParam (const juce::String& parameterID, float plainValue)
{
    if (auto* param = parameters.getParameter (parameterID))
    {
        const float normalised = param->convertTo0to1 (plainValue);
        param->setValue (normalised);
        param->sendValueChangedMessageToListeners (normalised);
    }
}

void TavloProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterID == "role" || parameterID == "group_guide")
        session->markAllForRealign();
    else
        realignPending.store (true);
}

void TavloProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    hostSampleRate.store (sampleRate);

    const int blockSize = juce::jmax (maximumExpectedSamplesPerBlock, 1);
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != blockSize)
        dryBuffer.setSize (2, blockSize);

    mixSmoothed.reset (sampleRate, 0.03);
    outputGainSmoothed.reset (sampleRate, 0.03);
    compareSmoothed.reset (sampleRate, 0.02);
    coverageSmoothed.reset (sampleRate, 0.005);
    matchGainSmoothed.reset (sampleRate, 0.3);

    mixSmoothed.setCurrentAndTargetValue (0.01f * mixValue->load());
    outputGainSmoothed.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (outputValue->load()));
    compareSmoothed.setCurrentAndTargetValue (compareValue->load());
    coverageSmoothed.setCurrentAndTargetValue (0.0f);
    matchGainSmoothed.setCurrentAndTargetValue (1.0f);

    originalPower = 0.0;
    processedPower = 0.0;
    powerCoefficient = std::exp (-1.0 / (1.5 * sampleRate));
}

//==============================================================================
void TavloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();
    if (n == 0 || c == 0)
        return;

    // Whoever frees the capture buffer or a retired rendering first makes sure
    // no block is under way that may still hold it.
    const BlockInFlight inFlight (blocksInFlight);

    if (dryBuffer.getNumSamples() < n)
        dryBuffer.setSize (2, n);  // only when a host breaks its announced block size

    bool playing = false;
    std::int64_t position = -1;
    if (auto* head = getPlayHead())
    {
        if (auto pos = head->getPosition())
        {
            playing = pos->getIsPlaying();
            if (auto samples = pos->getTimeInSamples())
                position = *samples;
        }
    }
    playPosition.store (position);

    dryBuffer.copyFrom (0, 0, buffer, 0, 0, n);
    dryBuffer.copyFrom (1, 0, buffer, c >= 2 ? 1 : 0, 0, n);

    inputLevelDb.store (peakToDb (dryBuffer.getMagnitude (0, n)));

    auto& sessionRef = *session;
    if (playing && sessionRef.armed.load() && position >= 0)
    {
        float* data = captureData.load();
        const int capacity = captureCapacity.load();
        if (data != nullptr && capacity > 0)
        {
            if (captureStart.load() < 0)
                captureStart.store (position);

            const std::int64_t offset = position - captureStart.load();
            if (offset >= 0 && offset + n <= capacity)
            {
                const float* d0 = dryBuffer.getReadPointer (0);
                const float* d1 = dryBuffer.getReadPointer (1);
                float* dest = data + offset;
                for (int i = 0; i < n; ++i)
                    dest[i] = 0.5f * (d0[i] + d1[i]);

                const int end = (int) (offset + n);
                if (end > captureLength.load())
                    captureLength.store (end);
                captured.store (true);
                status.store (Capturing);
            }
        }
    }

    if (! playing && wasPlaying && captured.load() && sessionRef.armed.exchange (false))
        sessionRef.disarmTime.store (juce::Time::getMillisecondCounter());

    wasPlaying = playing;

    //==========================================================================
    compareSmoothed.setTargetValue (compareValue->load() > 0.5f ? 1.0f : 0.0f);
    mixSmoothed.setTargetValue (0.01f * mixValue->load());
    outputGainSmoothed.setTargetValue (juce::Decibels::decibelsToGain (outputValue->load()));

    const bool armedNow = sessionRef.armed.load();
    const Rendered* r = rendered.load();
    const std::int64_t len = r != nullptr ? (std::int64_t) r->samples.size() : 0;
    const bool canPlay = playing && r != nullptr && position >= 0 && ! armedNow;

    float* out0 = buffer.getWritePointer (0);
    float* out1 = c >= 2 ? buffer.getWritePointer (1) : nullptr;
    const float* dry0 = dryBuffer.getReadPointer (0);
    const float* dry1 = dryBuffer.getReadPointer (1);

    for (int i = 0; i < n; ++i)
    {
        float x = 0.0f, g = 0.0f;
        if (canPlay)
        {
            const std::int64_t k = position + i - r->startSample;
            if (k >= 0 && k < len)
            {
                x = r->samples[(size_t) k];
                const std::int64_t d = juce::jmin (k, len - 1 - k);
                g = juce::jlimit (0.0f, 1.0f, (float) d / 480.0f);
            }
        }

        coverageSmoothed.setTargetValue (g);
        const float cv = coverageSmoothed.getNextValue();
        const float cp = compareSmoothed.getNextValue();
        const float m = mixSmoothed.getNextValue();
        const float w = cv * (1.0f - cp) * m;

        const float a = dry0[i];
        out0[i] = a + w * (x - a);
        if (out1 != nullptr)
        {
            const float b = dry1[i];
            out1[i] = b + w * (x - b);
        }
    }

    const bool gainMatchOn = gainMatchValue->load() > 0.5f;
    {
        double so = 0.0, sp = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double o = ((double) dry0[i] + (double) dry1[i]) * 0.5;
            so += o * o;
            const double pr = out1 != nullptr ? ((double) out0[i] + (double) out1[i]) * 0.5 : (double) out0[i];
            sp += pr * pr;
        }
        const double mo = so / n, mp = sp / n;
        if (mo > 1e-7 && mp > 1e-9)
        {
            const double q = std::pow (powerCoefficient, (double) n);
            originalPower = q * (originalPower - mo) + mo;
            processedPower = q * (processedPower - mp) + mp;
        }

        float target = 1.0f;
        if (gainMatchOn && originalPower > 1e-7 && processedPower > 1e-9)
            target = juce::jlimit (0.063095726f, 15.848933f, (float) std::sqrt (originalPower / processedPower));
        matchGainSmoothed.setTargetValue (target);
    }

    for (int i = 0; i < n; ++i)
    {
        const float gain = matchGainSmoothed.getNextValue() * outputGainSmoothed.getNextValue();
        out0[i] *= gain;
        if (out1 != nullptr)
            out1[i] *= gain;
    }

    for (int ch = 2; ch < c; ++ch)
        buffer.clear (ch, 0, n);

    gainMatchDb.store (gainMatchOn ? peakToDb (matchGainSmoothed.getCurrentValue()) : 0.0f);
    outputLevelDb.store (peakToDb (buffer.getMagnitude (0, 0, n)));
}

//==============================================================================
juce::File TavloProcessor::takeFile() const
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile ("ORVIK Tavlo")
        .getChildFile ("Takes")
        .getChildFile (getUuid() + ".wav");
}

juce::String TavloProcessor::getGuideLabel() const
{
    const juce::SpinLock::ScopedLockType sl (labelLock);
    return guideLabel;
}

void TavloProcessor::setGuideLabel (const juce::String& label)
{
    juce::String copy (label);
    const juce::SpinLock::ScopedLockType sl (labelLock);
    std::swap (guideLabel, copy);
}

juce::String TavloProcessor::getTrackName() const
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    return trackName;
}

void TavloProcessor::setTrackName (const juce::String& newName)
{
    juce::String copy (newName);
    const juce::SpinLock::ScopedLockType sl (nameLock);
    std::swap (trackName, copy);
}

juce::String TavloProcessor::getUuid() const
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    return uuid;
}

void TavloProcessor::setUuid (const juce::String& newUuid)
{
    juce::String copy (newUuid);
    const juce::SpinLock::ScopedLockType sl (nameLock);
    std::swap (uuid, copy);
}

void TavloProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const auto name = properties.name.trim();
    if (name.isNotEmpty())
        setTrackName (name);
}

void TavloProcessor::unpublishCapture() noexcept
{
    captureData.store (nullptr);
    captureCapacity.store (0);
    while (blocksInFlight.load() != 0)
        std::this_thread::yield();
}

void TavloProcessor::replaceTake (std::vector<float> newTake)
{
    take = std::move (newTake);
    takeNotEmpty.store (! take.empty());
}

//==============================================================================
void TavloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // A restore that lacked some parameter leaves that parameter's entry
    // without a value until the parameter next changes; saved like that, the
    // next restore would reset it to its default instead of keeping it.
    for (auto* param : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
        {
            auto entry = state.getChildWithProperty ("id", withId->paramID);
            if (entry.isValid() && ! entry.hasProperty ("value"))
                entry.setProperty ("value", parameters.getRawParameterValue (withId->paramID)->load(), nullptr);
        }
    state.setProperty ("uuid", getUuid(), nullptr);
    state.setProperty ("trackName", getTrackName(), nullptr);
    state.setProperty ("hasTake", hasTake(), nullptr);
    state.setProperty ("takeStart", (juce::int64) takeStart.load(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TavloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The XML text follows an 8-byte header; JUCE parses nothing when its
    // length is not positive.
    if (sizeInBytes > 8 && juce::ByteOrder::littleEndianInt (data) == 0x21324356)
    {
        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        const auto* text = static_cast<const char*> (data) + 8;
        if (length > 0 && ! juceParsesSafely (text, text + juce::jmin (sizeInBytes - 8, length)))
            return;
    }

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kStateType))
        return;

    keepLastOfRepeatedAttributes (*xml);
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    keepUsableEntries (tree);

    // A parameter the state does not name keeps its current value: the
    // parameter state would otherwise reset it to its default.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! tree.getChildWithProperty ("id", ranged->paramID).isValid())
            {
                juce::ValueTree entry ("PARAM");
                entry.setProperty ("id", ranged->paramID, nullptr);
                entry.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
                tree.appendChild (entry, nullptr);
            }

    const juce::ScopedLock sl (session->lock);

    parameters.replaceState (tree);

    // The identity names a file we read, write and replace, so only a real
    // identifier is accepted from outside.
    const auto restoredUuid = tree.getProperty ("uuid", getUuid()).toString();
    reloadSource = juce::File();
    if (isValidUuid (restoredUuid))
    {
        bool heldElsewhere = false;
        for (auto* other : session->instances)
            heldElsewhere = heldElsewhere || (other != this && other->getUuid() == restoredUuid);

        setUuid (restoredUuid);
        if (heldElsewhere)
        {
            // A duplicated track: play the same take, but keep every later
            // write out of the original's file.
            reloadSource = takeFile();
            setUuid (newUuid());
        }
    }

    const auto restoredName = tree.getProperty ("trackName", getTrackName()).toString().trim();
    if (restoredName.isNotEmpty())
        setTrackName (restoredName);

    realignPending.store (true);

    if ((bool) tree.getProperty ("hasTake", false))
    {
        takeStart.store ((juce::int64) tree.getProperty ("takeStart", 0));
        reloadPending.store (true);
    }
}

//==============================================================================
bool TavloProcessor::readTakeFile()
{
    const auto file = reloadSource != juce::File() ? reloadSource : takeFile();
    reloadSource = juce::File();

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return false;

    std::vector<float> samples;
    double rate = 0.0;
    if (! readTake (std::move (stream), samples, rate))
        return false;

    replaceTake (std::move (samples));
    takeSampleRate.store (rate);
    return true;
}

bool TavloProcessor::readTake (std::unique_ptr<juce::InputStream> stream, std::vector<float>& samples, double& rate)
{
    const auto available = stream->getTotalLength();
    if (! chunkSizesFit (*stream))
        return false;
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return false;

    const juce::int64 length = reader->lengthInSamples;
    if (! (reader->sampleRate > 0.0) || reader->numChannels > kMaxTakeChannels
        || length < 0 || length > std::numeric_limits<int>::max()
        || (double) length > kMaxTakeSeconds * reader->sampleRate)
        return false;

    // A header may claim more audio than the file holds (a truncated file):
    // read what is there rather than allocate for what is not.
    const int bytesPerFrame = juce::jmax (1, (int) reader->numChannels * (int) reader->bitsPerSample / 8);
    const auto n = (int) juce::jlimit ((juce::int64) 0, length, available / bytesPerFrame);

    juce::AudioBuffer<float> buffer (1, n);
    buffer.clear();
    if (n > 0)
        reader->read (&buffer, 0, n, 0, true, false);

    samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    rate = reader->sampleRate;
    return true;
}

bool TavloProcessor::writeTakeFile() const
{
    const auto file = takeFile();
    file.getParentDirectory().createDirectory();

    // Write beside the old file and swap only when the new one is complete, so
    // a failed write never costs the take that was already safe on disk.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), 32768);
        if (! stream->openedOk())
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), takeSampleRate.load(), juce::AudioChannelSet::mono(),
                                                    32, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();

        const float* channels[] = { take.data() };
        if (! writer->writeFromFloatArrays (channels, 1, (int) take.size()))
            return false;
    }

    const juce::int64 expectedBytes = (juce::int64) take.size() * 4;
    if (temp.getFile().getSize() < expectedBytes)
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

//==============================================================================
void TavloProcessor::alignAndPublish()
{
    auto* guide = session->findGuide (*this);

    const int hop = analysis.hop;
    const int numFrames = analysis.numFrames;
    const double rate = takeSampleRate.load();
    const std::int64_t start = takeStart.load();

    const bool canSearch = guide != nullptr
                           && std::abs (guide->takeSampleRate.load() - rate) < 1.0
                           && guide->analysis.hop == hop;

    std::vector<float> timeMap;
    if (canSearch)
    {
        const float o = tvl::startOffsetFrames (guide->takeStart.load(), start, hop);
        const auto guidePath = tvl::searchGuidePath (guide->analysis, analysis, o);
        timeMap = tvl::applyTightness (guidePath, numFrames, o, tightnessPercent());
        setGuideLabel (guide->getTrackName());
    }
    else
    {
        timeMap = tvl::identityTimeMap (numFrames);
        setGuideLabel (roleIndex() == 0 ? "guide" : (isAlignOn() ? "waiting for a Lead" : "align off"));
    }

    std::unique_ptr<Rendered> fresh;
    if (canSearch && tightnessPercent() * 0.01f > 0.0f)
    {
        fresh = std::make_unique<Rendered>();
        fresh->samples = tvl::renderAligned (take, rate, hop, timeMap);
        fresh->startSample = start;
    }

    tvl::PictureInputs in;
    in.take = &take;
    in.takeStart = start;
    in.sampleRate = rate;
    in.hop = hop;
    in.aligned = fresh != nullptr ? &fresh->samples : nullptr;
    in.guideTake = guide != nullptr ? &guide->take : nullptr;
    in.guideStart = guide != nullptr ? guide->takeStart.load() : 0;
    in.timeMap = &timeMap;
    in.hasGuide = guide != nullptr;
    auto picture = tvl::buildPicture (in);

    {
        const juce::ScopedLock dl (displayLock);
        display = std::move (picture);
    }

    if (auto* old = rendered.exchange (fresh.release()))
        retiredRenderings.emplace_back (juce::Time::getMillisecondCounter(), std::unique_ptr<Rendered> (old));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavloProcessor();
}
