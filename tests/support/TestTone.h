#ifndef VKR_TESTS_SUPPORT_TESTTONE_H
#define VKR_TESTS_SUPPORT_TESTTONE_H

#include <cmath>
#include <cstddef>

namespace vkr::test {

// The hosts' tests' input: frame `frame` of a continuous sine on channel `channel`, each
// channel a radian further in phase.
inline float testTone(long frame, std::size_t channel, float amplitude = 0.25f) {
    return amplitude * std::sin(0.0576f * static_cast<float>(frame) + static_cast<float>(channel));
}

} // namespace vkr::test

#endif
