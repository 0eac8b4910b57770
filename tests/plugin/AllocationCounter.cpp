#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
  #define TAVLO_TEST_SANITIZED 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define TAVLO_TEST_SANITIZED 1
#endif

namespace
{
// Plain thread-locals of the executable live in its static TLS block, so
// reading them inside malloc allocates nothing itself.
thread_local bool counting = false;
thread_local int counted = 0;

inline void note() noexcept
{
    if (counting)
        ++counted;
}
} // namespace

#if defined(TAVLO_TEST_SANITIZED)

// The sanitizers own malloc and operator new; they tell their hooks of every
// allocation, whichever function made it. (Declared here: GCC ships the
// function in its sanitizer runtimes but not the header that names it.)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));

namespace
{
void onMalloc (const volatile void*, std::size_t) { note(); }
void onFree (const volatile void*) {}

const bool hooked = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) != 0;
} // namespace

bool allocations::watched() noexcept { return hooked; }

#else

// glibc's own entry points, which its malloc, calloc and realloc are.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

void* malloc (std::size_t size)
{
    note();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    note();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    note();
    return __libc_realloc (p, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    note();
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22;   // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12;   // ENOMEM
    *out = p;
    return 0;
}
}

// operator new is counted where it is called even if a standard library
// allocated by other means than the malloc above.
void* operator new (std::size_t size)
{
    note();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    note();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

bool allocations::watched() noexcept { return true; }

#endif

namespace allocations
{

Counting::Counting() noexcept
{
    counted = 0;
    counting = true;
}

Counting::~Counting() noexcept { counting = false; }

int Counting::count() const noexcept { return counted; }

} // namespace allocations
