/*
 * Exercises a switch element that passes one of several input buffers on to its output, both at
 * run time and while it is being configured. Positions arrive either as a single float property or
 * inside a map of strings, and a refused value must throw and leave the earlier state in place.
 * The fixture tests share a two-input switch with a block size of two samples, while the crossfade
 * test sets up its own with sixteen. Error texts are compared in full, so rewording a message in
 * the switch breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/Util.h"
#include "dsp/DSPContext.h"
#include "dsp/Switch.h"
#include "ElementTestSupport.h"

using namespace vkr;
using vkr::test::messageOf;

namespace {

// GoogleTest builds a new fixture for each test, so a position or input count set in one test does
// not reach the next. The switch starts at position 0, as no Position is given to init.
struct SwitchFixture : ::testing::Test {
    void SetUp() override {
        sw.init("sw", {{"NumberOfInputs", "2"}}, context);
        sw.setBlockSize(2);
    }
    // Declared before the switch so that it exists before it and is destroyed after it.
    std::shared_ptr<DSPContext> context = std::make_shared<DSPContext>();
    Switch sw;
};

} // namespace

TEST_F(SwitchFixture, PositionRoundsHalfUpAndRefusalsKeepThePreviousOne) {
    EXPECT_EQ(sw.getMeta()->getNumberOfInputs(), 2);
    EXPECT_EQ(sw.getMeta()->getInputIndex("in_1"), 1);
    struct Case {
        float value;
        int position; // -1: refused
    };
    const Case cases[] = {{0.49f, 0}, {0.5f, 1}, {1.49f, 1}, {1.5f, -1}, {-0.6f, -1},
                          {0.0f, 0},  {NAN, -1}, {1e30f, -1}, {-INFINITY, -1}};
    // Carries the last accepted position through the table: 1.49 gives 1, so the refused 1.5 and
    // -0.6 must still read 1, and after 0.0 the refused NaN must read 0.
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.position >= 0) {
            sw.propertyChanged("Position", c.value);
            expected = c.position;
        } else {
            EXPECT_THROW(sw.propertyChanged("Position", c.value), InvalidArgumentException);
        }
        EXPECT_EQ(sw.getPosition(), expected);
    }
    sw.propertyChanged("Position", 1.0f);
    // The message names the rounded position, not the value passed in: 1.5 is reported as 2 and
    // -0.6 as -1.
    EXPECT_EQ(messageOf([&] { sw.propertyChanged("Position", 1.5f); }),
              "Switch: Invalid position 2. NumberOfInputs=2");
    EXPECT_EQ(messageOf([&] { sw.propertyChanged("Position", -0.6f); }),
              "Switch: Invalid position -1. NumberOfInputs=2");
    EXPECT_EQ(messageOf([&] { sw.propertyChanged("Pos", 1.0f); }), "Switch: Unknown property Pos");
    EXPECT_EQ(sw.getPosition(), 1);
}

TEST_F(SwitchFixture, MapsAreValidatedWholeBeforeTheyAreStored) {
    struct Case {
        PropertyMap map;
        const char* message;
    };
    // In the second case position 3 is judged against the count of 3 from the same map, yet the
    // old count of 2 must survive the refusal.
    const Case cases[] = {
        {{{"NumberOfInputs", "1"}}, "Switch: NumberOfInputs must be greater than 1."},
        {{{"NumberOfInputs", "3"}, {"Position", "3"}}, "Switch: Invalid position 3. NumberOfInputs=3"},
        {{{"Position", "-1"}}, "Switch: Invalid position -1. NumberOfInputs=2"},
        {{{"NumberOfInputs", "-4"}}, "Switch: Number of inputs must be specified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(messageOf([&] { sw.propertiesChanged(c.map); }), c.message);
        EXPECT_EQ(sw.getNumberOfInputs(), 2);
        EXPECT_EQ(sw.getMeta()->getNumberOfInputs(), 2);
        EXPECT_EQ(sw.getPosition(), 0);
    }
    // The count drops its fraction, 3.7 becoming 3, whereas a float position is rounded. Position
    // 2 is valid only with the new count, so the two must be checked together.
    sw.propertiesChanged({{"NumberOfInputs", "3.7"}, {"Position", "2"}});
    EXPECT_EQ(sw.getNumberOfInputs(), 3);
    EXPECT_EQ(sw.getMeta()->getNumberOfInputs(), 3);
    EXPECT_EQ(sw.getPosition(), 2);

    Switch unspecified;
    EXPECT_EQ(messageOf([&] { unspecified.init("u", {}, context); }),
              "Switch: Number of inputs must be specified");
}

TEST_F(SwitchFixture, CopiesTheSelectedInputAndGivesSilenceForAMissingOne) {
    std::vector<float> a{1, 2}, b{3, 4};
    std::vector<float*> in{a.data(), b.data()};
    sw.propertyChanged("Position", 1.0f);
    sw.process(in, 2);
    EXPECT_EQ(sw.getResult(0)[0], 3.0f);
    EXPECT_EQ(sw.getResult(0)[1], 4.0f);

    std::vector<float*> nullInput{a.data(), nullptr};
    // The previous block left 3 and 4 in the result, so a zero shows that the output was
    // overwritten rather than skipped.
    sw.process(nullInput, 2);
    EXPECT_EQ(sw.getResult(0)[0], 0.0f);
    std::vector<float*> shortInputs{a.data()};
    sw.process(shortInputs, 2);
    EXPECT_EQ(sw.getResult(0)[1], 0.0f);

    auto values = std::make_shared<std::vector<float>>(std::vector<float>{5, 6});
    // Position 1 is still selected, so the iteration picks 6 from the values, and after
    // endIteration(1) it stands at sample 1 of the result.
    sw.iteration(values, 0, 0);
    EXPECT_EQ(sw.getLastIterationResults()[0], 6.0f);
    sw.endIteration(1);
    EXPECT_EQ(sw.getResult(0)[1], 6.0f);

    EXPECT_EQ(messageOf([&] { sw.setBlockSize(0); }), "Switch: Invalid maxBlockSize0");
    EXPECT_EQ(messageOf([&] { sw.getResult(1); }), "Switch: Invalid output index: 1");
    EXPECT_THROW(sw.process(a.data(), b.data(), 2), OperationNotSupportedException);
    EXPECT_THROW(sw.process(1.0f), OperationNotSupportedException);
}

// With a crossfade time a run-time position change blends from the input left to the one
// selected on a smooth curve over that time at the switch's rate; without a rate, or set
// by a map, it jumps.
TEST(SwitchTest, CrossfadesBetweenInputsWhenAskedTo) {
    auto context = std::make_shared<DSPContext>();
    Switch sw;
    sw.init("sw", {{"NumberOfInputs", "2"}, {"Position", "0"}, {"CrossfadeTime", "0.001"}}, context);
    sw.setBlockSize(16);
    EXPECT_EQ(sw.getCrossfadeTime(), 0.001f);
    std::vector<float> a(16, 1.0f), b(16, 3.0f);
    std::vector<float*> in{a.data(), b.data()};
    sw.propertyChanged("Position", 1.0f);  // no rate yet: at once
    sw.process(in, 16);
    EXPECT_EQ(sw.getResult(0)[0], 3.0f);
    EXPECT_FALSE(sw.isFading());
    sw.setSamplingRate(8000.0f);  // 8 samples of crossfade
    sw.propertyChanged("Position", 0.0f);
    EXPECT_TRUE(sw.isFading());
    sw.process(in, 16);
    const float* y = sw.getResult(0);
    for (int k = 0; k < 8; ++k) {
        // Counting from k + 1 means the first sample has already left the old input and the eighth
        // lands on the new one. At k = 3, x is 0.5 and the curve gives 0.5, so the output is 3 - 2
        // * 0.5 = 2.
        const float x = static_cast<float>(k + 1) / 8.0f;
        EXPECT_FLOAT_EQ(y[k], 3.0f - 2.0f * x * x * (3.0f - 2.0f * x)) << k;
    }
    // The fade ends in the middle of the block, and the remaining samples must equal the new input
    // exactly.
    for (int k = 8; k < 16; ++k)
        EXPECT_EQ(y[k], 1.0f) << k;
    EXPECT_FALSE(sw.isFading());
    // The same position again starts nothing; a map sets the position at once.
    sw.propertyChanged("Position", 0.2f);
    // 0.2 rounds to 0, the position already held.
    EXPECT_FALSE(sw.isFading());
    sw.propertiesChanged({{"Position", "1"}});
    EXPECT_FALSE(sw.isFading());
    for (const char* bad : {"-0.1", "11", "nan"})
        EXPECT_THROW(sw.propertiesChanged({{"CrossfadeTime", bad}}), InvalidArgumentException) << bad;
    EXPECT_EQ(sw.getCrossfadeTime(), 0.001f);
}
