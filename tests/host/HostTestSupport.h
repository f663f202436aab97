#ifndef VKR_TESTS_HOST_HOSTTESTSUPPORT_H
#define VKR_TESTS_HOST_HOSTTESTSUPPORT_H

// The plug-ins the host-side tests run against (every plug-in the build declares with
// HOST_TESTS, handed over by CMake as a colon-separated list of paths), and small
// helpers for driving them.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "host/VstPlugin.h"
#include "support/TestTone.h"

namespace vkr::test {

inline std::vector<std::string> hostTestPlugins() {
    std::vector<std::string> paths;
    std::string list = VKR_HOST_TEST_PLUGINS;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

// A test name from the library's file name: "vkr_testeffect.so" gives "vkr_testeffect".
inline std::string pluginTestName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(info.param.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

#define VKR_HOST_TEST_SUITE(suite)                                                             \
    INSTANTIATE_TEST_SUITE_P(Plugins, suite, testing::ValuesIn(vkr::test::hostTestPlugins()), \
                             vkr::test::pluginTestName)

// The usual start of a host: open, rate, block size, resume.
inline void startPlugin(host::VstPlugin& plugin, float rate = 48000.0f, VstInt32 block = 512) {
    plugin.open();
    plugin.setSampleRate(rate);
    plugin.setBlockSize(block);
    plugin.resume();
}

// Channel buffers for a plug-in's inputs and outputs, and the pointer arrays handed to it.
struct AudioBuffers {
    AudioBuffers(VstInt32 inputs, VstInt32 outputs, size_t frames)
        : in(static_cast<size_t>(inputs), std::vector<float>(frames)),
          out(static_cast<size_t>(outputs), std::vector<float>(frames)) {
        reset();
    }
    // Separate buffers again.
    void reset() {
        inPointers.clear();
        outPointers.clear();
        for (auto& b : in)
            inPointers.push_back(b.data());
        for (auto& b : out)
            outPointers.push_back(b.data());
    }
    // A sine of the given amplitude on every input, from frame `start` of a continuous tone.
    void tone(size_t frames, long start = 0, float amplitude = 0.25f) {
        for (size_t c = 0; c < in.size(); ++c)
            for (size_t i = 0; i < frames; ++i)
                in[c][i] = testTone(start + static_cast<long>(i), c, amplitude);
    }
    void fillOutputs(float value) {
        for (auto& b : out)
            std::fill(b.begin(), b.end(), value);
    }
    float** inputs() { return inPointers.data(); }
    float** outputs() { return outPointers.data(); }

    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPointers, outPointers;
};

} // namespace vkr::test

#endif
