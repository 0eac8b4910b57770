#pragma once

// One instance's capture, streamed to disk. The audio thread writes the mono
// mix of each block, with its offset from the first captured block, into a
// small lock-free ring (a few seconds); the session's capture writer thread
// drains the ring into the capture file as the transport plays, seeking back
// where the host jumped back or looped; the message thread arms it (CAPTURE,
// outside the session lock); the worker collects the finished file. Memory
// stays the size of the ring however long the take runs.
//
// A block that finds the ring full (the disk fell behind) is not waited for:
// it is counted and becomes zeros at its own timeline position, so what
// follows stays in place. A capture whose file cannot be written goes on in
// memory, and the worker then treats it as a take it could not save.

#include "plugin/BlockFence.h"
#include "plugin/CaptureFile.h"
#include "plugin/CaptureRing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tavlo
{

class CaptureWriter;

class CaptureBuffer
{
public:
    // What the worker takes away, and where the capture sits.
    struct Collected
    {
        bool hadBuffer = false;       // a capture was armed: the instance leaves Armed or Capturing
        bool captured = false;
        std::int64_t length = 0;      // samples from the first captured block to the end of the furthest
        std::int64_t start = -1;      // timeline sample of the first captured block
        float peak = 0.0f;            // the largest magnitude heard
        bool cut = false;             // blocks past the file format's limit were dropped
        std::int64_t lost = 0;        // samples the full ring could not take, now zeros in place
        std::int64_t nonFinite = 0;   // input samples that were not numbers, captured as 0
        double rate = 48000.0;        // the rate the capture was armed at
        juce::File file;              // the finished capture on disk, `length` samples long
        FileLock lock;                // held on `file` until it is the take file
        std::vector<float> memory;    // or the capture itself, when its file could not be written
        WriteFailure fileFailure = WriteFailure::none;   // why it is in memory
    };

    CaptureBuffer (BlockFence& blocks, CaptureWriter& writer);
    ~CaptureBuffer();

    // Message thread. A ring for a few seconds of `blockSize` blocks at
    // `rate` (kept when it has that size already), a new capture that will
    // stream into `file`. A capture not collected yet is given up.
    void arm (double rate, int blockSize, const juce::File& file);

    // Audio thread, while the session is armed and the transport plays: the
    // mix of two channels at `position`. True when the block belongs to the
    // capture (kept, or lost to a full ring and placed as zeros).
    bool write (std::int64_t position, const float* left, const float* right, int n) noexcept;

    // Capture writer thread: moves what the ring holds into the file.
    void drain();

    // Worker: stops the capture, waits out a block still writing, drains the
    // rest, finishes the file and releases the ring.
    Collected collect();

    // Whether this capture is streaming into `file` now (capture writer's list lock held).
    bool isWriting (const juce::File& file);

    bool hasCaptured() const noexcept { return captured.load(); }
    bool wasCut() const noexcept { return cut.load(); }
    bool hasBuffer() const noexcept { return active.load(); }
    std::int64_t length() const noexcept { return length_.load(); }
    std::int64_t startPosition() const noexcept { return start.load(); }
    std::int64_t lostSamples() const noexcept { return lost.load(); }
    std::int64_t nonFiniteSamples() const noexcept { return nonFinite.load(); }

    // The rate of the capture armed now. Message thread.
    double armedRate();

    // The ring, for the offline host's pacing and tests.
    std::size_t ringCapacity() const noexcept { return ringSize.load(); }
    bool hasRoomFor (int n) const noexcept;
    bool ringEmpty() const noexcept { return ring.empty(); }
    const float* ringStorage() const noexcept { return active.load() ? ring.storage() : nullptr; }

    // The file under way (empty before arming). Message thread, or tests.
    juce::File currentFile();

    // Tests: a smaller limit than the file format's, to reach it quickly.
    void setLimitForTests (std::int64_t samples) noexcept { limit.store (samples); }

private:
    struct Gap
    {
        std::int64_t offset = 0, count = 0;
    };

    void stop() noexcept;
    void resetCapture() noexcept;
    void drainLocked();
    void store (std::int64_t at, const float* samples, std::int64_t n);
    void finish (bool keepFile);
    void addGap (std::int64_t offset, std::int64_t n) noexcept;
    bool flushGaps() noexcept;

    BlockFence& fence;
    CaptureWriter& writer;

    // The ring and its two sides. `active` publishes it to the audio thread.
    CaptureRing ring;
    std::atomic<bool> active { false };
    std::atomic<std::size_t> ringSize { 0 };
    std::atomic<std::int64_t> start { -1 };
    std::atomic<std::int64_t> length_ { 0 };
    std::atomic<bool> captured { false };
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> cut { false };
    std::atomic<std::int64_t> lost { 0 };
    std::atomic<std::int64_t> nonFinite { 0 };
    std::atomic<std::int64_t> limit { CaptureFile::kMaxFrames };

    // Audio thread only (reset while it is fenced out): losses not yet in the ring.
    std::array<Gap, 16> gaps {};
    int gapCount = 0;

    // Under `streamLock`: the writer's side.
    std::mutex streamLock;   // arm, drain, collect; never the audio thread
    juce::File target;
    double rate = 48000.0;
    CaptureFile file;
    FileLock heldLock;               // the finished file's, until collected
    bool streaming = false;          // the first record arrived: the file (or memory) holds the capture
    bool inMemory = false;
    std::vector<float> memory;
    WriteFailure fileFailure = WriteFailure::none;
    std::vector<float> scratch;
};

} // namespace tavlo
