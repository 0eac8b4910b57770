#pragma once

#include "engine/Analysis.h"
#include "engine/Rendering.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class TavloProcessor;

//==============================================================================
// The one registry of every instance in the host process. Its thread is the
// worker: it polls every 100 ms, and each pass holds `lock` throughout.
class TavloSession : public juce::Thread
{
public:
    TavloSession();
    ~TavloSession() override;

    void run() override;

    void join (TavloProcessor* p);
    void leave (TavloProcessor* p);
    void markAllForRealign();

    // The CAPTURE button: arms every instance, or ends the capture.
    void toggleCapture();

    // The instance whose take p is aligned to, or null. Call under `lock`.
    TavloProcessor* findGuide (const TavloProcessor& p) const;

    // One whole worker pass under the lock.
    void workerPass();

    // Completed worker passes; lets observers wait for the worker without sleeping blindly.
    std::uint64_t completedPasses() const noexcept { return passCount.load(); }

    juce::CriticalSection lock;
    juce::Array<TavloProcessor*> instances;
    std::atomic<bool> armed { false };
    std::atomic<juce::uint32> disarmTime { 0 };

private:
    std::atomic<bool> realignAllPending { false };
    std::atomic<std::uint64_t> passCount { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavloSession)
};

//==============================================================================
class TavloProcessor : public juce::AudioProcessor,
                       public juce::AudioProcessorValueTreeState::Listener
{
public:
    enum Status { Idle = 0, Armed = 1, Capturing = 2, Analysing = 3, Ready = 4 };

    struct Rendered
    {
        std::vector<float> samples;
        std::int64_t startSample = 0;
    };

    using Display = tvl::TakePicture;

    TavloProcessor();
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
    // Sets a parameter from the message thread and tells the host and listeners.
    void setParam (const juce::String& parameterID, float plainValue);

    juce::File takeFile() const;

    // Thread-safe views of values the worker changes under the session lock;
    // none of them waits for a worker pass.
    juce::String getGuideLabel() const;
    juce::String getTrackName() const;
    void setTrackName (const juce::String& newName);
    juce::String getUuid() const;
    void setUuid (const juce::String& newUuid);
    bool hasTake() const noexcept { return takeNotEmpty.load(); }

    // Plain parameter values as the audio thread and worker read them.
    int roleIndex() const noexcept;
    bool isGroupGuide() const noexcept;
    bool isAlignOn() const noexcept;
    float tightnessPercent() const noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    juce::SharedResourcePointer<TavloSession> session;

    std::atomic<float*> captureData { nullptr };
    std::atomic<int> captureCapacity { 0 };
    std::atomic<std::int64_t> captureStart { -1 };
    std::atomic<int> captureLength { 0 };
    std::atomic<bool> captured { false };
    std::vector<float> captureStorage;

    std::vector<float> take;
    std::atomic<std::int64_t> takeStart { 0 };
    std::atomic<double> takeSampleRate { 48000.0 };
    tvl::Analysis analysis;

    std::atomic<bool> takePending { false };
    std::atomic<bool> realignPending { false };
    std::atomic<bool> reloadPending { false };
    std::atomic<int> status { Idle };

    std::atomic<Rendered*> rendered { nullptr };
    std::vector<std::pair<juce::uint32, std::unique_ptr<Rendered>>> retiredRenderings;

    juce::CriticalSection displayLock;
    Display display;

    std::atomic<std::int64_t> playPosition { -1 };
    std::atomic<float> inputLevelDb { -100.0f };
    std::atomic<float> outputLevelDb { -100.0f };
    std::atomic<float> gainMatchDb { 0.0f };

    juce::SpinLock nameLock;

    //==============================================================================
    // Worker side (session lock held).
    void setGuideLabel (const juce::String& label);
    void replaceTake (std::vector<float> newTake);
    bool readTakeFile();

    // Decodes a take file's bytes: its first channel and its rate. False for
    // anything that is not a usable take (not WAV, no rate, absurd length).
    static bool readTake (std::unique_ptr<juce::InputStream> stream, std::vector<float>& samples, double& rate);
    bool writeTakeFile() const;
    void alignAndPublish();

    // Unpublishes the capture buffer and waits for an audio block that may
    // still be writing into it (at most one block), so the storage can change safely.
    void unpublishCapture() noexcept;

private:
    juce::String trackName;
    juce::String uuid;                   // guarded by nameLock as well
    juce::File reloadSource;             // a take file to read instead of our own (session lock)

    juce::SpinLock labelLock;
    juce::String guideLabel;

    std::atomic<bool> takeNotEmpty { false };
    std::atomic<double> hostSampleRate { 0.0 };   // mirrors the host's rate for the worker and arming
    std::atomic<int> blocksInFlight { 0 };   // audio blocks under way in processBlock

    struct BlockInFlight
    {
        explicit BlockInFlight (std::atomic<int>& c) : count (c) { count.fetch_add (1); }
        ~BlockInFlight() { count.fetch_sub (1); }
        std::atomic<int>& count;
    };

    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float> mixSmoothed { 0.0f };
    juce::SmoothedValue<float> outputGainSmoothed { 0.0f };
    juce::SmoothedValue<float> compareSmoothed { 0.0f };
    juce::SmoothedValue<float> coverageSmoothed { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> matchGainSmoothed { 1.0f };
    double originalPower = 0.0;
    double processedPower = 0.0;
    double powerCoefficient = 0.0;
    bool wasPlaying = false;

    std::atomic<float>* roleValue = nullptr;
    std::atomic<float>* groupGuideValue = nullptr;
    std::atomic<float>* alignOnValue = nullptr;
    std::atomic<float>* tightnessValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* outputValue = nullptr;
    std::atomic<float>* gainMatchValue = nullptr;
    std::atomic<float>* compareValue = nullptr;

    friend class TavloSession;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavloProcessor)
};
