#pragma once

// A small in-process session for pictures, tests and benchmarks of the
// editor: several TavloProcessor instances in one process (so they share the
// session), each with a play head driven from here, and synthetic takes.

#include "PluginProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace demo
{

class PlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing.load());
        info.setTimeInSamples (samples.load());
        return info;
    }

    std::atomic<bool> playing { false };
    std::atomic<std::int64_t> samples { 0 };
};

struct Track
{
    std::unique_ptr<TavloProcessor> proc;
    PlayHead head;

    void setParam (const char* id, float plainValue) { proc->setParam (id, plainValue); }
};

// A sung phrase: voiced syllables (harmonics under a moving pitch, with
// vibrato) that start with short consonant noise bursts. Syllable n starts
// up to `jitterMs` away from where it would in the unjittered phrase, so two
// calls with the same seed and different jitter seeds sound like a double.
struct Voice
{
    unsigned seed = 1;
    double pitchRatio = 1.0;
    double jitterMs = 0.0;
    unsigned jitterSeed = 0;
    double brightness = 1.0;
};

std::vector<float> sing (const Voice& voice, double sampleRate, double seconds);

class Session
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    ~Session();

    Track& add (const juce::String& name, int role, bool groupGuide = false);

    TavloSession& session() { return *tracks.front()->proc->session; }

    // Arms the session, plays each track's part from `start` on the timeline
    // (silence for tracks without one), stops, and waits (bounded) until the
    // worker has finished with every track. True when every track got there.
    bool capture (const std::vector<std::vector<float>>& parts, std::int64_t start);

    // One block of each track's captured part with the transport running at
    // `position`, so editors show a playhead and live meters.
    void playAt (std::int64_t position);

    std::vector<std::unique_ptr<Track>> tracks;

private:
    std::vector<std::vector<float>> lastParts;
    std::int64_t lastStart = 0;
};

// The session of the README picture: a Lead, two Doubles and a Harmony group
// guide, all with takes; returns the Double whose editor is shown (aligned to
// the Lead). Null when the worker did not finish in time.
Track* buildShowcase (Session& session);

// Adds plain instances (no takes) until the session holds `count`.
void fillTo (Session& session, int count);

// Points HOME at a fresh temporary folder for the life of this object, so
// take files never land in a real Music folder.
class PrivateHome
{
public:
    PrivateHome();
    ~PrivateHome();

private:
    juce::File folder;
};

} // namespace demo
