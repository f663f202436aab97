#ifndef VKR_TESTS_SUPPORT_EVENTUALLY_H
#define VKR_TESTS_SUPPORT_EVENTUALLY_H

// Waiting for what another thread, process or the X server brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace vkr::test {

// Whether condition holds within the time, asked every 10 ms.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds within = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace vkr::test

#endif
