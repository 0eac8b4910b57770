#pragma once

// A lock-free ring between one instance's audio thread (which pushes each
// captured block with its timeline offset) and the capture writer thread
// (which pops them and writes them into the capture's file). One producer,
// one consumer; the message thread or the worker sizes and resets it only
// while neither side can be in it (the owner fences the audio thread out and
// holds the writer's lock).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tavlo
{

class CaptureRing
{
public:
    // A record's header, stored in the ring as four floats' worth of bytes.
    // A negative count is a run of zeros with no samples stored: audio that
    // could not be kept, placed so that the rest stays in time.
    struct Header
    {
        std::int64_t offset = 0;
        std::int64_t count = 0;
    };
    static constexpr int kHeaderFloats = (int) (sizeof (Header) / sizeof (float));

    // Not safe against either side: see the owner.
    void allocate (std::size_t floats)
    {
        if (floats != size)
        {
            data.reset();
            data.reset (new float[floats]);
            size = floats;
        }
        reset();
    }

    void release() noexcept
    {
        data.reset();
        size = 0;
        reset();
    }

    void reset() noexcept
    {
        head.store (0);
        tail.store (0);
    }

    bool allocated() const noexcept { return data != nullptr; }
    std::size_t capacity() const noexcept { return size; }
    const float* storage() const noexcept { return data.get(); }

    // Either side: how many floats a push could use right now.
    std::size_t free() const noexcept { return size - (std::size_t) (head.load() - tail.load()); }
    bool empty() const noexcept { return head.load() == tail.load(); }
    std::size_t used() const noexcept { return (std::size_t) (head.load() - tail.load()); }

    //==========================================================================
    // Audio thread. The mono mix of two channels at `offset`, and its peak;
    // false (nothing stored) when the ring lacks room for all of it.
    // The mix goes in with every sample that is not a number (NaN, an
    // infinity) as 0, counted in `nonFinite`.
    bool pushMix (std::int64_t offset, const float* left, const float* right, int n, float& peak, int& nonFinite) noexcept
    {
        if (size == 0 || free() < (std::size_t) (kHeaderFloats + n))
            return false;
        auto at = head.load();
        putHeader (at, { offset, n });
        at += kHeaderFloats;

        float blockPeak = 0.0f;
        int bad = 0;
        int done = 0;
        while (done < n)
        {
            const auto index = (std::size_t) (at % size);
            const int run = (int) std::min<std::size_t> ((std::size_t) (n - done), size - index);
            float* dest = data.get() + index;
            float runPeak = 0.0f;
            for (int i = 0; i < run; ++i)
            {
                dest[i] = 0.5f * (left[done + i] + right[done + i]);
                runPeak = std::max (runPeak, std::abs (dest[i]));
            }
            // A sample with the exponent of NaN or infinity, looked for in a
            // loop of its own: integer work alone, which the compiler does
            // many samples at a time. Only a run that holds one is walked again.
            std::uint32_t special = 0;
            for (int i = 0; i < run; ++i)
            {
                std::uint32_t bits;
                std::memcpy (&bits, dest + i, sizeof (bits));
                special |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
            }
            if (special != 0)
            {
                runPeak = 0.0f;
                for (int i = 0; i < run; ++i)
                {
                    if (! std::isfinite (dest[i]))
                    {
                        dest[i] = 0.0f;
                        ++bad;
                    }
                    runPeak = std::max (runPeak, std::abs (dest[i]));
                }
            }
            blockPeak = std::max (blockPeak, runPeak);
            done += run;
            at += (std::uint64_t) run;
        }
        head.store (at);
        peak = blockPeak;
        nonFinite = bad;
        return true;
    }

    bool pushZeros (std::int64_t offset, std::int64_t count) noexcept
    {
        if (size == 0 || free() < (std::size_t) kHeaderFloats)
            return false;
        const auto at = head.load();
        putHeader (at, { offset, -count });
        head.store (at + kHeaderFloats);
        return true;
    }

    //==========================================================================
    // Writer thread. The oldest record's header, left in the ring.
    bool peek (Header& h) const noexcept
    {
        const auto at = tail.load();
        if (at == head.load())
            return false;
        getHeader (at, h);
        return true;
    }

    // Writer thread. Takes the oldest record: its header, and its samples
    // copied into `out` (room for the largest record the ring can hold).
    bool pop (Header& h, float* out) noexcept
    {
        auto at = tail.load();
        if (at == head.load())
            return false;
        getHeader (at, h);
        at += kHeaderFloats;
        if (h.count > 0)
        {
            std::int64_t done = 0;
            while (done < h.count)
            {
                const auto index = (std::size_t) (at % size);
                const auto run = (std::int64_t) std::min<std::size_t> ((std::size_t) (h.count - done), size - index);
                std::memcpy (out + done, data.get() + index, (std::size_t) run * sizeof (float));
                done += run;
                at += (std::uint64_t) run;
            }
        }
        tail.store (at);
        return true;
    }

private:
    void putHeader (std::uint64_t at, const Header& h) noexcept
    {
        // Byte copies: a header's words are not numbers and must not pass through arithmetic.
        const auto* bytes = reinterpret_cast<const unsigned char*> (&h);
        for (int i = 0; i < kHeaderFloats; ++i)
            std::memcpy (data.get() + (at + (std::uint64_t) i) % size, bytes + i * (int) sizeof (float), sizeof (float));
    }

    void getHeader (std::uint64_t at, Header& h) const noexcept
    {
        auto* bytes = reinterpret_cast<unsigned char*> (&h);
        for (int i = 0; i < kHeaderFloats; ++i)
            std::memcpy (bytes + i * (int) sizeof (float), data.get() + (at + (std::uint64_t) i) % size, sizeof (float));
    }

    std::unique_ptr<float[]> data;
    std::size_t size = 0;
    std::atomic<std::uint64_t> head { 0 };   // floats ever pushed
    std::atomic<std::uint64_t> tail { 0 };   // floats ever popped
};

} // namespace tavlo
