#include "plugin/CaptureBuffer.h"

#include "plugin/CaptureWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavlo
{
namespace
{
// What the ring holds: enough for the disk to stall this long before a block is lost.
constexpr double kRingSeconds = 4.0;
constexpr int kMinRingBlocks = 8;
constexpr std::size_t kScratchFloats = 16384;
} // namespace

CaptureBuffer::CaptureBuffer (BlockFence& blocks, CaptureWriter& captureWriter)
    : fence (blocks), writer (captureWriter)
{
    writer.add (this);
}

CaptureBuffer::~CaptureBuffer()
{
    writer.remove (this);

    // An instance that goes before its capture was collected (the host closed
    // the project right after the stop) leaves the file for the next start
    // to recover, as a crash would.
    const std::lock_guard<std::mutex> sl (streamLock);
    if (ring.allocated())
        finish (true);
}

//==============================================================================
void CaptureBuffer::stop() noexcept
{
    active.store (false);
    fence.waitForBlocks();
}

void CaptureBuffer::resetCapture() noexcept
{
    start.store (-1);
    length_.store (0);
    captured.store (false);
    peak.store (0.0f);
    cut.store (false);
    lost.store (0);
    nonFinite.store (0);
    gapCount = 0;
}

void CaptureBuffer::arm (double armRate, int blockSize, const juce::File& destination)
{
    const std::lock_guard<std::mutex> sl (streamLock);
    stop();

    // A capture that was not collected yet is given up, as a second press
    // within the grace time always has: its file goes with it.
    if (streaming)
    {
        file.close();
        if (! inMemory)
            target.deleteFile();
    }
    heldLock.release();

    const int block = std::max (1, blockSize);
    const auto perBlock = (std::size_t) (block + CaptureRing::kHeaderFloats);
    const auto blocks = std::max ((std::size_t) kMinRingBlocks, (std::size_t) std::ceil (kRingSeconds * armRate / block));
    ring.allocate (blocks * perBlock);
    ringSize.store (ring.capacity());
    if (scratch.size() < kScratchFloats)
        scratch.resize (kScratchFloats);

    target = destination;
    rate = armRate;
    streaming = false;
    inMemory = false;
    memory = {};
    fileFailure = WriteFailure::none;
    resetCapture();

    active.store (true);
}

bool CaptureBuffer::hasRoomFor (int n) const noexcept
{
    // Atomics only: arming may be replacing the ring meanwhile.
    const auto size = ringSize.load();
    const auto used = ring.used();
    return ! active.load() || (used <= size && size - used >= (std::size_t) (n + CaptureRing::kHeaderFloats * (1 + gapCount)));
}

double CaptureBuffer::armedRate()
{
    const std::lock_guard<std::mutex> sl (streamLock);
    return rate;
}

juce::File CaptureBuffer::currentFile()
{
    const std::lock_guard<std::mutex> sl (streamLock);
    return target;
}

bool CaptureBuffer::isWriting (const juce::File& f)
{
    const std::lock_guard<std::mutex> sl (streamLock);
    return ring.allocated() && target == f;
}

//==============================================================================
void CaptureBuffer::addGap (std::int64_t offset, std::int64_t n) noexcept
{
    if (gapCount > 0 && gaps[(size_t) gapCount - 1].offset + gaps[(size_t) gapCount - 1].count == offset)
    {
        gaps[(size_t) gapCount - 1].count += n;
        return;
    }
    if (gapCount < (int) gaps.size())
    {
        gaps[(size_t) gapCount++] = { offset, n };
        return;
    }
    // Out of places to note more: the last gap grows to cover this one too
    // (and whatever lies between them, which the ring could not take either
    // unless the host jumped about while the disk stalled).
    auto& last = gaps[(size_t) gapCount - 1];
    const auto from = std::min (last.offset, offset);
    const auto to = std::max (last.offset + last.count, offset + n);
    last = { from, to - from };
}

bool CaptureBuffer::flushGaps() noexcept
{
    int sent = 0;
    while (sent < gapCount && ring.pushZeros (gaps[(size_t) sent].offset, gaps[(size_t) sent].count))
        ++sent;
    if (sent > 0)
    {
        std::copy (gaps.begin() + sent, gaps.begin() + gapCount, gaps.begin());
        gapCount -= sent;
    }
    return gapCount == 0;
}

bool CaptureBuffer::write (std::int64_t position, const float* left, const float* right, int n) noexcept
{
    if (! active.load())
        return false;

    if (start.load() < 0)
        start.store (position);

    const std::int64_t offset = position - start.load();
    if (offset < 0)
        return false;
    if (offset + n > limit.load())
    {
        cut.store (true);
        return false;
    }

    // Losses go into the ring before anything newer, so a loop that later
    // overwrites their place is not undone by them.
    float blockPeak = 0.0f;
    int bad = 0;
    if (! (flushGaps() && ring.pushMix (offset, left, right, n, blockPeak, bad)))
    {
        for (int i = 0; i < n; ++i)
        {
            const float m = 0.5f * (left[i] + right[i]);
            blockPeak = std::max (blockPeak, m - m == 0.0f ? std::abs (m) : 0.0f);
        }
        addGap (offset, n);
        lost.fetch_add (n);
    }
    if (bad > 0)
        nonFinite.fetch_add (bad);

    // Only this thread raises it; the worker reads it after the audio thread is fenced out.
    if (blockPeak > peak.load())
        peak.store (blockPeak);

    const std::int64_t end = offset + n;
    if (end > length_.load())
        length_.store (end);
    captured.store (true);
    return true;
}

//==============================================================================
void CaptureBuffer::store (std::int64_t at, const float* samples, std::int64_t n)
{
    if (! streaming)
    {
        streaming = true;
        fileFailure = file.create (target, rate, start.load());
        inMemory = fileFailure != WriteFailure::none;
    }

    if (! inMemory)
    {
        if (file.write (at, samples, n))
            return;

        // The disk refused (full, or a size limit): what is on it comes back
        // into memory, and the capture goes on there.
        fileFailure = WriteFailure::incomplete;
        const auto good = file.frames();
        file.updateHeader();
        file.close();
        double fileRate = rate;
        TakeStore::read (target, memory, fileRate);
        memory.resize ((std::size_t) good, 0.0f);
        target.deleteFile();
        inMemory = true;
    }

    if (at + n > (std::int64_t) memory.size())
        memory.resize ((std::size_t) (at + n), 0.0f);
    if (samples != nullptr)
        std::copy (samples, samples + n, memory.begin() + at);
    else
        std::fill (memory.begin() + at, memory.begin() + at + n, 0.0f);
}

void CaptureBuffer::drainLocked()
{
    if (! ring.allocated())
        return;

    // Blocks that follow each other on the timeline go to the file in one write.
    std::int64_t runOffset = 0, runCount = 0;
    bool wrote = false;
    const auto flushRun = [&]
    {
        if (runCount > 0)
            store (runOffset, scratch.data(), runCount);
        runCount = 0;
        wrote = true;
    };

    CaptureRing::Header h;
    while (ring.peek (h))
    {
        if (h.count < 0)
        {
            flushRun();
            ring.pop (h, nullptr);
            store (h.offset, nullptr, -h.count);
            continue;
        }

        const bool follows = runCount > 0 && h.offset == runOffset + runCount;
        if (! follows || (std::size_t) (runCount + h.count) > scratch.size())
            flushRun();
        if ((std::size_t) h.count > scratch.size())
            scratch.resize ((std::size_t) h.count);   // a host's block beyond what it announced
        if (runCount == 0)
            runOffset = h.offset;
        ring.pop (h, scratch.data() + runCount);
        runCount += h.count;
    }
    flushRun();

    if (wrote && file.isOpen())
        file.updateHeader();
}

void CaptureBuffer::drain()
{
    // Arming or collection under way: they drain for themselves.
    std::unique_lock<std::mutex> sl (streamLock, std::try_to_lock);
    if (sl.owns_lock() && active.load())
        drainLocked();
}

void CaptureBuffer::finish (bool keepFile)
{
    stop();
    drainLocked();
    for (int i = 0; i < gapCount; ++i)
        store (gaps[(size_t) i].offset, nullptr, gaps[(size_t) i].count);
    gapCount = 0;

    const auto end = length_.load();
    if (streaming && ! inMemory && file.frames() < end)
        store (end, nullptr, 0);
    if (inMemory)
        memory.resize ((std::size_t) end, 0.0f);

    file.updateHeader();
    heldLock = file.takeLock();   // held until the take is in place
    file.close();
    if (streaming && ! inMemory && ! (keepFile && captured.load()))
        target.deleteFile();

    ring.release();
    ringSize.store (0);
    scratch = {};
}

CaptureBuffer::Collected CaptureBuffer::collect()
{
    const std::lock_guard<std::mutex> sl (streamLock);

    Collected c;
    c.hadBuffer = ring.allocated();
    if (c.hadBuffer)
        finish (true);

    c.captured = captured.exchange (false);
    c.start = start.load();
    c.length = length_.load();
    c.peak = peak.exchange (0.0f);
    c.cut = cut.exchange (false);
    c.lost = lost.exchange (0);
    c.nonFinite = nonFinite.exchange (0);
    c.rate = rate;
    if (c.captured && streaming)
    {
        if (inMemory)
        {
            c.memory = std::move (memory);
            c.fileFailure = fileFailure;
        }
        else
        {
            c.file = target;
            c.lock = std::move (heldLock);
        }
    }
    heldLock.release();

    memory = {};
    streaming = false;
    inMemory = false;
    target = juce::File();
    return c;
}

} // namespace tavlo
