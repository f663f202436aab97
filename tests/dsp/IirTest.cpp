/*
 * Drives Iir through its life: set-up from text properties or setters, filtering by block, by
 * single sample or by iteration, then reconfiguring, reset and refusals. Coefficients and expected
 * output mostly come from a reference design and go into new filters. Comparisons with an outside
 * reference allow a tolerance, while two ways of running the same filter are compared without one.
 * A filter carries its past inputs and outputs from call to call, so a test that needs a clean
 * start builds another instance, resets, or grows the block size. The final test creates the
 * related filter types through the factory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "RecursiveFilterSupport.h"
#include "core/VKRException.h"
#include "dsp/BiQuad.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/DifferentialFilter.h"
#include "dsp/FirstOrderIIR.h"
#include "dsp/Iir.h"
#include "dsp/ThirdOrderIIR.h"
#include "support/AllocationCounter.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// Properties travel as text, so the coefficients are joined into lists that init parses again. A
// holds order values and B holds order + 1, because the leading denominator coefficient is taken
// as 1 and not passed: order 2 needs two values for A and three for B.
void initIir(Iir& f, int order, const std::vector<float>& a, const std::vector<float>& b) {
    auto context = makeContext();
    f.init("i", {{"Order", std::to_string(order)}, {"A", joinList(a)}, {"B", joinList(b)}},
           context);
}

std::shared_ptr<std::vector<float>> values(std::vector<float> v) {
    return std::make_shared<std::vector<float>>(std::move(v));
}

// Passes the input as one call of its full length. The filter is not reset here, so whatever state
// it holds on entry takes part in the result.
std::vector<float> block(Iir& f, const std::vector<float>& input) {
    return runBlocks(f, input, {input.size()});
}

} // namespace

TEST(Iir, ButterworthOrdersOneToEightMatchLfilterAndEveryBlockSplit) {
    const std::size_t n = 400;
    // Eight orders with two signals give 16 requests, fetched in one call. The loop below relies
    // on designs[i] belonging to requests[i].
    std::vector<DesignRequest> requests;
    for (int order = 1; order <= 8; ++order)
        for (const char* signal : {"impulse", "random"})
            requests.push_back({order, 0.3, signal, n, order});
    const std::vector<Design> designs = butterReferences(requests);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const int order = requests[i].order;
        const Design& d = designs[i];
        SCOPED_TRACE("order " + std::to_string(order) + " " + requests[i].signal);
        Iir whole;
        initIir(whole, order, d.a, d.b);
        EXPECT_EQ(whole.getOrder(), order);
        // The one-block output is tied to lfilter within 2e-5 and then becomes the yardstick
        // itself. The other runs use the same arithmetic on the same coefficients, so they are
        // compared with it and need no tolerance.
        const std::vector<float> reference = block(whole, d.input);
        expectClose(reference, d.lfilter, 2e-5, "one block against lfilter");
        // Each pattern gets a newly built filter, since state left by the previous pattern would
        // change the output. With equal coefficients, a difference here points to history that was
        // not carried properly over a block boundary.
        for (const auto& pattern : splitPatterns(static_cast<std::size_t>(order), n)) {
            Iir f;
            initIir(f, order, d.a, d.b);
            expectSame(runBlocks(f, d.input, pattern), reference, describe(pattern));
        }
        Iir single;
        initIir(single, order, d.a, d.b);
        expectSame(runSamples(single, d.input), reference, "process(float)");
        Iir iterated;
        initIir(iterated, order, d.a, d.b);
        expectSame(runIterations(iterated, d.input), reference, "iteration");
    }
}

TEST(Iir, OrderTwoEqualsTheBiQuad) {
    Design d = butterReference(2, 0.2, "random", 500, 11);
    Iir iir;
    initIir(iir, 2, d.a, d.b);
    BiQuad biquad;
    auto context = makeContext();
    // The BiQuad takes no Order property, just two values for A and three for B, the same lists
    // the Iir of order 2 gets.
    biquad.init("q", {{"A", joinList(d.a)}, {"B", joinList(d.b)}}, context);
    const std::vector<float> fromBiQuad = runBlocks(biquad, d.input, {64});
    // The two classes may round differently, so 1e-6 is allowed between them. The block lengths
    // differ too: 500 samples at once for the Iir, 64 for the BiQuad.
    expectClose(block(iir, d.input), fromBiQuad, 1e-6, "Iir against BiQuad");
    expectClose(fromBiQuad, d.lfilter, 2e-5, "BiQuad against lfilter");
}

TEST(Iir, OrderOneImpulseResponseHalvesAndAlternates) {
    Iir f;
    // The recursion is y = x - 0.5*y(k-1), so the impulse gives 1, -0.5, 0.25, -0.125 and so on.
    // Powers of two are exact in float, which is why the check below can use EXPECT_EQ.
    initIir(f, 1, {0.5f}, {1.0f, 0.0f});
    std::vector<float> impulse(12, 0.0f);
    impulse[0] = 1.0f;
    // A block size of 5 puts boundaries inside the twelve samples, so the later outputs depend on
    // history kept between calls.
    const std::vector<float> out = runBlocks(f, impulse, {5});
    for (std::size_t k = 0; k < out.size(); ++k)
        EXPECT_EQ(out[k], static_cast<float>(std::pow(-0.5, static_cast<double>(k))));
}

TEST(Iir, InitRefusals) {
    struct Case {
        std::unordered_map<std::string, std::string> properties;
        const char* message;
        bool root; // the root class instead of InvalidArgumentException
    };
    // The cases follow the order of the checks: Order, then A, then B, each for presence before
    // count. That is why the cases about B supply a valid A. The text abc is refused like 0, with
    // the raw text in the message. The value -2 passes that first check and is refused with the
    // wording setOrder uses, as the root class.
    const Case cases[] = {
        {{{"A", "0"}, {"B", "1|0"}}, "Iir: Order is not defined. Iir name=i", false},
        {{{"Order", "0"}}, "Iir: Order must be greater than 0. Iir name: i Order=0", false},
        {{{"Order", "abc"}}, "Iir: Order must be greater than 0. Iir name: i Order=abc", false},
        {{{"Order", "-2"}}, "Iir: Invalid order-2", true},
        {{{"Order", "2"}, {"B", "1|0|0"}}, "Iir: A is not defined. Iir name=i", false},
        {{{"Order", "2"}, {"A", "1|2|3"}, {"B", "1|0|0"}},
         "Iir: Invalid number of values for A (1|2|3). Expected 2. Iir name=i", false},
        {{{"Order", "2"}, {"A", "1|2"}}, "Iir: B is not defined. Iir name=i", false},
        {{{"Order", "2"}, {"A", "1|2"}, {"B", "1|2"}},
         "Iir: Invalid number of values for B (1|2). Expected 3. Iir name=i", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Iir f;
        auto context = makeContext();
        auto call = [&] { f.init("i", c.properties, context); };
        if (c.root)
            expectMessage<VKRException>(call, c.message);
        else
            expectMessage<InvalidArgumentException>(call, c.message);
    }
}

TEST(Iir, PropertyRefusalsKeepTheFilterAsItWas) {
    // The twin gets the same set-up but none of the refused calls. Equal output at the end shows
    // that order, coefficients and history of f survived them.
    Iir f, twin;
    initIir(f, 2, {-0.5f, 0.25f}, {1, 2, 1});
    initIir(twin, 2, {-0.5f, 0.25f}, {1, 2, 1});
    auto handler = std::make_shared<RecordingHandler>(&f, true, 3, 2);
    std::shared_ptr<PropertiesHandler> base = handler;
    f.setPropertiesHandler(base);
    auto three = values({1, 2, 3});
    auto one = values({1});
    std::shared_ptr<std::vector<float>> none;
    expectMessage<InvalidArgumentException>(
        [&] { f.propertyChanged("A", three); },
        "Iir: Invalid number of \"A\" coefficients. Expected: 2 got: 3");
    expectMessage<InvalidArgumentException>(
        [&] { f.propertyChanged("B", one); },
        "Iir: Invalid number of \"B\" coefficients. Expected: 3 got: 1");
    // A null pointer is counted as a vector of length 0 and refused by the ordinary count check.
    expectMessage<InvalidArgumentException>(
        [&] { f.propertyChanged("B", none); },
        "Iir: Invalid number of \"B\" coefficients. Expected: 3 got: 0");
    expectMessage<InvalidArgumentException>([&] { f.propertyChanged("C", three); },
                                            "Iir: Unknown property C");
    expectMessage<InvalidArgumentException>([&] { f.propertyChanged("Gain", 1.0f); },
                                            "Iir: Unknown property Gain");
    expectMessage<VKRException>([&] { f.setOrder(0); }, "Iir: Invalid order0");
    // A float order is rounded to the nearest integer with halves going away from zero: 0.4
    // becomes 0 and -2.5 becomes -3. NaN cannot become an order, so the message shows it as nan.
    expectMessage<VKRException>([&] { f.propertyChanged("Order", 0.4f); }, "Iir: Invalid order0");
    expectMessage<VKRException>([&] { f.propertyChanged("Order", -2.5f); }, "Iir: Invalid order-3");
    expectMessage<VKRException>([&] { f.propertyChanged("Order", std::nanf("")); },
                                "Iir: Invalid ordernan");
    expectMessage<OperationNotSupportedException>([&] { f.propertiesChanged({}); },
                                                  "propertiesChanged is not supported. Element: i");
    // Neither the refused pushes above nor a new sampling rate may reach the attached handler,
    // hence the empty lists.
    f.setSamplingRate(44100.0f);
    EXPECT_TRUE(handler->scalars.empty());
    EXPECT_TRUE(handler->rates.empty());
    EXPECT_EQ(f.getOrder(), 2);
    const std::vector<float> input{1, 0, 0, -1, 2, 0, 0, 0};
    expectSame(block(f, input), block(twin, input), "after refusals");
    EXPECT_TRUE(handler->calls.empty()) << "the element has no handler path";
}

TEST(Iir, NewOrderNeedsNewCoefficientsBeforeItFilters) {
    Iir f;
    initIir(f, 2, {0, 0}, {1, 0, 0});
    f.setBlockSize(8);
    // The output starts at 7 so that a refused process call can be shown to have written nothing.
    std::vector<float> in(8, 1.0f), out(8, 7.0f);
    // The value 2.5 rounds to order 3 while A still has two values and B three. The new order is
    // accepted at once and the lengths are checked when filtering starts, A before B. Order must
    // be pushed first, because a coefficient push is counted against the current order.
    f.propertyChanged("Order", 2.5f);
    EXPECT_EQ(f.getOrder(), 3);
    expectMessage<VKRException>([&] { f.process(in.data(), out.data(), 8); },
                                "Iir: Invalid length of \"a\" coefficients. Expecting: 3. Got: 2");
    auto a = values({0, 0, -0.5f});
    f.propertyChanged("A", a);
    expectMessage<VKRException>([&] { f.process(in.data(), out.data(), 8); },
                                "Iir: Invalid length of \"b\" coefficients. Expecting: 4. Got: 3");
    expectMessage<VKRException>([&] { f.process(1.0f); },
                                "Iir: Invalid length of \"b\" coefficients. Expecting: 4. Got: 3");
    EXPECT_EQ(out, std::vector<float>(8, 7.0f));
    auto b = values({1, 0, 0, 0});
    f.propertyChanged("B", b);
    // The first three outputs are 1 because the output history is still zero, so the refused calls
    // above left no trace in it.
    f.process(in.data(), out.data(), 8);
    // y = x + 0.5*y(k-3) on a step: 1 1 1 1.5 1.5 1.5 1.75 ...
    EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 1.5f, 1.5f, 1.5f, 1.75f, 1.75f}));
}

TEST(Iir, SectionSetUpInAnyOrderFilters) {
    Design d = butterReference(3, 0.25, "random", 96, 5);
    Iir reference;
    initIir(reference, 3, d.a, d.b);
    const std::vector<float> expected = block(reference, d.input);

    // As the rate changers do: order, then init without properties, then coefficients.
    Iir section;
    section.propertyChanged("Order", 3.0f);
    auto context = makeContext();
    // An init without properties has to keep the order set before it, or the three values for A
    // and four for B pushed next would be refused.
    section.init("decimation filter 0", context);
    auto a = values(d.a), b = values(d.b);
    section.propertyChanged("A", a);
    section.propertyChanged("B", b);
    expectSame(runBlocks(section, d.input, {32}), expected, "order first");

    // Block size before the order still gets an output buffer.
    Iir late;
    late.init("late", context);
    late.setBlockSize(96);
    // A fatal assertion, because the lines below read 96 samples through this pointer.
    ASSERT_NE(late.getResult(0), nullptr);
    late.setOrder(3);
    late.setA(d.a);
    late.setB(d.b);
    std::vector<float> input(d.input);
    std::vector<float*> inputs{input.data()};
    late.process(inputs, 96);
    // The list of results and the indexed getter must expose the same buffer, not two copies.
    EXPECT_EQ(late.getResults()[0], late.getResult(0));
    expectSame(std::vector<float>(late.getResult(0), late.getResult(0) + 96), expected,
               "block size first");

    // Iteration and single samples before any block size.
    Iir early;
    early.setOrder(3);
    early.setA(d.a);
    early.setB(d.b);
    auto sample = std::make_shared<std::vector<float>>(1, 0.0f);
    std::vector<float> out;
    for (std::size_t s = 0; s < 48; ++s) {
        (*sample)[0] = d.input[s];
        // The first 48 samples go through iteration, each result being read before endIteration
        // closes the step. The other 48 go through process(float), so the output matches only if
        // both paths work on the same history.
        early.iteration(sample, s, 0);
        out.push_back(early.getLastIterationResults()[0]);
        early.endIteration(static_cast<int>(s));
    }
    for (std::size_t s = 48; s < 96; ++s)
        out.push_back(early.process(d.input[s]));
    expectSame(out, expected, "iteration and process(float) without a block size");

    Iir bare;
    // An init without an order is accepted. The refusal comes at first use, from each of the three
    // entry points tried here.
    bare.init("bare", context);
    expectMessage<VKRException>([&] { bare.process(1.0f); },
                                "Iir: Order is not defined. Iir name=bare");
    expectMessage<VKRException>([&] { bare.iteration(sample, 0, 0); },
                                "Iir: Order is not defined. Iir name=bare");
    std::vector<float> target(4, 7.0f);
    expectMessage<VKRException>([&] { bare.process(input.data(), target.data(), 4); },
                                "Iir: Order is not defined. Iir name=bare");
    auto empty = std::make_shared<std::vector<float>>();
    // This filter has its order and coefficients, so the check that fails is the one on the input
    // count.
    expectMessage<InvalidArgumentException>([&] { early.iteration(empty, 0, 0); },
                                            "Iir: Invalid number of inputs: 0");
}

TEST(Iir, GrowingTheBlockSizeClearsTheState) {
    Design d = butterReference(4, 0.2, "random", 128, 3);
    // Three equal filters with different parts: f is resized, twin shows the output when the
    // history is kept, and fresh shows the output from a zero history.
    Iir f, fresh, twin;
    initIir(f, 4, d.a, d.b);
    initIir(fresh, 4, d.a, d.b);
    initIir(twin, 4, d.a, d.b);
    const std::vector<float> head(d.input.begin(), d.input.begin() + 64);
    const std::vector<float> tail(d.input.begin() + 64, d.input.end());
    block(f, head);
    block(twin, head);
    f.setBlockSize(64); // not a growth: the state stays
    const std::vector<float> continued = block(twin, tail);
    expectSame(block(f, tail), continued, "same block size");
    // Going from 64 to 128 is a growth, so f must restart from zero although it has already
    // filtered head and tail. It then matches fresh, which has filtered nothing yet.
    f.setBlockSize(128);
    fresh.setBlockSize(128);
    expectSame(block(f, head), block(fresh, head), "after growth");
}

TEST(Iir, ResetBufferFormEmptyBlocksAndMeta) {
    Design d = butterReference(5, 0.4, "random", 50, 9);
    Iir f;
    initIir(f, 5, d.a, d.b);
    f.setBlockSize(50);
    std::vector<float> buffer(d.input);
    // This form returns a pointer into the filter's own result buffer and leaves the input alone.
    const float* out = f.process(buffer.data(), 50);
    EXPECT_EQ(out, f.getResult(0));
    EXPECT_EQ(buffer, d.input);
    // Copied out at once, because the pointer refers to a buffer that later processing may
    // overwrite.
    const std::vector<float> first(out, out + 50);
    expectClose(first, d.lfilter, 2e-5, "buffer form against lfilter");

    std::vector<float> target(3, 7.0f);
    // A zero length, a null input and a null output are each accepted quietly, and the target
    // keeps its values.
    f.process(buffer.data(), target.data(), 0);
    f.process(nullptr, target.data(), 3);
    f.process(buffer.data(), nullptr, 3);
    EXPECT_EQ(target, std::vector<float>(3, 7.0f));

    f.reset();
    // Bit-for-bit repetition of the first run is possible only if reset clears the history and
    // keeps the coefficients.
    expectSame(block(f, d.input), first, "after reset");

    expectMessage<VKRException>([&] { f.setBlockSize(0); }, "Iir: Invalid maxBlockSize0");
    expectMessage<InvalidArgumentException>([&] { f.getResult(1); },
                                            "Iir: Invalid output index: 1");
    EXPECT_EQ(f.getMeta(), std::shared_ptr<ElementMeta>(Iir::meta));
    EXPECT_EQ(f.getMeta()->getOutputIndex("out"), 0);
}

TEST(Iir, BlockProcessingAllocatesNothing) {
    Design d = butterReference(8, 0.3, "random", 64, 2);
    Iir f;
    initIir(f, 8, d.a, d.b);
    f.setBlockSize(64);
    std::vector<float> input(d.input);
    std::vector<float*> inputs{input.data()};
    auto sample = std::make_shared<std::vector<float>>(1, 0.5f);
    // Counting starts after the vectors exist and the block size is set, so just the processing
    // calls are measured. They cover a full block, a short one, a single sample and an iteration,
    // none longer than the 64 samples prepared for.
    AllocationCounter counter;
    f.process(inputs, 64);
    f.process(inputs, 3);
    f.process(0.25f);
    f.iteration(sample, 0, 0);
    f.endIteration(0);
    EXPECT_EQ(counter.count(), 0);
}

TEST(RecursiveFilters, ElementFactoryCreatesThemByTypeName) {
    DSPElementFactory factory;
    // The pointer argument is null and never read; it only carries the expected type into the
    // lambda. The unique_ptr takes over the created element, and the dynamic_cast checks its real
    // class.
    const auto check = [&](const std::string& type, auto* sample) {
        using T = std::remove_pointer_t<decltype(sample)>;
        std::unique_ptr<Filter> f(factory.create(type));
        EXPECT_NE(dynamic_cast<T*>(f.get()), nullptr) << type;
    };
    check("BiQuad", static_cast<BiQuad*>(nullptr));
    check("FirstOrderIIR", static_cast<FirstOrderIIR*>(nullptr));
    check("ThirdOrderIIR", static_cast<ThirdOrderIIR*>(nullptr));
    check("Iir", static_cast<Iir*>(nullptr));
    check("DifferentialFilter", static_cast<DifferentialFilter*>(nullptr));
    // Type names are case-sensitive, so the lower-case form is unknown.
    expectMessage<VKRException>([&] { factory.create("iir"); }, "Unknown element type: iir");
}
