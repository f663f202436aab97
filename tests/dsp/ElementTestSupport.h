#ifndef VKR_TESTS_DSP_ELEMENTTESTSUPPORT_H
#define VKR_TESTS_DSP_ELEMENTTESTSUPPORT_H

#include <memory>
#include <string>

#include "core/VKRException.h"

namespace vkr::test {

// The message of the engine exception f throws, or a marker when it throws none.
template <typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const VKRException& e) {
        return e.getMessage();
    }
    return "<no exception>";
}

} // namespace vkr::test

#endif
