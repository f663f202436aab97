/*
 * Checks an element whose output is Gain times the difference of its plus and minus ports, through
 * block processing, one-sample iteration, property changes and port metadata. Most tests configure
 * a filter with initDiff and then push a signal through it with runPorts, which joins the blocks
 * so that one expected vector serves several block lengths. Short signals have hand-worked
 * results, longer ones come from the recursive_filter.py oracle. Refusals are matched by exception
 * type as well as by message.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "RecursiveFilterSupport.h"
#include "core/VKRException.h"
#include "dsp/DifferentialFilter.h"
#include "support/AllocationCounter.h"

using namespace vkr;
using namespace vkr::test;

namespace {

using Map = std::unordered_map<std::string, std::string>;

// The fixed element name "d" reappears in the expected messages, such as "name=d", so changing it
// breaks those tests. An exception from init passes through to the caller, which InitRefusals
// depends on.
void initDiff(DifferentialFilter& f, const Map& properties) {
    auto context = makeContext();
    f.init("d", properties, context);
}

// Runs plus and minus (either may be empty: no buffer) in blocks of the given length.
std::vector<float> runPorts(DifferentialFilter& f, std::vector<float> plus,
                            std::vector<float> minus, std::size_t n, std::size_t blockLength) {
    // The block size is set before the first process call and equals the longest block passed
    // below.
    f.setBlockSize(static_cast<long>(blockLength));
    std::vector<float> out;
    for (std::size_t pos = 0; pos < n; pos += blockLength) {
        // The last block takes what is left: n = 5 in blocks of 2 runs as 2, 2 and 1.
        const std::size_t len = std::min(blockLength, n - pos);
        // A null pointer stands for a port without a buffer. A vector that is not empty must hold
        // at least n samples, since the pointer advances by pos.
        std::vector<float*> inputs{plus.empty() ? nullptr : plus.data() + pos,
                                   minus.empty() ? nullptr : minus.data() + pos};
        f.process(inputs, len);
        // Each block's output starts at index 0 of the result buffer, so it is copied out before
        // the next process call.
        out.insert(out.end(), f.getResult(0), f.getResult(0) + len);
    }
    return out;
}

} // namespace

TEST(DifferentialFilter, ScaledDifferenceAndConstantPorts) {
    const std::vector<float> ramp{1, 2, 3, 4, 5}, half(5, 0.5f), none;
    struct Case {
        const char* what;
        Map properties;
        std::vector<float> plus, minus, expected;
    };
    // With gain 2 and minus 0.5 the ramp gives 2 * (1 - 0.5) = 1 up to 2 * (5 - 0.5) = 9. With a
    // constant plus of 1 and gain 1 it gives 1 - 1 = 0 down to 1 - 5 = -4.
    const Case cases[] = {
        {"both ports", {{"Gain", "2"}}, ramp, half, {1, 3, 5, 7, 9}},
        {"constant minus, minus unconnected",
         {{"Gain", "2"}, {"ConstantValueNode", "minus"}, {"ConstantValue", "0.5"}},
         ramp,
         none,
         {1, 3, 5, 7, 9}},
        {"constant minus ignores a connected minus",
         {{"Gain", "2"}, {"ConstantValueNode", "minus"}, {"ConstantValue", "0.5"}},
         ramp,
         ramp,
         {1, 3, 5, 7, 9}},
        {"constant plus, plus unconnected",
         {{"Gain", "1"}, {"ConstantValueNode", "plus"}, {"ConstantValue", "1"}},
         none,
         ramp,
         {0, -1, -2, -3, -4}},
        {"plus without a buffer reads as silence",
         {{"Gain", "2"}},
         none,
         ramp,
         {-2, -4, -6, -8, -10}},
        {"minus without a buffer reads as silence", {{"Gain", "2"}}, ramp, none, {2, 4, 6, 8, 10}},
        {"no buffers at all", {{"Gain", "2"}}, none, none, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The lengths cover the whole signal at once, single samples, and blocks with a shorter
        // remainder. A new filter per length keeps the runs independent.
        for (std::size_t blockLength : {5u, 1u, 2u}) {
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(blockLength));
            DifferentialFilter f;
            initDiff(f, c.properties);
            expectSame(runPorts(f, c.plus, c.minus, 5, blockLength), c.expected, "outputs");
        }
    }
}

// For each mode and length the oracle returns three runs of n numbers: plus, minus and the
// expected output. The loops that read them must nest in the same order as the loops that build
// the arguments.
TEST(DifferentialFilter, MatchesFloat32ReferenceForVectorAndShortBlocks) {
    struct Case {
        const char* mode;
        Map properties;
    };
    // The gain and constant here must agree with the -1.7 and 0.3 written into the oracle
    // arguments below.
    const Case cases[] = {
        {"none", {{"Gain", "-1.7"}}},
        {"plus", {{"Gain", "-1.7"}, {"ConstantValueNode", "plus"}, {"ConstantValue", "0.3"}}},
        {"minus", {{"Gain", "-1.7"}, {"ConstantValueNode", "minus"}, {"ConstantValue", "0.3"}}},
    };
    const std::size_t lengths[] = {64, 5, 4, 3, 1};
    std::string args = "diff";
    for (const Case& c : cases)
        for (std::size_t n : lengths)
            args += std::string(" -1.7 ") + c.mode + " 0.3 " + std::to_string(n) + " 4";
    const std::vector<double> v = runOracleNumbers("recursive_filter.py", args);
    std::size_t pos = 0;
    for (const Case& c : cases) {
        for (std::size_t n : lengths) {
            SCOPED_TRACE(std::string(c.mode) + " n=" + std::to_string(n));
            // Stops before toFloats would read past the end if the oracle returned too few
            // numbers.
            ASSERT_LE(pos + 3 * n, v.size());
            std::vector<float> plus = toFloats(v, pos, n), minus = toFloats(v, pos + n, n),
                               expected = toFloats(v, pos + 2 * n, n);
            pos += 3 * n;
            DifferentialFilter f;
            initDiff(f, c.properties);
            const std::vector<float> out = runPorts(f, plus, minus, n, n);
            for (std::size_t k = 0; k < n; ++k)
                EXPECT_FLOAT_EQ(out[k], expected[k]) << "sample " << k;
            if (n <= 3) {
                // Iteration computes the short-block form exactly.
                DifferentialFilter it;
                // A second filter with the same properties is driven sample by sample, so its
                // results can be compared with the block output.
                initDiff(it, c.properties);
                it.setBlockSize(static_cast<long>(n));
                // One value per port, plus at index 0 and minus at index 1. The same vector is
                // refilled for each sample.
                auto sample = std::make_shared<std::vector<float>>(2, 0.0f);
                for (std::size_t k = 0; k < n; ++k) {
                    (*sample)[0] = plus[k];
                    (*sample)[1] = minus[k];
                    it.iteration(sample, k, 0);
                    // The comparison is exact, unlike the tolerant one against the oracle: both
                    // paths must perform the same float operations.
                    EXPECT_EQ(it.getLastIterationResults()[0], out[k]);
                    // After endIteration(k) the value must also stand at index k of the result
                    // buffer.
                    it.endIteration(static_cast<int>(k));
                    EXPECT_EQ(it.getResult(0)[k], out[k]);
                }
            }
        }
    }
    // Each mode uses 3 * (64 + 5 + 4 + 3 + 1) = 231 numbers, so 693 in total. Leftovers would mean
    // that the test and the oracle disagree on the layout.
    EXPECT_EQ(pos, v.size());
}

TEST(DifferentialFilter, InitRefusals) {
    struct Case {
        Map properties;
        const char* message;
        bool invalidArgument;
    };
    const Case cases[] = {
        {{}, "Gain is not defined. DifferentialFilter name=d", false},
        {{{"Gain", "1"}, {"ConstantValueNode", "out"}, {"ConstantValue", "1"}},
         "Invalid input port name: out. Expected \"plus\" or \"minus\".", true},
        {{{"Gain", "1"}, {"ConstantValueNode", "minus"}},
         "Missing value for constant value node minus", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        DifferentialFilter f;
        auto call = [&] { initDiff(f, c.properties); };
        // The exception type is a template argument, so the flag has to pick between two
        // instantiations.
        if (c.invalidArgument)
            expectMessage<InvalidArgumentException>(call, c.message);
        else
            expectMessage<VKRException>(call, c.message);
    }
}

TEST(DifferentialFilter, GainPropertyAndRefusedForms) {
    DifferentialFilter f;
    initDiff(f, {{"Gain", "2"}});
    EXPECT_EQ(f.getGain(), 2.0f);
    EXPECT_FALSE(f.isConstantMode());
    const std::vector<float> plus(8, 1.0f), minus(8, 0.25f);
    EXPECT_EQ(runPorts(f, plus, minus, 8, 8), std::vector<float>(8, 1.5f));
    expectMessage<InvalidArgumentException>([&] { f.propertyChanged("Volume", 1.0f); },
                                            "DifferentialFilter: Invalid property name Volume");
    // The new gain must act on the next run without another init: 2 * (1 - 0.25) = 1.5 before, 0
    // after.
    f.propertyChanged("Gain", 0.0f);
    EXPECT_EQ(runPorts(f, plus, minus, 8, 8), std::vector<float>(8, 0.0f));

    auto vec = std::make_shared<std::vector<float>>(1, 1.0f);
    expectMessage<OperationNotSupportedException>(
        [&] { f.propertyChanged("Gain", vec); },
        "propertyChanged(vector) is not supported. Element: d");
    expectMessage<OperationNotSupportedException>([&] { f.propertiesChanged({}); },
                                                  "propertiesChanged is not supported. Element: d");
    float buffer[4] = {1, 2, 3, 4}, out[4];
    expectMessage<OperationNotSupportedException>([&] { f.process(1.0f); }, "");
    expectMessage<OperationNotSupportedException>([&] { f.process(buffer, 4); }, "");
    // The cast to a const input selects the overload with separate input and output buffers.
    expectMessage<OperationNotSupportedException>(
        [&] { f.process(static_cast<const float*>(buffer), out, 4); }, "");

    // Iteration needs one value for each of the two ports, so a vector of one is refused.
    auto one = std::make_shared<std::vector<float>>(1, 1.0f);
    expectMessage<InvalidArgumentException>([&] { f.iteration(one, 0, 0); },
                                            "DifferentialFilter: Invalid number of inputs: 1");
}

TEST(DifferentialFilter, BuffersMetaAndInitWithoutProperties) {
    DifferentialFilter f;
    initDiff(f, {{"Gain", "1"}});
    expectMessage<VKRException>([&] { f.setBlockSize(0); },
                                "DifferentialFilter: Invalid maxBlockSize0");
    f.setBlockSize(16);
    float* buffer = f.getResult(0);
    EXPECT_EQ(std::vector<float>(buffer, buffer + 16), std::vector<float>(16, 0.0f)) << "cleared";
    // Shrinking the block size must keep the same buffer, so a pointer obtained at 16 still
    // matches at 8.
    f.setBlockSize(8);
    EXPECT_EQ(f.getResults(), std::vector<float*>{buffer});
    expectMessage<InvalidArgumentException>([&] { f.getResult(1); },
                                            "DifferentialFilter: Invalid output index: 1");
    f.reset();

    std::shared_ptr<ElementMeta> meta = f.getMeta();
    EXPECT_EQ(meta, std::shared_ptr<ElementMeta>(DifferentialFilter::meta));
    EXPECT_EQ(meta->getInputIndex("plus"), 0);
    EXPECT_EQ(meta->getInputIndex("minus"), 1);
    EXPECT_EQ(meta->getOutputIndex("out"), 0);
    EXPECT_EQ(meta->getNumberOfInputs(), 2);
    EXPECT_EQ(meta->getNumberOfOutputs(), 1);
    expectMessage<InvalidArgumentException>(
        [&] { meta->getInputIndex("Plus"); },
        "Invalid input port name: Plus. Expected \"plus\" or \"minus\".");
    expectMessage<InvalidArgumentException>([&] { meta->getOutputIndex("in"); },
                                            "Invalid output port name: in. Expected \"out\".");

    // The init overload without properties leaves the gain at zero instead of refusing the missing
    // Gain, and one output exists even before a block size is set.
    DifferentialFilter bare;
    auto context = makeContext();
    bare.init("bare", context);
    ASSERT_EQ(bare.getResults().size(), 1u);
    EXPECT_EQ(bare.getLastIterationResults(), std::vector<float>{0.0f});
    bare.setBlockSize(4);
    EXPECT_EQ(bare.getResults()[0], bare.getResult(0));
    EXPECT_EQ(runPorts(bare, {1, 2, 3, 4}, {0, 0, 0, 0}, 4, 4), std::vector<float>(4, 0.0f))
        << "gain starts at zero";
}

TEST(DifferentialFilter, ProcessingAllocatesNothing) {
    DifferentialFilter f, c;
    initDiff(f, {{"Gain", "0.5"}});
    initDiff(c, {{"Gain", "0.5"}, {"ConstantValueNode", "plus"}, {"ConstantValue", "1"}});
    f.setBlockSize(64);
    c.setBlockSize(64);
    std::vector<float> plus(64, 1.0f), minus(64, 0.5f);
    std::vector<float*> inputs{plus.data(), minus.data()};
    auto sample = std::make_shared<std::vector<float>>(2, 0.0f);
    // Counting starts after the filters, block sizes and input vectors are set up, because those
    // steps may allocate. Long and short blocks, a constant port and one iteration step are then
    // covered.
    AllocationCounter counter;
    f.process(inputs, 64);
    f.process(inputs, 2);
    c.process(inputs, 64);
    f.iteration(sample, 0, 0);
    f.endIteration(0);
    EXPECT_EQ(counter.count(), 0);
}
