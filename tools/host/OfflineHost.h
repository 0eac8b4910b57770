#pragma once

// The in-process offline host that the tests, the benchmarks, the stress
// harness and the tools share: several TavloProcessor instances in one process
// (so they share the session), each with a play head its caller drives, a take
// folder of its own, bounded waits for the worker instead of blind sleeps, and
// the one door to the processor's internals. The caller's thread plays the
// host's message and audio threads; the session's worker runs on its own.

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

//==============================================================================
// Internals that tests, benchmarks and tools look at or plant. Never used by
// the product itself.
struct TavloProcessor::TestAccess
{
    static tavlo::TakeSlot& slot (TavloProcessor& p) noexcept { return p.slot; }
    static tavlo::CaptureBuffer& capture (TavloProcessor& p) noexcept { return p.capture; }
    static tavlo::CaptureWriter& captureWriter (TavloProcessor& p) noexcept { return p.session->captureWriter(); }

    // Waits until the capture writer has drained the ring into the capture
    // file, and returns what the file holds (its header is kept current).
    static std::vector<float> streamed (TavloProcessor& p)
    {
        std::vector<float> samples;
        for (int i = 0; i < 2000 && ! p.capture.ringEmpty(); ++i)
        {
            p.session->captureWriter().wake();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        // The drain that emptied the ring may still be finishing its header.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        double rate = 0.0;
        tavlo::TakeStore::read (p.capture.currentFile(), samples, rate);
        return samples;
    }

    static std::atomic<std::int64_t>& playPosition (TavloProcessor& p) noexcept { return p.playPosition; }
    static void setStatus (TavloProcessor& p, Status s) noexcept { p.slot.status.store (s); }

    // The take's samples (empty without one). Under the session lock, or with the worker idle.
    static std::vector<float> take (TavloProcessor& p)
    {
        const juce::ScopedLock sl (p.session->lock);
        return p.slot.take != nullptr ? p.slot.take->samples : std::vector<float>();
    }

    static bool hasValidAnalysis (TavloProcessor& p)
    {
        const juce::ScopedLock sl (p.session->lock);
        return p.slot.analysis != nullptr && p.slot.analysis->valid;
    }

    // Plants an analysis record that only says whether it is valid (for the guide rule).
    static void setAnalysisValid (TavloProcessor& p, bool valid)
    {
        const juce::ScopedLock sl (p.session->lock);
        auto a = std::make_shared<tvl::Analysis>();
        a->valid = valid;
        p.slot.analysis = std::move (a);
    }

    static const Rendered* rendered (TavloProcessor& p) noexcept { return p.slot.rendered.load(); }

    // Swaps in a rendering, as handed over at its own rate, and frees the one
    // it replaces (audio stopped).
    static void setRendered (TavloProcessor& p, std::unique_ptr<Rendered> r)
    {
        std::shared_ptr<const Rendered> owned (std::move (r));
        p.slot.rendered.store (owned.get());
        p.slot.handedOver = std::move (owned);
    }

    // Gives the instance a take to analyse (and align) on the next pass, as a
    // finished capture would.
    static void plantTake (TavloProcessor& p, std::vector<float> samples, double rate, std::int64_t start = 0)
    {
        const juce::ScopedLock sl (p.session->lock);
        auto take = std::make_shared<tavlo::Take>();
        take->samples = std::move (samples);
        take->sampleRate = rate;
        p.slot.take = std::move (take);
        p.slot.takeStart.store (start);
        p.slot.takePending.store (true);
    }

    static void setGuide (TavloProcessor& p, GuideState state, const juce::String& label)
    {
        p.slot.setGuideLabel (label);
        p.slot.guideState.store (state);
    }

    // The meters as the audio thread leaves them.
    static void setLevels (TavloProcessor& p, float inputDb, float outputDb, float gainMatchDb)
    {
        p.output.inputLevelDb.store (inputDb);
        p.output.outputLevelDb.store (outputDb);
        p.output.gainMatchDb.store (gainMatchDb);
    }

    static const juce::CriticalSection& displayLock (TavloProcessor& p) noexcept { return p.slot.displayLock; }

    static void setDisplay (TavloProcessor& p, const Display& picture)
    {
        const juce::ScopedLock dl (p.slot.displayLock);
        p.slot.display = picture;
    }
};

namespace offline
{

// A real host plays in real time, which gives the capture writer its time;
// the offline host and tools play as fast as they can, so while a capture
// runs they wait for room in the instance's capture ring before each block,
// as a host's clock would make them (never inside processBlock).
inline void waitForCaptureRoom (TavloProcessor& p, int n)
{
    if (! p.getSession().isArmed())
        return;
    auto& capture = TavloProcessor::TestAccess::capture (p);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! capture.hasRoomFor (n) && std::chrono::steady_clock::now() < until)
    {
        TavloProcessor::TestAccess::captureWriter (p).wake();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

// A folder of its own for the take files, removed with everything in it.
class TakeFolder
{
public:
    TakeFolder() : TakeFolder (juce::File::createTempFile ("tavlo-takes")) {}
    explicit TakeFolder (juce::File existing) : folder (std::move (existing))
    {
        folder.createDirectory();
    }
    ~TakeFolder() { folder.deleteRecursively(); }
    TakeFolder (const TakeFolder&) = delete;
    TakeFolder& operator= (const TakeFolder&) = delete;

    const juce::File& get() const noexcept { return folder; }
    tavlo::TakeStore store() const { return tavlo::TakeStore (folder); }

private:
    juce::File folder;
};


// A play head whose answers the test controls; safe to change from another thread.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    enum class Mode { Position, NoPosition, NoSamples };

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (mode.load() == Mode::NoPosition)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing.load());
        if (mode.load() == Mode::Position)
            info.setTimeInSamples (samples.load());
        return info;
    }

    std::atomic<Mode> mode { Mode::Position };
    std::atomic<bool> playing { false };
    std::atomic<std::int64_t> samples { 0 };
};

struct Track
{
    std::unique_ptr<TavloProcessor> proc;
    TestPlayHead head;
    double rate = 48000.0;
    int blockSize = 512;
    int channels = 2;

    // Waits for room in the capture ring before each block (above). Off, a
    // block that finds the ring full is lost, as with a stalled disk.
    bool paceCapture = true;

    void setParam (const char* id, float plainValue) { proc->setParam (id, plainValue); }

    // Runs one block through processBlock at the play head's current state;
    // returns the block's output.
    juce::AudioBuffer<float> block (const float* left, const float* right, int n)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        buffer.clear();
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* src = ch == 0 ? left : (ch == 1 ? right : nullptr);
            if (src != nullptr)
                buffer.copyFrom (ch, 0, src, n);
        }
        juce::MidiBuffer midi;
        if (paceCapture)
            waitForCaptureRoom (*proc, n);
        proc->processBlock (buffer, midi);
        return buffer;
    }

    // Plays `mono` (both channels) from timeline position `start`, advancing
    // the play head block by block; returns channel 0 of the output.
    std::vector<float> play (const std::vector<float>& mono, std::int64_t start, bool playing = true)
    {
        std::vector<float> out (mono.size());
        head.playing = playing;
        for (size_t pos = 0; pos < mono.size(); pos += (size_t) blockSize)
        {
            const int n = (int) std::min<size_t> ((size_t) blockSize, mono.size() - pos);
            head.samples = start + (std::int64_t) pos;
            auto result = block (mono.data() + pos, mono.data() + pos, n);
            std::copy (result.getReadPointer (0), result.getReadPointer (0) + n, out.begin() + (long) pos);
        }
        return out;
    }

    // One silent block with the transport stopped: this is how a capture ends.
    void stop()
    {
        head.playing = false;
        std::vector<float> silence ((size_t) blockSize, 0.0f);
        block (silence.data(), silence.data(), blockSize);
    }
};

class Host
{
public:
    Host() = default;
    explicit Host (juce::File takeFolder) : takes (std::move (takeFolder)) {}

    Track& add (double rate = 48000.0, int blockSize = 512, int channels = 2, bool prepare = true)
    {
        auto track = std::make_unique<Track>();
        track->proc = std::make_unique<TavloProcessor> (takes.store());
        track->rate = rate;
        track->blockSize = blockSize;
        track->channels = channels;
        track->proc->setPlayHead (&track->head);
        if (prepare)
        {
            const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            track->proc->setBusesLayout (layout);
            track->proc->setRateAndBufferSizeDetails (rate, blockSize);
            track->proc->prepareToPlay (rate, blockSize);
        }
        tracks.push_back (std::move (track));
        return *tracks.back();
    }

    void remove (Track& t)
    {
        for (auto it = tracks.begin(); it != tracks.end(); ++it)
            if (it->get() == &t)
            {
                tracks.erase (it);
                return;
            }
    }

    TavloSession& session() { return tracks.front()->proc->getSession(); }
    const juce::File& takeFolder() const noexcept { return takes.get(); }

    // Polls `done` until it holds or `timeout` passes; true when it held.
    static bool waitUntil (const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds (15000))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (! done())
        {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return true;
    }

    // Waits for `count` whole worker passes that start after this call.
    bool waitForPasses (int count = 1)
    {
        // A pass already under way may have begun before the call: skip it.
        const auto target = session().completedPasses() + (std::uint64_t) count + 1;
        return waitUntil ([&] { return session().completedPasses() >= target; });
    }

    // Waits until the capture has been collected: the first pass more than
    // 300 ms after the disarm, plus the pass that follows it.
    bool waitForCollection()
    {
        auto& s = session();
        const auto disarmedAt = s.disarmTime.load();
        if (! waitUntil ([&] { return (juce::uint32) (juce::Time::getMillisecondCounter() - disarmedAt) > 320; }))
            return false;
        return waitForPasses (1);
    }

    TakeFolder takes;   // outlives the tracks, whose files it holds
    std::vector<std::unique_ptr<Track>> tracks;
};

} // namespace offline
