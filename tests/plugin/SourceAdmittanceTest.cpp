// The table-driven source admittance: its lookup at the first node's voltage, the threshold
// rule, its properties and their refusals, and its place in a running circuit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "SourceAdmittance.h"
#include "VkrComponentFactory.h"
#include "circuit/CircuitBuilder.h"
#include "circuit/ComponentFactory.h"
#include "circuit/MNAContext.h"
#include "core/VKRException.h"

namespace vkr {
namespace {

using Map = std::unordered_map<std::string, std::string>;

// One source admittance from node "1" (or the given first node) to ground in a context of
// its own, whose solution vector the test sets before each time step.
struct Probe {
    // Runs the setup in the order used throughout: init with the properties, hand the component to
    // the context, then init the context, whose size step() later needs.
    explicit Probe(const Map& properties, const std::string& firstNode = "1")
        : context(std::make_shared<MNAContext>()), component(new SourceAdmittance()) {
        // The second node is chosen to differ from the first, so exactly one of the two is "GND"
        // and the context has one real node either way.
        auto nodes = std::make_shared<std::vector<std::string>>(
            std::vector<std::string>{firstNode, firstNode == "1" ? "GND" : "1"});
        component->init("Rp", properties, nodes, context);
        context->addElement(component);
        context->init();
    }

    // One time step with the first node at v; true when it applied a value.
    bool step(float v) {
        // The vector is built afresh with every entry zero, so a step carries no voltage over from
        // the one before.
        Eigen::VectorXf x = Eigen::VectorXf::Zero(context->getSize());
        const int node = (*component->getNodeNumbers())[0];
        // A grounded first node has no entry in the solution vector and its number is negative;
        // writing through it would index out of bounds. For such a probe v has no effect.
        if (node >= 0)
            x(node) = v;
        context->setSolutionVector(x);
        // Clearing the flag first makes the returned value tell of this time step alone, not of
        // init or an earlier step.
        context->setElementPropertyChanged(false);
        context->newTimeStep();
        return context->getElementPropertyChanged();
    }

    // Keeps the context, and with it the component, alive as long as the probe.
    std::shared_ptr<MNAContext> context;
    SourceAdmittance* component;  // owned by the context
};

// Entry k of the list stands for VinMin + k * DeltaV, so three entries sit at 0, 1 and 2 V. The
// threshold of 0 lets every step apply its value, which keeps the lookup tests free of the
// threshold rule.
Map range(const std::string& out, const std::string& threshold = "0.0") {
    return {{"Threshold", threshold}, {"VinMin", "0"}, {"VinMax", "2"}, {"DeltaV", "1"}, {"out", out}};
}

TEST(SourceAdmittanceTest, LooksTheAdmittanceUpAtTheFirstNodeVoltage) {
    Probe probe(range("1|2|3"));
    struct Case {
        float volts, admittance;
    };
    // The largest finite floats lie far beyond any table index, so these cases hold the lookup to
    // limiting the voltage before it picks an entry.
    const float huge = std::numeric_limits<float>::max();
    // The first interval is flat; below the table the first entry, from its end on the last.
    const Case cases[] = {{0.5f, 1.0f}, {0.99f, 1.0f}, {1.0f, 2.0f},  {1.5f, 2.5f}, {2.0f, 3.0f},
                          {10.0f, 3.0f}, {-3.0f, 1.0f}, {huge, 3.0f}, {-huge, 1.0f}};
    for (const Case& c : cases) {
        EXPECT_TRUE(probe.step(c.volts)) << c.volts;
        EXPECT_EQ(probe.component->getAdmittance(), c.admittance) << c.volts;
        EXPECT_EQ(probe.component->getLastAdmittance(), c.admittance) << c.volts;
    }
}

TEST(SourceAdmittanceTest, AppliesAValueOnlyWhenItMovesByTheThreshold) {
    // Entries 0.5 (at 0 V), then 0.75, 0.25 and 0.7 at 1, 2 and 3 V.
    const Map properties = range("0.5|0.75|0.25|0.7|0.7", "0.5");
    struct Case {
        float volts;
        bool applied;
        float admittance;
    };
    // After 0.5 a change of at least 0.25 is applied: the bound itself counts.
    const Case cases[] = {{1.0f, true, 0.75f}, {2.0f, true, 0.25f}, {3.0f, false, 0.5f}};
    for (const Case& c : cases) {
        // Each case needs its own probe, because an applied value becomes the reference for the
        // next comparison.
        Probe probe(properties);
        EXPECT_TRUE(probe.step(0.0f)) << "the first step always applies";
        EXPECT_EQ(probe.step(c.volts), c.applied) << c.volts;
        EXPECT_EQ(probe.component->getAdmittance(), c.admittance) << c.volts;
        // A change held back leaves both getters at 0.5; the looked-up 0.7 shows in neither.
        EXPECT_EQ(probe.component->getLastAdmittance(), c.admittance) << c.volts;
    }
}

TEST(SourceAdmittanceTest, ThresholdZeroAppliesEveryStepAndAGroundedFirstNodeReadsZeroVolts) {
    // With a threshold of 0 even a change of 0 reaches the bound, so a constant 1.5 V reports a
    // change at each step.
    Probe probe(range("1|2|3"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(probe.step(1.5f)) << "an unchanged value is applied again";
    // On this grid 0 V is the middle entry, 6. A ground read as the start of the table would give
    // 5 instead. "Threshold" is left out to show its default, 0.1.
    Probe grounded({{"VinMin", "-1"}, {"VinMax", "1"}, {"DeltaV", "1"}, {"out", "5|6|7"}}, "GND");
    EXPECT_TRUE(grounded.step(0.0f));
    EXPECT_EQ(grounded.component->getAdmittance(), 6.0f);
    EXPECT_EQ(grounded.component->getThreshold(), 0.1f);
}

TEST(SourceAdmittanceTest, WithoutPropertiesItIsANearOpenResistorWithoutTable) {
    // An empty map is accepted, whereas a map holding just a threshold is refused for its missing
    // VinMin.
    Probe probe({});
    EXPECT_EQ(probe.component->getAdmittance(), 1e-15f);
    EXPECT_FALSE(probe.component->getTable());
    EXPECT_FALSE(probe.step(1.0f)) << "no table: the conductance stays";
    EXPECT_EQ(probe.component->getAdmittance(), 1e-15f);
    // An "out" list arriving later makes a table, read on the grid the defaults give.
    probe.component->propertiesChanged({{"out", "4|5"}});
    ASSERT_TRUE(probe.component->getTable());
    EXPECT_TRUE(probe.step(1.0f));
    EXPECT_EQ(probe.component->getAdmittance(), 5.0f);
    // An empty table leaves the conductance as it is.
    auto empty = std::make_shared<std::vector<float>>();
    // An empty vector is a valid argument, unlike a null pointer, which is refused.
    probe.component->propertyChanged("out", empty);
    EXPECT_FALSE(probe.step(0.0f));
    EXPECT_EQ(probe.component->getAdmittance(), 5.0f);
}

TEST(SourceAdmittanceTest, SharesAPushedTableAndRefillsItInPlace) {
    Probe first(range("1|2|3"));
    Probe second(range("7|8|9"));
    auto shared = std::make_shared<std::vector<float>>(std::vector<float>{1.0f, 2.0f, 3.0f});
    // Pushing a vector makes the component hold that very vector in place of the one parsed at
    // init; no copy is made, as the pointer comparison below checks.
    first.component->propertyChanged("out", shared);
    second.component->propertyChanged("out", shared);
    EXPECT_EQ(first.component->getTable().get(), shared.get());

    first.component->propertiesChanged({{"VinMin", "5"}});  // only "out" is read
    EXPECT_EQ(first.component->getVinMin(), 0.0f);
    // A textual "out" list is written into the vector already held. Everyone sharing it sees the
    // new values, so a change sent to one component reaches the others too.
    first.component->propertiesChanged({{"out", "10|20|30"}});
    EXPECT_EQ(first.component->getTable().get(), shared.get());
    EXPECT_EQ(*shared, (std::vector<float>{10.0f, 20.0f, 30.0f}));
    // The second component was never told of the new list; 2 V on its own grid reads entry 2, now
    // 30.
    EXPECT_TRUE(second.step(2.0f));
    EXPECT_EQ(second.component->getAdmittance(), 30.0f);
}

// The message of the VKRException that init with these properties ends in, and whether it
// was of the root class itself.
std::pair<std::string, bool> initError(const Map& properties) {
    auto context = std::make_shared<MNAContext>();
    auto nodes = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"1", "P"});
    // Declared after the context and so destroyed before it, also when init throws.
    SourceAdmittance component;
    try {
        component.init("Rp", properties, nodes, context);
    } catch (const VKRException& e) {
        // Applied to a reference, typeid gives the class actually thrown, so an exception of a
        // derived class yields false here.
        return {e.getMessage(), typeid(e) == typeid(VKRException)};
    }
    // Reached when init throws nothing; the text equals none of the expected messages, so such a
    // case fails with a readable difference.
    return {"<no error>", false};
}

TEST(SourceAdmittanceTest, RefusesAMissingOrInvalidRange) {
    const std::string tail = ". SourceAdmittance name=Rp";
    struct Case {
        Map properties;
        std::string message;
        bool rootClass;
    };
    // Missing properties are reported in the order VinMin, VinMax, DeltaV, the first one missing
    // winning, and with the root class; bad values come with a derived class. A DeltaV of 1e-45 is
    // positive, but as a float its reciprocal, about 7e44, exceeds the largest float of about
    // 3.4e38 and becomes infinite.
    const Case cases[] = {
        {{{"Threshold", "0"}}, "VinMin is not defined" + tail, true},
        {{{"VinMin", "0"}}, "VinMax is not defined" + tail, true},
        {{{"VinMin", "0"}, {"VinMax", "1"}}, "DeltaV is not defined" + tail, true},
        {{{"VinMin", "0"}, {"VinMax", "1"}, {"DeltaV", "0"}}, "DeltaV must be greater than 0" + tail, false},
        {{{"VinMin", "0"}, {"VinMax", "1"}, {"DeltaV", "-1"}}, "DeltaV must be greater than 0" + tail, false},
        {{{"VinMin", "0"}, {"VinMax", "1"}, {"DeltaV", "1e-45"}},
         "DeltaV must be a finite number with a finite reciprocal" + tail, false},
        {{{"VinMin", "0"}, {"VinMax", "1"}, {"DeltaV", "1"}, {"out", "1|nan|3"}},
         "out values must be finite numbers" + tail, false},
        {{{"VinMin", "0"}, {"VinMax", "1"}, {"DeltaV", "1"}, {"out", "inf"}},
         "out values must be finite numbers" + tail, false},
    };
    for (const Case& c : cases) {
        auto [message, root] = initError(c.properties);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(root, c.rootClass) << c.message;
    }
}

TEST(SourceAdmittanceTest, ARefusedInitLeavesNoListenerBehind) {
    auto context = std::make_shared<MNAContext>();
    auto nodes = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"1", "GND"});
    {
        // Its scope ends before the context is used again. A registration left over from the
        // failed init would then point at a destroyed component.
        SourceAdmittance refused;
        EXPECT_THROW(refused.init("Rp", {{"VinMin", "0"}}, nodes, context), VKRException);
    }
    // Allocated with new because addElement hands it to the context, which owns it from then on.
    auto* kept = new SourceAdmittance();
    kept->init("Rq", range("1|2|3"), nodes, context);
    context->addElement(kept);
    context->init();
    context->newTimeStep();  // reaches only the live component (AddressSanitizer watches)
    EXPECT_EQ(kept->getAdmittance(), 1.0f);
}

TEST(SourceAdmittanceTest, RefusesOtherVectorsAndKeepsItsTable) {
    Probe probe(range("1|2|3"));
    auto table = probe.component->getTable();
    auto values = std::make_shared<std::vector<float>>(std::vector<float>{4.0f});
    try {
        probe.component->propertyChanged("Vout", values);
        ADD_FAILURE() << "Vout accepted";
    } catch (const InvalidArgumentException& e) {
        EXPECT_EQ(e.getMessage(), "propertyChanged: Invalid property name: Vout. SourceAdmittance name=Rp");
    }
    // The bad value comes after a good one, so the whole vector has to be checked before it is
    // taken over. The same goes for the text "1|-inf" below, which must not leave the table half
    // refilled.
    auto bad = std::make_shared<std::vector<float>>(
        std::vector<float>{1.0f, std::numeric_limits<float>::quiet_NaN()});
    std::shared_ptr<std::vector<float>> none;
    EXPECT_THROW(probe.component->propertyChanged("out", bad), InvalidArgumentException);
    EXPECT_THROW(probe.component->propertyChanged("out", none), InvalidArgumentException);
    EXPECT_THROW(probe.component->propertiesChanged({{"out", "1|-inf"}}), InvalidArgumentException);
    // Both the pointer and the contents are compared, since a refused change could otherwise have
    // swapped the table or refilled it in place.
    EXPECT_EQ(probe.component->getTable().get(), table.get());
    EXPECT_EQ(*table, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    // The scalar property is the resistor's.
    probe.component->propertyChanged("Resistance", 4.0f);
    // A resistance of 4 gives 1 / 4 = 0.25 at once, without a time step.
    EXPECT_EQ(probe.component->getAdmittance(), 0.25f);
}

TEST(SourceAdmittanceTest, ReservesABoundedRoomForTheTable) {
    struct Case {
        std::string vinMin, vinMax, deltaV;
        size_t least, most;
    };
    // The room is the number of whole steps in the range plus 5: (155 - 52) / 1 + 5 = 108. A
    // negative range counts as no steps, leaving 5, and the step count is capped at maxReservation
    // before the 5 is added.
    const Case cases[] = {
        {"52", "155", "1", 108, 108},                                       // the model's grid
        {"10", "-100", "1", 5, 5},                                          // range upside down
        {"0", "3e38", "1e-3", 5, SourceAdmittance::maxReservation + 5},     // absurd range
    };
    for (const Case& c : cases) {
        Probe probe({{"VinMin", c.vinMin}, {"VinMax", c.vinMax}, {"DeltaV", c.deltaV}});
        // No "out" is given, yet there is a table to ask: a valid range alone creates it, empty
        // but with room reserved.
        const size_t capacity = probe.component->getTable()->capacity();
        EXPECT_GE(capacity, c.least) << c.vinMax;
        EXPECT_LE(capacity, c.most) << c.vinMax;
    }
}

// A source driving node "1" from input 0, the admittance to "P" and 1 kOhm to ground.
test::CircuitPlan dividerPlan(const Map& admittance, AnalysisType analysis) {
    test::CircuitPlan plan;
    plan.name = "divider";
    // The source fixes node "1", so the voltage looked up equals the input sample whatever the
    // admittance is. Node "P" then follows the divider, input * g / (g + 1e-3).
    plan.components = {
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"1", "GND"}},
        {"SourceAdmittance", "Rp", admittance, {"1", "P"}},
        {"Resistor", "RL", {{"Resistance", "1000"}}, {"P", "GND"}},
    };
    plan.outputs = {"P"};
    plan.inputs = 1;
    plan.analysisType = analysis;
    return plan;
}

// Registers the plug-in's factory with the engine's, so that a plan can name the type
// SourceAdmittance. Callers keep the result in a local declared before the circuit, as
// buildCircuit gets its address.
ComponentFactory pluginComponents() {
    ComponentFactory factory;
    std::shared_ptr<PluginComponentFactory> plugin = std::make_shared<VkrComponentFactory>();
    factory.addPluginfactory(plugin);
    return factory;
}

TEST(SourceAdmittanceTest, InACircuitEachSampleSolvesWithTheValueLookedUpFromThePreviousOne) {
    ComponentFactory factory = pluginComponents();
    auto circuit = test::buildCircuit(dividerPlan(range("1e-3|3e-3|5e-3"), AC), &factory);
    // One sample per block lets the test read the admittance after every single solve.
    circuit->setBlockSize(1);
    circuit->setSamplingRate(48000.0f);
    circuit->init();
    auto& rp = dynamic_cast<SourceAdmittance&>(*circuit->getMNAContext()->getElementByName("Rp"));
    // The inputs read 1e-3, 5e-3 and 3e-3 because each lookup lags by one sample. The outputs are
    // 2 * 1/2 = 1, then 1 * 5/6 = 0.833, then 0; the last is 0 for any admittance, so there the
    // admittance check alone proves the lag.
    const float inputs[] = {2.0f, 1.0f, 0.0f};
    const float admittances[] = {1e-3f, 5e-3f, 3e-3f};  // at 0 V, 2 V and 1 V
    for (int i = 0; i < 3; ++i) {
        float sample = inputs[i];
        std::vector<float*> in{&sample};
        circuit->process(in, 1);
        EXPECT_EQ(rp.getAdmittance(), admittances[i]);
        const float g = admittances[i];
        EXPECT_NEAR(circuit->getResult(0)[0], inputs[i] * g / (g + 1e-3f), 1e-6f);
    }
}

TEST(SourceAdmittanceTest, ADCAnalysisTakesNoTimeStep) {
    ComponentFactory factory = pluginComponents();
    auto circuit = test::buildCircuit(dividerPlan(range("1|2|3"), DC), &factory);
    circuit->setBlockSize(4);
    circuit->init();
    auto& rp = dynamic_cast<SourceAdmittance&>(*circuit->getMNAContext()->getElementByName("Rp"));
    std::vector<float> samples(4, 1.5f);
    std::vector<float*> in{samples.data()};
    circuit->process(in, 4);
    // Had a time step been taken, the table would have given at least 1. The value is still the
    // near-open default, so init with a table does not apply an entry either.
    EXPECT_EQ(rp.getAdmittance(), 1e-15f);
}

} // namespace
} // namespace vkr
