/*
 * Shares the items of one job between the calling thread and a set of helper threads. parallelFor
 * publishes the job under the mutex and bumps round; helpers wake on that change, count themselves
 * in running and draw indices from nextItem alongside the caller. The call returns once running is
 * back to zero, so the item function need only outlive the call.
 */
#include "plugin/WorkPool.h"

#include <thread>

namespace tavlo
{

class WorkPool::Helper : public juce::Thread
{
public:
    explicit Helper (WorkPool& p) : juce::Thread ("ORVIK Tavlo helper"), pool (p) {}

    void run() override
    {
        std::uint64_t seen = 0;
        for (;;)
        {
            const std::function<void (int)>* job = nullptr;
            int count = 0;
            {
                std::unique_lock<std::mutex> sl (pool.mutex);
                pool.wake.wait (sl, [&] { return pool.quitting || pool.round != seen; });
                if (pool.quitting)
                    return;
                // Copied under the same lock that raises running, so parallelFor cannot see zero
                // while this helper holds the job pointer.
                seen = pool.round;
                job = pool.job;
                count = pool.jobCount;
                ++pool.running;
            }

            // Null when this helper woke after the round was over, or started with seen at 0 after
            // earlier rounds.
            if (job != nullptr)
                pool.runItems (*job, count);

            {
                const std::lock_guard<std::mutex> sl (pool.mutex);
                --pool.running;
            }
            pool.finished.notify_all();
        }
    }

private:
    WorkPool& pool;
};

int WorkPool::defaultHelpers()
{
    // hardware_concurrency may return 0 for unknown: the clamp makes that 0 helpers, not -1; 8
    // gives 7.
    return juce::jmax (0, (int) std::thread::hardware_concurrency() - 1);
}

WorkPool::WorkPool (int helpers)
{
    setHelpers (helpers);
}

WorkPool::~WorkPool()
{
    stopHelpers();
}

void WorkPool::stopHelpers()
{
    {
        const std::lock_guard<std::mutex> sl (mutex);
        quitting = true;
    }
    wake.notify_all();
    for (auto& t : threads)
        t->stopThread (-1);
    threads.clear();
    // Cleared only once the threads have ended; helpers started later would otherwise return at
    // once.
    quitting = false;
}

void WorkPool::setHelpers (int count)
{
    stopHelpers();
    for (int i = 0; i < count; ++i)
    {
        threads.push_back (std::make_unique<Helper> (*this));
        threads.back()->startThread (juce::Thread::Priority::low);
    }
}

void WorkPool::runItems (const std::function<void (int)>& item, int count)
{
    for (;;)
    {
        // Each index goes to one thread, and each thread overshoots once: 3 items on 3 threads
        // leave nextItem at 6.
        const int i = nextItem.fetch_add (1);
        if (i >= count)
            return;
        item (i);
    }
}

void WorkPool::parallelFor (int count, const std::function<void (int)>& item)
{
    if (count <= 0)
        return;

    if (threads.empty() || count == 1)
    {
        for (int i = 0; i < count; ++i)
            item (i);
        return;
    }

    {
        const std::lock_guard<std::mutex> sl (mutex);
        job = &item;
        jobCount = count;
        nextItem.store (0);
        ++round;
    }
    wake.notify_all();

    runItems (item, count);

    // Every item has been taken; wait for the helpers still running one.
    std::unique_lock<std::mutex> sl (mutex);
    finished.wait (sl, [&] { return running == 0; });
    job = nullptr;
    jobCount = 0;
}

} // namespace tavlo
