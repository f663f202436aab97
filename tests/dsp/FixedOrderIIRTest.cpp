// The first- and third-order recursive filters share their behaviour; the typed tests run
// on both, the tests after them cover what only one of them has.

#include <gtest/gtest.h>

#include "RecursiveFilterSupport.h"
#include "core/VKRException.h"
#include "dsp/FirstOrderIIR.h"
#include "dsp/ThirdOrderIIR.h"
#include "support/AllocationCounter.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// Checks the two recursive filters against reference output and small hand-worked sequences,
// covering block, single-sample and iteration processing, refused calls, handlers and block
// sizing. This struct and ThirdOrder are traits: each names the filter class, the text its
// messages carry, the reference kind, the coefficient counts and one coefficient set. The typed
// tests read those through T, build filters with initWith, and run once per trait. A filter
// carries state from sample to sample, so comparisons that must start from silence use a fresh
// filter or call reset first.
struct FirstOrder {
    using Type = FirstOrderIIR;
    static constexpr const char* className = "FirstOrderIIR";
    static constexpr const char* kind = "first";
    // The leading denominator coefficient is implied, so A holds one value per delayed output,
    // while B also has a term for the current input and is one longer.
    static constexpr std::size_t aCount = 1, bCount = 2;
    static constexpr const char* a = "-0.726542532"; // butter(1, 0.1)
    static constexpr const char* b = "0.136728734|0.136728734";
    static std::unordered_map<std::string, std::string> extra() { return {}; }
};

struct ThirdOrder {
    using Type = ThirdOrderIIR;
    static constexpr const char* className = "ThirdOrderIIR";
    static constexpr const char* kind = "third";
    static constexpr std::size_t aCount = 3, bCount = 4;
    static constexpr const char* a = "-1.45902908|0.910368979|-0.197825193"; // butter(3, 0.25)
    static constexpr const char* b = "0.0316893421|0.0950680301|0.0950680301|0.0316893421";
    // ThirdOrderIIR refuses to init without InputIndex, so it has to be part of each property map
    // built for this type; the first-order filter needs no such entry.
    static std::unordered_map<std::string, std::string> extra() { return {{"InputIndex", "0"}}; }
};

// Starts from the extra properties the type needs, then adds A and B as text with values separated
// by bars.
template <typename T>
std::unordered_map<std::string, std::string> propertiesOf(const std::string& a,
                                                          const std::string& b) {
    auto map = T::extra();
    map["A"] = a;
    map["B"] = b;
    return map;
}

template <typename T>
void initWith(typename T::Type& f, const std::string& a, const std::string& b) {
    auto context = makeContext();
    f.init("f", propertiesOf<T>(a, b), context);
}

// Builds a coefficient list of the requested length with a bar before each value except the first:
// ones(3) gives "1|1|1".
std::string ones(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += i ? "|1" : "1";
    return text;
}

std::string zeros(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += i ? "|0" : "0";
    return text;
}

} // namespace

// The fixture holds nothing; each test creates its own filters, so no state passes between tests.
template <typename T>
class FixedOrderIIR : public ::testing::Test {};
using Orders = ::testing::Types<FirstOrder, ThirdOrder>;
TYPED_TEST_SUITE(FixedOrderIIR, Orders);

// Two comparisons work together here: the float loop must be close to lfilter, which shows the
// reference is right, and the filter must then equal the loop without a tolerance. Float addition
// rounds differently when terms are regrouped, so changing the order of the sum inside a filter
// can fail this test even if the formula stays correct.
TYPED_TEST(FixedOrderIIR, MatchesLfilterAndItsSummationOrderInEveryBlockSplit) {
    using T = TypeParam;
    for (const char* signal : {"impulse", "random", "step"}) {
        SCOPED_TRACE(signal);
        const std::size_t n = 300;
        Reference ref = df1Reference(T::kind, T::b, T::a, signal, n);
        expectClose(ref.loop, ref.lfilter, 2e-5, "float32 loop against lfilter");
        typename T::Type single;
        initWith<T>(single, T::a, T::b);
        expectSame(runSamples(single, ref.input), ref.loop, "process(float)");
        // A new filter for each split starts with zero history. Delayed samples must survive block
        // borders, or the outputs right after a border would differ from the loop.
        for (const auto& pattern : splitPatterns(T::aCount, n)) {
            typename T::Type f;
            initWith<T>(f, T::a, T::b);
            expectSame(runBlocks(f, ref.input, pattern), ref.loop, describe(pattern));
        }
        typename T::Type iterated;
        initWith<T>(iterated, T::a, T::b);
        // The iteration form gets a tolerance because it adds the current input term to a
        // separately kept remainder, and that grouping can round differently from the single sum.
        expectClose(runIterations(iterated, ref.input), ref.loop, 1e-5, "iteration");
    }
}

TYPED_TEST(FixedOrderIIR, InitRefusals) {
    using T = TypeParam;
    const std::string cls = T::className;
    const std::string a = T::a, b = T::b;
    // One value too many for either order: the first-order A becomes "-0.726542532|0.5", two
    // values where one is expected.
    const std::string longA = a + "|0.5", longB = b + "|0.5";
    const std::string nA = std::to_string(T::aCount), nB = std::to_string(T::bCount);
    struct Case {
        std::unordered_map<std::string, std::string> properties;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"B", b}}, "A is not defined. " + cls + " name=f"},
        {{{"A", longA}, {"B", b}},
         "Invalid number of values for A (" + longA + "). Expected " + nA + ". " + cls + " name=f"},
        {{{"A", ""}, {"B", b}}, "Invalid number of values for A (). Expected " + nA + ". " + cls +
                                    " name=f"},
        {{{"A", a}}, "B is not defined. " + cls + " name=f"},
        {{{"A", a}, {"B", longB}},
         "Invalid number of values for B (" + longB + "). Expected " + nB + ". " + cls + " name=f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        typename T::Type f;
        auto context = makeContext();
        auto map = c.properties;
        // Adds what the type requires besides A and B. Without it the third-order filter could
        // refuse for a missing InputIndex, and the message compared would not be about the
        // coefficients.
        for (const auto& [key, value] : T::extra())
            map[key] = value;
        expectMessage<InvalidArgumentException>([&] { f.init("f", map, context); }, c.message);
    }
}

// Sends the refused calls to f but not to its twin, then compares their outputs. The rejected
// values are 9, far from the real coefficients, so even a partly copied array would show up in the
// samples.
TYPED_TEST(FixedOrderIIR, RefusalsChangeNothing) {
    using T = TypeParam;
    const std::string cls = T::className;
    typename T::Type f, twin;
    initWith<T>(f, T::a, T::b);
    initWith<T>(twin, T::a, T::b);
    auto longA = std::make_shared<std::vector<float>>(T::aCount + 1, 9.0f);
    auto shortB = std::make_shared<std::vector<float>>(T::bCount - 1, 9.0f);
    // A null pointer is reported like an empty list, with a count of 0 in the message.
    std::shared_ptr<std::vector<float>> none;
    expectMessage<InvalidArgumentException>([&] { f.propertyChanged("A", longA); },
                                            cls + ": Invalid number of A values " +
                                                std::to_string(T::aCount + 1));
    expectMessage<InvalidArgumentException>([&] { f.propertyChanged("B", shortB); },
                                            cls + ": Invalid number of B values " +
                                                std::to_string(T::bCount - 1));
    expectMessage<InvalidArgumentException>([&] { f.propertyChanged("B", none); },
                                            cls + ": Invalid number of B values 0");
    expectMessage<InvalidArgumentException>([&] { f.propertyChanged("Gain", longA); },
                                            cls + ": Unknown property Gain");
    expectMessage<OperationNotSupportedException>(
        [&] { f.propertyChanged("Gain", 1.0f); },
        "propertyChanged(scalar) is not supported. Filter: f");
    expectMessage<OperationNotSupportedException>([&] { f.propertiesChanged({}); },
                                                  "propertiesChanged is not supported. Element: f");
    const std::vector<float> a(T::aCount, 9.0f), b(T::bCount, 9.0f);
    // One valid and one null array per call: the valid one must not be stored before the other has
    // been checked.
    expectMessage<VKRException>([&] { f.setCoefficients(nullptr, b.data()); },
                                cls + ": a cannot be null");
    expectMessage<VKRException>([&] { f.setCoefficients(a.data(), nullptr); },
                                cls + ": b cannot be null");
    // Five samples are more than the longest delay of three, so each coefficient gets to act on a
    // nonzero value. Equality is exact because both filters should do identical arithmetic.
    for (float x : {1.0f, 0.0f, -1.0f, 2.0f, 0.0f})
        EXPECT_EQ(f.process(x), twin.process(x));
}

// Changes coefficients between samples and shows that the delayed inputs and outputs stay in
// place. The values are whole numbers, so the exact comparisons hold.
TYPED_TEST(FixedOrderIIR, VectorPropertiesKeepTheState) {
    using T = TypeParam;
    typename T::Type f;
    // B is 1 followed by zeros and A is all zeros, so the filter passes its input through. After
    // the first sample both x1 and y1 are 3.
    initWith<T>(f, zeros(T::aCount), "1|" + zeros(T::bCount - 1));
    EXPECT_EQ(f.process(3.0f), 3.0f);
    auto b = std::make_shared<std::vector<float>>(T::bCount, 0.0f);
    (*b)[1] = 1.0f; // one-sample delay
    f.propertyChanged("B", b);
    // With only b1 set, the output is the previous input, 3, and not the current 5. This also
    // leaves x1 = 5 and y1 = 3 for the next step.
    EXPECT_EQ(f.process(5.0f), 3.0f);
    auto a = std::make_shared<std::vector<float>>(T::aCount, 0.0f);
    (*a)[0] = -1.0f; // + y1
    f.propertyChanged("A", a);
    // Feedback is subtracted, so a coefficient of -1 adds y1: 0 + 5 + 3 = 8. Had either property
    // change cleared the history, a term would be missing.
    EXPECT_EQ(f.process(0.0f), 5.0f + 3.0f);
}

TYPED_TEST(FixedOrderIIR, BlockSizeOutputIndexAndMeta) {
    using T = TypeParam;
    const std::string cls = T::className;
    typename T::Type f;
    initWith<T>(f, T::a, T::b);
    expectMessage<VKRException>([&] { f.setBlockSize(0); }, cls + ": Invalid maxBlockSize0");
    expectMessage<VKRException>([&] { f.setBlockSize(-7); }, cls + ": Invalid maxBlockSize-7");
    f.setBlockSize(128);
    float* buffer = f.getResult(0);
    // Asking for a smaller block keeps the existing buffer, so a pointer taken earlier from
    // getResult stays usable.
    f.setBlockSize(64);
    EXPECT_EQ(f.getResult(0), buffer);
    EXPECT_EQ(f.getResults(), std::vector<float*>{buffer});
    expectMessage<InvalidArgumentException>([&] { f.getResult(1); },
                                            cls + ": Invalid output index: 1");
    // Comparing shared pointers compares addresses, so getMeta must hand out the class's own meta
    // object and not an equal copy.
    EXPECT_EQ(f.getMeta(), std::shared_ptr<ElementMeta>(T::Type::meta));
    EXPECT_EQ(f.getMeta()->getNumberOfInputs(), 1);
}

// Covers a filter that never received coefficients: it must give zeros instead of leftover memory,
// and after init by name alone it already has one result buffer and one iteration result.
TYPED_TEST(FixedOrderIIR, InitWithoutPropertiesStartsSilentAndSized) {
    using T = TypeParam;
    typename T::Type constructed;
    EXPECT_EQ(constructed.process(1.0f), 0.0f) << "coefficients start at zero";
    typename T::Type f;
    auto context = makeContext();
    f.init("section", context);
    ASSERT_EQ(f.getResults().size(), 1u);
    EXPECT_EQ(f.getLastIterationResults(), std::vector<float>{0.0f});
    f.setBlockSize(16);
    EXPECT_EQ(f.getResults()[0], f.getResult(0));
    std::vector<float> in(16, 1.0f);
    std::vector<float*> inputs{in.data()};
    f.process(inputs, 16);
    EXPECT_EQ(f.getResult(0)[15], 0.0f);
}

TYPED_TEST(FixedOrderIIR, BufferFormResetAndEmptyBlocks) {
    using T = TypeParam;
    Reference ref = df1Reference(T::kind, T::b, T::a, "random", 40);
    typename T::Type f;
    initWith<T>(f, T::a, T::b);
    f.setBlockSize(40);
    std::vector<float> buffer(ref.input);
    float* out = f.process(buffer.data(), 40);
    EXPECT_EQ(out, f.getResult(0));
    // The one-pointer form writes to the filter's own result buffer, so the caller's samples must
    // be unchanged afterwards.
    EXPECT_EQ(buffer, ref.input);
    expectSame(std::vector<float>(out, out + 40), ref.loop, "in-place form");

    float in[2] = {1, 1}, target[2] = {7, 7};
    // A zero length, a null input and a null output are each accepted as calls that do nothing, so
    // target keeps its 7.
    f.process(in, target, 0);
    f.process(nullptr, target, 2);
    f.process(in, nullptr, 2);
    EXPECT_EQ(target[0], 7.0f);

    f.reset();
    // The filter has already run 40 samples, so matching the reference from its first value again
    // requires reset to clear the delayed inputs and outputs while keeping the coefficients.
    expectSame(runSamples(f, ref.input), ref.loop, "after reset");
}

// With a dependent handler the coefficients may change at each sample, so the filter must ask for
// them before computing that sample, even inside a block. The handler raises b0 by one per call,
// which makes the expected outputs 1, -4, 9, -16 and so on; a call made late or once per block
// would shift or repeat a factor.
TYPED_TEST(FixedOrderIIR, DependentHandlerCalculatesBeforeEverySample) {
    using T = TypeParam;
    const std::vector<float> input{1, -2, 3, -4, 5, -6, 7};
    std::vector<float> expected;
    for (std::size_t k = 0; k < input.size(); ++k)
        expected.push_back(static_cast<float>(k + 1) * input[k]); // b0 = 1, 2, 3 ...
    for (const auto& pattern : splitPatterns(T::aCount, input.size())) {
        SCOPED_TRACE(describe(pattern));
        typename T::Type f;
        initWith<T>(f, zeros(T::aCount), zeros(T::bCount));
        auto handler = std::make_shared<RecordingHandler>(&f, true, T::bCount, T::aCount);
        std::shared_ptr<PropertiesHandler> base = handler;
        f.setPropertiesHandler(base);
        expectSame(runBlocks(f, input, pattern), expected, "outputs");
        ASSERT_EQ(handler->calls.size(), input.size());
        for (std::size_t k = 0; k < input.size(); ++k) {
            EXPECT_EQ(handler->calls[k].input, input[k]);
            // The handler sees the output of the sample just before, across block borders too;
            // before the first sample that value is 0.
            EXPECT_EQ(handler->calls[k].lastOutput, k ? expected[k - 1] : 0.0f);
        }
    }
    // The same path allocates nothing.
    typename T::Type f;
    initWith<T>(f, zeros(T::aCount), zeros(T::bCount));
    auto handler = std::make_shared<RecordingHandler>(&f, true, T::bCount, T::aCount);
    std::shared_ptr<PropertiesHandler> base = handler;
    f.setPropertiesHandler(base);
    f.setBlockSize(32);
    std::vector<float> in(32, 0.25f);
    std::vector<float*> inputs{in.data()};
    // Created after the filter, handler and buffers are set up, so that their allocations are not
    // counted and just the process call is measured.
    AllocationCounter counter;
    f.process(inputs, 32);
    EXPECT_EQ(counter.count(), 0);
}

// When the handler says its values do not depend on the signal, block processing must match a
// filter without a handler and must not call calculate.
TYPED_TEST(FixedOrderIIR, IndependentHandlerNeverCalculates) {
    using T = TypeParam;
    typename T::Type f, plain;
    initWith<T>(f, T::a, T::b);
    initWith<T>(plain, T::a, T::b);
    auto handler = std::make_shared<RecordingHandler>(&f, false, T::bCount, T::aCount);
    std::shared_ptr<PropertiesHandler> base = handler;
    f.setPropertiesHandler(base);
    EXPECT_EQ(handler->setPropertiesCalls, 1);
    const std::vector<float> input{1, 0, 0, 0, 0, 0, 0, 0, 0};
    expectSame(runBlocks(f, input, {4}), runBlocks(plain, input, {4}), "outputs");
    EXPECT_TRUE(handler->calls.empty());
    // Nine samples in blocks of four make three blocks (4, 4 and 1), and the question is asked
    // once for each block, not for each sample.
    EXPECT_EQ(handler->dependentQuestions, 3);
}

// Follows two samples through the iteration form. The first index is the sample and the second the
// iteration within it; the history moves on at endIteration, so a sample can be recomputed several
// times before it is committed.
TYPED_TEST(FixedOrderIIR, IterationChangesOnlyTheCurrentInputTermAndNeverCallsTheHandler) {
    using T = TypeParam;
    typename T::Type f;
    // b = 1|1|..., a = -0.5|0|...: y = x + x1 + ... + 0.5*y1
    std::string a = "-0.5";
    // Pads A to the length the type expects, giving "-0.5|0|0" for the third order.
    for (std::size_t i = 1; i < T::aCount; ++i)
        a += "|0";
    initWith<T>(f, a, ones(T::bCount));
    auto handler = std::make_shared<RecordingHandler>(&f, true, T::bCount, T::aCount);
    std::shared_ptr<PropertiesHandler> base = handler;
    f.setPropertiesHandler(base);
    f.setBlockSize(4);
    auto sample = std::make_shared<std::vector<float>>(1, 2.0f);
    f.iteration(sample, 0, 0);
    EXPECT_EQ(f.getLastIterationResults()[0], 2.0f);
    f.endIteration(0); // x1 = 2, y1 = 2
    (*sample)[0] = 4.0f;
    f.iteration(sample, 1, 0);
    EXPECT_EQ(f.getLastIterationResults()[0], 4.0f + 2.0f + 1.0f);
    auto b = std::make_shared<std::vector<float>>(T::bCount, 10.0f);
    f.propertyChanged("B", b);
    f.iteration(sample, 1, 1);
    // The part made from delayed values, 2 + 1 = 3, was fixed at iteration 0 and is reused; just
    // the current term takes the new b0, 10 * 4 = 40. Recomputing the whole sum would give 40 + 20
    // + 1 = 61.
    EXPECT_EQ(f.getLastIterationResults()[0], 40.0f + 3.0f) << "remainder of iteration 0";
    f.endIteration(1);
    EXPECT_EQ(f.getResult(0)[0], 2.0f);
    EXPECT_EQ(f.getResult(0)[1], 43.0f);
    EXPECT_TRUE(handler->calls.empty());
    // Committed: x1 = 4, x2 = 2, y1 = 43.
    const float next = f.process(0.0f);
    // The new B now applies to the delayed inputs as well: 10 * 4 from x1 and 0.5 * 43 = 21.5 from
    // y1 give 61.5. The third order also has x2, adding 10 * 2 for 81.5.
    EXPECT_EQ(next, T::aCount == 1 ? 40.0f + 21.5f : 40.0f + 20.0f + 21.5f);

    auto empty = std::make_shared<std::vector<float>>();
    expectMessage<InvalidArgumentException>([&] { f.iteration(empty, 0, 0); },
                                            std::string(T::className) +
                                                ": Invalid number of inputs: 0");
}

// The filter computes y = x - x1 + 0.9995 * y1. On a step the input terms cancel from the second
// sample on, so output k is 0.9995 to the power k.
TEST(FirstOrderIIR, DcBlockerDecaysAStepFromItsFirstInput) {
    const std::size_t n = 2000;
    Reference ref = df1Reference("first", "1.0|-1.0", "-0.9995", "step", n);
    expectClose(ref.loop, ref.lfilter, 1e-5, "float32 loop against lfilter");
    for (const auto& pattern : splitPatterns(1, n)) {
        FirstOrderIIR dc;
        auto context = makeContext();
        dc.init("DC block", {{"A", "-0.9995"}, {"B", "1.0|-1.0"}, {"InputIndex", "0"}}, context);
        std::vector<float> out = runBlocks(dc, ref.input, pattern);
        expectSame(out, ref.loop, describe(pattern));
        // The history starts at zero and not at the first input, so the step comes through in full
        // before it decays.
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[1], 0.9995f);
        // After 1999 decays the value is about 0.368; the tolerance leaves room for float rounding
        // that builds up through the feedback.
        EXPECT_NEAR(out[n - 1], std::pow(0.9995, n - 1), 1e-4);
    }
}

// The coefficients pass the input through unchanged, so what remains to test is how InputIndex is
// checked, stored and used.
TEST(ThirdOrderIIR, InputIndexIsRequiredAndNotNegative) {
    const std::unordered_map<std::string, std::string> base = {{"A", "0|0|0"}, {"B", "1|0|0|0"}};
    struct Case {
        const char* index; // nullptr: absent
        const char* message;
    };
    const Case refused[] = {
        {nullptr, "InputIndex is not defined. ThirdOrderIIR name=t"},
        {"-1", "Invalid InputIndex (-1). Expected 0 or more. ThirdOrderIIR name=t"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        ThirdOrderIIR f;
        auto context = makeContext();
        auto map = base;
        if (c.index)
            map["InputIndex"] = c.index;
        expectMessage<InvalidArgumentException>([&] { f.init("t", map, context); }, c.message);
    }
    ThirdOrderIIR f;
    auto context = makeContext();
    auto map = base;
    map["InputIndex"] = "3";
    f.init("t", map, context);
    EXPECT_EQ(f.getInputIndex(), 3);
    f.setBlockSize(2);
    std::vector<float> first{5, 6};
    std::vector<float*> inputs{first.data()};
    // InputIndex is 3 but the vector holds one buffer, and the outputs 5 and 6 come from it. The
    // index therefore does not pick an entry of this vector; process reads the first one.
    f.process(inputs, 2);
    EXPECT_EQ(f.getResult(0)[0], 5.0f);
    EXPECT_EQ(f.getResult(0)[1], 6.0f);
}
