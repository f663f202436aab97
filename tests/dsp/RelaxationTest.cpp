/*
 * Checks an element that damps a value over repeated iterations: a pass blends the new input with
 * the value held so far, and endIteration sets the start for the next sample, either extrapolated
 * or left as it is. The tests follow the numbers through iteration, endIteration and reset, then
 * compare the refusal texts. Block and single-sample processing are refused, so results are read
 * through getLastIterationResults.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/Util.h"
#include "dsp/DSPContext.h"
#include "dsp/Relaxation.h"
#include "ElementTestSupport.h"

using namespace vkr;
using vkr::test::messageOf;

TEST(RelaxationTest, BlendsEachIterationAndExtrapolatesTheNextStart) {
    auto context = std::make_shared<DSPContext>();
    Relaxation r;
    r.init("r", {{"Relaxation", "0.5"}}, context);
    EXPECT_TRUE(r.getExtrapolate());
    auto one = std::make_shared<std::vector<float>>(1, 1.0f);
    r.iteration(one, 0, 0);
    // Starting from 0, the blend is 0.5 * 1 + 0.5 * 0 = 0.5.
    EXPECT_EQ(r.getLastIterationResults()[0], 0.5f);
    r.endIteration(0); // 2 * 0.5 - 0
    EXPECT_EQ(r.getRelaxedValue(), 1.0f);
    EXPECT_EQ(r.getPreviousValue(), 0.5f);

    r.reset();
    r.iteration(one, 0, 0);
    r.iteration(one, 0, 1);
    // The second pass builds on the first: 0.5 * 1 + 0.5 * 0.5 = 0.75. This needs the reset above,
    // since a start from the extrapolated 1.0 would stay at 1.0.
    EXPECT_EQ(r.getLastIterationResults()[0], 0.75f);
    r.endIteration(1); // 2 * 0.75 - 0.5
    EXPECT_EQ(r.getLastIterationResults()[0], 1.0f);
    EXPECT_EQ(r.getRelaxedValue(), 1.0f);
    EXPECT_EQ(r.getPreviousValue(), 0.75f);

    Relaxation plain;
    plain.init("p", {{"Relaxation", "0.5"}, {"Extrapolate", "True"}}, context);
    EXPECT_FALSE(plain.getExtrapolate());
    plain.iteration(one, 0, 0);
    plain.endIteration(0);
    // Without extrapolation the blended 0.5 is itself the next start, and the previous value still
    // reads 0.
    EXPECT_EQ(plain.getRelaxedValue(), 0.5f);
    EXPECT_EQ(plain.getPreviousValue(), 0.0f);
}

TEST(RelaxationTest, RefusalTexts) {
    auto context = std::make_shared<DSPContext>();
    struct Case {
        PropertyMap map;
        const char* message;
    };
    // NaN gets the same text as 0, so the check has to be one that NaN fails; a plain "value <= 0"
    // would let it through.
    const Case cases[] = {
        {{}, "Relaxation: Relaxation is not defined. Relaxation name=r"},
        {{{"Relaxation", "0"}}, "Relaxation: Relaxation must be greater than 0. Relaxation=0 Relaxation name=r"},
        {{{"Relaxation", "-0.5"}},
         "Relaxation: Relaxation must be greater than 0. Relaxation=-0.5 Relaxation name=r"},
        {{{"Relaxation", "nan"}},
         "Relaxation: Relaxation must be greater than 0. Relaxation=nan Relaxation name=r"},
    };
    for (const Case& c : cases) {
        Relaxation r;
        EXPECT_EQ(messageOf([&] { r.init("r", c.map, context); }), c.message);
    }

    Relaxation r;
    // A factor above 1 is accepted; the bound init enforces in these cases is the lower one.
    r.init("loop", {{"Relaxation", "3"}}, context);
    const std::string text = "Relaxation: Block processing mode is not supported. Name: loop";
    std::vector<float> x(2);
    std::vector<float*> in{x.data()};
    std::vector<float*> out{x.data()};
    EXPECT_EQ(messageOf([&] { r.process(x.data(), x.data(), 2); }), text);
    EXPECT_EQ(messageOf([&] { r.process(x.data(), 2); }), text);
    EXPECT_EQ(messageOf([&] { r.process(in, out, 2); }), text);
    EXPECT_EQ(messageOf([&] { r.process(in, 2); }), text);
    EXPECT_EQ(messageOf([&] { r.process(1.0f); }), text);
    EXPECT_EQ(messageOf([&] { r.getResults(); }), text);
    EXPECT_EQ(messageOf([&] { r.getResult(0); }), text);
    EXPECT_THROW(r.getResults(), OperationNotSupportedException);
    r.setBlockSize(-5); // nothing to size
    r.setRelaxation(0.25f);
    EXPECT_EQ(r.getRelaxation(), 0.25f);
}
