// The context's incremental rebuild of A: after changes its components announce, the
// entries they touch are summed again from the kept stamps, and A equals a full build to the
// bit; a change nobody announces is still picked up by the next build.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CircuitBuilder.h"
#include "circuit/Circuit.h"
#include "circuit/Capacitor.h"
#include "circuit/MNAContext.h"
#include "circuit/Potentiometer.h"
#include "circuit/Resistor.h"

namespace vkr {
namespace {

bool sameBits(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<size_t>(a.size())) == 0;
}

TEST(IncrementalStamps, AnnouncedChangesGiveTheFullBuildToTheBit) {
    // The tone stack with a battery in branch-current form: Y, B and C stamps, entries that
    // several components add to, and a fixed node.
    test::CircuitPlan plan = test::toneStackPlan();
    plan.components.push_back({"Battery", "bias", {{"Voltage", "1.5"}, {"UseFixedVoltage", "false"}}, {"7", "GND"}});
    auto incremental = test::readyCircuit(plan);
    auto full = test::readyCircuit(plan);
    full->getMNAContext()->setIncrementalStamps(false);
    // A third twin keeps a solver's copies through restampInto when one component changed
    // (and through getA and a whole copy otherwise): a float copy of A, and a double one of
    // every other entry.
    auto copied = test::readyCircuit(plan);
    MNAContext& copiedContext = *copied->getMNAContext();
    Eigen::MatrixXf matrix = copiedContext.getA();
    const Eigen::Index entries = matrix.size();
    std::vector<int> slots(static_cast<size_t>(entries), -1);
    std::vector<char> offDiagonal(static_cast<size_t>(entries), 0);
    std::vector<double> kept(static_cast<size_t>(entries), 0.0);
    for (Eigen::Index e = 0; e < entries; e += 2) {
        slots[static_cast<size_t>(e)] = static_cast<int>(e);
        kept[static_cast<size_t>(e)] = matrix.data()[e];
    }
    MNAContext::ACopy copy;
    copy.matrix = matrix.data();
    copy.slots = slots.data();
    copy.offDiagonal = offDiagonal.data();
    copy.kept = kept.data();
    copy.build = copiedContext.getABuilds();
    int restamped = 0;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Change {
        const char* component;
        const char* property;
        float low, high;
    };
    const Change changes[] = {{"Bass", "Wiper", 0.0f, 1.0f},       {"Treble", "Wiper", 0.0f, 1.0f},
                              {"R31", "Resistance", 100.0f, 1e5f}, {"C4", "Capacitance", 1e-9f, 1e-7f},
                              {"bias", "Voltage", -5.0f, 5.0f}};
    for (int round = 0; round < 200; ++round) {
        // One to three changes before each rebuild.
        const int count = 1 + round % 3;
        for (int k = 0; k < count; ++k) {
            const Change& c = changes[random() % (sizeof(changes) / sizeof(changes[0]))];
            const float value = c.low + (c.high - c.low) * unit(random);
            for (Circuit* circuit : {incremental.get(), full.get(), copied.get()})
                circuit->getMNAContext()->getElementByName(c.component)->propertyChanged(c.property, value);
        }
        const Eigen::MatrixXf& reference = full->getMNAContext()->getA();
        ASSERT_TRUE(sameBits(incremental->getMNAContext()->getA(), reference)) << "round " << round;
        // (Two changes may name one component, and a battery's voltage changes no stamp.)
        if (!copiedContext.restampInto(copy)) {
            matrix = copiedContext.getA();
            for (Eigen::Index e = 0; e < entries; e += 2)
                kept[static_cast<size_t>(e)] = matrix.data()[e];
            copy.build = copiedContext.getABuilds();
        } else {
            ASSERT_EQ(copy.build, copiedContext.getABuilds()) << "round " << round;
            ++restamped;
        }
        ASSERT_TRUE(sameBits(matrix, reference)) << "round " << round;
        ASSERT_TRUE(sameBits(copiedContext.getA(), reference)) << "round " << round;
        copy.build = copiedContext.getABuilds();
        for (Eigen::Index e = 0; e < entries; e += 2)
            ASSERT_EQ(kept[static_cast<size_t>(e)], static_cast<double>(reference.data()[e])) << e;
    }
    EXPECT_GT(restamped, 40);
    // A new rate changes every capacitor: everything is read again.
    for (Circuit* circuit : {incremental.get(), full.get()})
        circuit->getMNAContext()->setSamplingRate(96000.0f);
    EXPECT_TRUE(sameBits(incremental->getMNAContext()->getA(), full->getMNAContext()->getA()));
}

TEST(IncrementalStamps, EveryWayOfChangingAStampReachesTheNextBuild) {
    // Each public way of changing a stamp value, followed by a wiper that announces its own
    // move: the build that follows must hold both, to the bit of a full build, and the
    // property-changed flag rises only where the component's hooks raise it.
    struct Case {
        const char* name;
        const char* component;
        void (*change)(Element&);
        bool raisesFlag;
    };
    const Case cases[] = {
        {"Resistor::setAdmittance", "R31", [](Element& e) { dynamic_cast<Resistor&>(e).setAdmittance(0.5f); }, false},
        {"Resistor::setProperties", "R31",
         [](Element& e) { dynamic_cast<Resistor&>(e).setProperties({{"Resistance", "2.0"}}); }, false},
        {"Resistor::propertyChanged", "R31", [](Element& e) { e.propertyChanged("Resistance", 3.0f); }, true},
        {"Resistor::propertiesChanged", "R31", [](Element& e) { e.propertiesChanged({{"Resistance", "4.0"}}); }, true},
        {"Potentiometer::setWiper", "Treble", [](Element& e) { dynamic_cast<Potentiometer&>(e).setWiper(0.9f); }, false},
        {"Potentiometer::setProperties", "Treble",
         [](Element& e) {
             dynamic_cast<Potentiometer&>(e).setProperties({{"Resistance", "1e3"}, {"Wiper", "0.2"}});
         },
         false},
        {"Potentiometer::propertyChanged", "Treble", [](Element& e) { e.propertyChanged("Wiper", 0.1f); }, true},
        {"Potentiometer::propertiesChanged", "Treble",
         [](Element& e) { e.propertiesChanged({{"Resistance", "2e3"}, {"Wiper", "0.3"}}); }, true},
        {"Capacitor::setCapacitance", "C3", [](Element& e) { dynamic_cast<Capacitor&>(e).setCapacitance(1e-3f); }, false},
        {"Capacitor::setProperties", "C3",
         [](Element& e) {
             dynamic_cast<Capacitor&>(e).setProperties({{"Capacitance", "2e-3"}, {"IntegrationScheme", "BackwardEuler"}});
         },
         false},
        {"Capacitor::setSamplingRate", "C3", [](Element& e) { dynamic_cast<Capacitor&>(e).setSamplingRate(8000.0f); }, false},
        {"Capacitor::propertyChanged", "C3", [](Element& e) { e.propertyChanged("Capacitance", 3e-3f); }, true},
        {"Capacitor::propertiesChanged", "C3", [](Element& e) { e.propertiesChanged({{"Capacitance", "4e-3"}}); }, true},
    };
    for (const Case& c : cases) {
        auto incremental = test::readyCircuit(test::toneStackPlan());
        auto full = test::readyCircuit(test::toneStackPlan());
        full->getMNAContext()->setIncrementalStamps(false);
        for (Circuit* circuit : {incremental.get(), full.get()}) {
            MNAContext& context = *circuit->getMNAContext();
            context.getA();
            context.setElementPropertyChanged(false);
            c.change(*context.getElementByName(c.component));
            EXPECT_EQ(context.getElementPropertyChanged(), c.raisesFlag) << c.name;
            context.getElementByName("Bass")->propertyChanged("Wiper", 0.8f);
        }
        EXPECT_TRUE(sameBits(incremental->getMNAContext()->getA(), full->getMNAContext()->getA())) << c.name;
    }
}

TEST(IncrementalStamps, AnUnannouncedChangeIsStillBuilt) {
    auto circuit = test::readyCircuit(test::toneStackPlan());
    auto context = circuit->getMNAContext();
    auto& r31 = dynamic_cast<Resistor&>(*context->getElementByName("R31"));
    const int in = context->getNodeIndex("1");
    const float before = context->getA()(in, in);
    // Changed without raising the property-changed flag, as a caller of setAdmittance may.
    r31.setAdmittance(1.0f);
    EXPECT_NE(context->getA()(in, in), before);
    // And when another component announces a change at the same time, the flag raised
    // without a name still makes the build a full one.
    r31.setAdmittance(2.0f);
    context->setElementPropertyChanged(true);
    context->getElementByName("Bass")->propertyChanged("Wiper", 0.2f);
    auto reference = test::readyCircuit(test::toneStackPlan());
    auto referenceContext = reference->getMNAContext();
    dynamic_cast<Resistor&>(*referenceContext->getElementByName("R31")).setAdmittance(2.0f);
    referenceContext->getElementByName("Bass")->propertyChanged("Wiper", 0.2f);
    referenceContext->setIncrementalStamps(false);
    EXPECT_TRUE(sameBits(context->getA(), referenceContext->getA()));
}

} // namespace
} // namespace vkr
