#ifndef VKR_DSP_SAMPLEBUFFER_H
#define VKR_DSP_SAMPLEBUFFER_H

#include <cstddef>
#include <memory>
#include <utility>

namespace vkr {

// An owned block of samples, zero-filled when it is allocated. An element grows its
// buffers by building the larger one first and then swapping or moving it in, so a
// refused allocation (or a refused step between allocation and swap) keeps the old block.
class SampleBuffer {
public:
    SampleBuffer() = default;
    explicit SampleBuffer(std::size_t n) : samples(new float[n]()), length(n) {}

    SampleBuffer(SampleBuffer&&) noexcept = default;
    SampleBuffer& operator=(SampleBuffer&&) noexcept = default;
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    float* data() const { return samples.get(); }
    std::size_t size() const { return length; }

    void swap(SampleBuffer& other) noexcept {
        samples.swap(other.samples);
        std::swap(length, other.length);
    }

private:
    std::unique_ptr<float[]> samples;
    std::size_t length = 0;
};

} // namespace vkr

#endif
