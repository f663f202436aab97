/*
 * Exercises the base behaviour of elements, contexts and graphs through minimal subclasses that do
 * no signal processing. Switch changes go into a graph either directly or as named properties, and
 * the tests observe them through its state, its multipliers and the calls that reach a driver.
 * That last path runs through the context, which refers to driver and graph without keeping them
 * alive. Refusals are checked by exception type and, for many of them, by exact message text, so
 * rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "core/Context.h"
#include "core/Driver.h"
#include "core/Element.h"
#include "core/Graph.h"
#include "core/VKRException.h"

using namespace vkr;

namespace {

// Swaps the driver's reaction to a multiplier change for a counter, so a test can tell when a
// graph notified it.
class CountingDriver : public Driver {
public:
    static std::shared_ptr<CountingDriver> make() {
        return std::shared_ptr<CountingDriver>(new CountingDriver());
    }
    void multiplierChanged() override { ++calls; }
    int calls = 0;
};

// Holds no elements; what gets tested is the sampling rate and the back-references of the base
// class.
class TestContext : public Context {
public:
    Element* getElementByName(std::string) override { return nullptr; }
    void addElement(Element*) override {}
};

class TestGraph : public Graph {
public:
    TestGraph() : context(std::make_shared<TestContext>()) {}
    std::shared_ptr<Context> getContext() override { return context; }
    void setBlockSize(long n) override { blockSize = n; }
    void setSamplingRate(float) override {}
    void process(std::vector<float*>&, std::vector<float*>&, size_t) override {}
    void process(std::vector<float*>&, size_t) override {}
    void init() override {}
    void setOutputs(int n) {
        numberOfOutputs = n;
        // results will point into buffers, so buffers gets its final size first and must not be
        // resized elsewhere. Clearing results drops pointers left by an earlier call.
        buffers.assign(static_cast<size_t>(n), 0.0f);
        results.clear();
        for (auto& b : buffers)
            results.push_back(&b);
    }
    long getBlockSize() const { return blockSize; }
    std::shared_ptr<TestContext> context;
    std::vector<float> buffers;
};

class TestElement : public Element {
public:
    explicit TestElement(const std::string& n) { name = n; }
};

// Returns a marker when nothing is thrown, so a missing refusal fails the text comparison.
// Exceptions outside the VKRException family pass through to the test.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VKRException& e) {
        return e.getMessage();
    }
    return "<no exception>";
}

} // namespace

TEST(Element, DefaultHooksRefuseWithTheElementName) {
    TestElement e("G1");
    // Stays empty: its type alone selects the vector overload of propertyChanged.
    std::shared_ptr<std::vector<float>> v;
    EXPECT_EQ(e.getName(), "G1");
    EXPECT_THROW(e.propertiesChanged({}), OperationNotSupportedException);
    EXPECT_EQ(messageOf([&] { e.propertiesChanged({}); }), "propertiesChanged is not supported. Element: G1");
    EXPECT_EQ(messageOf([&] { e.propertyChanged("x", v); }), "propertyChanged(vector) is not supported. Element: G1");
    EXPECT_EQ(messageOf([&] { e.propertyChanged("x", 1.0f); }), "propertyChanged(scalar) is not supported. Element: G1");
}

TEST(Context, BackReferencesDoNotOwn) {
    TestContext context;
    EXPECT_EQ(context.getSamplingRate(), -1.0f);
    context.setSamplingRate(48000.0f);
    EXPECT_EQ(context.getSamplingRate(), 48000.0f);
    EXPECT_FALSE(context.getDriver());
    {
        std::shared_ptr<Driver> driver = Driver::create();
        std::shared_ptr<Graph> graph = std::make_shared<TestGraph>();
        // The two locals are the sole lasting owners, so both objects die at the end of the block
        // and the context must then report empty pointers.
        context.setDriver(driver);
        context.setGraph(graph);
        EXPECT_EQ(context.getDriver(), driver);
        EXPECT_EQ(context.getGraph(), graph);
    }
    EXPECT_FALSE(context.getDriver());
    EXPECT_FALSE(context.getGraph());
}

TEST(Graph, Defaults) {
    TestGraph g;
    EXPECT_EQ(g.getNumberOfInputs(), 0);
    EXPECT_EQ(g.getNumberOfOutputs(), 0);
    EXPECT_EQ(g.getBlockSize(), -1);
    EXPECT_EQ(g.getInternalMultiplier(), 1.0);
    EXPECT_EQ(g.getInputMultiplier(), 1.0);
    EXPECT_EQ(g.getOutputMultiplier(), 1.0);
    EXPECT_EQ(g.getGraphType(), DSP);
}

TEST(Graph, MultipliersFollowOffAndBypass) {
    TestGraph g;
    g.setInternalMultiplier(4.0);
    g.setInputMultiplier(0.5);
    // 4.0 internal times 0.5 input gives 2.0. While bypassed or off, the internal factor counts as
    // 1, leaving 0.5.
    EXPECT_EQ(g.getOutputMultiplier(), 2.0);
    g.setBypass(true, 0);
    EXPECT_EQ(g.getOutputMultiplier(), 0.5);
    g.setBypass(false, 0);
    EXPECT_EQ(g.getOutputMultiplier(), 2.0);
    g.setOff(true, 0);
    EXPECT_EQ(g.getOutputMultiplier(), 0.5);
    // A value set while the graph is off is what comes back when it is switched on: 3.0, not the
    // earlier 4.0 * 0.5 = 2.0.
    g.setOutputMultiplier(3.0);
    g.setOff(false, 0);
    EXPECT_EQ(g.getOutputMultiplier(), 3.0);
}

TEST(Graph, SeveralSourcesHoldTheSwitch) {
    TestGraph g;
    g.setOff(true, 3);
    EXPECT_TRUE(g.isOff());
    // Source 0 never switched the graph off, so releasing it leaves the bit of source 3 standing.
    // The graph is on again once no source holds it.
    g.setOff(false, 0);
    EXPECT_TRUE(g.isOff());
    g.setOff(false, 3);
    EXPECT_FALSE(g.isOff());
    g.setBypass(true, 0);
    g.setBypass(true, 1);
    g.setBypass(false, 0);
    EXPECT_TRUE(g.isBypassed());
    g.setBypass(false, 1);
    EXPECT_FALSE(g.isBypassed());
}

TEST(Graph, TellsTheDriverOnlyWhileTheInternalMultiplierIsNotOne) {
    auto driver = CountingDriver::make();
    TestGraph g;
    std::shared_ptr<Driver> d = driver;
    g.context->setDriver(d);
    g.setBypass(true, 0);
    g.setOff(true, 0);
    EXPECT_EQ(driver->calls, 0);
    // Setting the multiplier is not itself reported: the three switch calls below account for the
    // whole count of 3.
    g.setInternalMultiplier(4.0);
    g.setBypass(true, 0);
    g.setBypass(true, 0);  // unchanged bit: still a call
    g.setOff(false, 0);
    EXPECT_EQ(driver->calls, 3);

    TestGraph orphan;  // no driver in its context: nothing to call
    orphan.setInternalMultiplier(4.0);
    EXPECT_NO_THROW(orphan.setBypass(true, 0));
}

// A trailing underscore and number pick the source bit. "Off__2" sets bit 2, while "Off_1_2" and
// "Off_x" fall back to bit 0, as a bare "Off" does.
TEST(Graph, PropertyChangedNames) {
    struct Case { const char* name; float value; bool off; bool bypass; int source; };
    // source = the bit expected to be set afterwards
    const Case cases[] = {
        {"Bypass_1", 0.7f, false, true, 1},
        {"Off__2", 0.7f, true, false, 2},
        {"Off_1_2", 0.7f, true, false, 0},
        {"Off_x", 0.7f, true, false, 0},
        {"Off", 0.51f, true, false, 0},
        {"Bypass", 0.7f, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestGraph g;
        g.propertyChanged(c.name, c.value);
        EXPECT_EQ(g.isOff(), c.off);
        EXPECT_EQ(g.isBypassed(), c.bypass);
        // Clearing exactly that source clears the switch.
        if (c.off)
            g.setOff(false, c.source);
        if (c.bypass)
            g.setBypass(false, c.source);
        // Had the name set a different bit from the expected one, the switch would still be on
        // here.
        EXPECT_FALSE(g.isOff() || g.isBypassed());
    }

    TestGraph g;
    g.propertyChanged("Bypass", 0.7f);
    g.propertyChanged("Bypass", 0.5f);  // strict threshold: 0.5 is false
    EXPECT_FALSE(g.isBypassed());
    g.propertyChanged("Suspend_3", 1.0f);
    EXPECT_TRUE(g.isSuspended());

    // Starting with "Off" is not enough; the switch name has to match as a whole.
    EXPECT_EQ(messageOf([&] { g.propertyChanged("Offset", 1.0f); }), "Graph: Unknown property Offset");
    EXPECT_EQ(messageOf([&] { g.propertyChanged("_", 1.0f); }), "Graph: Unknown property _");
    EXPECT_THROW(g.propertyChanged("Offset", 1.0f), InvalidArgumentException);
}

TEST(Graph, AbsurdSwitchSourcesAreRefusedTouchingNoBit) {
    const char* names[] = {"Bypass_-1", "Off_100000000", "Off_99999999999999999999"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        TestGraph g;
        // Bit 0 is set beforehand so that a refused name which still cleared or replaced it would
        // show. The three names cover a negative source, one above the limit and one too large for
        // a 64-bit integer.
        g.setOff(true, 0);
        EXPECT_THROW(g.propertyChanged(n, 1.0f), InvalidArgumentException);
        EXPECT_TRUE(g.isOff());
        EXPECT_FALSE(g.isBypassed());
    }
    TestGraph g;
    EXPECT_THROW(g.setOff(true, -1), InvalidArgumentException);
    // The limit is inclusive: maxSwitchSource itself is accepted and one more is refused.
    EXPECT_THROW(g.setBypass(true, Graph::maxSwitchSource + 1), InvalidArgumentException);
    EXPECT_NO_THROW(g.setBypass(true, Graph::maxSwitchSource));
}

TEST(Graph, PropertiesChangedReadsOffAndBypass) {
    TestGraph g;
    g.propertiesChanged({{"Off", "true"}, {"Bypass", "true"}});
    EXPECT_TRUE(g.isOff());
    EXPECT_TRUE(g.isBypassed());
    // "yes" is not "true", so it reads as false and switches off. Bypass is absent from this map
    // and keeps its state.
    g.propertiesChanged({{"Off", "yes"}});  // a present key always acts
    EXPECT_FALSE(g.isOff());
    EXPECT_TRUE(g.isBypassed());
}

TEST(Graph, SuspendNumberOfInputsAndResults) {
    TestGraph g;
    g.setInternalMultiplier(0.25);
    // Suspending requires an internal multiplier of 1, so 0.25 is refused and the same graph can
    // be suspended once it is back at 1.0.
    EXPECT_EQ(messageOf([&] { g.setSuspend(true, 0); }),
              "Graph: Cannot suspend a graph with the multiplier not equal to 1. multiplier=0.25");
    g.setInternalMultiplier(1.0);
    g.setSuspend(true, 5);
    EXPECT_TRUE(g.isSuspended());

    g.setNumberOfInputs(0);
    EXPECT_EQ(g.getNumberOfInputs(), 0);
    EXPECT_EQ(messageOf([&] { g.setNumberOfInputs(-1); }),
              "Number of inputs must be greater than zero. Number of inputs =-1");
    EXPECT_THROW(g.setNumberOfInputs(-1), InvalidArgumentException);

    g.setOutputs(2);
    // The result is the output's own address, not a copy. With two outputs the valid indices are 0
    // and 1.
    EXPECT_EQ(g.getResult(1), &g.buffers[1]);
    EXPECT_EQ(messageOf([&] { g.getResult(2); }), "Graph: invalid output index: 2 Number of outputs: 2");
    EXPECT_THROW(g.getResult(-1), InvalidArgumentException);
    std::string out = "out";
    EXPECT_EQ(messageOf([&] { g.getResult(out); }),
              "Graph::getResult(std::string outputName) is not yet implemented.");
}
