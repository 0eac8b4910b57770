#include "plugin/TavloSession.h"

#include "plugin/GuideRule.h"
#include "plugin/PluginProcessor.h"

#include <thread>

namespace
{
// Before the host has prepared an instance.
constexpr double kDefaultCaptureRate = 48000.0;
constexpr int kDefaultBlockSize = 512;
}

TavloSession::TavloSession() : workerThread (*this)
{
    // The writer keeps up with the transport; the worker's passes can wait.
    writerThread.startThread (juce::Thread::Priority::normal);
    workerThread.startThread (juce::Thread::Priority::low);
}

TavloSession::~TavloSession()
{
    // Never killed by force: a thread stopped in the middle of a pass or a
    // write would leave its locks held and its files half written. The
    // worker stops between takes; one long take (an hour's alignment takes
    // seconds) is let finish.
    workerThread.stopThread (-1);
    writerThread.stopThread (-1);
    instances.clear();
}

void TavloSession::join (TavloProcessor* p)
{
    const juce::ScopedLock sl (lock);
    p->serial = ++lastSerial;
    instances.addIfNotAlreadyThere (p);
}

void TavloSession::leave (TavloProcessor* p)
{
    {
        const juce::ScopedLock sl (lock);
        instances.removeFirstMatchingValue (p);
        for (auto* other : instances)
            other->requestRealign();
        generation.fetch_add (1);
    }

    // A CAPTURE that took this instance's capture before it left may still be
    // setting it up; it takes no longer than an allocation.
    while (arming.load() != 0)
        std::this_thread::yield();
}

void TavloSession::markAllForRealign() noexcept
{
    // What a pass under way computes is out of date now.
    generation.fetch_add (1);

    // Automation may change a role on the audio thread, which must never
    // wait: when the lock is busy, the next pass marks everybody instead.
    const juce::ScopedTryLock sl (lock);
    if (! sl.isLocked())
    {
        realignAllPending.store (true);
        return;
    }
    for (auto* p : instances)
        p->requestRealign();
}

namespace
{
// Until every capture being set up is in place, no pass may collect.
struct Arming
{
    explicit Arming (std::atomic<int>& c) : count (c) { count.fetch_add (1); }
    ~Arming() { count.fetch_sub (1); }
    std::atomic<int>& count;
};
} // namespace

void TavloSession::armOne (TavloProcessor* p)
{
    double rate = kDefaultCaptureRate;
    int block = kDefaultBlockSize;
    juce::File file;
    std::unique_ptr<Arming> inProgress;
    {
        const juce::ScopedLock sl (lock);
        if (! armed.load() || ! instances.contains (p))
            return;
        inProgress = std::make_unique<Arming> (arming);
        if (p->hostSampleRate.load() > 0.0)
            rate = p->hostSampleRate.load();
        if (p->hostBlockSize.load() > 0)
            block = p->hostBlockSize.load();
        file = tavlo::CaptureFile::newFileFor (p->store.folder(), p->getUuid());
        p->slot.status.store (TavloProcessor::Armed);
        p->slot.captureNote.store (CaptureNote::none);
        p->slot.lostSeconds.store (0.0f);
    }
    p->capture.arm (rate, block, file);
}

void TavloSession::toggleCapture()
{
    if (armed.load())
    {
        armed.store (false);
        disarmTime.store (juce::Time::getMillisecondCounter());
        return;
    }

    // The captures are set up outside the lock; until they all are, no pass
    // may collect them.

    struct ToArm
    {
        tavlo::CaptureBuffer* capture;
        double rate;
        int blockSize;
        juce::File file;
    };
    std::vector<ToArm> captures;
    std::unique_ptr<Arming> inProgress;
    {
        const juce::ScopedLock sl (lock);
        inProgress = std::make_unique<Arming> (arming);
        for (auto* p : instances)
        {
            const double rate = p->hostSampleRate.load();
            const int block = p->hostBlockSize.load();
            captures.push_back ({ &p->capture, rate > 0.0 ? rate : kDefaultCaptureRate, block > 0 ? block : kDefaultBlockSize,
                                  tavlo::CaptureFile::newFileFor (p->store.folder(), p->getUuid()) });
            p->slot.status.store (TavloProcessor::Armed);
            p->slot.captureNote.store (CaptureNote::none);
            p->slot.lostSeconds.store (0.0f);
        }
    }

    // An instance that leaves meanwhile waits in `leave` until this is done.
    for (auto& c : captures)
        c.capture->arm (c.rate, c.blockSize, c.file);

    armed.store (true);
}

void TavloSession::disarmAfterCapture() noexcept
{
    if (armed.exchange (false))
        disarmTime.store (juce::Time::getMillisecondCounter());
}

TavloProcessor* TavloSession::findGuide (const TavloProcessor& p) const
{
    std::vector<tavlo::GuideCandidate> all;
    int self = -1;
    for (auto* q : instances)
    {
        if (q == &p)
            self = (int) all.size();
        all.push_back ({ q->roleIndex(), q->isGroupGuide(), q->isAlignOn(),
                         q->slot.analysis != nullptr && q->slot.analysis->valid });
    }
    if (self < 0)
        return nullptr;
    const int guide = tavlo::chooseGuide (all, self);
    return guide >= 0 ? instances.getUnchecked (guide) : nullptr;
}

void TavloSession::withInstances (const std::function<void (const juce::Array<TavloProcessor*>&)>& visit) const
{
    const juce::ScopedLock sl (lock);
    visit (instances);
}

bool TavloSession::tryWithInstances (const std::function<void (const juce::Array<TavloProcessor*>&)>& visit) const
{
    const juce::ScopedTryLock sl (lock);
    if (! sl.isLocked())
        return false;
    visit (instances);
    return true;
}
