#pragma once

// What the app plays: the guide and the takes mixed on the timeline, each
// take aligned or as recorded (compare), with its level, mute and solo, and
// an optional loop. The message thread hands over a new mix whole; the audio
// thread only try-locks to read it and plays silence for a block in the rare
// case the hand-over holds the lock, so it never waits, allocates or frees.

#include "Project.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>
#include <vector>

namespace studio
{

class Mix : public juce::PositionableAudioSource
{
public:
    struct Source
    {
        std::shared_ptr<const LaneAudio> audio;
        std::shared_ptr<const AlignedLane> aligned;   // null: the file as it is
        double startSeconds = 0.0;
        float gain = 1.0f;
    };

    // Message thread. What plays of the project: solo and mute applied, each
    // take aligned unless compared, the guide as it is; `end` is where the
    // last file ends on the timeline.
    static std::vector<Source> sourcesOf (const Project&, double& end);
    void update (std::vector<Source> sources, double lengthSeconds);
    void setLoop (double startSeconds, double endSeconds, bool on);

    // Audio thread (and the transport that wraps it).
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    void setNextReadPosition (juce::int64 newPosition) override { position = newPosition; }
    juce::int64 getNextReadPosition() const override { return position; }
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return looping.load(); }

    double rate() const { return deviceRate.load(); }

private:
    struct Set
    {
        std::vector<Source> sources;
        double lengthSeconds = 0.0;
    };
    juce::SpinLock lock;
    std::unique_ptr<Set> current;
    std::atomic<juce::int64> position { 0 };
    std::atomic<double> deviceRate { 48000.0 };
    std::atomic<double> loopStart { 0.0 }, loopEnd { 0.0 }, length { 0.0 };
    std::atomic<bool> looping { false };
};

// The device, the transport and the mix. With no device the app carries on
// without sound and says why (`problem`).
class Player
{
public:
    Player();
    ~Player();

    bool canPlay() const { return problem.isEmpty(); }
    juce::String problem;

    void play();
    void pause();
    void stop();   // and back to where play started
    bool playing() const { return transport.isPlaying(); }
    double position() const { return transport.getCurrentPosition(); }
    void setPosition (double seconds);

    void update (const Project&);
    Mix mix;
    juce::AudioDeviceManager devices;

private:
    juce::AudioTransportSource transport;
    juce::AudioSourcePlayer player;
    double playedFrom = 0.0;
};

} // namespace studio
