#ifndef VKR_TESTS_LV2_LV2TESTSUPPORT_H
#define VKR_TESTS_LV2_LV2TESTSUPPORT_H

// The LV2 bundle the build makes (VKR_LV2_BUNDLE) and a host for it: the benchmarks' lilv
// host, which loads the bundle folder alone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Lv2Host.h"
#include "ParameterInfo.h"
#include "support/TestTone.h"

namespace vkr::test {

inline const std::string lv2Bundle = VKR_LV2_BUNDLE;

// The port layout: 2 audio inputs, 2 audio outputs, then the parameters in control order.
constexpr uint32_t firstControlPort = 4;

inline std::unique_ptr<bench::Lv2Host> makeLv2Host(uint32_t block = 512, double rate = 48000.0) {
    return std::make_unique<bench::Lv2Host>(PluginIdentity::uri, rate, block, lv2Bundle);
}

// A tone on both inputs of the host's buffers, from frame `start` of a continuous one.
inline void lv2Tone(bench::Lv2Host& host, uint32_t frames, long start) {
    for (size_t c = 0; c < host.inputs(); ++c)
        for (uint32_t i = 0; i < frames; ++i)
            host.input(c)[i] = testTone(start + static_cast<long>(i), c);
}

} // namespace vkr::test

#endif
