/*
 * Checks a multiplier element through its block, in-place and iteration forms, and the exact texts
 * of its errors. Both tests call init first, then setBlockSize to create the result buffer, and
 * read results through getResult or getResults. Run-time changes go through propertyChanged.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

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
    EXPECT_EQ(std::vector<float>(gain.getResult(0), gain.getResult(0) + 3),
              (std::vector<float>{-1, 2, -3}));
    gain.process(x.data(), x.data(), 3);
    EXPECT_EQ(x, (std::vector<float>{-1, 2, -3}));

    gain.propertyChanged("Gain", 0.0f);
    gain.process(in, 3);
    EXPECT_EQ(gain.getResults()[0][1], 0.0f);
    // Property names are case-sensitive: "gain" is refused and the factor set before, 0, stays in
    // force.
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
    // One output slot exists right after init, but it holds null until setBlockSize provides a
    // buffer.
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
    // 3.0 * 0.5 = 1.5 is held as the iteration result; endIteration(2) then stores it at index 2.
    // That index exists because the buffer kept its four samples after setBlockSize(2).
    gain.iteration(in, 2, 0);
    EXPECT_EQ(gain.getLastIterationResults()[0], 1.5f);
    gain.endIteration(2);
    EXPECT_EQ(buffer[2], 1.5f);

    float* none = nullptr;
    EXPECT_THROW(gain.process(none, 1), OperationNotSupportedException);
    EXPECT_THROW(gain.process(1.0f), OperationNotSupportedException);
}
