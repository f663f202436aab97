// The whole effect against a model of its signal chain built from its description
// (tests/oracles/preamp_chain.py): interpolator, first-stage table, second stage, decimator,
// DC block and volume, at the host rate with the tone stack flat. The cheap second stage
// (CPU 1) is the coupling network the volume-control handler solves and the plate table;
// the circuit stage (CPU 0) is the coupling network and the table-driven tube,
// which the model solves to full precision and the effect by at most five Newton steps a
// sample. Both channels, each with its own input, and mono, where output 1 copies
// output 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "VkrVST2Effect.h"
#include "support/Oracle.h"

namespace vkr {
namespace {

constexpr size_t samples = 9600;  // 0.2 s at 48 kHz
constexpr VstInt32 blockSize = 480;
// resume settles for 21 blocks of 480 frames at 48 kHz.
constexpr size_t settling = 21 * 480;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

struct Channel {
    std::vector<float> input, expected;
};

// The model's inputs and outputs for the seeds, one channel each.
std::vector<Channel> model(const std::string& stage, const std::vector<int>& seeds) {
    std::string args = "'" + std::string(VKR_ORACLE_DIR) + "/../../plugin/TubeTables.cpp' " + stage + " " +
                       std::to_string(samples) + " " + std::to_string(settling);
    for (int seed : seeds)
        args += " " + std::to_string(seed);
    const std::vector<double> values = test::runOracleNumbers("preamp_chain.py", args);
    if (values.size() != 2 * samples * seeds.size())
        throw std::runtime_error("preamp_chain.py printed " + std::to_string(values.size()) + " numbers");
    std::vector<Channel> channels(seeds.size());
    for (size_t c = 0; c < seeds.size(); ++c) {
        const double* at = values.data() + 2 * samples * c;
        channels[c].input.assign(at, at + samples);
        channels[c].expected.assign(at + samples, at + 2 * samples);
    }
    return channels;
}

// The effect's two outputs for the two inputs (input 1 absent when null).
std::vector<std::vector<float>> render(float cpu, float stereo, const std::vector<float>& left,
                                       const std::vector<float>* right) {
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    effect->setParameter(8, cpu);
    effect->setParameter(7, stereo);
    effect->setSampleRate(48000.0f);
    effect->setBlockSize(blockSize);
    effect->resume();
    std::vector<std::vector<float>> out(2, std::vector<float>(samples));
    std::vector<float> in0 = left, in1 = right ? *right : left;
    for (size_t start = 0; start < samples; start += blockSize) {
        float* in[] = {in0.data() + start, right ? in1.data() + start : nullptr};
        float* o[] = {out[0].data() + start, out[1].data() + start};
        effect->processReplacing(in, o, blockSize);
    }
    return out;
}

struct Difference {
    double largest, relativeRms;
};

Difference compare(const std::vector<float>& got, const std::vector<float>& want) {
    double largest = 0.0, error = 0.0, power = 0.0;
    for (size_t i = 0; i < want.size(); ++i) {
        const double d = static_cast<double>(got[i]) - want[i];
        largest = std::max(largest, std::fabs(d));
        error += d * d;
        power += static_cast<double>(want[i]) * want[i];
    }
    return {largest, std::sqrt(error / power)};
}

struct Case {
    const char* stage;
    float cpu;
    // Agreement: the largest difference and the relative RMS of the difference, the
    // output swinging by about +-0.9. While the grid conducts the cheap stage stops its
    // Newton steps on the grid node once a step moves it by less than 10 mV, where the
    // model converges fully: some millivolts of grid apart there, float rounding elsewhere.
    // The circuit's Newton
    // solver stops at a relative 5e-3 of its node
    // voltages (the plates sit near 100 V) or after five steps, which leaves the grid
    // some millivolts off while the noise burst drives it hard; elsewhere the two agree
    // within about 1e-3.
    double largest, relativeRms;
};

class EffectChainTest : public ::testing::TestWithParam<Case> {};

TEST_P(EffectChainTest, BothChannelsFollowTheModel) {
    const Case& c = GetParam();
    const std::vector<Channel> channels = model(c.stage, {1, 2});
    const auto out = render(c.cpu, 0.0f, channels[0].input, &channels[1].input);
    for (size_t k = 0; k < 2; ++k) {
        const Difference d = compare(out[k], channels[k].expected);
        std::cout << c.stage << " channel " << k << ": largest difference " << d.largest
                  << ", relative RMS " << d.relativeRms << "\n";
        EXPECT_LT(d.largest, c.largest) << "channel " << k;
        EXPECT_LT(d.relativeRms, c.relativeRms) << "channel " << k;
    }
}

TEST_P(EffectChainTest, MonoSendsChannelZeroToBothOutputs) {
    const Case& c = GetParam();
    const std::vector<Channel> channels = model(c.stage, {3});
    std::vector<float> other(samples, 0.25f);
    for (const std::vector<float>* right : {static_cast<const std::vector<float>*>(&other),
                                            static_cast<const std::vector<float>*>(nullptr)}) {
        const auto out = render(c.cpu, 1.0f, channels[0].input, right);
        EXPECT_EQ(out[0], out[1]);
        const Difference d = compare(out[0], channels[0].expected);
        EXPECT_LT(d.largest, c.largest);
        EXPECT_LT(d.relativeRms, c.relativeRms);
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, EffectChainTest,
                         ::testing::Values(Case{"cheap", 1.0f, 5e-3, 2e-3}, Case{"circuit", 0.0f, 0.06, 5e-3}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.stage); });

} // namespace
} // namespace vkr
