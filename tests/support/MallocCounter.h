#ifndef VKR_TESTS_SUPPORT_MALLOCCOUNTER_H
#define VKR_TESTS_SUPPORT_MALLOCCOUNTER_H

// Counts the C library allocations of the program while armed, so that allocations that
// bypass operator new (Eigen's aligned storage uses malloc) are seen too. Include from
// exactly one test file of an executable. Under a sanitizer, which owns malloc itself,
// nothing is replaced and available() is false.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#if defined(__x86_64__) || defined(__i386__)
// Declares posix_memalign again (without a noexcept); seen before the
// replacements below, it no longer clashes with them.
#include <xmmintrin.h>
#endif

namespace vkr::test {

inline std::atomic<long> mallocCount{0};
inline std::atomic<bool> mallocCounting{false};

class MallocCounter {
public:
    MallocCounter() {
        mallocCount = 0;
        mallocCounting = true;
    }
    ~MallocCounter() { mallocCounting = false; }
    long count() const { return mallocCount.load(); }
    static bool available();
};

} // namespace vkr::test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VKR_MALLOC_COUNTER_AVAILABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VKR_MALLOC_COUNTER_AVAILABLE 0
#endif
#endif
#ifndef VKR_MALLOC_COUNTER_AVAILABLE
#define VKR_MALLOC_COUNTER_AVAILABLE 1
#endif

inline bool vkr::test::MallocCounter::available() { return VKR_MALLOC_COUNTER_AVAILABLE != 0; }

#if VKR_MALLOC_COUNTER_AVAILABLE
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

inline void vkrCountMalloc() {
    if (vkr::test::mallocCounting.load(std::memory_order_relaxed))
        vkr::test::mallocCount.fetch_add(1, std::memory_order_relaxed);
}

void* malloc(std::size_t size) noexcept {
    vkrCountMalloc();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) noexcept {
    vkrCountMalloc();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) noexcept {
    vkrCountMalloc();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    vkrCountMalloc();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    vkrCountMalloc();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    vkrCountMalloc();
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) noexcept { __libc_free(p); }
}
#endif

#endif
