// ctest-label: threads
// The threads a host uses at once: parameters set from one thread while another processes
// blocks, and suspend/resume, sampling rate and block size changes from a third. Run under
// ThreadSanitizer in CI; outputs stay finite throughout.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "HostTestSupport.h"

using namespace vkr::host;
using namespace vkr::test;

namespace {

class HostThreadTest : public testing::TestWithParam<std::string> {};

TEST_P(HostThreadTest, ParametersBlocksAndResumesFromThreeThreads) {
    VstPlugin plugin(GetParam());
    startPlugin(plugin, 48000.0f, 512);
    const VstInt32 params = plugin.numParameters();

    std::atomic<bool> configured{false};
    std::atomic<bool> processed{false};
    std::atomic<long> notFinite{0};
    std::atomic<long> blocks{0};

    std::thread audio([&] {
        AudioBuffers b(plugin.numInputs(), plugin.numOutputs(), 512);
        long clock = 0;
        // At least 400 blocks, and on until the configuring thread is done.
        for (long n = 0; n < 400 || !configured.load(); ++n) {
            b.tone(512, clock);
            clock += 512;
            plugin.processReplacing(b.inputs(), b.outputs(), 512);
            for (const auto& o : b.out)
                for (float v : o)
                    if (!std::isfinite(v))
                        notFinite.fetch_add(1);
            blocks.fetch_add(1);
        }
        processed.store(true);
    });
    std::thread parameters([&] {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (long n = 0; !processed.load(); ++n) {
            VstInt32 index = params > 0 ? static_cast<VstInt32>(n % params) : 0;
            plugin.setParameter(index, n % 17 == 0 ? std::numeric_limits<float>::quiet_NaN() : value(random));
            plugin.getParameter(index);
            if (n % 64 == 0)
                std::this_thread::yield();
        }
    });
    std::thread configuring([&] {
        for (int n = 0; n < 40; ++n) {
            plugin.suspend();
            plugin.resume();
            plugin.setSampleRate(n % 2 ? 44100.0f : 48000.0f);
            plugin.setBlockSize(n % 3 ? 512 : 256);
        }
        configured.store(true);
    });
    configuring.join();
    audio.join();
    parameters.join();
    EXPECT_EQ(notFinite.load(), 0);
    EXPECT_GE(blocks.load(), 400);
}

VKR_HOST_TEST_SUITE(HostThreadTest);

} // namespace
