#pragma once

// The session's capture writer: a thread of its own that drains every
// instance's capture ring into its capture file every few milliseconds, as
// the transport plays. It never waits for a worker pass, and the audio
// thread never waits for it: a ring it cannot drain in time overflows, and
// the audio thread counts and places the loss. Instances register their
// capture for their whole life (message thread); the worker asks which
// capture files are still being written.

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace tavlo
{

class CaptureBuffer;

class CaptureWriter : public juce::Thread
{
public:
    CaptureWriter();
    ~CaptureWriter() override;

    void add (CaptureBuffer* capture);
    void remove (CaptureBuffer* capture);   // waits out a drain under way

    // Drains now rather than at the next tick (any thread but an audio thread).
    void wake() { notify(); }

    // Whether some capture of this process is writing `file` right now.
    bool isWriting (const juce::File& file);

    // Tests: a writer that stops draining, as a stalled disk would.
    void holdForTests (bool hold) { held.store (hold); }

    void run() override;

private:
    std::mutex listLock;   // never the audio thread
    std::vector<CaptureBuffer*> captures;
    std::atomic<bool> held { false };
};

} // namespace tavlo
