// The effect as a host hears it while settings change: the start after resume whatever the
// host's block size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "VkrVST2Effect.h"
#include "core/Driver.h"

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

constexpr float rate = 48000.0f;

std::unique_ptr<VkrVST2Effect> startedEffect(VstInt32 block) {
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    effect->setSampleRate(rate);
    effect->setBlockSize(block);
    effect->resume();
    return effect;
}

// Output 0 for the input, in host blocks of the given size.
std::vector<float> render(VkrVST2Effect& effect, const std::vector<float>& input, size_t block) {
    std::vector<float> out(input.size()), right(input.size());
    for (size_t at = 0; at < input.size(); at += block) {
        const size_t n = std::min(block, input.size() - at);
        float* in[] = {const_cast<float*>(input.data() + at), const_cast<float*>(input.data() + at)};
        float* outs[] = {out.data() + at, right.data() + at};
        effect.processReplacing(in, outs, static_cast<VstInt32>(n));
    }
    return out;
}

float peak(const std::vector<float>& x) {
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

TEST(EffectSmoothing, TheStartAfterResumeIsTheSameAtEveryBlockSize) {
    const std::vector<float> silence(static_cast<size_t>(rate / 2), 0.0f);
    auto reference = startedEffect(480);
    const float at480 = peak(render(*reference, silence, 480));
    ASSERT_GT(at480, 0.0f);
    for (VstInt32 block : {1, 2, 7}) {
        auto effect = startedEffect(block);
        const float p = peak(render(*effect, silence, static_cast<size_t>(block)));
        EXPECT_LT(std::fabs(20.0 * std::log10(p / at480)), 1.0) << "block " << block << ": " << p << " against " << at480;
        EXPECT_EQ(effect->getDriver()->getBlockSize(), block);
    }
}

} // namespace
