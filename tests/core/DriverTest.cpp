/*
 * Exercises the block-processing driver through small fake graphs, contexts and elements that
 * record what they are handed. A System collects graphs, and connect() turns rows of number pairs
 * into the driver's tables. The tables must be in place before init(), which checks and binds
 * them, and a block size must be set before process(). Tests then compare the order, schedule,
 * rates, block sizes, control deliveries and output samples with values worked out by hand, or,
 * for random graphs, with an external script. Graph multipliers are small powers of two or exact
 * decimals in most cases, so samples are compared with plain equality.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "core/Context.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/Element.h"
#include "core/Graph.h"
#include "core/Property.h"
#include "core/VKRException.h"
#include "support/AllocationCounter.h"
#include "support/Oracle.h"

using namespace vkr;

namespace {

// An element that records the scalar properties it receives; "Fail" makes it throw.
class RecordingElement : public Element {
public:
    explicit RecordingElement(const std::string& n) { name = n; }
    void propertyChanged(const std::string& property, float value) override {
        // The throw comes before the store, so a refused property leaves no entry in values.
        if (property == "Fail")
            throw InvalidArgumentException("refused");
        values[property] = value;
    }
    // A null vector is stored as an empty one. The key then still appears, so a test can tell that
    // the property was delivered even when the control has no list to give.
    void propertyChanged(const std::string& property, std::shared_ptr<std::vector<float>>& v) override {
        vectors[property] = v ? *v : std::vector<float>{};
    }
    std::map<std::string, float> values;
    std::map<std::string, std::vector<float>> vectors;
};

// Owns its elements and deletes them when it goes, so they must be created with new and added
// once. The raw element pointers the tests keep stay valid as long as the graph's context lives.
class TestContext : public Context {
public:
    ~TestContext() override {
        for (auto* e : elements)
            delete e;
    }
    // Searches in the order of adding, so the first of two elements with one name wins. A name
    // that isn't found gives null, which init() reports as an invalid element name.
    Element* getElementByName(std::string n) override {
        for (auto* e : elements)
            if (e->getName() == n)
                return e;
        return nullptr;
    }
    void addElement(Element* e) override { elements.push_back(e); }
    std::vector<Element*> elements;
};

// Copies input i (or zeros) to output i, times a gain; runs internalMultiplier frames per
// input frame by holding each input sample. Records what the driver hands it.
class TestGraph : public Graph {
public:
    // Sets both multipliers to the same value, so the rate a graph works at is also the rate it
    // hands on. The context is created here but linked to the graph later in System::add, because
    // the link takes a shared pointer that does not exist yet during construction.
    TestGraph(const std::string& n, int inputs, int outputs, double multiplier = 1.0)
        : context(std::make_shared<TestContext>()) {
        name = n;
        numberOfInputs = inputs;
        numberOfOutputs = outputs;
        internalMultiplier = multiplier;
        outputMultiplier = multiplier;
        rates.reserve(256);  // recording allocates nothing in a counted block
        counts.reserve(256);
    }
    std::shared_ptr<Context> getContext() override { return context; }
    // Sizes the output buffers for n input frames: 480 frames at multiplier 4 need 1920 samples. A
    // size of zero or less throws before anything is changed, which lets a test see a rounded-down
    // size arrive here.
    void setBlockSize(long n) override {
        if (n <= 0)
            throw InvalidArgumentException("TestGraph: invalid block size");
        blockSize = n;
        size_t size = static_cast<size_t>(std::floor(n * internalMultiplier + 0.5));
        buffers.resize(static_cast<size_t>(numberOfOutputs));
        results.resize(buffers.size());
        for (size_t o = 0; o < buffers.size(); ++o) {
            if (buffers[o].size() < size)  // buffers only grow
                buffers[o].resize(size);
            // A resize can move a buffer's storage, so the published pointer is taken again after
            // it.
            results[o] = buffers[o].data();
        }
    }
    void setSamplingRate(float rate) override { rates.push_back(rate); }
    // Drops the separate output list and forwards to the two-argument form. That call is virtual,
    // so a derived graph's own version runs here too.
    void process(std::vector<float*>& in, std::vector<float*>&, size_t n) override { process(in, n); }
    void process(std::vector<float*>& in, size_t n) override {
        if (static_cast<long>(n) > blockSize)
            throw InvalidArgumentException("TestGraph: block too long");
        counts.push_back(n);
        firstInput = in.empty() ? nullptr : in[0];
        // The hook runs after the call is recorded but before any input sample is read. A hook can
        // therefore alter the input in place, or call the driver again in the middle of a block.
        if (hook)
            hook();
        // Rounds to the nearest whole frame: 3 frames at 0.25 give floor(0.75 + 0.5) = 1, and 3
        // frames at 4 give 12.
        size_t outN = static_cast<size_t>(std::floor(n * internalMultiplier + 0.5));
        for (int o = 0; o < numberOfOutputs; ++o)
            for (size_t k = 0; k < outN; ++k) {
                // At multiplier 4, outputs 0 to 3 read input 0 and output 4 reads input 1; at
                // 0.25, output 1 reads input 4. Because outN is rounded from n times the
                // multiplier, k stays at least half a step below that product and src stays under
                // n.
                size_t src = static_cast<size_t>(k / internalMultiplier);
                // The && binds tighter than the conditional, so an output gives zeros both when it
                // has no matching input and when that input's pointer is null.
                buffers[static_cast<size_t>(o)][k] =
                    o < numberOfInputs && in[static_cast<size_t>(o)] ? gain * in[static_cast<size_t>(o)][src] : 0.0f;
            }
    }
    void init() override { ++inits; }
    long getBlockSize() const { return blockSize; }

    std::shared_ptr<TestContext> context;
    // The published result pointers point into these vectors, so a resize elsewhere would leave
    // them dangling.
    std::vector<std::vector<float>> buffers;
    std::vector<float> rates;
    std::vector<size_t> counts;
    std::function<void()> hook;
    // The address of input 0 in the latest block. Comparing it with the caller's buffer tells
    // whether the driver passed that buffer on or made a copy.
    const float* firstInput = nullptr;
    float gain = 1.0f;
    int inits = 0;
};

// A TestGraph whose outputs carry a state on top; resetState clears it.
class StatefulGraph : public TestGraph {
public:
    using TestGraph::TestGraph;
    // Runs the plain copy first and then adds the state, so a NaN state spoils the whole block.
    // The loop counts input frames, which equal output frames at the default multiplier of 1 that
    // its users keep.
    void process(std::vector<float*>& in, size_t n) override {
        TestGraph::process(in, n);
        for (auto& buffer : buffers)
            for (size_t k = 0; k < n; ++k)
                buffer[k] += state;
    }
    void resetState() override {
        state = 0.0f;
        ++resets;
    }
    float state = 0.0f;
    int resets = 0;
};

// A TestGraph that can run side by side with any other of its kind: processWith runs both
// (when accepting) and counts the pairings.
class TwinGraph : public TestGraph {
public:
    using TestGraph::TestGraph;
    // The answer is the same whichever of the two graphs is asked, since it depends on the type
    // alone.
    bool canRunWith(Graph& other) override { return dynamic_cast<TwinGraph*>(&other) != nullptr; }
    // Declining has to happen before either graph has processed, because the driver then runs both
    // separately and a partial run would process one of them twice. The cast relies on the driver
    // having paired the two through canRunWith.
    bool processWith(Graph& other, std::vector<float*>& in, std::vector<float*>& otherIn, size_t n) override {
        if (!accepts)
            return false;
        // Counted on the called graph alone, so the sum over both twins is the number of joint
        // runs whichever of them was asked.
        ++together;
        process(in, n);
        static_cast<TwinGraph&>(other).process(otherIn, n);
        return true;
    }
    bool accepts = true;
    int together = 0;
};

using Table = std::vector<std::vector<int>>;

// A driver over hand-built tables. sources[g] lists graph g's inputs as
// (source graph or -1, output index or channel) pairs.
struct System {
    std::shared_ptr<Driver> driver = Driver::create();
    // A graph's position here is its number in the connection tables, the order, the schedule and
    // setGraphRunner.
    std::vector<std::shared_ptr<TestGraph>> graphs;

    template <class G = TestGraph>
    std::shared_ptr<G> add(const std::string& name, int inputs, int outputs, double m = 1.0) {
        auto g = std::make_shared<G>(name, inputs, outputs, m);
        std::shared_ptr<Graph> base = g;
        g->context->setGraph(base);
        graphs.push_back(g);
        return g;
    }
    // Builds parallel tables: entry k of a graph's source row and entry k of its index row
    // together describe its input k. A source of -1 means a system input, with the second number
    // as its channel; an output pair of {-1, 1} passes system input 1 straight through. Nothing is
    // validated here, so bad numbers travel on to init().
    void connect(const std::vector<std::vector<std::pair<int, int>>>& inputs,
                 const std::vector<std::pair<int, int>>& outputs) {
        auto list = std::make_shared<Driver::GraphList>(graphs.begin(), graphs.end());
        auto sources = std::make_shared<Driver::IndexTable>();
        auto indices = std::make_shared<Driver::IndexTable>();
        for (const auto& row : inputs) {
            // A graph without inputs gets null rows rather than empty ones, so the driver has to
            // cope with null entries in both tables.
            if (row.empty()) {
                sources->push_back(nullptr);
                indices->push_back(nullptr);
                continue;
            }
            auto s = std::make_shared<std::vector<int>>();
            auto i = std::make_shared<std::vector<int>>();
            for (auto [g, k] : row) {
                s->push_back(g);
                i->push_back(k);
            }
            sources->push_back(s);
            indices->push_back(i);
        }
        auto og = std::make_shared<std::vector<int>>();
        auto oi = std::make_shared<std::vector<int>>();
        for (auto [g, k] : outputs) {
            og->push_back(g);
            oi->push_back(k);
        }
        driver->setGraphs(list);
        driver->setInputGraphs(sources);
        driver->setInputIndices(indices);
        driver->setOutputGraphs(og);
        driver->setOutputIndices(oi);
    }
};

// Fills in names alone. The id and the pointers to graph and element are set by init(), and an
// empty element name makes the property address the graph itself.
std::shared_ptr<Property> prop(const std::string& name, const std::string& graph,
                                   const std::string& element = "",
                                   property::PropertyType type = property::Scalar) {
    auto p = std::make_shared<Property>();
    p->name = name;
    p->graphName = graph;
    p->elementName = element;
    p->type = type;
    return p;
}

// A new control counts as updated, so its starting value is delivered by the first block without a
// setValue call.
std::shared_ptr<Control> control(const std::string& name, float value,
                                 std::vector<std::shared_ptr<Property>> props) {
    auto c = std::make_shared<Control>(name, name, -1, value);
    c->setProperties(std::make_shared<std::vector<std::shared_ptr<Property>>>(std::move(props)));
    return c;
}

// Catches the library's own exception type; another type passes through and fails the test. The
// fallback text makes a missing exception show up as a readable mismatch.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VKRException& e) {
        return e.getMessage();
    }
    return "<no exception>";
}

} // namespace

// The fourth-graph example: from graph 0 the search goes to 1, then 3, finishing 3, 1, 2, 0, and
// reversed that is 0, 2, 1, 3. Naming a source twice must count as one dependency, or the sort
// would wait on it twice.
TEST(DriverOrder, Examples) {
    struct Case {
        int graphs;
        std::vector<std::vector<std::pair<int, int>>> inputs;
        std::vector<int> order;
    };
    const Case cases[] = {
        {2, {{{-1, 0}}, {{-1, 0}}}, {1, 0}},                                   // unconnected: B, A
        {3, {{{-1, 0}}, {{0, 0}}, {{-1, 0}}}, {2, 0, 1}},                      // A->B, C: C, A, B
        {4, {{{-1, 0}}, {{0, 0}}, {{0, 0}}, {{1, 0}, {2, 0}}}, {0, 2, 1, 3}},  // A, C, B, D
        {2, {{{1, 0}}, {{-1, 0}}}, {1, 0}},                                    // B listed before A
        {2, {{{1, 0}, {1, 0}}, {{-1, 0}}}, {1, 0}},                            // source named twice
    };
    for (const auto& c : cases) {
        System s;
        for (int g = 0; g < c.graphs; ++g)
            s.add("G" + std::to_string(g), 2, 1);
        s.connect(c.inputs, {});
        s.driver->init();
        EXPECT_EQ(s.driver->getOrder(), c.order);
    }
}

// Random DAGs: the order is networkx's reversed depth-first postorder over nodes in index
// order and successors in ascending order.
TEST(DriverOrder, MatchesNetworkxOnRandomDags) {
    // For each case the script prints the number of graphs, the number of edges, the edges as from
    // and to, and then the expected order. The loop ends when the stream has no further number.
    std::istringstream in(test::runOracle("graph_order.py", "20 12"));
    int cases = 0;
    int n;
    while (in >> n) {
        int edges;
        in >> edges;
        std::vector<std::vector<std::pair<int, int>>> inputs(static_cast<size_t>(n));
        for (int e = 0; e < edges; ++e) {
            int from, to;
            in >> from >> to;
            inputs[static_cast<size_t>(to)].push_back({from, 0});
        }
        std::vector<int> expected(static_cast<size_t>(n));
        for (auto& v : expected)
            in >> v;
        System s;
        for (int g = 0; g < n; ++g)
            s.add("G" + std::to_string(g), 16, 1);
        s.connect(inputs, {});
        s.driver->init();
        EXPECT_EQ(s.driver->getOrder(), expected) << "case " << cases;
        ++cases;
    }
    // Without this count, empty or cut-off script output would let the test pass with nothing
    // compared.
    EXPECT_EQ(cases, 20);
}

// The schedule: twins (graphs of the same depth that can run with each other) run as one
// step where both are ready, a graph whose twin is not ready waits while another can run,
// and the order stays as it is.
TEST(DriverOrder, TwinsRunSideBySideAtTheSameDepth) {
    using Step = Driver::Step;
    struct Case {
        const char* what;
        std::vector<bool> twins;  // per graph: TwinGraph or TestGraph
        std::vector<std::vector<std::pair<int, int>>> inputs;
        std::vector<int> order;
        std::vector<Step> schedule;
    };
    // A twin of -1 marks a step that runs one graph alone. In the second case graph 2 runs first;
    // graph 3 is then ready but its twin 1 still needs graph 0, so 0 goes ahead and 3 and 1 follow
    // together. In the last case graph 0 pairs with 1, the first candidate by number, which leaves
    // 2 alone although it comes first in the order.
    const Case cases[] = {
        {"two chains of two", {true, true, true, true}, {{{-1, 0}}, {{0, 0}}, {{-1, 1}}, {{2, 0}}}, {2, 3, 0, 1},
         {{2, 0}, {3, 1}}},
        {"a twin waits for the other's source",
         {false, true, false, true},
         {{{-1, 0}}, {{0, 0}}, {{-1, 1}}, {{2, 0}}},
         {2, 3, 0, 1},
         {{2, -1}, {0, -1}, {3, 1}}},
        {"different depths, or one depending on the other, do not pair",
         {true, false, true, true},
         {{{-1, 0}}, {{0, 0}}, {{1, 0}}, {{0, 0}}},
         {0, 3, 1, 2},
         {{0, -1}, {3, -1}, {1, -1}, {2, -1}}},
        {"the first twin in model order", {true, true, true}, {{{-1, 0}}, {{-1, 0}}, {{-1, 0}}}, {2, 1, 0},
         {{2, -1}, {1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        System s;
        for (size_t g = 0; g < c.twins.size(); ++g) {
            // Gains run 2, 3, 4, 5, so a graph that read the wrong source gives a different
            // product. The products are small whole numbers and therefore exact in float.
            if (c.twins[g])
                s.add<TwinGraph>("G" + std::to_string(g), 1, 1)->gain = static_cast<float>(g + 2);
            else
                s.add("G" + std::to_string(g), 1, 1)->gain = static_cast<float>(g + 2);
        }
        // Makes each graph a system output, so result g belongs to graph g and can be checked
        // directly.
        std::vector<std::pair<int, int>> outputs;
        for (size_t g = 0; g < c.twins.size(); ++g)
            outputs.push_back({static_cast<int>(g), 0});
        s.connect(c.inputs, outputs);
        s.driver->setBlockSize(4);
        s.driver->init();
        EXPECT_EQ(s.driver->getOrder(), c.order);
        const std::vector<Step>& schedule = s.driver->getSchedule();
        // Stops here on a length mismatch, since the loop below indexes both lists.
        ASSERT_EQ(schedule.size(), c.schedule.size());
        int pairs = 0;
        for (size_t k = 0; k < schedule.size(); ++k) {
            EXPECT_EQ(schedule[k].graph, c.schedule[k].graph) << "step " << k;
            EXPECT_EQ(schedule[k].twin, c.schedule[k].twin) << "step " << k;
            pairs += c.schedule[k].twin >= 0;
        }
        // Each graph runs once, on its sources' results of the same block.
        std::vector<float> in0{1, 2, 3, 4}, in1{5, 6, 7, 8};
        std::vector<float*> io{in0.data(), in1.data()};
        s.driver->process(io, 4);
        int together = 0;
        // Walks from graph g back to its system input and multiplies the gains on the way. In the
        // first case graph 3 gives 5 * 4 * 8 = 160, where 8 is the last sample of input 1.
        // Following one input is enough because each graph in these cases has just one.
        for (size_t g = 0; g < c.twins.size(); ++g) {
            float expected = 1.0f;
            int input = static_cast<int>(g);
            while (true) {
                expected *= s.graphs[static_cast<size_t>(input)]->gain;
                const auto [source, index] = c.inputs[static_cast<size_t>(input)][0];
                if (source < 0) {
                    expected *= (index == 0 ? in0 : in1)[3];
                    break;
                }
                input = source;
            }
            EXPECT_EQ((*s.driver->getResults())[g][3], expected) << "graph " << g;
            // The braces make a vector with the single element 4, so this checks both that the
            // graph ran once and that it got 4 frames.
            EXPECT_EQ(s.graphs[g]->counts, std::vector<size_t>{4}) << "graph " << g;
            if (auto* twin = dynamic_cast<TwinGraph*>(s.graphs[g].get()))
                together += twin->together;
        }
        EXPECT_EQ(together, pairs);
    }
}

// Twins run one by one, each as it would alone, when a runner of either would not run it
// plainly, when processWith declines and when their blocks differ in length.
TEST(DriverOrder, TwinsThatCannotGoTogetherRunOneByOne) {
    struct Runner : GraphRunner {
        void run(Graph& graph, std::vector<float*>& inputs, size_t n) override {
            ++ran;
            graph.process(inputs, n);
        }
        // False tells the driver that run() does something of its own, so the graph may not be
        // folded into a joint run.
        bool runsPlainly(Graph&, size_t) override { return plain; }
        bool plain = false;
        int ran = 0;
    };
    for (const char* what : {"a runner", "processWith declines", "different rates", "a plain runner"}) {
        SCOPED_TRACE(what);
        const std::string w = what;
        System s;
        auto up = s.add("Up", 1, 1, w == "different rates" ? 2.0 : 1.0);
        auto same = s.add("Same", 1, 1);
        auto a = s.add<TwinGraph>("A", 1, 1);
        auto b = s.add<TwinGraph>("B", 1, 1);
        s.connect({{{-1, 0}}, {{-1, 0}}, {{0, 0}}, {{1, 0}}}, {{3, 0}});
        s.driver->setBlockSize(4);
        s.driver->init();
        // The pair is scheduled in all four variants, so falling back to single runs is decided
        // for each block in process(), not in the schedule.
        ASSERT_GE(s.driver->getSchedule().back().twin, 0);
        Runner runner;
        runner.plain = w == "a plain runner";
        // Graph 3 is B; a runner on one of the twins is enough to decide for the pair.
        if (w == "a runner" || w == "a plain runner")
            s.driver->setGraphRunner(3, &runner);
        a->accepts = b->accepts = w != "processWith declines";
        std::vector<float> in{1, 2, 3, 4};
        std::vector<float*> io{in.data()};
        s.driver->process(io, 4);
        const bool together = w == "a plain runner";
        EXPECT_EQ(a->together + b->together, together ? 1 : 0);
        // With the plain runner the pair goes through processWith, so run() is not called at all.
        EXPECT_EQ(runner.ran, w == "a runner" ? 1 : 0);
        // Up at multiplier 2 turns 4 frames into 8 for A while B still gets 4, so one shared frame
        // count cannot serve both.
        EXPECT_EQ(a->counts, std::vector<size_t>{w == "different rates" ? 8u : 4u});
        EXPECT_EQ(b->counts, std::vector<size_t>{4});
        EXPECT_EQ((*s.driver->getResults())[0][3], 4.0f);
    }
}

// Covers a graph that feeds itself and two graphs that feed each other. A refused init() has to
// leave the driver uninitialized.
TEST(DriverOrder, CyclesAreRefused) {
    for (auto inputs : {std::vector<std::vector<std::pair<int, int>>>{{{0, 0}}},
                        std::vector<std::vector<std::pair<int, int>>>{{{1, 0}}, {{0, 0}}}}) {
        System s;
        for (size_t g = 0; g < inputs.size(); ++g)
            s.add("G" + std::to_string(g), 1, 1);
        s.connect(inputs, {});
        EXPECT_EQ(messageOf([&] { s.driver->init(); }), "Graphs do not form a DAG.");
        EXPECT_FALSE(s.driver->isInitialized());
    }
}

// A graph's multiplier is the rate at its input, the product of the multipliers before it: Down
// sees 4 and Back sees 0.25. Block size and sampling rate scale by the same factor, so 480 becomes
// 1920 and 120, and 48000 becomes 192000 and 12000.
TEST(DriverMultipliers, ChainsBlockSizesAndFrameCounts) {
    System s;
    auto up = s.add("Up", 1, 1, 4.0);
    auto down = s.add("Down", 1, 1, 0.25);
    auto slow = s.add("Slow", 1, 1, 0.25);
    auto back = s.add("Back", 1, 1, 4.0);
    s.connect({{{-1, 0}}, {{0, 0}}, {{-1, 0}}, {{2, 0}}}, {{1, 0}, {3, 0}, {-1, 1}});
    s.driver->setBlockSize(480);
    s.driver->init();
    EXPECT_EQ(s.driver->getMultipliers(), (std::vector<double>{1.0, 4.0, 1.0, 0.25}));
    EXPECT_EQ(up->getBlockSize(), 480);
    EXPECT_EQ(down->getBlockSize(), 1920);
    EXPECT_EQ(back->getBlockSize(), 120);
    EXPECT_TRUE(up->rates.empty());  // init passes no sampling rate

    s.driver->setSamplingRate(48000.0f);
    EXPECT_EQ(down->rates.back(), 192000.0f);
    EXPECT_EQ(back->rates.back(), 12000.0f);

    std::vector<float> in0 = {1, 2, 3}, in1 = {7, 8, 9};
    std::vector<float*> io = {in0.data(), in1.data()};
    s.driver->process(io, 3);
    EXPECT_EQ(down->counts.back(), 12u);
    EXPECT_EQ(back->counts.back(), 1u);  // floor(0.75 + 0.5)
    auto& results = *s.driver->getResults();
    ASSERT_EQ(results.size(), 3u);
    // Compares addresses: the driver publishes the graph's own buffer instead of a copy.
    EXPECT_EQ(results[0], down->getResult(0));
    // Up holds each sample four times and Down takes samples 0, 4 and 8, so the input comes back
    // as 1, 2, 3.
    EXPECT_EQ(results[0][2], 3.0f);
    EXPECT_EQ(results[2], in1.data());  // a system input passed straight through
}

TEST(DriverMultipliers, Failures) {
    {
        // A system output has to be back at rate 1, and Up leaves it at 2.
        System s;
        s.add("Up", 1, 1, 2.0);
        s.connect({{{-1, 0}}}, {{0, 0}});
        EXPECT_EQ(messageOf([&] { s.driver->init(); }), "Invalid multiplier. Expected 1 but got 2");
    }
    {
        // Mix gets rate 4 from Up and rate 1 from the system input, and one graph cannot take
        // inputs at two rates.
        System s;
        s.add("Up", 1, 1, 4.0);
        s.add("Mix", 2, 1);
        s.connect({{{-1, 0}}, {{0, 0}, {-1, 0}}}, {});
        EXPECT_EQ(messageOf([&] { s.driver->init(); }), "Invalid input multipliers for graphMix");
    }
    {
        // 512 at B's input is accepted; 512 * 512 = 262144 at C's input is not. The range check
        // therefore applies to the accumulated rate, not to each graph's own multiplier.
        System s;  // rates multiply along a chain
        s.add("A", 1, 1, 512.0);
        s.add("B", 1, 1, 512.0);
        s.add("C", 1, 1, 1.0);
        s.connect({{{-1, 0}}, {{0, 0}}, {{1, 0}}}, {});
        EXPECT_EQ(messageOf([&] { s.driver->init(); }),
                  "Driver: Rate multiplier out of range for graph C. Multiplier: 262144");
    }
    {
        System s;  // 1e-11 apart passes; the first input's value is taken
        s.add("A", 1, 1, 1.0 + 1e-11);
        s.add("B", 1, 1);
        s.add("Mix", 2, 1);
        s.connect({{{-1, 0}}, {{-1, 0}}, {{0, 0}, {1, 0}}}, {});
        s.driver->init();
        EXPECT_EQ(s.driver->getMultipliers()[2], 1.0 + 1e-11);
    }
}

// Up counts as multiplier 1 while bypassed, so After sees 1 instead of 4. A graph without inputs
// has no source to take a rate from and starts at 1, which also lets it feed a system output.
TEST(DriverMultipliers, BypassedGraphsAndGraphsWithoutInputs) {
    System s;
    auto up = s.add("Up", 1, 1, 4.0);
    s.add("After", 1, 1);
    s.add("Source", 0, 1);
    up->setBypass(true, 0);
    s.connect({{{-1, 0}}, {{0, 0}}, {}}, {{1, 0}, {2, 0}});
    s.driver->init();
    EXPECT_EQ(s.driver->getMultipliers(), (std::vector<double>{1.0, 1.0, 1.0}));
}

// The steps follow the order of the driver's checks: initialized first, then block size, then
// suspend. Each message appears once the condition before it has been met.
TEST(DriverProcess, RefusesUntilReady) {
    System s;
    s.add("A", 1, 1);
    s.connect({{{-1, 0}}}, {{0, 0}});
    std::vector<float> in(4);
    std::vector<float*> io = {in.data()};
    EXPECT_EQ(messageOf([&] { s.driver->process(io, 4); }), "Cannot process. Driver is not initialized.");
    s.driver->init();
    EXPECT_EQ(messageOf([&] { s.driver->process(io, 4); }), "Driver: Cannot process. maxBlockSize is not set.");
    EXPECT_EQ(messageOf([&] { s.driver->setBlockSize(0); }),
              "Driver: maxBlockSize must be greater than zero. maxBlockSize=0");
    EXPECT_EQ(messageOf([&] { s.driver->setBlockSize(Driver::maxBlockSize + 1); }),
              "Driver: maxBlockSize must not be greater than 1048576. maxBlockSize=1048577");
    // Both refused sizes leave the earlier value in place, here still -1 for not set.
    EXPECT_EQ(s.driver->getBlockSize(), -1);
    s.driver->setBlockSize(4);
    s.driver->setSuspend(true);
    EXPECT_EQ(messageOf([&] { s.driver->process(io, 4); }),
              "Driver: Cannot process. Driver is in the suspend state.");
    s.driver->setSuspend(false);
    EXPECT_NO_THROW(s.driver->process(io, 4));
    EXPECT_EQ(messageOf([&] { s.driver->init(); }), "Driver: Already initialized.");
    EXPECT_EQ(messageOf([&] { s.driver->getGraph("Nope"); }), "Nope is not a valid graph name.");
    EXPECT_EQ(s.driver->getGraph("A").get(), s.graphs[0].get());
}

// Back's input runs at 0.25, so a block size of 1 becomes floor(0.25 + 0.5) = 0. The driver passes
// that 0 on rather than raising it to 1, and the graph's own exception reaches the caller.
TEST(DriverProcess, ABlockSizeThatRoundsToZeroReachesTheGraph) {
    System s;
    s.add("Slow", 1, 1, 0.25);
    s.add("Back", 1, 1, 4.0);
    s.connect({{{-1, 0}}, {{0, 0}}}, {{1, 0}});
    s.driver->init();
    EXPECT_EQ(messageOf([&] { s.driver->setBlockSize(1); }), "TestGraph: invalid block size");
}

// The setters accept these tables and init() is where they are refused, which is why connect()
// stands outside the expectation. With a single graph that has one output, index 0 is the one
// valid graph and output number.
TEST(DriverProcess, BadTablesAreRefusedAtInit) {
    struct Case {
        std::vector<std::vector<std::pair<int, int>>> inputs;
        std::vector<std::pair<int, int>> outputs;
    };
    const Case cases[] = {
        {{{{5, 0}}}, {}},   // source graph out of range
        {{{{-2, 0}}}, {}},  // negative source
        {{{{-1, -1}}}, {}}, // negative host channel
        {{{{-1, 0}}}, {{0, 3}}},  // graph output index out of range
        {{{{-1, 0}}}, {{4, 0}}},  // output graph out of range
    };
    for (const auto& c : cases) {
        System s;
        s.add("A", 1, 1);
        s.connect(c.inputs, c.outputs);
        EXPECT_THROW(s.driver->init(), VKRException);
        EXPECT_FALSE(s.driver->isInitialized());
    }
}

// An input a graph declares but is not fed reaches it as no buffer, not as the buffer the
// slot held for the graph run before it.
TEST(DriverProcess, UnfedDeclaredInputsGetNoBuffer) {
    System s;
    s.add("A", 2, 1);
    s.add("B", 2, 2);
    s.connect({{{-1, 0}, {-1, 1}}, {{0, 0}}}, {{1, 0}, {1, 1}});
    s.driver->init();
    s.driver->setBlockSize(4);
    std::vector<float> left(4, 1.0f), right(4, 2.0f);
    std::vector<float*> io = {left.data(), right.data()};
    s.driver->process(io, 4);
    const auto& results = *s.driver->getResults();
    EXPECT_EQ(std::vector<float>(results[0], results[0] + 4), left);
    // A's second input was the right channel, filled with 2. If B inherited that slot, these
    // samples would be 2 instead of 0.
    EXPECT_EQ(std::vector<float>(results[1], results[1] + 4), std::vector<float>(4, 0.0f));
}

// A source rate that is not a positive number is refused, wherever it sits in the list.
TEST(DriverMultipliers, NonPositiveOrNaNSourceRatesAreRefused) {
    const double bad[] = {std::nan(""), 0.0, -2.0};
    for (double m : bad) {
        // NaN compares false with any number, so a check that merely looks at the difference
        // between inputs could miss it. Trying the bad rate first and second covers both the
        // reference value and the one compared with it.
        for (bool badFirst : {true, false}) {
            System s;
            s.add("Odd", 1, 1, m);
            s.add("Good", 1, 1);
            s.add("Mix", 2, 1);
            if (badFirst)
                s.connect({{{-1, 0}}, {{-1, 0}}, {{0, 0}, {1, 0}}}, {});
            else
                s.connect({{{-1, 0}}, {{-1, 0}}, {{1, 0}, {0, 0}}}, {});
            EXPECT_THROW(s.driver->init(), VKRException) << m << " first=" << badFirst;
            EXPECT_FALSE(s.driver->isInitialized());
        }
    }
}

// Ids run on across the controls in list order, 0 and 1 for the first and 2 to 5 for the second.
// Two properties of the same name are distinct when they address different elements, as Gain does
// here on Gain and Vol.
TEST(DriverProperties, IdsDuplicatesAndBinding) {
    System s;
    auto a = s.add("A", 1, 1);
    auto* gain = new RecordingElement("Gain");
    a->context->addElement(gain);
    a->context->addElement(new RecordingElement("Vol"));
    s.connect({{{-1, 0}}}, {{0, 0}});
    auto input = control("Input", 0.5f, {prop("Gain", "A", "Gain"), prop("Gain", "A", "Vol")});
    auto gainC = control("Gain", 0.25f,
                         {prop("X", "A", "Gain"), prop("Y", "A", "Gain"),
                          prop("Bypass_1", "A"), prop("Z", "A", "Vol")});
    s.driver->setControls(std::make_shared<Driver::ControlList>(Driver::ControlList{input, gainC}));
    s.driver->init();
    std::vector<int> ids;
    for (auto& c : std::vector<std::shared_ptr<Control>>{input, gainC})
        for (auto& p : *c->getProperties())
            ids.push_back(p->id);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ((*input->getProperties())[0]->element, gain);
    // A property without an element name is bound to its graph and keeps a null element.
    EXPECT_EQ((*gainC->getProperties())[2]->element, nullptr);
    EXPECT_EQ((*gainC->getProperties())[2]->graph.get(), a.get());

    struct Case {
        std::vector<std::shared_ptr<Property>> props;
        const char* message;
    };
    // A property is identified by its name, graph and element together. In the last case "ab" +
    // "A" and "a" + "bA" both read "abA", so a key made by plain joining would report a duplicate
    // instead of the unknown graph.
    const Case cases[] = {
        {{prop("G", "A", "Gain"), prop("G", "A", "Gain")},
         "Driver: Multiple definitions of the same property. Property name: G graph: A element: Gain"},
        {{prop("G", "Nope", "Gain")}, "Invalid Property: Invalid graph name Nope. Property, name=G"},
        {{prop("G", "A", "Nope")}, "Invalid Property: Invalid element name Nope. Property, name=G"},
        // Keys that concatenate alike are still different properties.
        {{prop("ab", "A", "Gain"), prop("a", "bA", "Gain")},
         "Invalid Property: Invalid graph name bA. Property, name=a"},
    };
    for (const auto& c : cases) {
        System t;
        auto g = t.add("A", 1, 1);
        g->context->addElement(new RecordingElement("Gain"));
        t.connect({{{-1, 0}}}, {{0, 0}});
        t.driver->setControls(std::make_shared<Driver::ControlList>(Driver::ControlList{control("C", 0, c.props)}));
        EXPECT_EQ(messageOf([&] { t.driver->init(); }), c.message);
        EXPECT_FALSE(t.driver->isInitialized());
    }
}

TEST(DriverControls, AppliedAtTheNextFreeBlock) {
    System s;
    auto a = s.add("A", 1, 1);
    auto* gain = new RecordingElement("Gain");
    a->context->addElement(gain);
    s.connect({{{-1, 0}}}, {{0, 0}});
    auto c = control("Input", 0.5f,
                     {prop("Gain", "A", "Gain"), prop("List", "A", "Gain", property::Vector)});
    s.driver->setControls(std::make_shared<Driver::ControlList>(Driver::ControlList{c}));
    s.driver->setBlockSize(8);
    s.driver->init();
    std::vector<float> in(8, 1.0f);
    std::vector<float*> io = {in.data()};
    s.driver->process(io, 8);
    EXPECT_EQ(gain->values["Gain"], 0.5f);
    EXPECT_TRUE(gain->vectors.count("List"));
    EXPECT_FALSE(c->getIsUpdated());

    c->setValue(0.75f);
    // lock() returns false when the lock was free and is now held by the caller, so a false result
    // has to be followed by unlock().
    ASSERT_FALSE(c->lock());  // as if a writer held it during the next block
    s.driver->process(io, 8);
    // The block goes ahead without waiting for the lock. It skips the control and leaves it
    // marked, so the first block after the unlock delivers 0.75 with no new setValue.
    EXPECT_EQ(gain->values["Gain"], 0.5f);
    EXPECT_TRUE(c->getIsUpdated());
    c->unlock();
    s.driver->process(io, 8);
    EXPECT_EQ(gain->values["Gain"], 0.75f);
    EXPECT_FALSE(c->getIsUpdated());
}

// The element throws while its control is locked and the driver is busy. The exception must reach
// the caller with the lock, the processing flag and the busy flag all released, and the control
// stays marked because its value was not delivered.
TEST(DriverControls, AFailingHookReleasesEverything) {
    System s;
    auto a = s.add("A", 1, 1);
    a->context->addElement(new RecordingElement("E"));
    s.connect({{{-1, 0}}}, {{0, 0}});
    auto c = control("C", 0.5f, {prop("Fail", "A", "E")});
    s.driver->setControls(std::make_shared<Driver::ControlList>(Driver::ControlList{c}));
    s.driver->setBlockSize(4);
    s.driver->init();
    std::vector<float> in(4);
    std::vector<float*> io = {in.data()};
    EXPECT_EQ(messageOf([&] { s.driver->process(io, 4); }), "refused");
    EXPECT_FALSE(s.driver->getIsProcessing());
    EXPECT_TRUE(c->getIsUpdated());
    EXPECT_FALSE(c->lock());  // free
    c->unlock();
    s.driver->setSuspend(true);  // returns: the busy flag was released
    EXPECT_TRUE(s.driver->getSuspend());
}

// One control bypasses both Up and Down, and both changes have to take effect in the same block.
// With just Up bypassed, Down would still divide by four and give 4 output frames for 16 input
// frames.
TEST(DriverControls, BypassOnAnOversampledGraphRecomputesRatesInTheSameBlock) {
    System s;
    auto up = s.add("Up", 1, 1, 4.0);
    auto mid = s.add("Mid", 1, 1);
    auto down = s.add("Down", 1, 1, 0.25);
    s.connect({{{-1, 0}}, {{0, 0}}, {{1, 0}}}, {{2, 0}});
    auto c = control("Oversampling", 0.0f, {prop("Bypass_1", "Up"), prop("Bypass_1", "Down")});
    s.driver->setControls(std::make_shared<Driver::ControlList>(Driver::ControlList{c}));
    s.driver->setBlockSize(16);
    s.driver->setSamplingRate(48000.0f);
    s.driver->init();
    EXPECT_EQ(s.driver->getMultipliers(), (std::vector<double>{1.0, 4.0, 4.0}));
    std::vector<float> in(16, 1.0f);
    std::vector<float*> io = {in.data()};
    s.driver->process(io, 16);  // applies the starting value 0: no bypass
    EXPECT_EQ(mid->counts.back(), 64u);

    c->setValue(1.0f);
    s.driver->process(io, 16);
    EXPECT_EQ(s.driver->getMultipliers(), (std::vector<double>{1.0, 1.0, 1.0}));
    // The block that delivers the control already runs at the new rate: Mid gets 16 frames instead
    // of 64, along with its new block size and sampling rate.
    EXPECT_EQ(mid->counts.back(), 16u);
    EXPECT_EQ(mid->getBlockSize(), 16);
    EXPECT_EQ(mid->rates.back(), 48000.0f);
}

// The bypass is set on the graph directly, after init() and with no control involved. No sampling
// rate has been given yet, so the driver has none to scale and Mid must not be sent one.
TEST(DriverControls, NoRateMinusOneBeforeTheHostSetsOne) {
    System s;
    auto up = s.add("Up", 1, 1, 4.0);
    auto mid = s.add("Mid", 1, 1);
    s.add("Down", 1, 1, 0.25);
    s.connect({{{-1, 0}}, {{0, 0}}, {{1, 0}}}, {{2, 0}});
    s.driver->setBlockSize(16);
    s.driver->init();
    up->setBypass(true, 0);
    std::vector<float> in(16);
    std::vector<float*> io = {in.data()};
    s.driver->process(io, 16);
    EXPECT_TRUE(mid->rates.empty());
}

TEST(DriverProcess, ASecondCallDuringABlockOnlyRepublishes) {
    System s;
    auto a = s.add("A", 1, 1);
    // The second output passes the system input straight through, so its pointer shows which call
    // published the results last.
    s.connect({{{-1, 0}}}, {{0, 0}, {-1, 0}});
    s.driver->setBlockSize(4);
    s.driver->init();
    std::vector<float> in(4, 2.0f), other(4, 3.0f);
    std::vector<float*> io = {in.data()};
    std::vector<float*> inner = {other.data()};
    int calls = 0;
    a->hook = [&] {
        // Limits the inner call to the first run, so a driver that did run the graph again would
        // fail the count below instead of recursing without end.
        if (calls++ == 0) {
            s.driver->process(inner, 4);
            // The inner call must not clear the flag that belongs to the outer block still
            // running.
            EXPECT_TRUE(s.driver->getIsProcessing());
            EXPECT_EQ((*s.driver->getResults())[1], other.data());
        }
    };
    s.driver->process(io, 4);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(s.driver->getIsProcessing());
    // The outer call publishes again when it finishes, so its own input replaces the pointer left
    // by the inner one.
    EXPECT_EQ((*s.driver->getResults())[1], in.data());
}

TEST(DriverProcess, SteadyStateAllocatesNothing) {
    System s;
    auto up = s.add("Up", 1, 1, 4.0);
    s.add("Down", 1, 1, 0.25);
    up->context->addElement(new RecordingElement("E"));
    s.connect({{{-1, 0}}, {{0, 0}}}, {{1, 0}, {-1, 0}});
    auto c = control("C", 0.5f, {prop("Level", "Up", "E"), prop("Off_2", "Up")});
    s.driver->setControls(std::make_shared<Driver::ControlList>(Driver::ControlList{c}));
    s.driver->setBlockSize(64);
    s.driver->setSamplingRate(44100.0f);
    s.driver->init();
    std::vector<float> in(64, 1.0f);
    std::vector<float*> io = {in.data()};
    // The first block delivers the starting value and creates the element's map entry. Later
    // deliveries overwrite that entry, which needs no memory.
    s.driver->process(io, 64);  // warm-up
    // Set before counting begins, so the first counted block includes a control delivery.
    c->setValue(0.25f);
    test::AllocationCounter counter;
    for (int b = 0; b < 10; ++b)
        s.driver->process(io, 64);
    EXPECT_EQ(counter.count(), 0);
}

// Driver and graphs refer to each other, since the driver holds the graphs and a graph's context
// can return the driver. If both directions owned their target, neither would be freed when the
// System goes out of scope.
TEST(Driver, DroppingTheLastHandleFreesTheSystem) {
    std::weak_ptr<Driver> driverRef;
    std::weak_ptr<TestGraph> graphRef;
    {
        System s;
        auto a = s.add("A", 1, 1);
        s.connect({{{-1, 0}}}, {{0, 0}});
        s.driver->init();
        driverRef = s.driver;
        graphRef = a;
        EXPECT_EQ(a->getContext()->getDriver(), s.driver);
    }
    EXPECT_TRUE(driverRef.expired());
    EXPECT_TRUE(graphRef.expired());
}

// What an owner that applies controls itself relies on: the driver leaves such a control
// marked and undelivered, hands a graph with a runner to the runner instead of running it,
// and tells an observer of every block before the controls and after the results.
TEST(DriverControls, OwnersRunnersAndObserversTakeTheirPart) {
    System s;
    auto a = s.add("A", 1, 1);
    auto* gain = new RecordingElement("Gain");
    a->context->addElement(gain);
    s.connect({{{-1, 0}}}, {{0, 0}});
    auto c = control("Input", 0.5f, {prop("Gain", "A", "Gain")});
    s.driver->setControls(std::make_shared<Driver::ControlList>(Driver::ControlList{c}));
    s.driver->setBlockSize(8);
    s.driver->init();

    // One object plays both the runner and the observer, so a single record shows what each role
    // was called with. The block of 5 frames is shorter than the size of 8 set before, and both
    // roles must be told 5.
    struct Owner : GraphRunner, BlockObserver {
        void run(Graph& graph, std::vector<float*>& inputs, size_t n) override {
            ran.push_back(n);
            graph.process(inputs, n);
        }
        void beforeBlock(size_t n) override {
            // The suffix records that the control was still marked when the block began.
            events.push_back("before " + std::to_string(n) + (control->getIsUpdated() ? " updated" : ""));
        }
        void afterBlock(std::vector<float*>& results, size_t n) override {
            events.push_back("after " + std::to_string(n));
            results[0][0] = 7.0f;  // the results may be changed in place
        }
        Control* control = nullptr;
        std::vector<size_t> ran;
        std::vector<std::string> events;
    } owner;
    owner.control = c.get();
    c->setAppliedByOwner(true);
    s.driver->setGraphRunner(0, &owner);
    s.driver->setBlockObserver(&owner);
    // Graph 0 is the last valid number here, so 1 is the first one past the end.
    EXPECT_EQ(messageOf([&] { s.driver->setGraphRunner(1, &owner); }), "Driver: No graph 1 to run.");

    std::vector<float> in(8, 1.0f);
    std::vector<float*> io = {in.data()};
    s.driver->process(io, 5);
    EXPECT_TRUE(gain->values.empty());
    EXPECT_TRUE(c->getIsUpdated());
    EXPECT_EQ(owner.ran, std::vector<size_t>{5});
    EXPECT_TRUE(a->counts.size() == 1 && a->counts[0] == 5);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"before 5 updated", "after 5"}));
    EXPECT_EQ((*s.driver->getResults())[0][0], 7.0f);

    // Given back, the graph and the control are the driver's again.
    c->setAppliedByOwner(false);
    s.driver->setGraphRunner(0, nullptr);
    s.driver->setBlockObserver(nullptr);
    s.driver->process(io, 8);
    // The control stayed marked while its owner had it, so the next block delivers 0.5 without
    // another setValue.
    EXPECT_EQ(gain->values["Gain"], 0.5f);
    EXPECT_EQ(owner.ran.size(), 1u);
    EXPECT_EQ(owner.events.size(), 2u);
}

// What the graphs read of the system inputs: samples that are not finite numbers become 0
// and huge ones are clamped, in a copy; a clean block is the caller's own buffer. A system
// input without a copy of its own (8 and above) reads silence for a block with a bad sample.
TEST(DriverProcess, SystemInputsReachTheGraphsGuarded) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float limit = Driver::maxInputMagnitude;
    System s;
    auto low = s.add("Low", 1, 1);
    auto high = s.add("High", 1, 1);
    s.connect({{{-1, 0}}, {{-1, 9}}}, {{0, 0}, {1, 0}});
    s.driver->setBlockSize(4);
    s.driver->init();
    struct Case {
        std::vector<float> in, seen;
        bool copied;
    };
    // The limit itself passes unchanged, while the next float above it is enough to cause a copy.
    // Infinity counts as not finite and becomes 0; it is not clamped to the limit.
    const Case cases[] = {
        {{0.5f, -1.0f, limit, -limit}, {0.5f, -1.0f, limit, -limit}, false},
        {{nan, 1.0f, inf, -inf}, {0.0f, 1.0f, 0.0f, 0.0f}, true},
        {{2e6f, -3.4e38f, 1.0f, std::nextafter(limit, inf)}, {limit, -limit, 1.0f, limit}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in[0]);
        std::vector<float> in = c.in, other = c.in;
        // Channels 1 to 8 are null, so the guard also has to skip system inputs that have no
        // buffer. Channels 0 and 9 get separate buffers with the same samples.
        std::vector<float*> io(10, nullptr);
        io[0] = in.data();
        io[9] = other.data();
        test::AllocationCounter counter;
        s.driver->process(io, 4);
        EXPECT_EQ(counter.count(), 0);
        EXPECT_EQ(std::vector<float>(low->buffers[0].begin(), low->buffers[0].begin() + 4), c.seen);
        EXPECT_EQ(low->firstInput == in.data(), !c.copied);
        // One bad sample silences the whole block on channel 9, so the last sample is 0 even where
        // channel 0 would have kept or clamped it.
        EXPECT_EQ(high->buffers[0][3], c.copied ? 0.0f : c.in[3]);
        // The guard must leave the caller's buffer as it was. NaN is not equal to itself, so two
        // NaNs are accepted as a match explicitly.
        EXPECT_TRUE(std::equal(c.in.begin(), c.in.end(), in.begin(),
                               [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }));
    }
}

// A graph whose state turns non-finite is reset before its next block, its non-finite
// output samples are set to 0 so that the graph it feeds stays finite, and nothing
// non-finite reaches a system output. The graph is judged by its last sample of the block: a
// lone bad sample before it only leaves the system outputs as 0 there.
TEST(DriverProcess, AGraphWhoseStateTurnsNonFiniteIsResetBeforeItsNextBlock) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    System s;
    auto a = s.add<StatefulGraph>("A", 1, 1);
    auto b = s.add<StatefulGraph>("B", 1, 1);
    s.connect({{{-1, 0}}, {{0, 0}}}, {{1, 0}});
    s.driver->setBlockSize(4);
    s.driver->init();
    std::vector<float> in{1, 2, 3, 4};
    std::vector<float*> io{in.data()};
    // Copies the samples at the time of the call, because the result pointers lead to buffers that
    // the next block overwrites.
    auto output = [&] { return std::vector<float>((*s.driver->getResults())[0], (*s.driver->getResults())[0] + 4); };

    a->state = nan;
    {
        test::AllocationCounter counter;
        s.driver->process(io, 4);
        EXPECT_EQ(counter.count(), 0);
    }
    // The reset has already happened when the block that showed the fault returns. B received
    // zeros in place of A's NaNs, so its own state stayed finite and it needed no reset.
    EXPECT_EQ(a->resets, 1);
    EXPECT_EQ(b->resets, 0);
    EXPECT_EQ(output(), std::vector<float>(4, 0.0f));
    s.driver->process(io, 4);
    EXPECT_EQ(output(), in);

    b->state = 0.5f;
    a->hook = [&] { in[1] = nan; };  // past the input guard
    s.driver->process(io, 4);
    a->hook = nullptr;
    // A's last sample is finite, so the NaN at position 1 passes through B and is set to 0 at the
    // system output. Had it been zeroed between A and B, B would have added its state and given
    // 0.5 there.
    EXPECT_EQ(output(), (std::vector<float>{1.5f, 0.0f, 3.5f, 4.5f}));
    // The count is still the one reset from the first block, so the lone bad sample reset neither
    // graph.
    EXPECT_EQ(a->resets + b->resets, 1);
}
