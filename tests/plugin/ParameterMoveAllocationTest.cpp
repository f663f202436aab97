// Moving any parameter while the effect runs allocates nothing on the audio thread: the next
// block applies the change (the oversampling factor included, which redesigns the rate
// changers' filters and changes every graph's rate and block size) without allocating.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "VkrVST2Effect.h"
#include "support/AllocationCheck.h"

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

TEST(ParameterMoveAllocation, EveryParameterMovedWhileRunningAllocatesNothing) {
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    ASSERT_TRUE(effect);
    effect->setSampleRate(48000.0f);
    effect->setBlockSize(256);
    effect->resume();

    std::vector<float> in0(256), in1(256), out0(256), out1(256);
    for (size_t i = 0; i < in0.size(); ++i) {
        in0[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        in1[i] = 0.2f * std::sin(0.03f * static_cast<float>(i));
    }
    float* in[] = {in0.data(), in1.data()};
    float* out[] = {out0.data(), out1.data()};
    effect->processReplacing(in, out, 256);

    // Every parameter through its range and back, the oversampling factor through each of its
    // settings from each other one, each change followed by a block.
    const float values[] = {0.0f, 0.5f, 1.0f, 0.25f, 0.75f, 0.0f};
    vkr::test::Allocations moved = vkr::test::countAllocations([&] {
        for (VstInt32 index = 0; index < 9; ++index)
            for (float value : values) {
                effect->setParameter(index, value);
                effect->processReplacing(in, out, 256);
            }
        for (float from : {0.0f, 0.5f, 1.0f})
            for (float to : {0.0f, 0.5f, 1.0f}) {
                effect->setParameter(3, from);
                effect->processReplacing(in, out, 256);
                effect->setParameter(3, to);
                effect->processReplacing(in, out, 256);
            }
    });
    EXPECT_EQ(moved.news, 0);
    EXPECT_EQ(moved.mallocs, 0);
    for (size_t i = 0; i < out0.size(); ++i)
        ASSERT_TRUE(std::isfinite(out0[i]) && std::isfinite(out1[i]));
    effect->suspend();
}

} // namespace
