#pragma once

// Counts the heap allocations the calling thread makes while a Counting
// scope is open: malloc, calloc, realloc, the aligned allocators and every
// operator new (JUCE's buffers allocate with malloc and calloc, the standard
// library with new). Other threads are never counted.

namespace allocations
{

class Counting
{
public:
    Counting() noexcept;
    ~Counting() noexcept;
    Counting (const Counting&) = delete;
    Counting& operator= (const Counting&) = delete;

    // Allocations on this thread since the scope opened.
    int count() const noexcept;
};

// False where the allocator cannot be watched (a sanitizer without hooks):
// tests then have nothing to count and say so.
bool watched() noexcept;

} // namespace allocations
