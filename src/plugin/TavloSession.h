#pragma once

// The one registry of every instance in the host process: the instance list
// under `lock`, the capture switch, the guide rule, the worker that owns the
// passes and the capture writer that streams captures to disk. The message thread joins, leaves, arms and walks the list; the
// audio threads read and clear `armed`; the worker takes the lock at the start
// and the end of each pass, only for as long as it takes to copy or publish.

#include "plugin/CaptureWriter.h"
#include "plugin/Worker.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

class TavloProcessor;

class TavloSession
{
public:
    TavloSession();
    ~TavloSession();

    void join (TavloProcessor* p);
    void leave (TavloProcessor* p);

    // A role or group-guide change anywhere may change every instance's guide.
    // Never waits: automation may call it on the audio thread.
    void markAllForRealign() noexcept;

    // The CAPTURE button: arms every instance, or ends the capture.
    void toggleCapture();
    bool isArmed() const noexcept { return armed.load(); }

    // Arms one instance's capture at its host's rate and block size while
    // the session is armed: one that joins now, or one whose rate changed
    // before it recorded anything. Message thread.
    void armOne (TavloProcessor* p);

    // The audio thread that sees the transport stop after a capture ends it.
    void disarmAfterCapture() noexcept;

    // The instance whose take p is aligned to, or null. Call under `lock`.
    TavloProcessor* findGuide (const TavloProcessor& p) const;

    // Walks the instances under the lock: `tryWithInstances` skips (and
    // returns false) while someone else holds it, for the editor's refresh.
    void withInstances (const std::function<void (const juce::Array<TavloProcessor*>&)>& visit) const;
    bool tryWithInstances (const std::function<void (const juce::Array<TavloProcessor*>&)>& visit) const;

    tavlo::Worker& worker() noexcept { return workerThread; }
    tavlo::CaptureWriter& captureWriter() noexcept { return writerThread; }
    std::uint64_t completedPasses() const noexcept { return workerThread.completedPasses(); }

    juce::CriticalSection lock;
    juce::Array<TavloProcessor*> instances;
    std::atomic<bool> armed { false };
    std::atomic<juce::uint32> disarmTime { 0 };

    // Arming in progress: captures are being set up outside the lock, so no
    // pass may collect them yet.
    std::atomic<int> arming { 0 };

    // Bumped by every change that may move any instance's guide: a pass's
    // result computed before it is stale.
    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<bool> realignAllPending { false };

private:
    std::uint64_t lastSerial = 0;   // under `lock`
    tavlo::CaptureWriter writerThread;   // before the worker: instances register with it
    tavlo::Worker workerThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavloSession)
};
