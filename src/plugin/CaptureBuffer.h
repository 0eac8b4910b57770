#pragma once

// One instance's capture: the audio thread writes the mono mix of each block
// at its timeline position; the message thread arms it (CAPTURE, outside the
// session lock); the worker collects what was captured and frees the storage.
// The storage is calloc'ed, so arming costs no clearing: the kernel hands out
// zeroed pages as the first writes touch them.

#include "plugin/BlockFence.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tavlo
{

class CaptureBuffer
{
public:
    struct FreeDeleter
    {
        void operator() (float* p) const noexcept { std::free (p); }
    };
    using Storage = std::unique_ptr<float, FreeDeleter>;

    // What the worker takes away: the storage (freed with it, outside the
    // lock) and where the capture sits.
    struct Collected
    {
        Storage storage;
    int storageCapacity = 0;
        bool hadBuffer = false;      // a buffer was armed: the instance leaves Armed or Capturing
        bool captured = false;
        int length = 0;              // samples captured, within the storage
        std::int64_t start = -1;     // timeline sample of the first captured block
        float peak = 0.0f;           // the largest magnitude captured
        bool cut = false;            // blocks past the end of the storage were dropped
    };

    explicit CaptureBuffer (BlockFence& blocks) : fence (blocks) {}

    // Message thread. Gives the buffer room for `capacity` samples (kept, not
    // cleared, when it already has exactly that much) and resets the capture.
    void arm (int capacity);

    // Audio thread, while the session is armed and the transport plays: the
    // mix of two channels at `position`, and its peak. True when the block
    // was stored; a block past the end of the storage is dropped and noted.
    bool write (std::int64_t position, const float* left, const float* right, int n) noexcept;

    bool hasCaptured() const noexcept { return captured.load(); }
    bool wasCut() const noexcept { return cut.load(); }
    bool hasBuffer() const noexcept { return data.load() != nullptr; }
    int capacity() const noexcept { return capacityNow.load(); }
    int length() const noexcept { return length_.load(); }
    std::int64_t startPosition() const noexcept { return start.load(); }
    const float* samples() const noexcept { return data.load(); }

    // Worker: unpublishes the buffer, waits out a block still writing into it,
    // and hands over the storage with what was captured.
    Collected collect();

private:
    void unpublish() noexcept;

    BlockFence& fence;
    std::mutex storageLock;   // arm and collect; never the audio thread
    Storage storage;
    int storageCapacity = 0;

    std::atomic<float*> data { nullptr };
    std::atomic<int> capacityNow { 0 };
    std::atomic<std::int64_t> start { -1 };
    std::atomic<int> length_ { 0 };
    std::atomic<bool> captured { false };
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> cut { false };
};

} // namespace tavlo
