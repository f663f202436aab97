/*
 * Tests a second-order filter section that keeps its last two inputs and outputs and computes b0*x
 * + b1*x1 + b2*x2 - a1*y1 - a2*y2. The same filter is driven sample by sample, in blocks, and
 * through the iteration protocol, where iteration estimates a sample repeatedly and endIteration
 * commits it. Reference outputs come from a plain float32 loop and from lfilter. Other cases cover
 * refused settings, which must leave the filter as it was, and property handlers, which can push
 * new coefficients while samples are processed.
 */
#include <gtest/gtest.h>

#include "RecursiveFilterSupport.h"
#include "core/VKRException.h"
#include "dsp/BiQuad.h"
#include "support/AllocationCounter.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// A holds two values, a1 and a2, with the leading 1 of the denominator left out. B holds three.
std::unordered_map<std::string, std::string> coefficients(const std::string& a,
                                                          const std::string& b) {
    return {{"A", a}, {"B", b}};
}

// Takes a before b, whereas the reference calls and the case table list b first. Both are strings,
// so swapping them compiles and fails only at run time, on the number of values.
void initBiQuad(BiQuad& q, const std::string& a, const std::string& b,
                const std::string& name = "vc") {
    auto context = makeContext();
    q.init(name, coefficients(a, b), context);
}

} // namespace

// Two levels of agreement are asked for. Against the float32 loop the samples must be the same, so
// the order in which the products are summed matters; against lfilter a tolerance is allowed.
TEST(BiQuad, MatchesLfilterAndItsSummationOrderInEveryBlockSplit) {
    struct Case {
        const char *b, *a, *signal;
        std::size_t n;
        double tolerance; // against lfilter, relative to the peak output
    };
    // The cases 1|0|0 and 0|1|0 only pass or delay the input, so nothing is rounded and their
    // tolerance can be 0.
    const Case cases[] = {
        {"0.2|0.3|0.1", "-1.2|0.8", "impulse", 200, 2e-5},
        {"0.2|0.3|0.1", "-1.2|0.8", "random", 300, 2e-5},
        {"0.0674552727|0.134910545|0.0674552727", "-1.14298046|0.412801653", "random", 257, 2e-5},
        {"1|0|0", "0|0", "random", 70, 0.0},
        {"0|1|0", "0|0", "random", 70, 0.0},
        // Poles at radius 0.995: rounding grows with the filter's noise gain.
        {"1|-2|1", "-1.99|0.9901", "step", 150, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.b) + " / " + c.a + " " + c.signal);
        // Comparing the two references first shows that the loop is a sound yardstick before the
        // filter is measured against it.
        Reference ref = df1Reference("biquad", c.b, c.a, c.signal, c.n);
        expectClose(ref.loop, ref.lfilter, c.tolerance, "float32 loop against lfilter");

        BiQuad single;
        initBiQuad(single, c.a, c.b);
        expectSame(runSamples(single, ref.input), ref.loop, "process(float)");
        for (const auto& pattern : splitPatterns(2, c.n)) {
            // A new filter for every split, because state left by the previous run would change
            // the first outputs.
            BiQuad q;
            initBiQuad(q, c.a, c.b);
            expectSame(runBlocks(q, ref.input, pattern), ref.loop, describe(pattern));
        }
        // The iteration protocol groups the sum as b0*x + (rest): equal up to rounding.
        BiQuad iterated;
        initBiQuad(iterated, c.a, c.b);
        // At least 1e-5 is allowed even where the case itself asks for 0, because the sum is
        // grouped differently here.
        expectClose(runIterations(iterated, ref.input), ref.loop, std::max(c.tolerance, 1e-5),
                    "iteration");
    }
}

// With b1 = 1 and everything else 0 the output is the previous input. The 3 that ends the first
// block must therefore open the second.
TEST(BiQuad, DelayTakesTheFirstOutputFromThePreviousBlock) {
    BiQuad q;
    initBiQuad(q, "0|0", "0|1|0");
    q.setBlockSize(4);
    std::vector<float> first{1, 2, 3}, second{4, 5, 6};
    std::vector<float*> in{first.data()};
    q.process(in, 3);
    EXPECT_EQ(std::vector<float>(q.getResult(0), q.getResult(0) + 3),
              (std::vector<float>{0, 1, 2}));
    // Only the pointer is swapped; the filter and its state carry on.
    in[0] = second.data();
    q.process(in, 3);
    EXPECT_EQ(std::vector<float>(q.getResult(0), q.getResult(0) + 3),
              (std::vector<float>{3, 4, 5}));
}

// A is checked before B, so with both missing the message names A. An absent key and a wrong
// number of values give different messages.
TEST(BiQuad, InitRefusals) {
    struct Case {
        std::unordered_map<std::string, std::string> properties;
        const char* message;
    };
    const Case cases[] = {
        {{}, "A is not defined. BiQuad name=vc"},
        {{{"B", "1|0|0"}}, "A is not defined. BiQuad name=vc"},
        {{{"A", "0.5"}, {"B", "1|0|0"}},
         "Invalid number of values for A (0.5). Expected 2. BiQuad name=vc"},
        {{{"A", ""}, {"B", "1|0|0"}},
         "Invalid number of values for A (). Expected 2. BiQuad name=vc"},
        {{{"A", "1|2|3"}, {"B", "1|0|0"}},
         "Invalid number of values for A (1|2|3). Expected 2. BiQuad name=vc"},
        {{{"A", "0|0"}}, "B is not defined. BiQuad name=vc"},
        {{{"A", "0|0"}, {"B", "1|2"}},
         "Invalid number of values for B (1|2). Expected 3. BiQuad name=vc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case gets an untouched filter, so one failed init cannot influence the next.
        BiQuad q;
        auto context = makeContext();
        expectMessage<InvalidArgumentException>([&] { q.init("vc", c.properties, context); },
                                                c.message);
    }
}

// Keys meant for other parts of a model do not make init fail, and they stay readable through
// getProperties. With zero coefficients the output is 0 for any finite input.
TEST(BiQuad, ModelStartingCoefficientsAndForeignKeysAreAccepted) {
    BiQuad q;
    auto context = makeContext();
    q.init("VC", {{"A", "0.0|0.0"}, {"B", "0.0|0.0|0.0"}, {"InputIndex", "0"}, {"Wiper", "0.5"},
                  {"Factor", "2"}, {"Relaxation", "0.3"}},
           context);
    EXPECT_EQ(q.getName(), "VC");
    EXPECT_EQ(q.getProperties().at("Wiper"), "0.5");
    EXPECT_EQ(q.getContext(), context);
    for (float x : {1.0f, -2.0f, 3.0f})
        EXPECT_EQ(q.process(x), 0.0f);
}

TEST(BiQuad, VectorPropertiesChangeCoefficientsBetweenSamplesWithoutReset) {
    BiQuad q;
    initBiQuad(q, "0|0", "1|0|0");
    // With B = 1|0|0 the input passes straight through. After 5 and 7 the state is x1 = 7 and x2 =
    // 5.
    EXPECT_EQ(q.process(5.0f), 5.0f);
    EXPECT_EQ(q.process(7.0f), 7.0f);
    auto b = std::make_shared<std::vector<float>>(std::vector<float>{0, 0, 1});
    // B is now 0|0|1, so the output is x2. The next call returns the stored 5, which a reset would
    // have turned into 0.
    q.propertyChanged("B", b);
    EXPECT_EQ(q.process(0.0f), 5.0f) << "x2 kept across the change";
    auto a = std::make_shared<std::vector<float>>(std::vector<float>{-1, 0});
    // With a1 = -1 the previous output is added. x2 is 7 and y1 is 5, so the result is 12.
    q.propertyChanged("A", a);
    b->at(2) = 0.0f; // the element copied the values; the vector is not held
    EXPECT_EQ(q.process(0.0f), 7.0f + 5.0f) << "x2 + y1";
}

// The twin has the same coefficients and receives no refused calls. Equal outputs afterwards show
// that neither coefficients nor state were changed.
TEST(BiQuad, RefusedPropertiesChangeNothing) {
    BiQuad q;
    initBiQuad(q, "0.5|0.25", "1|2|3");
    BiQuad twin;
    initBiQuad(twin, "0.5|0.25", "1|2|3");
    auto three = std::make_shared<std::vector<float>>(3, 9.0f);
    auto two = std::make_shared<std::vector<float>>(2, 9.0f);
    // A null vector is reported as having 0 values and is not dereferenced.
    std::shared_ptr<std::vector<float>> none;
    expectMessage<InvalidArgumentException>([&] { q.propertyChanged("A", three); },
                                            "BiQuad: Invalid number of A values 3");
    expectMessage<InvalidArgumentException>([&] { q.propertyChanged("B", two); },
                                            "BiQuad: Invalid number of B values 2");
    expectMessage<InvalidArgumentException>([&] { q.propertyChanged("A", none); },
                                            "BiQuad: Invalid number of A values 0");
    expectMessage<InvalidArgumentException>([&] { q.propertyChanged("C", two); },
                                            "BiQuad: Unknown property C");
    expectMessage<OperationNotSupportedException>(
        [&] {
            q.propertiesChanged({{"A", "0|0"}});
        },
        "propertiesChanged is not supported. Element: vc");
    expectMessage<OperationNotSupportedException>(
        [&] { q.propertyChanged("Wiper", 0.5f); },
        "propertyChanged(scalar) is not supported. Filter: vc");
    const float a[] = {9, 9}, b[] = {9, 9, 9};
    expectMessage<VKRException>([&] { q.setCoefficients(nullptr, b); }, "BiQuad: a cannot be null");
    expectMessage<VKRException>([&] { q.setCoefficients(a, nullptr); }, "BiQuad: b cannot be null");
    // Four samples are enough for both delayed inputs and both delayed outputs to enter the sum.
    for (float x : {1.0f, 0.0f, -1.0f, 2.0f})
        EXPECT_EQ(q.process(x), twin.process(x));
}

// The output buffer does not exist until the first setBlockSize. A later, smaller size keeps the
// buffer and the old maximum, so pointers fetched earlier stay usable.
TEST(BiQuad, BlockSizeGrowsOnlyAndOutputIndexIsChecked) {
    BiQuad q;
    initBiQuad(q, "0|0", "1|0|0");
    expectMessage<VKRException>([&] { q.setBlockSize(0); }, "BiQuad: Invalid maxBlockSize0");
    expectMessage<VKRException>([&] { q.setBlockSize(-1); }, "BiQuad: Invalid maxBlockSize-1");
    EXPECT_EQ(q.getResults().size(), 1u);
    EXPECT_EQ(q.getResults()[0], nullptr);
    q.setBlockSize(512);
    float* buffer = q.getResult(0);
    ASSERT_NE(buffer, nullptr);
    // Asking for 256 after 512 must not reallocate; the checks below compare the address.
    q.setBlockSize(256);
    EXPECT_EQ(q.getResult(0), buffer);
    EXPECT_EQ(q.getResults()[0], buffer);
    EXPECT_EQ(q.getMaxBlockSize(), 512);
    expectMessage<InvalidArgumentException>([&] { q.getResult(1); },
                                            "BiQuad: Invalid output index: 1");
    expectMessage<InvalidArgumentException>([&] { q.getResult(-1); },
                                            "BiQuad: Invalid output index: -1");
    EXPECT_EQ(q.getMeta(), std::shared_ptr<ElementMeta>(BiQuad::meta));
    ASSERT_NE(BiQuad::meta, nullptr);
    EXPECT_EQ(q.getMeta()->getInputIndex("in"), 0);
    EXPECT_EQ(q.getMeta()->getOutputIndex("out"), 0);
}

// One sample is processed first so that the state is not zero. Had any of the three ignored calls
// stored 4, 5 or 6 as past input, the outputs after them would differ from the twin's.
TEST(BiQuad, EmptyOrNullBlocksLeaveOutputAndStateUntouched) {
    BiQuad q, twin;
    initBiQuad(q, "-0.5|0.1", "1|1|1");
    initBiQuad(twin, "-0.5|0.1", "1|1|1");
    q.process(1.0f);
    twin.process(1.0f);
    float in[3] = {4, 5, 6}, out[3] = {7, 7, 7};
    q.process(in, out, 0);
    q.process(nullptr, out, 3);
    q.process(in, nullptr, 3);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(out[2], 7.0f);
    EXPECT_EQ(q.process(2.0f), twin.process(2.0f));
    EXPECT_EQ(q.process(0.0f), twin.process(0.0f));
}

// This form of init takes no coefficients, so the filter gives 0 until they are set later.
TEST(BiQuad, InitWithoutPropertiesStartsSilentAndSized) {
    BiQuad constructed;
    EXPECT_EQ(constructed.process(1.0f), 0.0f) << "coefficients start at zero";

    BiQuad q;
    auto context = makeContext();
    q.init("decimation filter 0", context);
    EXPECT_EQ(q.getName(), "decimation filter 0");
    ASSERT_EQ(q.getResults().size(), 1u);
    EXPECT_EQ(q.getResults()[0], nullptr);
    EXPECT_EQ(q.getLastIterationResults(), std::vector<float>{0.0f});
    q.setBlockSize(8);
    // The results list has to follow the new buffer, as it held a null pointer until now.
    EXPECT_EQ(q.getResults()[0], q.getResult(0));
    std::vector<float> in{1, 2, 3};
    std::vector<float*> inputs{in.data()};
    q.process(inputs, 3);
    EXPECT_EQ(q.getResult(0)[2], 0.0f);
    // Only B is set, and A stays at zero. b1 and b2 are 0 as well, so the samples filtered earlier
    // do not show: 2 * 3 = 6.
    auto b = std::make_shared<std::vector<float>>(std::vector<float>{2, 0, 0});
    q.propertyChanged("B", b);
    EXPECT_EQ(q.process(3.0f), 6.0f);
}

// After reset the filter must behave like one just initialised with the same coefficients. The
// zeros after the first 1 bring out what the state contributes.
TEST(BiQuad, ResetClearsStateAndKeepsCoefficients) {
    BiQuad q, fresh;
    initBiQuad(q, "-0.9|0.2", "0.5|0.25|0.125");
    initBiQuad(fresh, "-0.9|0.2", "0.5|0.25|0.125");
    for (float x : {1.0f, 2.0f, 3.0f})
        q.process(x);
    // Needed before the comparison: the inputs 1, 2, 3 have left non-zero delayed values behind.
    q.reset();
    for (float x : {1.0f, 0.0f, 0.0f, 0.0f})
        EXPECT_EQ(q.process(x), fresh.process(x));
}

TEST(BiQuad, BufferFormFiltersIntoTheOutputBuffer) {
    Reference ref = df1Reference("biquad", "0.2|0.3|0.1", "-1.2|0.8", "random", 32);
    BiQuad q;
    initBiQuad(q, "-1.2|0.8", "0.2|0.3|0.1");
    q.setBlockSize(32);
    std::vector<float> buffer(ref.input);
    // This overload writes to the filter's own buffer and returns it, so setBlockSize must come
    // first. The caller's samples are left as they were.
    float* out = q.process(buffer.data(), 32);
    EXPECT_EQ(out, q.getResult(0));
    EXPECT_EQ(buffer, ref.input);
    expectSame(std::vector<float>(out, out + 32), ref.loop, "in-place form");
}

// A handler that depends on the samples is called before each one, also within a block. If it were
// called once per block, the gain would stay the same for the whole block.
TEST(BiQuad, DependentHandlerPushesCoefficientsBeforeEverySample) {
    const std::vector<float> input{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // B = g|0|0 with g = 1, 2, 3 ... pushed before sample k: y(k) = (k + 1) * x(k).
    std::vector<float> expected;
    for (std::size_t k = 0; k < input.size(); ++k)
        expected.push_back(static_cast<float>(k + 1) * input[k]);
    for (const auto& pattern : splitPatterns(2, input.size())) {
        SCOPED_TRACE(describe(pattern));
        BiQuad q;
        initBiQuad(q, "0|0", "0|0|0");
        // The derived pointer is kept next to the base pointer so that the recorded calls can be
        // read afterwards.
        auto handler = std::make_shared<RecordingHandler>(&q, true, 3, 2);
        std::shared_ptr<PropertiesHandler> base = handler;
        q.setPropertiesHandler(base);
        expectSame(runBlocks(q, input, pattern), expected, "outputs");
        ASSERT_EQ(handler->calls.size(), input.size());
        for (std::size_t k = 0; k < input.size(); ++k) {
            EXPECT_EQ(handler->calls[k].input, input[k]);
            // The handler sees the output of the sample before, and 0 before the first, because
            // the current output still depends on the coefficients it is about to push.
            EXPECT_EQ(handler->calls[k].lastOutput, k ? expected[k - 1] : 0.0f);
            // Plain processing reports iteration -1, which sets it apart from the iteration
            // protocol, where counting starts at 0.
            EXPECT_EQ(handler->calls[k].iteration, -1);
        }
    }
}

TEST(BiQuad, HandlerPathAllocatesNothing) {
    BiQuad q;
    initBiQuad(q, "0|0", "0|0|0");
    auto handler = std::make_shared<RecordingHandler>(&q, true, 3, 2);
    std::shared_ptr<PropertiesHandler> base = handler;
    q.setPropertiesHandler(base);
    q.setBlockSize(64);
    std::vector<float> in(64, 0.5f);
    std::vector<float*> inputs{in.data()};
    // An uncounted first run, so that anything set up on first use stays out of the count. The
    // records are cleared before the counter is created.
    q.process(inputs, 64);
    handler->calls.clear();
    AllocationCounter counter;
    q.process(inputs, 64);
    q.process(inputs, 17);
    EXPECT_EQ(counter.count(), 0);
}

// Seven samples in blocks of three make three blocks of 3, 3 and 1, hence three questions. The
// outputs must equal those of a filter without a handler.
TEST(BiQuad, IndependentHandlerIsAskedOncePerBlockAndNeverCalculates) {
    BiQuad q, plain;
    initBiQuad(q, "-0.5|0", "1|0|0");
    initBiQuad(plain, "-0.5|0", "1|0|0");
    auto handler = std::make_shared<RecordingHandler>(&q, false, 3, 2);
    std::shared_ptr<PropertiesHandler> base = handler;
    q.setPropertiesHandler(base);
    const std::vector<float> input{1, 0, 0, 2, 0, 0, 0};
    expectSame(runBlocks(q, input, {3}), runBlocks(plain, input, {3}), "outputs");
    EXPECT_TRUE(handler->calls.empty());
    EXPECT_EQ(handler->dependentQuestions, 3);
}

TEST(BiQuad, HandlerReceivesModelPropertiesScalarsAndRate) {
    BiQuad q;
    auto context = makeContext();
    q.init("VC", {{"A", "0|0"}, {"B", "0|0|0"}, {"Wiper", "0.25"}}, context);
    auto handler = std::make_shared<RecordingHandler>(&q, false, 3, 2);
    std::shared_ptr<PropertiesHandler> base = handler;
    q.setPropertiesHandler(base);
    // Attaching the handler passes on the properties from init, once. All three arrive, including
    // Wiper, which the filter itself does not use.
    EXPECT_EQ(handler->setPropertiesCalls, 1);
    EXPECT_EQ(handler->properties.size(), 3u);
    EXPECT_EQ(handler->properties.at("Wiper"), "0.25");
    // Without a handler this call is refused; with one, the scalar is handed on to it.
    q.propertyChanged("Wiper", 0.75f);
    q.setSamplingRate(96000.0f);
    ASSERT_EQ(handler->scalars.size(), 1u);
    EXPECT_EQ(handler->scalars[0].first, "Wiper");
    EXPECT_EQ(handler->scalars[0].second, 0.75f);
    EXPECT_EQ(handler->rates, std::vector<float>{96000.0f});

    // A section initialised without properties has nothing to pass on, so setProperties is not
    // called.
    BiQuad section;
    section.init("interpolation filter 1", context);
    auto other = std::make_shared<RecordingHandler>(&section, false, 3, 2);
    std::shared_ptr<PropertiesHandler> otherBase = other;
    section.setPropertiesHandler(otherBase);
    EXPECT_EQ(other->setPropertiesCalls, 0);
}

// The first iteration of a sample computes the part that depends on past values and stores it.
// Later iterations reuse that remainder and recompute only b0*x.
TEST(BiQuad, IterationWithoutHandlerChangesOnlyTheCurrentInputTerm) {
    BiQuad q;
    initBiQuad(q, "-0.5|0.25", "1|2|4");
    q.setBlockSize(4);
    q.process(1.0f); // x1 = 1, y1 = 1
    auto sample = std::make_shared<std::vector<float>>(1, 3.0f);
    q.iteration(sample, 0, 0);
    // b0*x + (b1*x1 + b2*x2 - a1*y1 - a2*y2) = 3 + (2 + 0 + 0.5 - 0)
    EXPECT_EQ(q.getLastIterationResults()[0], 5.5f);
    auto b = std::make_shared<std::vector<float>>(std::vector<float>{10, 100, 1000});
    // The new B has b0 = 10, so the estimate becomes 10 * 3 plus the stored 2.5. The new b1 and b2
    // have no effect until the next sample.
    q.propertyChanged("B", b);
    q.iteration(sample, 0, 1);
    EXPECT_EQ(q.getLastIterationResults()[0], 30.0f + 2.5f) << "remainder kept from iteration 0";
    // Writes the last estimate to the given position of the output buffer and moves the state on
    // by one sample. The position need not follow the number of samples processed.
    q.endIteration(2);
    EXPECT_EQ(q.getResult(0)[2], 32.5f);
    // The committed state advanced: x1 = 3, x2 = 1, y1 = 32.5, y2 = 1.
    EXPECT_EQ(q.process(0.0f), 100.0f * 3 + 1000.0f * 1 + 0.5f * 32.5f - 0.25f * 1);

    std::shared_ptr<std::vector<float>> empty = std::make_shared<std::vector<float>>();
    expectMessage<InvalidArgumentException>([&] { q.iteration(empty, 0, 0); },
                                            "BiQuad: Invalid number of inputs: 0");
}

// When the handler depends on the samples, its coefficients can change at each iteration, so the
// stored remainder cannot be reused and the whole sum is computed again.
TEST(BiQuad, IterationWithDependentHandlerRecomputesEveryIteration) {
    BiQuad q;
    initBiQuad(q, "0|0", "0|0|0");
    q.setBlockSize(2);
    auto handler = std::make_shared<RecordingHandler>(&q, true, 3, 2);
    handler->rampAll = true; // B = g|g|g
    std::shared_ptr<PropertiesHandler> base = handler;
    q.setPropertiesHandler(base);
    auto sample = std::make_shared<std::vector<float>>(1, 2.0f);
    q.iteration(sample, 0, 0); // g = 1: 1*2
    EXPECT_EQ(q.getLastIterationResults()[0], 2.0f);
    // Commits the first sample, so its input 2 becomes x1 for both iterations of the next one.
    q.endIteration(0);
    (*sample)[0] = 3.0f;
    q.iteration(sample, 1, 0); // g = 2: 2*3 + 2*2
    EXPECT_EQ(q.getLastIterationResults()[0], 10.0f);
    q.iteration(sample, 1, 1); // g = 3: 3*3 + 3*2, remainder recomputed
    EXPECT_EQ(q.getLastIterationResults()[0], 15.0f);
    q.endIteration(1);
    // One handler call per iteration: one for the first sample and two for the second.
    // endIteration makes none.
    ASSERT_EQ(handler->calls.size(), 3u);
    EXPECT_EQ(handler->calls[0].input, 2.0f);
    EXPECT_EQ(handler->calls[0].lastOutput, 0.0f);
    EXPECT_EQ(handler->calls[0].iteration, 0);
    EXPECT_EQ(handler->calls[1].lastOutput, 2.0f) << "the current estimate";
    EXPECT_EQ(handler->calls[2].lastOutput, 10.0f);
    EXPECT_EQ(handler->calls[2].iteration, 1);
    // The buffer holds the last estimate of each sample; the interim 10 of the second sample is
    // not kept.
    EXPECT_EQ(q.getResult(0)[0], 2.0f);
    EXPECT_EQ(q.getResult(0)[1], 15.0f);
}
