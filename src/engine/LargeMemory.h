#pragma once

// The engine's largest working buffers (a long take's frames, its rendering)
// are written once, start to end, straight after they are allocated. On
// small pages every 4 KiB of that costs the system a fault of its own, which
// in a virtual machine can take longer than the work done on the page; on
// large pages (where the system offers them on request) the same memory
// costs a few hundred faults. Nothing changes in what is computed. Called
// wherever the engine runs: the worker's pool and tavlo-align's threads,
// never the audio thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tvl
{

// Asks for large pages over the whole large pages inside [p, p + bytes).
// Call before the memory is first written; a refusal changes nothing.
inline void preferLargePages (void* p, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t { 2 } << 20;
    const auto at = reinterpret_cast<std::uintptr_t> (p);
    const auto begin = (at + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (at + bytes) & ~(kLargePage - 1);
    if (p != nullptr && end > begin)
        madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
#else
    (void) p;
    (void) bytes;
#endif
}

// `v` with room for n values, on large pages where they are offered.
template <typename T>
void reserveLarge (std::vector<T>& v, std::size_t n)
{
    v.reserve (n);
    preferLargePages (v.data(), v.capacity() * sizeof (T));
}

} // namespace tvl
