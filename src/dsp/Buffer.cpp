/*
 * Keeps a fixed-length sliding window of samples in storage whose allocator depends on the
 * alignment. The alignment is stored because the destructor must release the memory by the
 * matching route.
 */
#include "dsp/Buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

namespace {

// posix_memalign needs a power of two that is a multiple of the pointer size, so 2 and 4 are
// raised to 8.
std::size_t memalignBoundary(std::size_t alignment) {
    return alignment == 2 || alignment == 4 ? 8 : alignment;
}

} // namespace

Buffer::Buffer(std::size_t n, std::size_t align) : position(n), size(n), alignment(align) {
    if (n == 0)
        throw InvalidArgumentException("Buffer size cannot be less than 1. size=" + toString(n));
    const std::size_t boundary = memalignBoundary(alignment);
    if (alignment > 1 && ((boundary & (boundary - 1)) != 0 || boundary < sizeof(void*)))
        throw InvalidArgumentException("Buffer: Invalid alignment " + toString(alignment));
    // Beyond this limit n * sizeof(float) would wrap and a far too small block would be allocated.
    if (n > SIZE_MAX / sizeof(float))
        throw VKRException("Buffer: Cannot allocate " + toString(n) + " samples.");
    const std::size_t bytes = n * sizeof(float);
    if (alignment == 0) {
        data = new (std::nothrow) float[n]();
    } else if (alignment == 1) {
        data = static_cast<float*>(std::malloc(bytes));
    } else {
        void* p = nullptr;
        if (posix_memalign(&p, boundary, bytes) == 0)
            data = static_cast<float*>(p);
    }
    if (!data)
        throw VKRException("Buffer: Cannot allocate " + toString(n) + " samples.");
    std::fill(data, data + n, 0.0f);
}

Buffer::~Buffer() {
    if (alignment == 0)
        delete[] data;
    else
        std::free(data);
}

void Buffer::insert(const float* samples, std::size_t n) {
    if (n > size || (!samples && n > 0))
        throw InvalidArgumentException("Buffer: Cannot insert " + toString(n) +
                                       " samples into a buffer of " + toString(size) + ".");
    if (n == 0)
        return;
    // Source and target overlap, hence memmove. With size 8 and n = 3, samples 3 to 7 move to
    // places 0 to 4 and the new ones fill 5 to 7.
    std::memmove(data, data + n, (size - n) * sizeof(float));
    std::memmove(data + size - n, samples, n * sizeof(float));
}

void Buffer::reset() {
    std::fill(data, data + size, 0.0f);
    position = size;
}

} // namespace vkr
