#pragma once

// Counts the audio blocks under way in one instance's processBlock, so the
// worker can free storage the audio thread may still hold (the capture buffer,
// a retired rendering) only once no block is running. The audio thread enters
// and leaves; the worker and the message thread wait or check.

#include <atomic>
#include <thread>

namespace tavlo
{

class BlockFence
{
public:
    class Scope
    {
    public:
        explicit Scope (BlockFence& f) noexcept : fence (f) { fence.count.fetch_add (1); }
        ~Scope() { fence.count.fetch_sub (1); }
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        BlockFence& fence;
    };

    bool idle() const noexcept { return count.load() == 0; }

    // At most one block's wait: callers first unpublish what they free.
    void waitForBlocks() const noexcept
    {
        while (! idle())
            std::this_thread::yield();
    }

private:
    std::atomic<int> count { 0 };
};

} // namespace tavlo
