/*
 * Checks a mixer whose output is the sum of its inputs, each weighted by the fader of the same
 * index. The tests cover the settings init refuses, then block processing beside the per-sample
 * iteration calls, then fader changes at run time. Faders must be in place before a block size is
 * set or a block is run. The sums are exact in float, so they are compared without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/Util.h"
#include "dsp/DSPContext.h"
#include "dsp/Mixer.h"
#include "ElementTestSupport.h"

using namespace vkr;
using vkr::test::messageOf;

TEST(MixerTest, InitRefusesBadFaders) {
    auto context = std::make_shared<DSPContext>();
    struct Case {
        PropertyMap map;
        const char* message;
    };
    // The first bad value is the one reported: "-0.25|0.5|2" also holds a 2 that is out of range,
    // yet the text names -0.25.
    const Case cases[] = {
        {{}, "Faders is not defined. Mixer name=m"},
        {{{"Faders", "0.5"}}, "Number of Faders must be at least 2. Number of Faders: 1 Mixer name=m"},
        {{{"Faders", "0.5|1.5"}}, "Invalid fader value: 1.5"},
        {{{"Faders", "-0.25|0.5|2"}}, "Invalid fader value: -0.25"},
        {{{"Faders", "0.5|nan"}}, "Invalid fader value: nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Mixer mixer;
        EXPECT_EQ(messageOf([&] { mixer.init("m", c.map, context); }), c.message);
        EXPECT_THROW(mixer.init("m", c.map, context), InvalidArgumentException);
        // A refused init leaves the fader pointer null, also after the second attempt, which
        // checks the exception class.
        EXPECT_EQ(mixer.getFaders(), nullptr);
    }
}

TEST(MixerTest, SumsWeightedInputsInBlocksAndIterations) {
    auto context = std::make_shared<DSPContext>();
    Mixer mixer;
    mixer.init("m", {{"Faders", "0.25|0.75"}}, context);
    mixer.setBlockSize(2);
    std::vector<float> a{1, 2}, b{1, 4};
    std::vector<float*> in{a.data(), b.data()};
    // Sample 0 is 0.25 * 1 + 0.75 * 1 = 1 and sample 1 is 0.25 * 2 + 0.75 * 4 = 3.5.
    mixer.process(in, 2);
    EXPECT_EQ(mixer.getResult(0)[0], 1.0f);
    EXPECT_EQ(mixer.getResult(0)[1], 3.5f);

    // One input, as a graph hands it: fader 0 times that input.
    std::vector<float*> one{a.data()};
    mixer.process(one, 2);
    EXPECT_EQ(mixer.getResult(0)[1], 0.5f);

    mixer.propertyChanged("0", 0.5f);
    mixer.propertyChanged("1", 0.5f);
    auto values = std::make_shared<std::vector<float>>(std::vector<float>{1, 3});
    // Repeated passes over one sample must each give 0.5 * 1 + 0.5 * 3 = 2; a sum carried from
    // pass to pass would grow.
    for (int j = 0; j < 3; ++j) {
        mixer.iteration(values, 0, j);
        EXPECT_EQ(mixer.getLastIterationResults()[0], 2.0f);
    }
    auto single = std::make_shared<std::vector<float>>(1, 4.0f);
    mixer.iteration(single, 1, 0);
    EXPECT_EQ(mixer.getLastIterationResults()[0], 2.0f);
    // Stores the last pass, 0.5 * 4 = 2, as sample 1 of the result, where the block call had left
    // 0.5.
    mixer.endIteration(1);
    EXPECT_EQ(mixer.getResult(0)[1], 2.0f);

    std::vector<float> c{1, 1};
    std::vector<float*> three{a.data(), b.data(), c.data()};
    // Fewer inputs than faders are accepted, but a third input would have no weight.
    EXPECT_THROW(mixer.process(three, 2), VKRException);
}

TEST(MixerTest, RunTimeFadersAndRefusals) {
    auto context = std::make_shared<DSPContext>();
    Mixer mixer;
    mixer.init("m", {{"Faders", "0|1"}}, context);
    mixer.propertyChanged("1", 2.0f); // no [0, 1] bound at run time
    EXPECT_EQ((*mixer.getFaders())[1], 2.0f);
    mixer.propertyChanged("x", 0.5f); // no number reads as fader 0
    EXPECT_EQ((*mixer.getFaders())[0], 0.5f);
    EXPECT_EQ(messageOf([&] { mixer.propertyChanged("2", 0.1f); }), "Mixer: Invalid fader index 2");
    EXPECT_EQ(messageOf([&] { mixer.propertyChanged("-1", 0.1f); }),
              "Mixer: Invalid fader index -1");
    EXPECT_THROW(mixer.propertyChanged("1", NAN), InvalidArgumentException);
    EXPECT_THROW(mixer.propertyChanged("1", INFINITY), InvalidArgumentException);
    EXPECT_EQ((*mixer.getFaders())[1], 2.0f);
    EXPECT_EQ(messageOf([&] { mixer.setBlockSize(0); }), "Mixer: Invalid maxBlockSize0");
    EXPECT_EQ(messageOf([&] { mixer.getResult(2); }), "Mixer: Invalid output index: 2");
    EXPECT_THROW(mixer.process(1.0f), OperationNotSupportedException);

    // Without faders the mixer refuses to run rather than read nothing.
    Mixer bare;
    bare.init("b", context);
    EXPECT_THROW(bare.setBlockSize(4), VKRException);
    std::vector<float> x{1};
    std::vector<float*> in{x.data()};
    EXPECT_THROW(bare.process(in, 1), VKRException);
}
