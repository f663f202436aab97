/*
 * Checks circuit components on their own and through the factory that builds them: node and
 * property checks, matrix entries, right-hand sides and time steps. A Fixture gives a component
 * its own MNAContext; the test initialises it from a property map and node names, then compares
 * what the component returns with hand-worked values. Where node indices, the sampling rate or the
 * solution matter, the component is first handed over with adopt and the context initialised after
 * that. The context's property-changed flag is the shared state that tells accepted changes from
 * refused ones. Refusals go through expectThrow where the exact wording counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CircuitBuilder.h"
#include "circuit/Battery.h"
#include "circuit/Capacitor.h"
#include "circuit/IdealAmplifier.h"
#include "circuit/IdealDifferentialAmplifier.h"
#include "circuit/OpAmp.h"
#include "circuit/Potentiometer.h"
#include "circuit/Resistor.h"
#include "circuit/VoltageInputSource.h"
#include "core/VKRException.h"

using namespace vkr;

namespace {

// Wraps a plain list of names in the shared pointer that init takes, moving the strings rather
// than copying them again.
std::shared_ptr<std::vector<std::string>> nodes(std::vector<std::string> n) {
    return std::make_shared<std::vector<std::string>>(std::move(n));
}

// Expects f to throw E with exactly the message.
template <typename E, typename F>
void expectThrow(F f, const std::string& text) {
    // Just VKRException and its subclasses are caught here; another exception type leaves this
    // helper and is reported by GoogleTest as a failure of the running test.
    try {
        f();
        // ADD_FAILURE is non-fatal and throws nothing, so the test goes on with its later checks.
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const VKRException& e) {
        const std::string got = e.getMessage();
        // The cast also accepts classes derived from E. With E = VKRException it therefore holds
        // for whatever is caught, and the text alone decides.
        const bool rightClass = dynamic_cast<const E*>(&e) != nullptr;
        EXPECT_TRUE(rightClass) << "wrong class for: " << got;
        EXPECT_EQ(got, text);
    }
}

// A component of the given class, initialised on its own context.
template <typename T>
struct Fixture {
    // Declared before the component, so it is destroyed after it: a component still held by the
    // fixture goes away while this reference to the context exists.
    std::shared_ptr<MNAContext> context = std::make_shared<MNAContext>();
    // Null once adopt has run.
    std::unique_ptr<T> component = std::make_unique<T>();
    // May be called again on the same fixture after an init that threw; several tests try bad
    // properties first and reuse the component.
    void init(const std::string& name, const PropertyMap& p, std::vector<std::string> n) {
        auto list = nodes(std::move(n));
        component->init(name, p, list, context);
    }
    // Hands the component to its context, which owns it from then on.
    T& adopt() {
        // The context gets the raw pointer while the unique_ptr still holds it; release then lets
        // go without deleting. Because component is null afterwards, callers must keep using the
        // returned reference, which is good as long as the context keeps the element.
        context->addElement(component.get());
        return *component.release();
    }
};

float** y(Component& c) { return c.getY(); }

class Maker : public PluginComponentFactory {
public:
    // Inside the initialiser's brackets the name means the parameter, so the argument is moved
    // into the member of the same name.
    explicit Maker(std::string accepts) : accepts(std::move(accepts)) {}
    Component* createComponent(const std::string&) override {
        ++made;
        return new Resistor();
    }
    bool canCreateComponent(const std::string& type) override {
        ++asked;
        return type == accepts;
    }
    std::string accepts;
    // asked counts the queries, refused ones included; made counts the components built.
    int asked = 0, made = 0;
};

} // namespace

TEST(ComponentFactory, BuiltInTableThenPluginsInOrder) {
    ComponentFactory factory;
    struct Case {
        std::string type;
        // Plain function pointer; the lambdas below capture nothing and so convert to it.
        bool (*is)(Component*);
    } cases[] = {
        {"Resistor", [](Component* c) { return dynamic_cast<Resistor*>(c) != nullptr; }},
        {"Capacitor", [](Component* c) { return dynamic_cast<Capacitor*>(c) != nullptr; }},
        {"Battery", [](Component* c) { return dynamic_cast<Battery*>(c) != nullptr; }},
        {"VoltageInputSource", [](Component* c) { return dynamic_cast<VoltageInputSource*>(c) != nullptr; }},
        {"Potentiometer", [](Component* c) { return dynamic_cast<Potentiometer*>(c) != nullptr; }},
        {"IdealAmplifier", [](Component* c) { return dynamic_cast<IdealAmplifier*>(c) != nullptr; }},
        {"IdealDifferentialAmplifier", [](Component* c) { return dynamic_cast<IdealDifferentialAmplifier*>(c) != nullptr; }},
        {"OpAmp", [](Component* c) { return dynamic_cast<OpAmp*>(c) != nullptr; }},
    };
    for (const Case& c : cases) {
        // The factory returns a raw pointer that the caller must delete, hence the unique_ptr here
        // and the bare deletes further down.
        std::unique_ptr<Component> made(factory.createComponent(c.type));
        EXPECT_TRUE(c.is(made.get())) << c.type;
        // A component fresh from the factory has no name and a null node list until init is
        // called.
        EXPECT_TRUE(made->getName().empty());
        EXPECT_FALSE(made->getNodeNames());
    }
    // Type names are case-sensitive: "Resistor" is known and "resistor" is not.
    expectThrow<VKRException>([&] { factory.createComponent("resistor"); },
                              "Unknown element type: resistor");

    // Two plugins claim the same type so that registration order decides, and a third claims a
    // built-in name to see which source wins.
    auto first = std::make_shared<Maker>("Thing");
    auto second = std::make_shared<Maker>("Thing");
    auto greedy = std::make_shared<Maker>("Resistor");
    // Base-class pointers to the same objects; the Maker pointers above stay at hand for reading
    // the counters.
    std::shared_ptr<PluginComponentFactory> a = greedy, b = first, c = second;
    factory.addPluginfactory(a);
    factory.addPluginfactory(b);
    factory.addPluginfactory(c);
    // The greedy plugin was registered first and would accept this type, yet it is not even asked:
    // the built-in table is searched before the plugins.
    delete factory.createComponent("Resistor");
    EXPECT_EQ(greedy->asked, 0);
    // The search stops at the first plugin that accepts, so the second one, which would accept
    // too, is not reached.
    delete factory.createComponent("Thing");
    EXPECT_EQ(first->made, 1);
    EXPECT_EQ(second->asked, 0);
    // When the plugins refuse as well, the error is the same as with no plugins registered.
    expectThrow<VKRException>([&] { factory.createComponent("Other"); },
                              "Unknown element type: Other");
}

TEST(Component, BaseDefaults) {
    Fixture<Resistor> f;
    f.init("R", {{"Resistance", "1"}}, {"a", "b"});
    EXPECT_EQ(f.component->getFixedVoltageNodeName(), "");
    EXPECT_FALSE(f.component->hasRhs());
    EXPECT_FALSE(f.component->isFixedVoltage());
    EXPECT_EQ(f.component->getName(), "R");
    EXPECT_EQ(f.component->getContext(), f.context);
}

// Every component refuses a node list of the wrong length, and the amplifiers refuse
// grounded nodes where they cannot work.
TEST(Component, NodeChecks) {
    ComponentFactory factory;
    // Node order matters in these rows. For OpAmp the output is the middle name, so {"a", "0",
    // "b"} is refused, while the ideal amplifiers are refused for a grounded input as well. Both
    // "0" and "GND" count as ground.
    struct Case {
        std::string type;
        PropertyMap properties;
        std::vector<std::string> nodes;
        std::string message;
    } cases[] = {
        {"Resistor", {{"Resistance", "1"}}, {"a", "b", "c"}, "Resistor must have two nodes"},
        {"Resistor", {{"Resistance", "1"}}, {"a"}, "Resistor must have two nodes"},
        {"Potentiometer", {{"Resistance", "1"}, {"Wiper", "0.5"}}, {"a", "b"}, "Potentiometer must have three nodes"},
        {"Capacitor", {{"Capacitance", "1"}}, {"a", "b", "c"}, "Capacitor must have two nodes"},
        {"Battery", {{"Voltage", "1"}}, {"a", "b", "c"}, "Battery must have two nodes"},
        {"VoltageInputSource", {{"InputNumber", "0"}}, {"a"}, "VoltageInputSource must have two nodes"},
        {"OpAmp", {}, {"a", "b"}, "OpAmp must have three nodes"},
        {"OpAmp", {}, {"a", "0", "b"}, "OpAmp cannot have a grounded output node. OpAmp name=X"},
        {"OpAmp", {}, {"a", "GND", "b"}, "OpAmp cannot have a grounded output node. OpAmp name=X"},
        {"IdealAmplifier", {{"Gain", "1"}}, {"a", "b", "c"}, "IdealAmplifier must have two nodes"},
        {"IdealAmplifier", {{"Gain", "1"}}, {"GND", "b"}, "IdealAmplifier cannot have a grounded node. IdealAmplifier name=X"},
        {"IdealAmplifier", {{"Gain", "1"}}, {"a", "0"}, "IdealAmplifier cannot have a grounded node. IdealAmplifier name=X"},
        {"IdealDifferentialAmplifier", {{"Gain", "1"}}, {"a", "b"}, "IdealDifferentialAmplifier must have three nodes"},
        {"IdealDifferentialAmplifier", {{"Gain", "1"}}, {"a", "b", "GND"},
         "IdealDifferentialAmplifier cannot have a grounded node. IdealDifferentialAmplifier name=X"},
        {"IdealDifferentialAmplifier", {{"Gain", "1"}}, {"a", "0", "c"},
         "IdealDifferentialAmplifier cannot have a grounded node. IdealDifferentialAmplifier name=X"},
    };
    for (const Case& c : cases) {
        // A new context for each row keeps nodes from an earlier refusal out of the next one.
        auto context = std::make_shared<MNAContext>();
        std::unique_ptr<Component> component(factory.createComponent(c.type));
        auto list = nodes(c.nodes);
        // The component is named X in this call, which is where "name=X" in the expected texts
        // comes from.
        expectThrow<InvalidArgumentException>(
            [&] { component->init("X", c.properties, list, context); }, c.message);
    }
    // Either op-amp input may be ground.
    Fixture<OpAmp> op;
    // Both inputs, first and third, are ground here, under its two different names.
    op.init("U", {}, {"GND", "out", "0"});
    EXPECT_EQ(op.component->getNumberOfUnknownCurrents(), 1);
    // An OpAmp has no adjustable properties, so the operation itself is unsupported, which is a
    // different error from an invalid property name.
    EXPECT_THROW(op.component->propertyChanged("Gain", 1.0f), OperationNotSupportedException);
}

TEST(Resistor, ConductanceAndRefusals) {
    // The conductance is 1/R: 1000 ohms gives 0.001. Zero would divide by zero and becomes the
    // large finite value 1e12 instead, and 1e300, which is beyond the range of float, ends as 0
    // rather than as an error.
    struct Case {
        std::string resistance;
        float g;
    } cases[] = {{"0", 1e12f}, {"1000", 0.001f}, {"1e300", 0.0f}};
    for (const Case& c : cases) {
        Fixture<Resistor> f;
        f.init("R", {{"Resistance", c.resistance}}, {"a", "b"});
        // A two-node conductance puts +g on the diagonal and -g off it, so the entries of a row
        // cancel.
        float** s = y(*f.component);
        EXPECT_FLOAT_EQ(s[0][0], c.g);
        EXPECT_FLOAT_EQ(s[1][1], c.g);
        EXPECT_FLOAT_EQ(s[0][1], -c.g);
        EXPECT_FLOAT_EQ(s[1][0], -c.g);
    }
    Fixture<Resistor> f;
    expectThrow<InvalidArgumentException>([&] { f.init("R", {{"Resistance", "-5"}}, {"a", "b"}); },
                                          "Resistance cannot be negative. Resistor name=R, value=-5");
    // NaN compares false with everything, so a plain "less than zero" test would let it through;
    // it must be refused, with the same text as a negative value.
    expectThrow<InvalidArgumentException>([&] { f.init("R", {{"Resistance", "nan"}}, {"a", "b"}); },
                                          "Resistance cannot be negative. Resistor name=R, value=nan");
    expectThrow<VKRException>([&] { f.init("R", {}, {"a", "b"}); },
                              "Resistance is not defined. Resistor name=R");
}

TEST(Resistor, PropertyChanges) {
    Fixture<Resistor> f;
    f.init("R", {{"Resistance", "1000"}}, {"a", "b"});
    Resistor& r = *f.component;
    // Zero is a valid resistance here too and maps to the same 1e12 as at init.
    r.propertyChanged("Resistance", 0.0f);
    EXPECT_EQ(r.getAdmittance(), 1e12f);
    EXPECT_TRUE(f.context->getElementPropertyChanged());
    // Cleared by hand so that a later true can come only from a change made after this point.
    f.context->setElementPropertyChanged(false);
    // A refused value must leave both the admittance and the cleared flag as they were; the flag
    // is checked after the last refusal.
    for (float bad : {-1.0f, std::nanf("")}) {
        EXPECT_THROW(r.propertyChanged("Resistance", bad), InvalidArgumentException);
        EXPECT_EQ(r.getAdmittance(), 1e12f);
    }
    expectThrow<InvalidArgumentException>([&] { r.propertyChanged("Resistance", -1.0f); },
                                          "propertyChanged: Resistance cannot be negative. Resistor name=R, value=-1");
    expectThrow<InvalidArgumentException>([&] { r.propertyChanged("Wiper", 0.5f); },
                                          "propertyChanged: Invalid property name: Wiper. Resistor name=R");
    EXPECT_EQ(r.getAdmittance(), 1e12f);
    EXPECT_FALSE(f.context->getElementPropertyChanged());
    // The direct setter updates the matrix at once but does not raise the flag, unlike the
    // property calls.
    r.setAdmittance(0.5f);
    EXPECT_EQ(y(r)[0][0], 0.5f);
    EXPECT_EQ(y(r)[0][1], -0.5f);
    EXPECT_FALSE(f.context->getElementPropertyChanged());
    // The map route raises the flag. 1/4 is exact in binary, so plain equality is enough.
    r.propertiesChanged({{"Resistance", "4"}});
    EXPECT_EQ(r.getAdmittance(), 0.25f);
    EXPECT_TRUE(f.context->getElementPropertyChanged());
}

TEST(Potentiometer, WiperSplitsTheTrack) {
    const float R = 100000.0f;
    // The wiper w is kept within 0.001 to 0.999, then g1 = 1/(w R) and g2 = 1/((1 - w) R). At 0.5
    // both halves are 50000 ohms, giving 2e-5. At 0 the wiper becomes 0.001, so the halves are 100
    // and 99900 ohms; without the limit one half would be zero ohms and its conductance infinite.
    struct Case {
        std::string wiper;
        // Expected values repeat the float arithmetic, because 1 - 0.999f is not exactly 0.001f.
        float w, g1, g2;
    } cases[] = {
        {"0.5", 0.5f, 2e-5f, 2e-5f},
        {"0", 0.001f, 1.0f / (0.001f * R), 1.0f / ((1.0f - 0.001f) * R)},
        {"1", 0.999f, 1.0f / (0.999f * R), 1.0f / ((1.0f - 0.999f) * R)},
        {"0.0005", 0.001f, 1.0f / (0.001f * R), 1.0f / ((1.0f - 0.001f) * R)},
    };
    for (const Case& c : cases) {
        Fixture<Potentiometer> f;
        f.init("P", {{"Resistance", "100000"}, {"Wiper", c.wiper}}, {"a", "w", "b"});
        Potentiometer& p = *f.component;
        EXPECT_FLOAT_EQ(p.getWiper(), c.w) << c.wiper;
        EXPECT_FLOAT_EQ(p.getG1(), c.g1) << c.wiper;
        EXPECT_FLOAT_EQ(p.getG2(), c.g2) << c.wiper;
        float** s = p.getY();
        // The wiper is the middle node and touches both halves, so its diagonal entry is g1 + g2.
        // The two ends share no conductance, hence the zeros in the corners.
        const float expected[3][3] = {{c.g1, -c.g1, 0}, {-c.g1, c.g1 + c.g2, -c.g2}, {0, -c.g2, c.g2}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_FLOAT_EQ(s[i][j], expected[i][j]);
    }
}

// Refused values leave the potentiometer exactly as it was.
TEST(Potentiometer, RefusalsChangeNothing) {
    Fixture<Potentiometer> f;
    f.init("P", {{"Resistance", "100000"}, {"Wiper", "0.25"}}, {"a", "w", "b"});
    Potentiometer& p = *f.component;
    // Saved from the component itself, so the later comparison can be exact.
    const float g1 = p.getG1(), g2 = p.getG2();
    // Checks the stored values, the derived conductances and the flag together; a change that was
    // half taken would show in one of them.
    auto unchanged = [&] {
        EXPECT_EQ(p.getWiper(), 0.25f);
        EXPECT_EQ(p.getResistance(), 100000.0f);
        EXPECT_EQ(p.getG1(), g1);
        EXPECT_EQ(p.getG2(), g2);
        EXPECT_FALSE(f.context->getElementPropertyChanged());
    };
    // 1.5 is refused, whereas 0 and 1 are accepted and pulled inside the limits. The text is the
    // same as from setWiper.
    expectThrow<InvalidArgumentException>([&] { p.propertyChanged("Wiper", 1.5f); },
                                          "Wiper value must be between 0 and 1. Potentiometer name=P, value=1.5");
    unchanged();
    expectThrow<InvalidArgumentException>([&] { p.setWiper(-0.1f); },
                                          "Wiper value must be between 0 and 1. Potentiometer name=P, value=-0.1");
    EXPECT_THROW(p.setWiper(std::nanf("")), InvalidArgumentException);
    unchanged();
    // A good resistance with a bad wiper: neither is taken.
    EXPECT_THROW(p.propertiesChanged({{"Resistance", "50000"}, {"Wiper", "2"}}), InvalidArgumentException);
    unchanged();
    // Zero is refused here, while a Resistor accepts it.
    expectThrow<InvalidArgumentException>([&] { p.propertiesChanged({{"Resistance", "0"}, {"Wiper", "0.5"}}); },
                                          "Resistance cannot be negative or zero. Potentiometer name=P, value=0");
    EXPECT_THROW(p.propertiesChanged({{"Resistance", "nan"}, {"Wiper", "0.5"}}), InvalidArgumentException);
    // The map must hold both properties, even when just one is meant to change.
    expectThrow<VKRException>([&] { p.propertiesChanged({{"Resistance", "10"}}); },
                              "Wiper is not defined. Potentiometer name=P");
    expectThrow<VKRException>([&] { p.propertiesChanged({{"Wiper", "0.5"}}); },
                              "Resistance is not defined. Potentiometer name=P");
    // The resistance can be changed through the map but not by this single-property call.
    expectThrow<InvalidArgumentException>([&] { p.propertyChanged("Resistance", 1.0f); },
                                          "propertyChanged: Invalid property name: Resistance. Potentiometer name=P");
    unchanged();
    // An accepted end position is stored as the limited value 0.999, not as 1.
    p.propertyChanged("Wiper", 1.0f);
    EXPECT_FLOAT_EQ(p.getWiper(), 0.999f);
    EXPECT_TRUE(f.context->getElementPropertyChanged());
}

TEST(Capacitor, ConductanceBySchemeAndRefusals) {
    // Trapezoidal uses G = 2 C fs and BackwardEuler G = C fs. With 0.05e-6 F at 48000 Hz that is
    // 0.0048 and 0.0024. A map without the scheme key must give the trapezoidal value.
    for (std::string scheme : {"", "Trapezoidal", "BackwardEuler"}) {
        Fixture<Capacitor> f;
        PropertyMap p{{"Capacitance", "0.05e-6"}};
        if (!scheme.empty())
            p["IntegrationScheme"] = scheme;
        f.init("C", p, {"a", "b"});
        Capacitor& c = f.adopt();
        // The conductance depends on the sampling rate, so the matrix is read after the context
        // has been initialised; no rate is set here, and 48000 is what applies.
        f.context->init();
        float** s = c.getY();
        const float g = (scheme == "BackwardEuler" ? 1.0f : 2.0f) * 0.05e-6f * 48000.0f;
        EXPECT_FLOAT_EQ(s[0][0], g) << scheme;
        EXPECT_FLOAT_EQ(s[0][1], -g) << scheme;
    }
    Fixture<Capacitor> f;
    // Zero capacitance is allowed and gives zero conductance.
    f.init("C", {{"Capacitance", "0"}}, {"a", "b"});
    Capacitor& c = f.adopt();
    f.context->init();
    EXPECT_EQ(c.getY()[0][0], 0.0f);
    c.setCapacitance(1e-6f);
    // Each map also asks for the other scheme, to show that the whole map is checked before
    // anything is stored.
    for (const char* bad : {"-1e-9", "nan", "inf"}) {
        EXPECT_THROW(c.propertiesChanged({{"Capacitance", bad}, {"IntegrationScheme", "BackwardEuler"}}),
                     InvalidArgumentException);
        EXPECT_EQ(c.getCapacitance(), 1e-6f);
    }
    // The scheme of the refused map was not taken either.
    EXPECT_FLOAT_EQ(c.getConductance(), 2.0f * 1e-6f * 48000.0f);
    expectThrow<InvalidArgumentException>([&] { c.propertyChanged("Capacitance", -1e-9f); },
                                          "propertyChanged: Capacitance cannot be negative. Capacitor name=C, value=-1e-09");
    // Scheme names are case-sensitive. The capacitance of 1 in this map is valid on its own but
    // must not be kept, as the check further down confirms.
    expectThrow<InvalidArgumentException>([&] { c.propertiesChanged({{"Capacitance", "1"}, {"IntegrationScheme", "trapezoidal"}}); },
                                          "Unknown IntegrationScheme trapezoidal");
    expectThrow<VKRException>([&] { c.propertiesChanged({}); }, "Capacitance is not defined. Capacitor name=C");
    expectThrow<InvalidArgumentException>([&] { c.propertyChanged("C", 1.0f); },
                                          "propertyChanged: Invalid property: C. Capacitor name=C");
    expectThrow<InvalidArgumentException>([&] { c.setSamplingRate(0.0f); }, "Capacitor: Invalid sampling rate: 0");
    EXPECT_EQ(c.getCapacitance(), 1e-6f);
    // Still false after setCapacitance as well as after the refusals; the direct setter does not
    // raise the flag.
    EXPECT_FALSE(f.context->getElementPropertyChanged());
    c.propertyChanged("Capacitance", 2e-6f);
    EXPECT_TRUE(f.context->getElementPropertyChanged());
}

// History of the companion model, from a DC start with 1 V across the capacitor.
TEST(Capacitor, TimeSteps) {
    // The same circuit with the capacitor's nodes swapped: its voltage, and with it the history
    // and the right-hand side, changes sign.
    struct Case {
        std::vector<std::string> nodes;
        float sign;
    } cases[] = {{{"a", "GND"}, 1.0f}, {{"GND", "a"}, -1.0f}};
    for (const Case& k : cases) {
        Fixture<Capacitor> f;
        f.init("C", {{"Capacitance", "1e-3"}}, k.nodes);
        auto names = nodes({"a", "GND"});
        auto r = std::make_unique<Resistor>();
        r->init("R", {{"Resistance", "1"}}, names, f.context);
        Capacitor& c = f.adopt();
        // The context takes over the resistor too, so the pointer is released into it.
        f.context->addElement(r.release());
        f.context->setSamplingRate(1000.0f); // C fs = 1, G = 2
        f.context->setAnalysisType(DC);
        f.context->init();
        // One entry, because "a" is the circuit's one node besides ground.
        Eigen::VectorXf x = Eigen::VectorXf::Zero(1);
        // During DC analysis the capacitor adds nothing to the equations and returns null for both
        // parts, so callers must check before reading them.
        EXPECT_EQ(c.getY(), nullptr);
        EXPECT_EQ(c.getRhs(x), nullptr);
        // A step taken during DC leaves the history at zero.
        c.newTimeStep();
        EXPECT_EQ(c.getHistory(), 0.0f);

        x(0) = 1.0f;
        // The capacitor reads its voltage from the context's solution, so this must be set before
        // newTimeStep.
        f.context->setSolutionVector(x);
        f.context->setAnalysisType(AC);
        // The first step out of DC starts with no capacitor current, so the history is -G v = -2.
        // The recurrence -2 G v - h, applied to a history of 0, would give -4 instead.
        c.newTimeStep();
        EXPECT_FLOAT_EQ(c.getHistory(), -2.0f * k.sign);
        // The right-hand side is minus the history at the first node and plus the history at the
        // second.
        float* rhs = c.getRhs(x);
        EXPECT_FLOAT_EQ(rhs[0], 2.0f * k.sign);
        EXPECT_FLOAT_EQ(rhs[1], -2.0f * k.sign);
        c.newTimeStep();
        EXPECT_FLOAT_EQ(c.getHistory(), -2.0f * k.sign); // -2 G v - h = -4 + 2
        // A new rate changes G only.
        f.context->setSamplingRate(2000.0f);
        // 2 x 1e-3 x 2000 = 4. The new rate reaches the capacitor through the context, without
        // another init.
        EXPECT_FLOAT_EQ(c.getConductance(), 4.0f);
        EXPECT_FLOAT_EQ(c.getHistory(), -2.0f * k.sign);
        EXPECT_FALSE(f.context->getElementPropertyChanged());
    }
}

TEST(Battery, FormsAndRightHandSide) {
    // With exactly one grounded node and no setting, the battery fixes the other node's voltage
    // and needs no extra unknown. Otherwise, or when told "false", it adds its branch current as
    // an unknown. The right-hand side has one entry for each node and a third for the branch: {9,
    // -9, 0} in the fixed form, {0, 0, 9} in the branch form. The third row shows that the node
    // name is still reported when the fixed form is switched off.
    struct Case {
        std::vector<std::string> nodes;
        std::string useFixed;
        bool fixed;
        std::string fixedNode;
        std::vector<float> rhs;
    } cases[] = {
        {{"0", "in"}, "", true, "in", {9, -9, 0}},
        {{"in", "GND"}, "", true, "in", {9, -9, 0}},
        {{"in", "GND"}, "false", false, "in", {0, 0, 9}},
        // Between two non-ground nodes the source uses its branch current.
        {{"p", "m"}, "", false, "", {0, 0, 9}},
        {{"p", "m"}, "false", false, "", {0, 0, 9}},
    };
    for (const Case& c : cases) {
        Fixture<Battery> f;
        PropertyMap p{{"Voltage", "9"}};
        if (!c.useFixed.empty())
            p["UseFixedVoltage"] = c.useFixed;
        f.init("B", p, c.nodes);
        Battery& b = *f.component;
        // Left empty, since the battery's right-hand side does not depend on the solution.
        Eigen::VectorXf x;
        EXPECT_EQ(b.isFixedVoltage(), c.fixed);
        EXPECT_EQ(b.getNumberOfUnknownCurrents(), c.fixed ? 0 : 1);
        // B and C couple the branch current to the nodes, so they exist just in the branch form
        // and are null otherwise.
        EXPECT_EQ(b.getB() == nullptr, c.fixed);
        EXPECT_EQ(b.getC() == nullptr, c.fixed);
        EXPECT_EQ(b.getFixedVoltageNodeName(), c.fixedNode);
        // Both calls must return the same buffer, because the two pointers form one range.
        EXPECT_EQ(std::vector<float>(b.getRhs(x), b.getRhs(x) + 3), c.rhs);
        if (!c.fixed) {
            EXPECT_EQ(b.getB()[0][0], 1.0f);
            EXPECT_EQ(b.getB()[1][0], -1.0f);
            EXPECT_EQ(b.getC()[0][0], 1.0f);
            EXPECT_EQ(b.getC()[0][1], -1.0f);
        }
        b.propertyChanged("Voltage", 12.0f);
        // The voltage sits in entry 0 in the fixed form and in entry 2 in the branch form.
        EXPECT_EQ(b.getRhs(x)[c.fixed ? 0 : 2], 12.0f);
        EXPECT_TRUE(f.context->getElementPropertyChanged());
    }
}

TEST(Battery, Refusals) {
    // Neither no grounded node nor two of them leaves exactly one node to fix, so an explicit
    // "true" is refused.
    for (auto n : {std::vector<std::string>{"p", "m"}, std::vector<std::string>{"0", "GND"}}) {
        Fixture<Battery> f;
        expectThrow<InvalidArgumentException>(
            [&] { f.init("B", {{"Voltage", "1"}, {"UseFixedVoltage", "true"}}, n); },
            "UseFixedVoltage needs exactly one grounded node. Battery name=B");
    }
    Fixture<Battery> f;
    expectThrow<VKRException>([&] { f.init("B", {}, {"a", "0"}); }, "Voltage is not defined. Battery name=B");
    f.init("B", {{"Voltage", "9"}}, {"a", "0"});
    Battery& b = *f.component;
    // The form chosen at init decides the number of unknowns, so it cannot be switched later. The
    // valid voltage in the same map must not be taken either.
    expectThrow<InvalidArgumentException>([&] { b.propertiesChanged({{"Voltage", "1"}, {"UseFixedVoltage", "false"}}); },
                                          "UseFixedVoltage cannot be changed after init. Battery name=B");
    EXPECT_THROW(b.propertiesChanged({{"Voltage", "nan"}}), InvalidArgumentException);
    EXPECT_THROW(b.propertyChanged("Voltage", std::nanf("")), InvalidArgumentException);
    expectThrow<InvalidArgumentException>([&] { b.propertyChanged("DCOffset", 1.0f); },
                                          "propertyChanged: Invalid property name: DCOffset. Battery name=B");
    EXPECT_TRUE(b.isFixedVoltage());
    EXPECT_EQ(b.getVoltage(), 9.0f);
    EXPECT_FALSE(f.context->getElementPropertyChanged());
    // Repeating the form already in use is accepted, and the new voltage is taken.
    b.propertiesChanged({{"Voltage", "3"}, {"UseFixedVoltage", "true"}});
    EXPECT_EQ(b.getVoltage(), 3.0f);
    EXPECT_TRUE(f.context->getElementPropertyChanged());
}

TEST(VoltageInputSource, PropertiesAndRefusals) {
    Fixture<VoltageInputSource> f;
    // "abc" is read as input 0 rather than refused. Ground comes first, so the fixed node is the
    // minus side.
    f.init("in", {{"InputNumber", "abc"}, {"DCOffset", "1"}}, {"GND", "n"});
    VoltageInputSource& v = *f.component;
    EXPECT_EQ(v.getInputNumber(), 0);
    EXPECT_TRUE(v.isFixedVoltage());
    EXPECT_EQ(v.getFixedVoltageNodeName(), "n");
    Eigen::VectorXf x;
    // No input vector: the offset alone; the fixed minus node sits at -E.
    EXPECT_EQ(std::vector<float>(v.getRhs(x), v.getRhs(x) + 3), (std::vector<float>{1, -1, 0}));
    v.propertyChanged("DCOffset", 0.5f);
    EXPECT_EQ(v.getRhs(x)[1], -0.5f);
    // The offset enters the right-hand side alone, so changing it does not raise the flag.
    EXPECT_FALSE(f.context->getElementPropertyChanged());
    expectThrow<InvalidArgumentException>([&] { v.propertyChanged("Voltage", 1.0f); },
                                          "propertyChanged: Invalid property name: Voltage. VoltageInputSource name=in");
    EXPECT_THROW(v.propertyChanged("DCOffset", std::nanf("")), InvalidArgumentException);
    EXPECT_EQ(v.getDCOffset(), 0.5f);

    Fixture<VoltageInputSource> g;
    expectThrow<InvalidArgumentException>([&] { g.init("in", {}, {"a", "GND"}); },
                                          "InputNumber is not defined. VoltageInputSource name=in");
    expectThrow<InvalidArgumentException>([&] { g.init("in", {{"InputNumber", "-1"}}, {"a", "GND"}); },
                                          "InputNumber cannot be negative. VoltageInputSource name=in, value=-1");
    // The same component initialises normally after two refusals; "false" selects the branch form
    // even though one node is grounded.
    g.init("in", {{"InputNumber", "0"}, {"UseFixedVoltage", "false"}}, {"a", "GND"});
    EXPECT_EQ(g.component->getNumberOfUnknownCurrents(), 1);
    EXPECT_THROW(g.component->propertiesChanged({{"UseFixedVoltage", "true"}}), InvalidArgumentException);
    EXPECT_FALSE(g.component->isFixedVoltage());
}

TEST(IdealAmplifiers, RightHandSideFromIterate) {
    Fixture<IdealAmplifier> a;
    a.init("A", {{"Gain", "2"}}, {"i", "o"});
    IdealAmplifier& amp = a.adopt();
    a.context->init();
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
    // The index is looked up because the numbering belongs to the context and need not follow the
    // order of the names.
    x(a.context->getNodeIndex("i")) = 0.3f;
    EXPECT_TRUE(amp.isFixedVoltage());
    EXPECT_EQ(amp.getFixedVoltageNodeName(), "o");
    // The output entry is gain times the input taken from the vector passed in: 2 x 0.3 = 0.6, and
    // 0.9 once the gain is 3.
    float* r = amp.getRhs(x);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_FLOAT_EQ(r[1], 0.6f);
    amp.propertyChanged("Gain", 3.0f);
    EXPECT_FLOAT_EQ(amp.getRhs(x)[1], 0.9f);
    // The gain acts through the right-hand side, which is worked out from the given vector, so no
    // flag is raised.
    EXPECT_FALSE(a.context->getElementPropertyChanged());
    expectThrow<InvalidArgumentException>([&] { amp.propertyChanged("Voltage", 1.0f); },
                                          "propertyChanged: Invalid property name: Voltage. IdealAmplifier name=A");
    EXPECT_THROW(amp.propertiesChanged({{"Gain", "nan"}}), InvalidArgumentException);
    // Text that is not a number is read as 0 and accepted, whereas "nan" is a parsed value and is
    // refused.
    amp.propertiesChanged({{"Gain", "abc"}});
    EXPECT_EQ(amp.getGain(), 0.0f);
    expectThrow<InvalidArgumentException>([&] { amp.propertiesChanged({}); },
                                          "Gain is not defined. IdealAmplifier name=A");

    Fixture<IdealDifferentialAmplifier> d;
    d.init("D", {{"Gain", "10"}}, {"p", "m", "o"});
    IdealDifferentialAmplifier& diff = d.adopt();
    d.context->init();
    // This local hides the helper function of the same name for the rest of the test.
    Eigen::VectorXf y = Eigen::VectorXf::Zero(3);
    y(d.context->getNodeIndex("p")) = 1.0f;
    y(d.context->getNodeIndex("m")) = 0.9f;
    float* s = diff.getRhs(y);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(s[1], 0.0f);
    // 10 x (1.0 - 0.9) = 1. The gain enlarges the rounding error of the subtraction, so a
    // tolerance replaces the exact comparison.
    EXPECT_NEAR(s[2], 1.0f, 1e-5f);
    EXPECT_EQ(diff.getFixedVoltageNodeName(), "o");
    expectThrow<InvalidArgumentException>([&] { diff.propertyChanged("G", 1.0f); },
                                          "propertyChanged: Invalid property name: G. IdealDifferentialAmplifier name=D");
    expectThrow<InvalidArgumentException>([&] { diff.propertiesChanged({}); },
                                          "Gain is not defined. IdealDifferentialAmplifier name=D");
}
