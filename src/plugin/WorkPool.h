#pragma once

// A few low-priority threads that help the worker through the independent
// parts of a pass (one instance's analysis, one instance's alignment). The
// worker thread runs items too and waits for the rest; every item writes only
// its own result, so a pass comes out the same on one thread or many.

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavlo
{

class WorkPool
{
public:
    // Helpers beside the calling thread: one fewer than the hardware threads.
    static int defaultHelpers();

    explicit WorkPool (int helpers = defaultHelpers());
    ~WorkPool();

    // Runs item(0) ... item(count - 1) and returns when all have finished.
    // Only one caller at a time (the worker).
    void parallelFor (int count, const std::function<void (int)>& item);

    // Changes the number of helpers; 0 runs every item on the calling thread.
    void setHelpers (int helpers);
    int helpers() const noexcept { return (int) threads.size(); }

private:
    class Helper;

    void runItems (const std::function<void (int)>& item, int count);
    void stopHelpers();

    std::mutex mutex;
    std::condition_variable wake, finished;
    const std::function<void (int)>* job = nullptr;
    int jobCount = 0;
    std::atomic<int> nextItem { 0 };
    int running = 0;                 // helpers inside the current job
    std::uint64_t round = 0;         // which job the helpers were woken for
    bool quitting = false;
    std::vector<std::unique_ptr<Helper>> threads;
};

} // namespace tavlo
