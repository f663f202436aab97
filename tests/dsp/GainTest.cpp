/*
 * Checks the gain element in block, in-place and sample-by-sample use, first with changes that
 * jump and then with changes that ramp. Blocks go in through process and come out of the element's
 * own buffer, which setBlockSize has to create first. The ramp tests feed ones, so that each
 * output sample equals the gain applied to it. One helper builds a smoothed element and the other
 * runs it over a list of block lengths.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/Util.h"
#include "dsp/DSPContext.h"
#include "dsp/Gain.h"
#include "ElementTestSupport.h"

using namespace vkr;
using vkr::test::messageOf;

TEST(GainTest, ScalesBlocksAlsoInPlace) {
    auto context = std::make_shared<DSPContext>();
    Gain gain;
    gain.init("g", {{"Gain", "-1.0"}, {"InputIndex", "3"}}, context);
    EXPECT_EQ(gain.getMeta(), Gain::meta);
    gain.setBlockSize(3);
    std::vector<float> x{1, -2, 3};
    std::vector<float*> in{x.data()};
    gain.process(in, 3);
    // The input vector has one pointer although InputIndex is 3, so the index does not select
    // within this vector. x must still be unchanged here: the in-place call below expects one sign
    // flip, not two.
    EXPECT_EQ(std::vector<float>(gain.getResult(0), gain.getResult(0) + 3),
              (std::vector<float>{-1, 2, -3}));
    gain.process(x.data(), x.data(), 3);
    EXPECT_EQ(x, (std::vector<float>{-1, 2, -3}));

    gain.propertyChanged("Gain", 0.0f);
    gain.process(in, 3);
    EXPECT_EQ(gain.getResults()[0][1], 0.0f);
    // Property names are case-sensitive, and a refused name leaves the gain at 0.
    EXPECT_EQ(messageOf([&] { gain.propertyChanged("gain", 2.0f); }),
              "Gain: Invalid property name gain");
    EXPECT_EQ(gain.getGain(), 0.0f);
}

TEST(GainTest, IterationAndConventions) {
    auto context = std::make_shared<DSPContext>();
    Gain gain;
    EXPECT_EQ(messageOf([&] { gain.init("g7", {}, context); }), "Gain is not defined. Gain name=g7");
    gain.init("g", {{"Gain", "0.5"}}, context);
    EXPECT_EQ(gain.getResults().size(), 1u);
    // The result slot exists after init but stays null until setBlockSize provides a buffer.
    EXPECT_EQ(gain.getResults()[0], nullptr);
    ASSERT_EQ(gain.getLastIterationResults().size(), 1u);
    EXPECT_EQ(gain.getLastIterationResults()[0], 0.0f);

    EXPECT_EQ(messageOf([&] { gain.setBlockSize(-1); }), "Gain: Invalid maxBlockSize-1");
    gain.setBlockSize(4);
    float* buffer = gain.getResult(0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(buffer[k], 0.0f); // new buffers are zeroed
    gain.setBlockSize(2);
    EXPECT_EQ(gain.getResult(0), buffer); // buffers only grow
    EXPECT_EQ(messageOf([&] { gain.getResult(1); }), "Gain: Invalid output index: 1");

    auto in = std::make_shared<std::vector<float>>(1, 3.0f);
    // iteration computes 3 * 0.5 = 1.5 as the last result, and endIteration(2) stores it at index
    // 2. That index is still valid after setBlockSize(2), because the buffer kept its four
    // samples.
    gain.iteration(in, 2, 0);
    EXPECT_EQ(gain.getLastIterationResults()[0], 1.5f);
    gain.endIteration(2);
    EXPECT_EQ(buffer[2], 1.5f);

    float* none = nullptr;
    EXPECT_THROW(gain.process(none, 1), OperationNotSupportedException);
    EXPECT_THROW(gain.process(1.0f), OperationNotSupportedException);
}

namespace {

// The gain's output for a block of ones, in pieces of the given sizes.
std::vector<float> onesThrough(Gain& gain, std::initializer_list<unsigned long> pieces) {
    std::vector<float> out;
    for (unsigned long n : pieces) {
        std::vector<float> x(n, 1.0f);
        std::vector<float*> in{x.data()};
        gain.process(in, n);
        // Copied out after each piece, as the next process call overwrites the same buffer. A
        // piece must not exceed the block size of 8 set in smoothed.
        out.insert(out.end(), gain.getResult(0), gain.getResult(0) + n);
    }
    return out;
}

std::unique_ptr<Gain> smoothed(const char* time, float rate) {
    auto context = std::make_shared<DSPContext>();
    auto gain = std::make_unique<Gain>();
    gain->init("g", {{"Gain", "1.0"}, {"SmoothingTime", time}}, context);
    gain->setBlockSize(8);
    gain->setSamplingRate(rate);
    return gain;
}

} // namespace

TEST(GainTest, SmoothedChangesRampPerSampleWhateverTheBlocks) {
    // 1 ms at 4 kHz: four steps from 1 to 0.
    const std::vector<float> ramp{1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f};
    for (auto pieces : {std::initializer_list<unsigned long>{7}, {1, 1, 1, 1, 1, 1, 1}, {3, 2, 2}}) {
        auto gain = smoothed("0.001", 4000.0f);
        EXPECT_EQ(gain->getSmoothingTime(), 0.001f);
        gain->propertyChanged("Gain", 0.0f);
        // The gain moves after a sample is scaled, so the first output still has the old gain.
        // Steps of 0.25 are exact in float, which permits comparison by equality.
        EXPECT_EQ(onesThrough(*gain, pieces), ramp);
        EXPECT_EQ(gain->getGain(), 0.0f);
    }

    auto gain = smoothed("0.001", 4000.0f);
    gain->propertyChanged("Gain", 0.0f);
    EXPECT_EQ(onesThrough(*gain, {2}), (std::vector<float>{1.0f, 0.75f}));
    // The same value again leaves the ramp running; a new one starts from where it is.
    gain->propertyChanged("Gain", 0.0f);
    EXPECT_EQ(onesThrough(*gain, {1}), std::vector<float>{0.5f});
    gain->propertyChanged("Gain", 1.0f);
    // A new target takes the full four steps again whatever the distance: (1 - 0.25) / 4 = 0.1875
    // per sample.
    EXPECT_EQ(onesThrough(*gain, {5}), (std::vector<float>{0.25f, 0.4375f, 0.625f, 0.8125f, 1.0f}));
    EXPECT_EQ(gain->getTarget(), 1.0f);

    // A ramp also runs over silence (no input buffer) and in the iterative protocol.
    gain->propertyChanged("Gain", 0.0f);
    float* none[] = {nullptr};
    std::vector<float> out(2);
    gain->process(none[0], out.data(), 2);
    EXPECT_EQ(gain->getGain(), 0.5f);
    auto one = std::make_shared<std::vector<float>>(1, 1.0f);
    gain->iteration(one, 0, 0);
    // iteration applies the current gain without moving it; endIteration takes the step to 0.25.
    EXPECT_EQ(gain->getLastIterationResults()[0], 0.5f);
    gain->endIteration(0);
    EXPECT_EQ(gain->getGain(), 0.25f);
}

TEST(GainTest, WithoutSmoothingTimeOrRateTheGainJumps) {
    // Zero time, zero rate and negative rate each give no ramp, so the first sample already has
    // the new gain.
    for (auto [time, rate] : {std::pair<const char*, float>{"0", 48000.0f}, {"0.02", 0.0f}, {"0.02", -1.0f}}) {
        auto gain = smoothed(time, rate);
        gain->propertyChanged("Gain", 0.5f);
        EXPECT_EQ(onesThrough(*gain, {2}), (std::vector<float>{0.5f, 0.5f}));
    }
    auto context = std::make_shared<DSPContext>();
    // NaN compares false with both limits, so a check for only "below 0 or above 10" would let it
    // through.
    for (const char* bad : {"-0.001", "10.5", "nan", "inf"}) {
        Gain gain;
        EXPECT_EQ(messageOf([&] { gain.init("g", {{"Gain", "1"}, {"SmoothingTime", bad}}, context); }),
                  std::string("Gain: SmoothingTime must be from 0 to 10 seconds. SmoothingTime=") +
                      toString(Util::strToScalar(bad)) + " Gain name=g")
            << bad;
    }
}
