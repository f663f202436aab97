#ifndef VKR_DSP_ALIGNEDALLOCATOR_H
#define VKR_DSP_ALIGNEDALLOCATOR_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vkr {

// Standard-library allocator whose storage starts on an Alignment-byte boundary, so that
// vector-register loads and stores on the elements need no unaligned access. Storage comes
// from posix_memalign and goes back with free.
template <typename T, std::size_t Alignment = 16>
class AlignedAllocator {
    static_assert(Alignment >= sizeof(void*) && (Alignment & (Alignment - 1)) == 0,
                  "alignment must be a power of two and at least the size of a pointer");

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;

    template <typename U>
    struct rebind {
        using other = AlignedAllocator<U, Alignment>;
    };

    AlignedAllocator() noexcept = default;
    template <typename U>
    AlignedAllocator(const AlignedAllocator<U, Alignment>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > max_size())
            throw std::bad_array_new_length();
        const std::size_t bytes = n ? n * sizeof(T) : 1;
        void* p = nullptr;
        if (posix_memalign(&p, Alignment, bytes) != 0)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    std::size_t max_size() const noexcept { return SIZE_MAX / sizeof(T); }
};

template <typename T, typename U, std::size_t A>
bool operator==(const AlignedAllocator<T, A>&, const AlignedAllocator<U, A>&) noexcept {
    return true;
}

template <typename T, typename U, std::size_t A>
bool operator!=(const AlignedAllocator<T, A>&, const AlignedAllocator<U, A>&) noexcept {
    return false;
}

} // namespace vkr

#endif
