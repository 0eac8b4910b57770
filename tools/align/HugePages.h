#pragma once

// Aligning a take touches a few times its own size in memory, once. With 4 KB
// pages the kernel's first touches of that memory can cost more than the
// alignment itself. glibc gives its heap transparent huge pages, keeps every
// block in one heap shared by the take threads, and keeps that heap at its
// peak for the next take instead of handing it back and faulting it in again,
// when its tunables say so. It reads them only at start, so the program
// starts itself once more with them set (the same program and arguments,
// nothing else), unless GLIBC_TUNABLES is set already (the user's choice, or
// the restart) or the restart fails. Main thread, first thing in main.

#include <cstdlib>
#include <unistd.h>

namespace align
{

inline void restartWithHugePages (char** argv)
{
    constexpr const char* kTunables =
        "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=4294967296:glibc.malloc.trim_threshold=4294967296"
        ":glibc.malloc.arena_max=1";
    if (std::getenv ("GLIBC_TUNABLES") != nullptr)
        return;
    if (::setenv ("GLIBC_TUNABLES", kTunables, 1) != 0)
        return;
    ::execv ("/proc/self/exe", argv);
    ::unsetenv ("GLIBC_TUNABLES");
}

} // namespace align
