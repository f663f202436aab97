/*
 * Replaces the program's global operator new and delete with versions built on malloc and free,
 * and counts the news while a flag is up. Constructing an AllocationCounter zeroes the shared
 * count and raises the flag; its destructor lowers it. Count and flag belong to the whole program,
 * so allocations of other threads count too, and scopes must not overlap: a second counter resets
 * the first one's count.
 */
#ifndef VKR_TESTS_SUPPORT_ALLOCATIONCOUNTER_H
#define VKR_TESTS_SUPPORT_ALLOCATIONCOUNTER_H

// Counts global operator new calls while armed. Include from exactly one test file of
// an executable: it replaces the global allocation functions of that program.

#include <atomic>
#include <cstdlib>
#include <new>

namespace vkr::test {

inline std::atomic<long> allocationCount{0};
inline std::atomic<bool> allocationCounting{false};

// Counts the allocations made in its scope.
class AllocationCounter {
public:
    AllocationCounter() {
        // Reset before arming: the other way round, an allocation by another thread in between
        // would be lost.
        allocationCount = 0;
        allocationCounting = true;
    }
    ~AllocationCounter() { allocationCounting = false; }
    long count() const { return allocationCount.load(); }
};

} // namespace vkr::test

// The replacements pair malloc with free; the compiler cannot see that through operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

inline void* vkrCountedAlloc(std::size_t size) {
    if (vkr::test::allocationCounting.load(std::memory_order_relaxed))
        vkr::test::allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* operator new(std::size_t size) { return vkrCountedAlloc(size); }
void* operator new[](std::size_t size) { return vkrCountedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return vkrCountedAlloc(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return vkrCountedAlloc(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (vkr::test::allocationCounting.load(std::memory_order_relaxed))
        vkr::test::allocationCount.fetch_add(1, std::memory_order_relaxed);
    std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc takes a multiple of the alignment, so the size is rounded up: 20 bytes at
    // alignment 16 become 35 / 16 * 16 = 32.
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
