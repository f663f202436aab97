// The built-in model's oversampling: the whole chain flat in the audio band at every factor,
// at 44.1 and 48 kHz; its interpolator and decimator as scipy designs them, rejecting images
// and aliases at 0.6 of the host rate at least as well as the four second-order sections the
// model had before.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VkrVST2Effect.h"
#include "core/Driver.h"
#include "core/Graph.h"
#include "core/Util.h"
#include "dsp/DSPContext.h"
#include "dsp/Filter.h"
#include "dsp/IirDecimator.h"
#include "dsp/IirInterpolator.h"
#include "sound-report/RateChangerResponse.h"
#include "support/Oracle.h"

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

using vkr::response::PropertyMap;
using vkr::response::amplitudeAt;
using vkr::response::dB;
using vkr::response::rateChangerGain;

// Output 0 of the effect for a sine of amplitude 0.01 at f, the last 0.1 s of 0.5 s.
double chainGain(float oversampling, double rate, double f) {
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    effect->setParameter(3, oversampling);
    const VstInt32 block = static_cast<VstInt32>(rate / 100.0);
    effect->setSampleRate(static_cast<float>(rate));
    effect->setBlockSize(block);
    effect->resume();
    std::vector<float> in(static_cast<std::size_t>(block)), out0(in.size()), out1(in.size()), tail;
    long k = 0;
    for (int b = 0; b < 50; ++b) {
        for (float& v : in)
            v = static_cast<float>(0.01 * std::sin(2.0 * M_PI * f * static_cast<double>(k++) / rate));
        float* ins[] = {in.data(), in.data()};
        float* outs[] = {out0.data(), out1.data()};
        effect->processReplacing(ins, outs, block);
        if (b >= 40)
            tail.insert(tail.end(), out0.begin(), out0.end());
    }
    return amplitudeAt(tail, f, rate);
}

TEST(OversamplingResponse, TheChainIsFlatInTheAudioBandAtEveryFactor) {
    for (double rate : {44100.0, 48000.0})
        for (float oversampling : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, oversampling " + std::to_string(oversampling));
            const double reference = chainGain(oversampling, rate, 1000.0);
            for (double f : {20.0, 10000.0, 18000.0})
                EXPECT_NEAR(dB(chainGain(oversampling, rate, f) / reference), 0.0, 1.0) << f << " Hz";
        }
}

// The rate changers' properties as the built-in model gives them.
PropertyMap modelRateChanger(const char* graph) {
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    return vkr::response::modelRateChanger(*effect->getDriver(), graph);
}

TEST(OversamplingResponse, RateChangersAreScipysDesignAndRejectAtLeastAsBefore) {
    const PropertyMap up = modelRateChanger("G1");
    const PropertyMap down = modelRateChanger("G2");
    EXPECT_EQ(up, down);
    EXPECT_EQ(up, modelRateChanger("G1S"));
    const int order = std::stoi(up.at("Order"));
    const double relative = std::stod(up.at("RelativeCornerFrequency"));
    for (int factor : {2, 4}) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        const double corner = relative / factor;
        const double image = 0.6 / factor;  // 0.6 of the host rate, at the oversampled rate
        const double pass = 0.4 / factor;
        const std::vector<double> want = vkr::test::runOracleNumbers(
            "iir_rate_changer.py", "sosgain " + std::to_string(order) + ":" + vkr::toString(corner) + " " +
                                       vkr::toString(pass) + " " + vkr::toString(image));
        // The four second-order sections at 0.485 of the host rate the model had before.
        const std::vector<double> before = vkr::test::runOracleNumbers(
            "iir_rate_changer.py", "gain butter 2 " + vkr::toString(0.485 / factor) + " 4 " + vkr::toString(image));
        ASSERT_EQ(want.size(), 2u);
        ASSERT_EQ(before.size(), 1u);
        for (double rate : {44100.0, 48000.0}) {
            SCOPED_TRACE(rate);
            // A tone at 0.4 of the host rate passes; its image at 0.6 is removed.
            EXPECT_NEAR(rateChangerGain(true, up, factor, rate, 0.4 * rate, 0.4 * rate), want[0], 0.05);
            const double imageGain = rateChangerGain(true, up, factor, rate, 0.4 * rate, 0.6 * rate);
            EXPECT_NEAR(imageGain, want[1], 0.5);
            EXPECT_LE(imageGain, before[0]);
            // A tone at 0.6 of the host rate at the oversampled rate folds to 0.4.
            const double aliasGain = rateChangerGain(false, down, factor, rate, 0.6 * rate, 0.4 * rate);
            EXPECT_NEAR(aliasGain, want[1], 0.5);
            EXPECT_LE(aliasGain, before[0]);
        }
    }
}

} // namespace
