// processReplacing allocates nothing once the effect is resumed, for every setting of every
// parameter, in every buffer layout a host uses and above the block size. The counters
// replace this program's allocation functions, which the plug-in library binds to.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "support/AllocationCheck.h"

using namespace vkr::host;
using namespace vkr::test;

namespace {

constexpr VstInt32 blockSize = 512;

class HostAllocationTest : public testing::TestWithParam<std::string> {};

// The blocks counted for one setting: steady blocks, bad input samples, one frame, more than
// the block size, in place, input 1 missing, both outputs the same.
void hostBlocks(VstPlugin& plugin, AudioBuffers& b) {
    long clock = 0;
    auto run = [&](size_t frames, float bad = 0.0f) {
        b.tone(frames, clock);
        clock += static_cast<long>(frames);
        if (bad != 0.0f)
            for (auto& in : b.in)
                in[frames / 2] = bad;
        plugin.processReplacing(b.inputs(), b.outputs(), static_cast<VstInt32>(frames));
    };
    for (int n = 0; n < 8; ++n)
        run(blockSize);
    run(blockSize, std::numeric_limits<float>::quiet_NaN());
    run(blockSize, 3.4e38f);
    run(1);
    run(2 * blockSize + 3);
    for (size_t c = 0; c < std::min(b.in.size(), b.out.size()); ++c)
        b.outPointers[c] = b.inPointers[c];
    run(blockSize);
    b.reset();
    if (b.in.size() > 1)
        b.inPointers[1] = nullptr;
    if (b.out.size() > 1)
        b.outPointers[1] = b.outPointers[0];
    run(blockSize);
    b.reset();
}

TEST_P(HostAllocationTest, CounterSeesThePluginsAllocations) {
    VstPlugin plugin(GetParam());
    plugin.open();
    plugin.setSampleRate(48000.0f);
    AllocationCounter counter;
    plugin.setBlockSize(3 * blockSize); // buffers are made here
    EXPECT_GT(counter.count(), 0);
}

TEST_P(HostAllocationTest, ProcessReplacingAllocatesNothingAfterResume) {
    VstPlugin plugin(GetParam());
    AudioBuffers buffers(plugin.numInputs(), plugin.numOutputs(), 4 * blockSize);
    std::vector<float> start;
    for (VstInt32 i = 0; i < plugin.numParameters(); ++i)
        start.push_back(plugin.getParameter(i));
    startPlugin(plugin, 48000.0f, blockSize);

    struct Setting {
        std::string what;
        std::vector<float> values;
    };
    std::vector<Setting> settings = {{"starting values", start},
                                     {"all 0", std::vector<float>(start.size(), 0.0f)},
                                     {"all 1", std::vector<float>(start.size(), 1.0f)}};
    for (size_t p = 0; p < start.size(); ++p)
        for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            std::vector<float> values = start;
            values[p] = v;
            settings.push_back({plugin.parameterName(static_cast<VstInt32>(p)) + " = " + std::to_string(v), values});
        }
    for (const Setting& s : settings) {
        plugin.suspend();
        for (size_t p = 0; p < s.values.size(); ++p)
            plugin.setParameter(static_cast<VstInt32>(p), s.values[p]);
        plugin.resume();
        const Allocations counted = countAllocations([&] { hostBlocks(plugin, buffers); });
        EXPECT_EQ(counted.news, 0) << s.what;
        EXPECT_EQ(counted.mallocs, 0) << s.what;
    }
}

// A host that goes on sending blocks after it suspended the effect gets silence, and the
// refusal costs nothing either.
TEST_P(HostAllocationTest, BlocksWhileSuspendedAllocateNothing) {
    VstPlugin plugin(GetParam());
    AudioBuffers buffers(plugin.numInputs(), plugin.numOutputs(), 4 * blockSize);
    startPlugin(plugin, 48000.0f, blockSize);
    plugin.suspend();
    buffers.fillOutputs(1.0f);
    const Allocations counted = countAllocations([&] { hostBlocks(plugin, buffers); });
    EXPECT_EQ(counted.news, 0);
    EXPECT_EQ(counted.mallocs, 0);
    for (const auto& out : buffers.out)
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + blockSize), std::vector<float>(blockSize, 0.0f));
}

VKR_HOST_TEST_SUITE(HostAllocationTest);

} // namespace
