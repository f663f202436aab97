/*
 * Wires small filter graphs by hand and checks what DSPContext and DSPGraph store, refuse and
 * compute. A graph that is to run goes through one path: set the number of inputs and the
 * processing method, add filters, give one row of connections per filter in the order they were
 * added, name the outputs, then init, setBlockSize, process and getResult. The order matters,
 * because init checks the tables and fixes the method, and process refuses a graph without init or
 * a block size. ProbeFilter stands in for a real element: it sums its ports, adds a constant and
 * counts its calls, so results can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPGraph.h"
#include "dsp/FirstOrderIIR.h"
#include "dsp/Gain.h"
#include "dsp/LookupTableFilter.h"
#include "dsp/Relaxation.h"
#include "dsp/Switch.h"
#include "ElementTestSupport.h"
#include "ProbeFilter.h"

using namespace vkr;
using vkr::test::messageOf;
using vkr::test::GraphBuilder;
using vkr::test::ProbeFilter;

namespace {

// A connection is a pair of source and port. A source of 0 or more is the index of a filter in the
// order it was added; -1 stands for the graph's own inputs, and the port then picks which one.
const std::pair<int, int> in0{-1, 0};       // graph input 0
const std::pair<int, int> none{-2, -1};     // not connected
std::pair<int, int> from(int filter) { return {filter, 0}; }

// The tolerances are passed as text rather than numbers so that a case can also hand over values
// such as "nan" or "-0.5" and see them echoed in the message.
PropertyMap iterative(int maxIterations, const char* rel = "1e-6", const char* abs = "1e-6") {
    return {{"ProcessingMethod", "Iterative"},
            {"RelativeTollerance", rel},
            {"AbsoluteTollerance", abs},
            {"MaxIterations", std::to_string(maxIterations)}};
}

} // namespace

// Filters get the context in init, but are found by name after addElement, which also takes them
// over: a and b are not deleted here.
TEST(DSPContextTest, RegistersFindsAndOwnsFilters) {
    auto context = std::make_shared<DSPContext>();
    EXPECT_EQ(context->getSamplingRate(), 0.0f);
    auto* a = new ProbeFilter(1);
    auto* b = new ProbeFilter(1);
    a->init("a", {}, context);
    b->init("b", {}, context);
    context->addElement(a);
    context->addElement(b);
    EXPECT_EQ(context->getElementByName("b"), b);
    ASSERT_EQ(context->getFilters().size(), 2u);
    EXPECT_EQ(context->getFilters()[0], a);

    // The clash of names shows up in addElement, not in init. A refused element must leave the
    // list and the name lookup as they were, so "a" still finds the first filter and the count
    // stays 2.
    auto* duplicate = new ProbeFilter(1);
    duplicate->init("a", {}, context);
    EXPECT_EQ(messageOf([&] { context->addElement(duplicate); }),
              "DSPContext: Duplicate element name: a");
    EXPECT_EQ(context->getElementByName("a"), a);
    EXPECT_EQ(context->getFilters().size(), 2u);
    delete duplicate; // refused: still the caller's
    EXPECT_THROW(context->addElement(nullptr), InvalidArgumentException);

    EXPECT_EQ(messageOf([&] { context->getElementByName("zz"); }),
              "DSOContext: Cannot find element with name zz");
    EXPECT_THROW(context->getElementByName("zz"), InvalidArgumentException);

    // A block size set on the context is passed on to the filters registered with it.
    context->setBlockSize(64);
    EXPECT_EQ(a->lastBlockSize, 64);
    EXPECT_EQ(b->lastBlockSize, 64);
}

TEST(DSPGraphTest, GraphPropertiesAreCheckedWholeBeforeTheyAreStored) {
    struct Case {
        PropertyMap map;
        std::string message;
    };
    // Each map leaves out or spoils one property and keeps the others valid, so the message must
    // come from that property. NaN has its own case because it compares false with everything: a
    // test for "less than or equal to 0" would let it through.
    const Case cases[] = {
        {{{"ProcessingMethod", "block"}}, "DSPGraph: Invalid ProcessingMethod property block"},
        {{{"ProcessingMethod", "Iterative"}, {"AbsoluteTollerance", "1"}, {"MaxIterations", "2"}},
         "DSPGraph: RelativeTollerance is not defined."},
        {{{"ProcessingMethod", "Iterative"}, {"RelativeTollerance", "1"}, {"MaxIterations", "2"}},
         "DSPGraph: AbsoluteTollerance is not defined."},
        {{{"ProcessingMethod", "Iterative"}, {"RelativeTollerance", "1"}, {"AbsoluteTollerance", "1"}},
         "DSPGraph: MaxIterations is not defined."},
        {iterative(2, "0"), "DSPGraph: RelativeTollerance must be greater than 0. relativeTollerance=0"},
        {iterative(2, "nan"),
         "DSPGraph: RelativeTollerance must be greater than 0. relativeTollerance=nan"},
        {iterative(2, "1", "-0.5"),
         "DSPGraph: AbsoluteTollerance must be greater than 0. AbsoluteTollerance=-0.5"},
        {iterative(0), "DSPGraph: MaxIterations must be greater than 0. MaxIterations=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A new graph for each case, so that Block, 1 and 0 are its starting values. Several maps
        // hold a valid "Iterative" next to the bad property, and even then the method must not
        // have been stored.
        DSPGraph graph;
        EXPECT_EQ(messageOf([&] { graph.propertiesChanged(c.map); }), c.message);
        EXPECT_EQ(graph.getProcessingMethod(), dsp_graph::Block);
        EXPECT_EQ(graph.getMaxIterations(), 1);
        EXPECT_EQ(graph.getRelativeTollerance(), 0.0f);
    }

    DSPGraph graph;
    graph.propertiesChanged(iterative(7, "0.001", "0.01"));
    EXPECT_EQ(graph.getProcessingMethod(), dsp_graph::Iterative);
    EXPECT_EQ(graph.getMaxIterations(), 7);
    EXPECT_EQ(graph.getRelativeTollerance(), 0.001f);
    EXPECT_EQ(graph.getAbsoluteTollerance(), 0.01f);

    // Sequential needs no tolerances or iteration limit. The later map names no method, so it must
    // change the bypass flag alone and not fall back to Block.
    DSPGraph sequential;
    sequential.propertiesChanged({{"ProcessingMethod", "Sequential"}, {"Off", "true"}});
    EXPECT_EQ(sequential.getProcessingMethod(), dsp_graph::Sequential);
    EXPECT_TRUE(sequential.isOff());
    sequential.propertiesChanged({{"Bypass", "true"}}); // the method stays
    EXPECT_EQ(sequential.getProcessingMethod(), dsp_graph::Sequential);
    EXPECT_TRUE(sequential.isBypassed());
}

// The first three cases pin the order of init's checks: context, then outputs, then filters. The
// second has a filter but no outputs, the third an output that points at filter 0 although there
// are no filters.
TEST(DSPGraphTest, InitRefusesMissingPartsAndInconsistentTables) {
    DSPGraph bare;
    bare.setName("G");
    EXPECT_EQ(messageOf([&] { bare.init(); }), "Context not set for DSPGraph G");

    {
        GraphBuilder b;
        b.add(new ProbeFilter(1), "p");
        b.row({in0});
        EXPECT_EQ(messageOf([&] { b.graph->init(); }),
                  "Invalid number of outputs for DSPGraph G, number of outputs: 0");
    }
    {
        GraphBuilder b;
        b.outputs({from(0)});
        EXPECT_EQ(messageOf([&] { b.graph->init(); }), "DSPGraph: No filters in DSPGraph G");
    }

    // Each case builds probe 0 (one port) and probe 1 (two ports), then breaks one thing.
    struct Case {
        const char* what;
        // Fills in the rows and outputs after both probes have been added, since the tables have
        // to match the filters' number and ports.
        std::function<void(GraphBuilder&)> tables;
    };
    // With two filters the valid indices are 0 and 1, so from(2) and from(5) miss. A probe has the
    // single output port 0, so port 1 misses too, and the one graph input is {-1, 0}, not {-1, 1}.
    // Unlike a row, an output may not name a graph input: {-1, 0} is refused there.
    const Case cases[] = {
        {"a row missing", [](GraphBuilder& b) { b.row({in0}); b.outputs({from(1)}); }},
        {"row shorter than the ports",
         [](GraphBuilder& b) { b.row({in0}); b.row({from(0)}); b.outputs({from(1)}); }},
        {"one table without the row",
         [](GraphBuilder& b) {
             b.row({in0});
             b.row({from(0), from(0)});
             // Empties the last row in the index table alone; the matching row of the other table
             // stays, so the two no longer agree.
             b.graph->getInputIndices()->back().reset();
             b.outputs({from(1)});
         }},
        {"source filter out of range",
         [](GraphBuilder& b) { b.row({in0}); b.row({from(0), from(2)}); b.outputs({from(1)}); }},
        {"source port out of range",
         [](GraphBuilder& b) { b.row({in0}); b.row({from(0), {0, 1}}); b.outputs({from(1)}); }},
        {"graph input beyond the inputs",
         [](GraphBuilder& b) { b.row({{-1, 1}}); b.row({from(0), none}); b.outputs({from(1)}); }},
        {"output filter out of range",
         [](GraphBuilder& b) { b.row({in0}); b.row({from(0), none}); b.outputs({from(5)}); }},
        {"output port out of range",
         [](GraphBuilder& b) { b.row({in0}); b.row({from(0), none}); b.outputs({{1, 1}}); }},
        {"negative output filter",
         [](GraphBuilder& b) { b.row({in0}); b.row({from(0), none}); b.outputs({{-1, 0}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder b;
        b.graph->setNumberOfInputs(1);
        b.add(new ProbeFilter(1), "p0");
        b.add(new ProbeFilter(2), "p1");
        c.tables(b);
        EXPECT_THROW(b.graph->init(), VKRException);
        // A failed init must not leave the graph half ready: it stays uninitialised and process
        // goes on refusing.
        EXPECT_FALSE(b.graph->isInitialized());
        std::vector<float*> in{nullptr};
        EXPECT_THROW(b.graph->process(in, 0), VKRException);
    }

    // A Relaxation has no output buffers, so it cannot be a graph output.
    GraphBuilder b;
    b.graph->setNumberOfInputs(1);
    b.graph->propertiesChanged(iterative(3));
    b.add(new Relaxation(), "r", {{"Relaxation", "0.5"}});
    b.row({in0});
    b.outputs({from(0)});
    // The refusal comes from the element itself and passes through the graph's init, which is why
    // the text names r and not the graph.
    EXPECT_EQ(messageOf([&] { b.graph->init(); }),
              "Relaxation: Block processing mode is not supported. Name: r");
}

// The expected orders match a depth-first walk along the connections, begun at the lowest index,
// in which each finished filter is put in front of those finished before it. Sources therefore
// come before their consumers, and unrelated filters come out with the higher index first.
TEST(DSPGraphTest, OrderFollowsTheDepthFirstRule) {
    {   // two filters fed by the graph input: descending index order
        GraphBuilder b;
        b.graph->setNumberOfInputs(1);
        b.add(new ProbeFilter(1), "a");
        b.add(new ProbeFilter(1), "b");
        b.row({in0});
        b.row({in0});
        b.outputs({from(0)});
        b.graph->init();
        EXPECT_EQ(b.graph->getOrder(), (std::vector<int>{1, 0}));
    }
    {   // chain 0 -> 1 from the graph input and an independent filter 2
        GraphBuilder b;
        b.graph->setNumberOfInputs(1);
        b.add(new ProbeFilter(1), "a");
        b.add(new ProbeFilter(1), "b");
        b.add(new ProbeFilter(1), "c");
        b.row({in0});
        b.row({from(0)});
        b.row({in0});
        b.outputs({from(1)});
        b.graph->init();
        // The walk from 0 finishes 1, then 0; the walk from 2 finishes 2. Each put in front of the
        // last gives 2, 0, 1.
        EXPECT_EQ(b.graph->getOrder(), (std::vector<int>{2, 0, 1}));
    }
    {   // an element without inputs has no sources; zero graph inputs is fine
        GraphBuilder b;
        b.add(new ProbeFilter(0), "a");
        b.add(new ProbeFilter(1), "b");
        b.emptyRow();
        b.row({from(0)});
        b.outputs({from(1)});
        b.graph->init();
        EXPECT_EQ(b.graph->getOrder(), (std::vector<int>{0, 1}));
    }
    for (const char* method : {"Block", "Sequential", "Iterative"}) {
        SCOPED_TRACE(method);
        // loop 0 -> 1 -> 2 -> 0, filter 0 also fed by the graph input
        GraphBuilder b;
        b.graph->setNumberOfInputs(1);
        if (std::string(method) == "Iterative")
            b.graph->propertiesChanged(iterative(3));
        else
            b.graph->propertiesChanged({{"ProcessingMethod", method}});
        b.add(new ProbeFilter(2), "a");
        b.add(new ProbeFilter(1), "b");
        b.add(new ProbeFilter(1), "c");
        b.row({in0, from(2)});
        b.row({from(0)});
        b.row({from(1)});
        b.outputs({from(2)});
        if (std::string(method) == "Block") {
            // A block method runs each filter once over the whole block, so a filter in a loop
            // would need output that does not exist yet. The per-sample methods can use the value
            // from the previous sample or iteration, and so accept the loop.
            EXPECT_EQ(messageOf([&] { b.graph->init(); }), "Filters do not form a DAG.");
        } else {
            b.graph->init();
            // The connection from 2 back to 0 meets a filter already being visited and does not
            // affect the order.
            EXPECT_EQ(b.graph->getOrder(), (std::vector<int>{0, 1, 2}));
        }
    }
}

TEST(DSPGraphTest, BlockMethodRunsTheChainAndFeedsSilenceToUnconnectedPorts) {
    GraphBuilder b;
    b.graph->setNumberOfInputs(2);
    std::vector<int> log;
    auto* sum = b.add(new ProbeFilter(3, 0.0f, &log, 0), "sum");
    b.add(new Gain(), "g", {{"Gain", "-2"}});
    b.row({in0, none, {-1, 1}}); // the middle port is not connected
    b.row({from(0)});
    b.outputs({from(1), from(0)});
    b.graph->init();
    b.graph->setBlockSize(4);

    std::vector<float> x{1, 2, 3, 4};
    std::vector<float*> in{x.data(), nullptr}; // a null graph input reads silence too
    b.graph->process(in, 4);
    // An unconnected port is still handed to the filter, so the port numbers keep their meaning;
    // it is not dropped from the list.
    EXPECT_EQ(sum->portsSeen, 3u);
    float* out = b.graph->getResult(0);
    for (int k = 0; k < 4; ++k) {
        // The sum is x + 0 + 0, as two of its ports read silence, and the gain of -2 turns 1, 2,
        // 3, 4 into -2, -4, -6, -8.
        EXPECT_EQ(out[k], -2.0f * x[k]);
        EXPECT_EQ(b.graph->getResult(1)[k], x[k]);
    }
    // In the block method a graph result is the filter's own buffer, not a copy, so the next
    // process call overwrites it.
    EXPECT_EQ(b.graph->getResult(1), sum->buffer);
}

TEST(DSPGraphTest, BlockSizeAndProcessSizeChecks) {
    GraphBuilder b;
    b.graph->setNumberOfInputs(1);
    b.add(new Gain(), "g", {{"Gain", "1"}});
    b.row({in0});
    b.outputs({from(0)});
    std::vector<float> x(9, 1.0f);
    std::vector<float*> in{x.data()};
    std::vector<float*> outputs(1, nullptr);
    EXPECT_EQ(messageOf([&] { b.graph->process(in, outputs, 1); }),
              "DSPGraph is not initialized. DSPGraph Name: G");
    b.graph->init();
    // The limit starts at -1, so even one sample is refused until setBlockSize is called. It has
    // to be compared as a signed number: as an unsigned one, -1 would be the largest value and let
    // any block through.
    EXPECT_EQ(messageOf([&] { b.graph->process(in, 1); }),
              "maxBlockSize is less than input size. DSPGraph name: G maxBlockSize: -1 input size:1");
    EXPECT_EQ(messageOf([&] { b.graph->setBlockSize(0); }), "DSPGraph: Invalid maxBlockSize0");
    b.graph->setBlockSize(8);
    // The limit itself is allowed; 9 is the first size refused, with or without a list of outputs.
    b.graph->process(in, 8);
    EXPECT_EQ(messageOf([&] { b.graph->process(in, 9); }),
              "maxBlockSize is less than input size. DSPGraph name: G maxBlockSize: 8 input size:9");
    EXPECT_THROW(b.graph->process(in, outputs, 9), VKRException);
    // One sample is within the limit, so what is refused here is the empty list for a graph that
    // has one input.
    std::vector<float*> tooFew;
    EXPECT_THROW(b.graph->process(tooFew, 1), VKRException);
}

TEST(DSPGraphTest, SequentialReadsLaterFiltersFromThePreviousSample) {
    // y[s] = x[s] + 0.5 y[s-1]: the adder is registered before the gain that feeds it back.
    GraphBuilder b;
    b.graph->setNumberOfInputs(1);
    b.graph->propertiesChanged({{"ProcessingMethod", "Sequential"}});
    auto* adder = b.add(new ProbeFilter(2), "add");
    b.add(new Gain(), "g", {{"Gain", "0.5"}});
    b.row({in0, from(1)});
    b.row({from(0)});
    b.outputs({from(0)});
    b.graph->init();
    EXPECT_EQ(b.graph->getOrder(), (std::vector<int>{0, 1}));
    b.graph->setBlockSize(6);
    // Filters run one sample at a time here, so they are given a block size of 1 although the
    // graph takes blocks of 6.
    EXPECT_EQ(adder->lastBlockSize, 1);
    b.graph->setSamplingRate(44100.0f);

    std::vector<float> x{1, 0, 0, 2, 0, 0};
    std::vector<float*> in{x.data()};
    b.graph->process(in, 6);
    EXPECT_EQ(adder->processCalls, 6);
    // The adder runs first and reads what the gain made one sample earlier: 1, then 0.5 * 1, then
    // 0.5 * 0.5. At the fourth sample it is 2 + 0.5 * 0.25 = 2.125. The values are sums of powers
    // of two, so they can be compared exactly.
    const float expected[] = {1, 0.5f, 0.25f, 2.125f, 1.0625f, 0.53125f};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(b.graph->getResult(0)[k], expected[k]) << k;

    // A null graph input keeps its last sample (0 here).
    std::vector<float*> silent{nullptr};
    b.graph->process(silent, 2);
    // The loop goes on across process calls: the last output was 0.53125, and half of it is
    // 0.265625. A graph that started afresh with each block would give 0.
    EXPECT_EQ(b.graph->getResult(0)[0], 0.265625f);
    EXPECT_EQ(b.graph->getResult(0)[1], 0.1328125f);
}

TEST(DSPGraphTest, IterativeCountsIterationsAndCommitsOncePerSample) {
    for (int maxIterations : {1, 10}) {
        SCOPED_TRACE(maxIterations);
        GraphBuilder b;
        b.graph->setNumberOfInputs(1);
        b.graph->propertiesChanged(iterative(maxIterations));
        auto* first = b.add(new ProbeFilter(1, 1.0f), "a");
        auto* second = b.add(new ProbeFilter(1), "b");
        b.row({in0});
        b.row({from(0)});
        b.outputs({from(1)});
        b.graph->init();
        b.graph->setBlockSize(3);
        std::vector<float> x{1, 2, 3};
        std::vector<float*> in{x.data()};
        b.graph->process(in, 3);
        // Outputs settle at once: one iteration when only one is allowed, else exactly two.
        int perSample = maxIterations == 1 ? 1 : 2;
        // The graph stops once an iteration changes the outputs by less than the tolerances, which
        // takes a second pass to see: for x = 1 both passes give 2. Three samples then cost 6
        // calls for each filter, or 3 when the limit is 1.
        EXPECT_EQ(first->iterationCalls, 3 * perSample);
        EXPECT_EQ(second->iterationCalls, 3 * perSample);
        // endIteration comes once per sample, however many iterations were run. A filter with
        // memory must move its state on there and not during an iteration, or repeated passes
        // would count as extra samples.
        EXPECT_EQ(first->endIterationCalls, 3);
        EXPECT_EQ(second->endIterationCalls, 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(b.graph->getResult(0)[k], x[k] + 1.0f);
    }
}

TEST(DSPGraphTest, IterativeFeedbackLoopConvergesWithinTheTolerances) {
    // y = x + 0.5 y settles at y = 2x; with and without a relaxation in the loop.
    for (bool relaxed : {false, true}) {
        SCOPED_TRACE(relaxed);
        GraphBuilder b;
        b.graph->setNumberOfInputs(1);
        b.graph->propertiesChanged(iterative(200, "1e-5", "1e-5"));
        auto* adder = b.add(new ProbeFilter(2), "add");
        if (relaxed) {
            b.add(new Relaxation(), "r", {{"Relaxation", "0.8"}});
            b.add(new Gain(), "g", {{"Gain", "0.5"}});
            // With the relaxation the loop is adder 0, relaxation 1, gain 2 and back to 0, so the
            // adder's second port reads filter 2 instead of 1.
            b.row({in0, from(2)});
            b.row({from(0)});
            b.row({from(1)});
        } else {
            b.add(new Gain(), "g", {{"Gain", "0.5"}});
            b.row({in0, from(1)});
            b.row({from(0)});
        }
        b.outputs({from(0)});
        b.graph->init();
        b.graph->setBlockSize(16);
        std::vector<float> x(16);
        for (int k = 0; k < 16; ++k)
            x[k] = std::sin(0.3f * k);
        std::vector<float*> in{x.data()};
        b.graph->process(in, 16);
        // In the plain loop each pass halves the distance to 2x, so what is left is about as large
        // as the last change. The bound of 1e-4 leaves room above the tolerances of 1e-5.
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(b.graph->getResult(0)[k], 2.0f * x[k], 1e-4) << k;
        EXPECT_LT(adder->iterationCalls, 16 * 200); // converged, not cut off
    }
}

TEST(DSPGraphTest, RelaxationStartsEachSampleFromALinearPrediction) {
    GraphBuilder b;
    b.graph->setNumberOfInputs(1);
    // With a single iteration per sample no second pass can hide a wrong starting value or a wrong
    // factor.
    b.graph->propertiesChanged(iterative(1));
    auto* relaxation = b.add(new Relaxation(), "r", {{"Relaxation", "1"}});
    b.add(new Gain(), "g", {{"Gain", "1"}});
    b.row({in0});
    b.row({from(0)});
    b.outputs({from(1)});
    b.graph->init();
    b.graph->setBlockSize(3);
    std::vector<float> ramp{1, 2, 3};
    std::vector<float*> in{ramp.data()};
    b.graph->process(in, 3);
    // Factor 1 follows the input; after the last sample (3, previous 2) it predicts 4.
    EXPECT_EQ(b.graph->getResult(0)[2], 3.0f);
    // The prediction extends the line through the last two samples: 3 + (3 - 2) = 4. It is kept
    // apart from the previous value, which stays at the real 3.
    EXPECT_EQ(relaxation->getRelaxedValue(), 4.0f);
    EXPECT_EQ(relaxation->getPreviousValue(), 3.0f);
}

TEST(DSPGraphTest, OffAndBypassRunNoFilter) {
    for (const char* method : {"Block", "Sequential", "Iterative"}) {
        SCOPED_TRACE(method);
        GraphBuilder b;
        b.graph->setNumberOfInputs(1);
        if (std::string(method) == "Iterative")
            b.graph->propertiesChanged(iterative(4));
        else
            b.graph->propertiesChanged({{"ProcessingMethod", method}});
        auto* probe = b.add(new ProbeFilter(1, 5.0f), "p");
        b.row({in0});
        b.outputs({from(0)});
        b.graph->init();
        b.graph->setBlockSize(4);
        std::vector<float> x{1, 2, 3, 4};
        std::vector<float*> in{x.data()};

        b.graph->setBypass(true, 0);
        b.graph->process(in, 4);
        // The probe would add 5, so getting x back unchanged shows that the input was copied past
        // it.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(b.graph->getResult(0)[k], x[k]);
        b.graph->setOff(true, 0); // bypass wins while both are set
        b.graph->process(in, 4);
        EXPECT_EQ(b.graph->getResult(0)[3], 4.0f);
        b.graph->setBypass(false, 0);
        b.graph->process(in, 4);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(b.graph->getResult(0)[k], 0.0f);
        // Both counters are added because the iterative method calls the filter through a
        // different method than the other two. Zero covers all three process calls so far.
        EXPECT_EQ(probe->processCalls + probe->iterationCalls, 0);
        // Bypass and off write into the output filter's own buffer, so callers find the result in
        // the same place as in a normal run. The sequential method is left out because its filters
        // work on single samples and cannot hold the graph's block.
        if (std::string(method) != "Sequential") {
            EXPECT_EQ(b.graph->getResult(0), probe->buffer);
        }

        b.graph->setOff(false, 0);
        b.graph->process(in, 4);
        // With both flags cleared the filter runs again: 1 + 5 = 6.
        EXPECT_EQ(b.graph->getResult(0)[0], 6.0f);
    }

    GraphBuilder b;
    b.graph->setNumberOfInputs(1);
    b.add(new ProbeFilter(1), "p");
    b.row({in0});
    // One input against two outputs leaves no one-to-one copy for a bypass. The flag itself can be
    // set; it is process that refuses.
    b.outputs({from(0), from(0)});
    b.graph->init();
    b.graph->setBlockSize(2);
    b.graph->setBypass(true, 0);
    std::vector<float> x{1, 2};
    std::vector<float*> in{x.data()};
    EXPECT_EQ(messageOf([&] { b.graph->process(in, 2); }),
              "DSPGraph: Cannot bypass a graph that does not have the same number of inputs and "
              "outputs. Graph name: G");
}

TEST(DSPGraphTest, MethodIsFixedOnceInitialisedAndSwitchWithoutInputsOutputsSilence) {
    GraphBuilder b;
    b.graph->setNumberOfInputs(1);
    // Position 1 selects the port that is not connected, so the first run must give silence
    // although the input carries a signal.
    auto* sw = b.add(new Switch(), "s", {{"NumberOfInputs", "2"}, {"Position", "1"}});
    b.row({in0, none});
    b.outputs({from(0)});
    b.graph->init();
    // The tables were checked for the block method in init, so a later change is refused and must
    // leave the stored method as it was.
    EXPECT_THROW(b.graph->propertiesChanged({{"ProcessingMethod", "Sequential"}}), VKRException);
    EXPECT_EQ(b.graph->getProcessingMethod(), dsp_graph::Block);
    b.graph->setBlockSize(3);
    std::vector<float> x{1, 2, 3};
    std::vector<float*> in{x.data()};
    b.graph->process(in, 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(b.graph->getResult(0)[k], 0.0f);
    // Filter properties, unlike the graph's method, may change after init. Position 0 selects the
    // connected port, and the next block passes the input through.
    sw->propertyChanged("Position", 0.0f);
    b.graph->process(in, 3);
    EXPECT_EQ(b.graph->getResult(0)[2], 3.0f);
}

// After resetState a graph runs as a new one would, whatever its filters had taken in: the
// block method's filter histories are cleared, and so is what the per-sample methods carry
// from one sample to the next (a later filter's output, the last iterates).
TEST(DSPGraphTest, ResetStateStartsEveryMethodAgain) {
    const auto build = [](const std::string& method) {
        auto b = std::make_unique<GraphBuilder>();
        b->graph->setNumberOfInputs(1);
        if (method == "Block") {
            // A first-order recursive filter carries history from sample to sample, which gives
            // the block method something to clear.
            b->add(new FirstOrderIIR(), "dc", {{"A", "-0.9"}, {"B", "1|-1"}});
            b->row({in0});
        } else {
            // y[s] = x[s] + 0.5 y[s-1], through the previous sample or the iterations.
            b->graph->propertiesChanged(method == "Iterative" ? iterative(50)
                                                              : PropertyMap{{"ProcessingMethod", method}});
            b->add(new ProbeFilter(2), "add");
            b->add(new Gain(), "g", {{"Gain", "0.5"}});
            b->row({in0, from(1)});
            b->row({from(0)});
        }
        b->outputs({from(0)});
        b->graph->init();
        b->graph->setBlockSize(8);
        b->graph->setSamplingRate(48000.0f);
        return b;
    };
    std::vector<float> x{1, 0.5f, -1, 2, 0, 0, 3, 1};
    // NaN makes a good trace of leftover state: any sum or product with it is NaN again, so one
    // value left in a feedback path would spoil the samples after it.
    std::vector<float> poison(8, std::nanf(""));
    for (const char* method : {"Block", "Sequential", "Iterative"}) {
        SCOPED_TRACE(method);
        std::vector<float*> in{x.data()}, bad{poison.data()};
        auto fresh = build(method);
        fresh->graph->process(in, 8);
        const std::vector<float> expected(fresh->graph->getResult(0), fresh->graph->getResult(0) + 8);
        auto used = build(method);
        used->graph->process(bad, 8);
        // Makes sure the NaN got through the graph; without it, a match after the reset would
        // prove nothing.
        ASSERT_TRUE(std::isnan(used->graph->getResult(0)[7]));
        used->graph->resetState();
        used->graph->process(in, 8);
        // The match is exact, not within a tolerance, and NaN does not equal even itself, so a
        // single leftover makes the comparison fail.
        EXPECT_EQ(std::vector<float>(used->graph->getResult(0), used->graph->getResult(0) + 8), expected);
    }
}
