#pragma once

// The per-track instance: a shell that composes the parameters, the capture
// buffer, the output stage, the take slot the worker fills and the saved
// state. The host's message thread constructs, destroys, prepares, saves and
// restores it and runs its editor; the host's audio thread runs processBlock;
// the session's worker fills the take slot under the session lock.

#include "plugin/CaptureBuffer.h"
#include "plugin/GuideState.h"
#include "plugin/OutputStage.h"
#include "plugin/Parameters.h"
#include "plugin/TakeSlot.h"
#include "plugin/TakeStore.h"
#include "plugin/TavloSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

class TavloProcessor : public juce::AudioProcessor,
                       public juce::AudioProcessorValueTreeState::Listener
{
public:
    enum Status { Idle = 0, Armed = 1, Capturing = 2, Analysing = 3, Ready = 4 };

    using Rendered = tavlo::Rendered;
    using Display = tavlo::Display;

    // Takes live in the user's Music folder; tests and tools pass a folder of their own.
    TavloProcessor();
    explicit TavloProcessor (tavlo::TakeStore store);
    ~TavloProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================
    // What the editor and the session list read and do. None of it waits for a worker pass.

    // Sets a parameter from the message thread and tells the host and listeners.
    void setParam (const juce::String& parameterID, float plainValue);

    TavloSession& getSession() noexcept { return *session; }
    const tavlo::ParameterValues& values() const noexcept { return paramValues; }

    int roleIndex() const noexcept          { return paramValues.roleIndex(); }
    bool isGroupGuide() const noexcept      { return paramValues.isGroupGuide(); }
    bool isAlignOn() const noexcept         { return paramValues.isAlignOn(); }
    float tightnessPercent() const noexcept { return paramValues.tightnessPercent(); }

    Status getStatus() const noexcept { return (Status) slot.status.load(); }
    GuideState getGuideState() const noexcept { return slot.guideState.load(); }
    TakeNotes getTakeNotes() const noexcept
    {
        return { slot.captureNote.load(), slot.saveFailure.load(), slot.lostSeconds.load(), slot.nonFiniteSamples.load(),
                 slot.match.load(), slot.matchFrom.load(), slot.matchTo.load() };
    }
    juce::String getGuideLabel() const;   // the followed track's name, or a word for the guide state
    juce::String getTrackName() const;
    void setTrackName (const juce::String& newName);
    juce::String getUuid() const;
    bool hasTake() const noexcept { return slot.hasTake.load(); }
    std::int64_t getTakeStart() const noexcept { return slot.takeStart.load(); }
    double getTakeSampleRate() const noexcept { return slot.takeSampleRate.load(); }
    double getHostSampleRate() const noexcept { return hostSampleRate.load(); }   // 0 until prepared

    // Copies the take picture unless the worker is replacing it right now.
    bool tryCopyDisplay (Display& out) const;

    float getInputLevelDb() const noexcept  { return output.inputLevelDb.load(); }
    float getOutputLevelDb() const noexcept { return output.outputLevelDb.load(); }
    float getGainMatchDb() const noexcept   { return output.gainMatchDb.load(); }
    std::int64_t getPlayPosition() const noexcept { return playPosition.load(); }

    // The take file the saved state records (the identity's own name until a take of ours is written).
    juce::File takeFile() const;
    const tavlo::TakeStore& takeStore() const noexcept { return store; }

    juce::AudioProcessorValueTreeState parameters;

    // Tests and tools reach the internals through this one door (defined by them).
    struct TestAccess;

private:
    friend class TavloSession;
    friend class tavlo::Worker;
    friend struct TestAccess;

    void setUuid (const juce::String& newUuid);
    void requestRealign() noexcept;

    juce::SharedResourcePointer<TavloSession> session;
    tavlo::TakeStore store;
    tavlo::ParameterValues paramValues;
    tavlo::BlockFence fence;
    tavlo::CaptureBuffer capture { fence, session->captureWriter() };
    tavlo::OutputStage output;
    tavlo::TakeSlot slot;

    std::uint64_t serial = 0;                     // given by the session on joining (under its lock)
    std::atomic<std::int64_t> playPosition { -1 };
    std::atomic<double> hostSampleRate { 0.0 };   // the host's rate, for the worker and arming
    std::atomic<int> hostBlockSize { 0 };         // the largest block announced, for arming
    bool wasPlaying = false;                      // audio thread

    // The track name and identity change on the message thread and are read
    // everywhere; each is copied or swapped under this lock only.
    mutable juce::SpinLock nameLock;
    juce::String trackName;
    juce::String uuid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavloProcessor)
};
