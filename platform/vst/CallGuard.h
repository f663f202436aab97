#ifndef VKR_PLATFORM_VST_CALLGUARD_H
#define VKR_PLATFORM_VST_CALLGUARD_H

// Runs a call that the host made into the plug-in and keeps every exception on this side
// of the C interface. A thread cancellation (forced unwinding) is the only thing let
// through: swallowing it would abort the process.

#include <cxxabi.h>

#include <limits>

#include "vst/AEffect.h"

namespace vkr::vst {

template <class Result, class Call>
Result guarded(Result fallback, Call&& call) {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return fallback;
    }
}

// The same for a call without a result; answers whether it ran to its end.
template <class Call>
bool guardedCall(Call&& call) {
    return guarded(false, [&] {
        call();
        return true;
    });
}

// The host's pointer-sized values narrowed without wrapping: a huge count stays huge.
inline VstInt32 toInt32(VstIntPtr value) {
    if (value > std::numeric_limits<VstInt32>::max())
        return std::numeric_limits<VstInt32>::max();
    if (value < std::numeric_limits<VstInt32>::min())
        return std::numeric_limits<VstInt32>::min();
    return static_cast<VstInt32>(value);
}

} // namespace vkr::vst

#endif
