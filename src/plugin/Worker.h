#pragma once

// The session's worker thread: every 100 ms one pass over all instances. A
// pass copies what it needs under the session lock (takes and analyses are
// shared and immutable, parameters are plain values, each instance's
// generation is noted), lets go of the lock while it reads, analyses, aligns,
// renders and writes take files on a small pool of low-priority threads, and
// takes the lock again only to publish. A result whose instance has left, or
// whose take is no longer the instance's, is dropped; one whose alignment
// inputs changed meanwhile is published and the instance aligned again.

#include "plugin/WorkPool.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class TavloSession;

namespace tavlo
{

class Worker : public juce::Thread
{
public:
    explicit Worker (TavloSession& owner);
    ~Worker() override;

    void run() override;

    // One whole pass. The worker thread runs it; tests may too, while the
    // thread is stopped, or rely on `completedPasses`.
    void pass();

    std::uint64_t completedPasses() const noexcept { return passCount.load(); }

    // True while a pass computes without the session lock (for tests that race it).
    bool isComputing() const noexcept { return computing.load(); }

    // How many threads help with a pass beside the worker (0: the worker alone).
    void setHelpers (int helpers);
    int helpers() const noexcept { return pool.helpers(); }

private:
    struct Job;
    struct GuideAtRate;
    bool exitRequested() const;
    TavloSession& session;
    WorkPool pool;
    std::atomic<std::uint64_t> passCount { 0 };
    std::atomic<bool> computing { false };
    juce::CriticalSection passLock;   // one pass at a time, whoever runs it
};

} // namespace tavlo
