#include "plugin/CaptureBuffer.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace tavlo
{

void CaptureBuffer::unpublish() noexcept
{
    data.store (nullptr);
    capacityNow.store (0);
    fence.waitForBlocks();
}

void CaptureBuffer::arm (int wanted)
{
    const std::lock_guard<std::mutex> sl (storageLock);

    if (storage == nullptr || capacityNow.load() != wanted)
    {
        unpublish();
        storage.reset();
        storage.reset (static_cast<float*> (std::calloc ((size_t) wanted, sizeof (float))));
        if (storage == nullptr)
            throw std::bad_alloc();
        storageCapacity = wanted;
        data.store (storage.get());
        capacityNow.store (wanted);
    }

    start.store (-1);
    length_.store (0);
    captured.store (false);
    peak.store (0.0f);
    cut.store (false);
}

bool CaptureBuffer::write (std::int64_t position, const float* left, const float* right, int n) noexcept
{
    float* dest = data.load();
    const int room = capacityNow.load();
    if (dest == nullptr || room <= 0)
        return false;

    if (start.load() < 0)
        start.store (position);

    const std::int64_t offset = position - start.load();
    if (offset < 0)
        return false;
    if (offset + n > room)
    {
        cut.store (true);
        return false;
    }

    dest += offset;
    float blockPeak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        dest[i] = 0.5f * (left[i] + right[i]);
        blockPeak = std::max (blockPeak, std::abs (dest[i]));
    }
    // Only this thread raises it; the worker reads it after the buffer is unpublished.
    if (blockPeak > peak.load())
        peak.store (blockPeak);

    const int end = (int) (offset + n);
    if (end > length_.load())
        length_.store (end);
    captured.store (true);
    return true;
}

CaptureBuffer::Collected CaptureBuffer::collect()
{
    const std::lock_guard<std::mutex> sl (storageLock);

    Collected c;
    c.hadBuffer = data.load() != nullptr;
    if (c.hadBuffer)
        unpublish();   // before the samples are read, so no block races the copy

    c.captured = captured.exchange (false);
    c.start = start.load();
    c.peak = peak.exchange (0.0f);
    c.cut = cut.exchange (false);
    c.length = storage != nullptr ? std::min (length_.load(), storageCapacity) : 0;
    c.storage = std::move (storage);
    storageCapacity = 0;
    return c;
}

} // namespace tavlo
