// The LV2 face's run allocates nothing once the plug-in is active: for every setting of every
// control (changed through the ports, so each run hands it to the effect), one frame, more
// frames than the plug-in was told, in place and with input 1 missing. The counters replace
// this program's allocation functions, which the plug-in library binds to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lv2TestSupport.h"
#include "support/AllocationCheck.h"

using namespace vkr::test;

namespace {

constexpr uint32_t block = 512;

TEST(Lv2AllocationTest, CounterSeesThePluginsAllocations) {
    const Allocations counted = countAllocations([] { makeLv2Host(block); });
    EXPECT_GT(counted.news, 0);
}

TEST(Lv2AllocationTest, RunAllocatesNothingOnceActive) {
    auto host = makeLv2Host(block);
    const std::vector<ParameterInfo>& parameters = builtInParameters();
    std::vector<float> big0(3 * block + 7), big1(big0.size()), bigOut0(big0.size()), bigOut1(big0.size());
    LilvInstance* instance = host->lilvInstance();
    long clock = 0;
    auto blocks = [&] {
        for (int n = 0; n < 6; ++n) {
            lv2Tone(*host, block, clock);
            clock += block;
            host->run();
        }
        host->run(1);
        // More frames than it was told, over buffers of our own; in place; input 1 missing.
        for (uint32_t p = 0; p < 2; ++p) {
            lilv_instance_connect_port(instance, p, p ? big1.data() : big0.data());
            lilv_instance_connect_port(instance, 2 + p, p ? bigOut1.data() : bigOut0.data());
        }
        host->run(static_cast<uint32_t>(big0.size()));
        for (uint32_t p = 0; p < 2; ++p)
            lilv_instance_connect_port(instance, 2 + p, p ? big1.data() : big0.data());
        host->run(block);
        lilv_instance_connect_port(instance, 1, nullptr);
        host->run(block);
        for (uint32_t p = 0; p < 2; ++p) {
            lilv_instance_connect_port(instance, p, host->input(p).data());
            lilv_instance_connect_port(instance, 2 + p, const_cast<float*>(host->output(p).data()));
        }
    };
    blocks(); // warm up
    for (size_t p = 0; p < parameters.size(); ++p)
        for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            host->control(parameters[p].symbol) = v;
            const Allocations counted = countAllocations(blocks);
            EXPECT_EQ(counted.news, 0) << parameters[p].symbol << " = " << v;
            EXPECT_EQ(counted.mallocs, 0) << parameters[p].symbol << " = " << v;
        }
}

} // namespace
