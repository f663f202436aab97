#ifndef VKR_DSP_BUFFER_H
#define VKR_DSP_BUFFER_H

#include <cstddef>

namespace vkr {

// A fixed-size window of the newest samples, oldest first: insert drops the oldest n samples
// and appends n new ones. The convolver's input history.
//
// Storage by alignment: 0 takes new[], 1 malloc, 2 and 4 posix_memalign with 8, any other
// value posix_memalign with that value (a power of two, at least the size of a pointer). The
// samples start as zeros.
class Buffer {
public:
    // Refuses a size of 0 or an unusable alignment (InvalidArgumentException) and storage
    // that cannot be had (VKRException).
    Buffer(std::size_t size, std::size_t alignment);
    virtual ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    virtual float* getData() { return data; }
    virtual std::size_t getPosition() { return position; }
    virtual std::size_t getSize() { return size; }
    // Moves the content n places to the front and copies samples into the last n places.
    // More than size samples, or a null pointer with n > 0, is refused and nothing changes.
    virtual void insert(const float* samples, std::size_t n);
    // All samples 0, position = size.
    virtual void reset();

private:
    float* data = nullptr;
    std::size_t position;
    std::size_t size;
    std::size_t alignment;
};

} // namespace vkr

#endif
