#pragma once

// The demo session for pictures, tests and benchmarks of the editor: the
// offline host with named tracks in their roles, and sung takes.

#include "OfflineHost.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace demo
{

using Track = offline::Track;

class Session : public offline::Host
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    Track& add (const juce::String& name, int role, bool groupGuide = false);

    // Arms the session, plays each track's part from `start` on the timeline
    // (silence for tracks without one), stops, and waits (bounded) until the
    // worker has finished with every track. True when every track got there.
    bool capture (const std::vector<std::vector<float>>& parts, std::int64_t start);

    // One block of each track's captured part with the transport running at
    // `position`, so editors show a playhead and live meters.
    void playAt (std::int64_t position);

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

} // namespace demo
