#include "plugin/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "plugin/StateCodec.h"

#include "engine/Resampling.h"

TavloProcessor::TavloProcessor() : TavloProcessor (tavlo::TakeStore (tavlo::TakeStore::defaultRoot())) {}

TavloProcessor::TavloProcessor (tavlo::TakeStore takeStore)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, tavlo::state::kStateType, createLayout()),
      store (std::move (takeStore)),
      paramValues (parameters)
{
    uuid = tavlo::state::newUuid();
    trackName = "Vocal " + uuid.substring (0, 4).toUpperCase();

    for (auto* id : { "role", "group_guide", "align_on", "tightness", "method", "pitch", "pitch_follow" })
        parameters.addParameterListener (id, this);

    {
        const juce::ScopedLock sl (session->lock);
        bool leadExists = false;
        for (auto* p : session->instances)
            leadExists = leadExists || p->roleIndex() == 0;
        setParam ("role", leadExists ? 1.0f : 0.0f);
    }

    session->join (this);

    // Armed with everyone else: a host may make a new instance in the middle
    // of a capture (LV2 hosts do for a new rate), and it records from there.
    if (session->isArmed())
        session->armOne (this);
}

TavloProcessor::~TavloProcessor()
{
    for (auto* id : { "role", "group_guide", "align_on", "tightness", "method", "pitch", "pitch_follow" })
        parameters.removeParameterListener (id, this);

    session->leave (this);
}

juce::AudioProcessorValueTreeState::ParameterLayout TavloProcessor::createLayout()
{
    return tavlo::createParameterLayout();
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
// The one program is what LV2 hosts list as the bundle's preset: it needs a name.
const juce::String TavloProcessor::getProgramName (int) { return "Default"; }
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

void TavloProcessor::setParam (const juce::String& parameterID, float plainValue)
{
    if (auto* param = parameters.getParameter (parameterID))
    {
        const float normalised = param->convertTo0to1 (plainValue);
        param->setValue (normalised);
        param->sendValueChangedMessageToListeners (normalised);
    }
}

void TavloProcessor::requestRealign() noexcept
{
    slot.generation.fetch_add (1);
    slot.realignPending.store (true);
}

void TavloProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterID == "role" || parameterID == "group_guide")
        session->markAllForRealign();
    else
        requestRealign();
}

void TavloProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    hostSampleRate.store (sampleRate);
    hostBlockSize.store (maximumExpectedSamplesPerBlock);
    output.prepare (sampleRate, maximumExpectedSamplesPerBlock, paramValues);

    // A take is at the rate its blocks were recorded at. An armed capture
    // that has recorded nothing yet starts again at the new rate; one that
    // has recorded ends here, so every sample it holds keeps its rate and
    // place (the blocks that follow would be at another rate).
    if (capture.hasBuffer() && ! tvl::sameRate (capture.armedRate(), sampleRate))
    {
        if (capture.hasCaptured())
            session->disarmAfterCapture();
        else if (session->isArmed())
            session->armOne (this);
    }
}

//==============================================================================
void TavloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (n == 0 || buffer.getNumChannels() == 0)
        return;

    // Whoever frees the capture buffer or a retired rendering first makes sure
    // no block is under way that may still hold it.
    const tavlo::BlockFence::Scope inFlight (fence);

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

    output.takeInput (buffer, n);

    auto& sessionRef = *session;
    if (playing && sessionRef.armed.load() && position >= 0)
        if (capture.write (position, output.dryLeft(), output.dryRight(), n))
            slot.status.store (Capturing);

    if (! playing && wasPlaying && capture.hasCaptured())
        sessionRef.disarmAfterCapture();
    wasPlaying = playing;

    // A rendering made for another rate plays nothing until the worker has
    // converted it for this one: it would play at the wrong speed and place.
    const auto* rendering = slot.rendered.load();
    const double rate = hostSampleRate.load();
    if (rendering != nullptr && rate > 0.0 && ! tvl::sameRate (rendering->sampleRate, rate))
        rendering = nullptr;

    const bool canPlay = playing && ! sessionRef.armed.load();
    output.render (buffer, n, rendering, position, canPlay, paramValues);
}

//==============================================================================
juce::File TavloProcessor::takeFile() const
{
    return store.recordedFile (slot.fileRecord().name, getUuid());
}

juce::String TavloProcessor::getGuideLabel() const
{
    return slot.getGuideLabel();
}

bool TavloProcessor::tryCopyDisplay (Display& out) const
{
    const juce::ScopedTryLock tl (slot.displayLock);
    if (! tl.isLocked())
        return false;
    out = slot.display;
    return true;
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

//==============================================================================
void TavloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    tavlo::state::Identity identity;
    identity.uuid = getUuid();
    identity.trackName = getTrackName();
    // Only a take that its file holds: a take the worker could not write yet
    // would not come back, and the file may still hold the one before it.
    const auto record = slot.fileRecord();
    identity.hasTake = record.holdsTake;
    identity.takeStart = (juce::int64) record.takeStart;
    identity.takeFile = record.holdsTake ? record.name : juce::String();
    tavlo::state::encode (parameters, identity, destData);
}

void TavloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = tavlo::state::decode (data, sizeInBytes, getParameters());
    if (! tree.isValid())
        return;

    const juce::ScopedLock sl (session->lock);

    parameters.replaceState (tree);

    // The identity names a file we read, write and replace, so only a real
    // identifier is accepted from outside.
    const auto restoredUuid = tree.getProperty ("uuid", getUuid()).toString();
    // Only a name the take store could have given this identity: a state
    // never makes us read a file outside the folder, or another's.
    auto restoredFile = tree.getProperty ("takeFile", juce::String()).toString();
    if (! tavlo::state::isValidUuid (restoredUuid) || ! tavlo::TakeStore::isTakeFileName (restoredFile, restoredUuid))
        restoredFile = {};
    slot.reloadSource = juce::File();
    bool ownFile = true;
    if (tavlo::state::isValidUuid (restoredUuid))
    {
        bool heldElsewhere = false;
        for (auto* other : session->instances)
            heldElsewhere = heldElsewhere || (other != this && other->getUuid() == restoredUuid);

        setUuid (restoredUuid);
        if (heldElsewhere)
        {
            // A duplicated track: play the same take, but keep every later
            // write out of the original's file.
            slot.reloadSource = store.recordedFile (restoredFile, restoredUuid);
            setUuid (tavlo::state::newUuid());
            ownFile = false;   // until the worker has written our own copy
        }
    }

    const auto restoredName = tree.getProperty ("trackName", getTrackName()).toString().trim();
    if (restoredName.isNotEmpty())
        setTrackName (restoredName);

    // A capture of ours that a crash cut short may be waiting in the folder.
    slot.recoverPending.store (ownFile);

    // Whatever a pass under way made from the old take is no longer ours.
    slot.takeGeneration.fetch_add (1);
    requestRealign();

    if ((bool) tree.getProperty ("hasTake", false))
    {
        slot.takeStart.store ((juce::int64) tree.getProperty ("takeStart", 0));
        slot.recordTakeFile (ownFile ? restoredFile : juce::String(), slot.takeStart.load(), ownFile);
        slot.reloadPending.store (true);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavloProcessor();
}
