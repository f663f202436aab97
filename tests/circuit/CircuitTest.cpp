#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CircuitBuilder.h"
#include "circuit/LinearSolver.h"
#include "circuit/Potentiometer.h"
#include "core/VKRException.h"
#include "support/AllocationCounter.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// Runs f and returns the text of its VKRException. The marker for no exception makes a message
// comparison fail when nothing was thrown; exceptions of unrelated types pass through to the test.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VKRException& e) {
        return e.getMessage();
    }
    return "<no exception>";
}

// A two-node component that stamps nothing and has a right-hand side of two values.
class RhsOnly : public Component {
public:
    void init(const std::string& n, const PropertyMap& p, std::shared_ptr<std::vector<std::string>>& names,
              std::shared_ptr<MNAContext>& ctx) override {
        Component::init(n, p, names, ctx);
    }
    float** getY() override { return nullptr; }
    float** getB() override { return nullptr; }
    float** getC() override { return nullptr; }
    float** getD() override { return nullptr; }
    int getNumberOfUnknownCurrents() override { return 0; }
    bool hasJacobian() override { return false; }
    float** getJacobian(Eigen::VectorXf&) override { return nullptr; }
    bool hasRhs() override { return true; }

    float values[2] = {0.0f, 0.0f};
};

// Its right-hand side throws on demand, so that the solve of a chosen sample fails.
class Flaky : public RhsOnly {
public:
    float* getRhs(Eigen::VectorXf&) override {
        ++calls;
        if (failNext) {
            failNext = false;
            throw VKRException("flaky");
        }
        return values;
    }

    bool failNext = false;
    int calls = 0;
};

// A nonlinear current to ground, 1e-3 * v^3, that limits its node's voltage in the iterate to
// at most 0.1 before it evaluates (as the tubes limit theirs), and throws at the chosen call of
// a solve, after the limiting.
class Clamp : public RhsOnly {
public:
    float* getRhs(Eigen::VectorXf& x) override {
        float& v = x((*nodeNumbers)[0]);
        v = std::min(v, 0.1f);
        if (++calls == failAt)
            throw VKRException("clamp");
        values[0] = -1e-3f * v * v * v;
        return values;
    }

    int calls = 0;
    int failAt = 0;
};

class FlakyFactory : public PluginComponentFactory {
public:
    Component* createComponent(const std::string& type) override {
        if (type == "Clamp")
            return new Clamp();
        return new Flaky();
    }
    bool canCreateComponent(const std::string& type) override { return type == "Flaky" || type == "Clamp"; }
};

// in -> R -> out -> R -> GND, out = in / 2, with a flaky probe at out.
CircuitPlan divider() {
    CircuitPlan plan;
    plan.name = "div";
    plan.components = {
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
        {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "out"}},
        {"Resistor", "R2", {{"Resistance", "1000"}}, {"out", "GND"}},
        {"Flaky", "probe", {}, {"out", "GND"}},
    };
    plan.outputs = {"out"};
    plan.inputs = 1;
    return plan;
}

// in -> R -> out -> C -> GND.
CircuitPlan rc(const std::string& offset = "0") {
    // R times C is 1 ms, or 48 samples at 48 kHz, so the output still depends on earlier samples
    // for many steps. The offset drives the circuit even when the input is silent.
    CircuitPlan plan;
    plan.name = "rc";
    plan.components = {
        {"VoltageInputSource", "input", {{"InputNumber", "0"}, {"DCOffset", offset}}, {"in", "GND"}},
        {"Resistor", "R", {{"Resistance", "1000"}}, {"in", "out"}},
        {"Capacitor", "C", {{"Capacitance", "1e-6"}}, {"out", "GND"}},
    };
    plan.outputs = {"out"};
    plan.inputs = 1;
    return plan;
}

// A sine on a slowly rising line: the values do not repeat periodically, so a lost, doubled or
// shifted sample shows up in a comparison.
std::vector<float> ramp(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = std::sin(0.05f * static_cast<float>(i)) + 0.01f * static_cast<float>(i);
    return v;
}

} // namespace

TEST(Circuit, InitRefusals) {
    struct Case {
        std::function<void(Circuit&, CircuitPlan&)> change;
        std::string message;
    };
    // Each case spoils one thing in a circuit that is built but not yet initialised.
    // OperatingPoint is refused only because rc names no DC solver, while User and the number 7
    // are invalid in themselves.
    std::vector<Case> cases = {
        {[](Circuit& c, CircuitPlan&) { std::unique_ptr<Analysis> none; c.setAnalysis(none); },
         "Analysis is not set for Circuit rc"},
        {[](Circuit& c, CircuitPlan&) { c.getAnalysis()->solver.reset(); }, "Analysis: Solver is not set for Circuit rc"},
        {[](Circuit& c, CircuitPlan&) { std::shared_ptr<MNAContext> none; c.setContext(none); },
         "Context not set for Circuit rc"},
        {[](Circuit& c, CircuitPlan&) { c.getAnalysis()->initialCondition = Analysis::OperatingPoint; },
         "DC Solver is not set for Circuit rc"},
        {[](Circuit& c, CircuitPlan&) { c.getAnalysis()->initialCondition = Analysis::User; },
         "Invalid initial condition for Circuit rc"},
        {[](Circuit& c, CircuitPlan&) { c.getAnalysis()->initialCondition = 7; },
         "Invalid initial condition for Circuit rc"},
    };
    for (const Case& k : cases) {
        // Each case gets a fresh circuit, since the change made by the one before stays in its
        // circuit.
        CircuitPlan plan = rc();
        auto circuit = buildCircuit(plan);
        k.change(*circuit, plan);
        EXPECT_EQ(messageOf([&] { circuit->init(); }), k.message);
        // A refused init must not leave the circuit marked as ready for process.
        EXPECT_FALSE(circuit->isInitialized());
    }
    // A second init would renumber the context: refused.
    auto circuit = readyCircuit(rc());
    auto context = circuit->getMNAContext();
    EXPECT_EQ(messageOf([&] { circuit->init(); }), "Circuit is already initialized. Circuit Name: rc");
    // The size is still the two nodes in and out; the input source in its fixed-voltage form adds
    // no unknown current.
    EXPECT_EQ(context->getSize(), 2);
}

// An input number beyond the circuit's inputs is refused when the circuit is initialised,
// not discovered every sample.
TEST(Circuit, InputNumberIsCheckedAtInit) {
    CircuitPlan plan = rc();
    // Numbers count from 0, so with one input the number 1 is already one too high.
    plan.components[0].properties["InputNumber"] = "1";
    auto circuit = buildCircuit(plan);
    circuit->setBlockSize(16);
    EXPECT_EQ(messageOf([&] { circuit->init(); }),
              "VoltageInputSource: InputNumber 1 is beyond the inputs of Circuit rc. Number of "
              "inputs: 1 VoltageInputSource name=input");
    // A circuit without inputs has no input for any source to read.
    plan = rc("0.75");
    // With no inputs even number 0 is out of range, and the offset of 0.75 does not turn the
    // source into a plain battery.
    plan.inputs = 0;
    auto none = buildCircuit(plan);
    none->setBlockSize(16);
    EXPECT_EQ(messageOf([&] { none->init(); }),
              "VoltageInputSource: InputNumber 0 is beyond the inputs of Circuit rc. Number of "
              "inputs: 0 VoltageInputSource name=input");
}

// Sources in the fixed-voltage form: a fixed minus node sits at -E, and an input source
// puts out its input sample plus its offset.
TEST(Circuit, FixedVoltageSources) {
    CircuitPlan plan;
    plan.name = "sources";
    plan.components = {
        {"Battery", "B", {{"Voltage", "9"}}, {"0", "neg"}},
        {"Resistor", "R1", {{"Resistance", "100"}}, {"neg", "mid"}},
        {"Resistor", "R2", {{"Resistance", "100"}}, {"mid", "in"}},
        {"VoltageInputSource", "V", {{"InputNumber", "0"}, {"DCOffset", "1"}}, {"in", "GND"}},
    };
    plan.outputs = {"neg", "in", "mid"};
    plan.inputs = 1;
    plan.analysisType = DC;
    auto circuit = readyCircuit(plan, 48000.0f, 4);
    // The sources fix neg and in against ground, which leaves mid as the only free node.
    EXPECT_EQ(circuit->getMNAContext()->getNumberOfNodes(), 1);
    std::vector<float> in{0.25f}, neg(1), out(1), mid(1);
    std::vector<float*> ins{in.data()}, outs{neg.data(), out.data(), mid.data()};
    circuit->process(ins, outs, 1);
    // Exact comparison works here: -9 and 0.25 + 1 have exact float values, and these nodes are
    // set by their sources.
    EXPECT_EQ(neg[0], -9.0f);
    EXPECT_EQ(out[0], 1.25f);
    // Equal resistors put mid halfway between its neighbours: (-9 + 1.25) / 2 = -3.875.
    EXPECT_FLOAT_EQ(mid[0], (-9.0f + 1.25f) / 2.0f);
}

TEST(Circuit, ProcessRefusals) {
    auto circuit = buildCircuit(rc());
    std::vector<float> a(8), b(8);
    std::vector<float*> one{a.data()}, two{a.data(), b.data()}, zero;
    circuit->setBlockSize(8);
    // Two output buffers are also one too many, yet the message is about init, so that check has
    // to come first.
    EXPECT_EQ(messageOf([&] { circuit->process(one, two, 4); }),
              "Circuit is not initialized. Circuit Name: rc");
    circuit->init();
    EXPECT_EQ(messageOf([&] { circuit->process(zero, one, 4); }),
              "Circuit:process: number of inputs does not match the number of arrays in the input vector. Circuit Name: rc");
    EXPECT_EQ(messageOf([&] { circuit->process(one, two, 4); }),
              "Circuit:process: number of outputs does not match the number of arrays in the output vector. Circuit Name: rc");
    // One frame more than the block size of 8 is enough for a refusal, as the result buffers hold
    // no more.
    EXPECT_EQ(messageOf([&] { circuit->process(one, 9); }),
              "maxBlockSize is less than input size. Circuit name: rc maxBlockSize: 8 input size:9");
    EXPECT_EQ(messageOf([&] { circuit->setBlockSize(0); }), "Graph: Invalid maxBlockSize0");
    // Extra input buffers are ignored.
    circuit->process(two, one, 4);
    // Nothing can be rewired once initialised.
    auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"in"});
    EXPECT_THROW(circuit->setOutputs(names), VKRException);
    EXPECT_THROW(circuit->setNumberOfInputs(2), VKRException);
    // The replacement is a real, non-null analysis, so the refusal comes from the circuit being
    // initialised and not from an empty pointer.
    std::unique_ptr<Analysis> other = std::make_unique<Analysis>();
    EXPECT_THROW(circuit->setAnalysis(other), VKRException);
    EXPECT_EQ(circuit->getNumberOfOutputs(), 1);
}

TEST(Circuit, CallsWithoutContextAreRefused) {
    // A circuit built by hand has neither context nor analysis, so each of these calls must test
    // for them before use.
    Circuit circuit;
    circuit.setName("bare");
    auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"out"});
    EXPECT_EQ(messageOf([&] { circuit.setOutputs(names); }), "Context not set for Circuit bare");
    EXPECT_EQ(messageOf([&] { circuit.setSamplingRate(48000.0f); }), "Context not set for Circuit bare");
    EXPECT_EQ(messageOf([&] { circuit.resetSolver(); }), "Analysis: Solver is not set for Circuit bare");
    EXPECT_FALSE(circuit.getContext());
}

TEST(Circuit, ResultBuffers) {
    auto circuit = buildCircuit(rc());
    circuit->setBlockSize(512);
    float* first = circuit->getResult(0);
    ASSERT_NE(first, nullptr);
    // A smaller block fits into the existing buffers, so a pointer obtained earlier from getResult
    // stays usable.
    circuit->setBlockSize(256);
    EXPECT_EQ(circuit->getResult(0), first);

    // Outputs named after the block size was set get buffers at once.
    auto late = std::make_shared<Circuit>();
    auto context = std::make_shared<MNAContext>();
    late->setContext(context);
    late->setBlockSize(64);
    auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a", "b"});
    late->setOutputs(names);
    EXPECT_EQ(late->getNumberOfOutputs(), 2);
    EXPECT_NE(late->getResult(0), nullptr);
    EXPECT_NE(late->getResult(1), nullptr);
}

TEST(Circuit, BypassOffAndEmptyBlocks) {
    const std::vector<float> input = ramp(300);
    // The reference runs all 300 samples without a break. The second circuit gets the first 100,
    // then the interludes, then the other 200, and must end up with the same output.
    auto reference = readyCircuit(rc());
    std::vector<float> expected = runCircuit(*reference, input, 100);

    auto circuit = readyCircuit(rc());
    std::vector<float> head(input.begin(), input.begin() + 100), tail(input.begin() + 100, input.end());
    std::vector<float> out = runCircuit(*circuit, head, 100);
    // Bypassed: input copied, no time step taken.
    circuit->setBypass(true, 0);
    std::vector<float> junk(100, 0.5f), copy(100);
    std::vector<float*> in{junk.data()}, o{copy.data()};
    circuit->process(in, o, 100);
    EXPECT_EQ(copy, junk);
    circuit->setOff(true, 0);
    circuit->process(in, o, 100); // bypass wins over off
    EXPECT_EQ(copy, junk);
    // With bypass gone, off takes effect and the output becomes zeros instead of the copied input.
    circuit->setBypass(false, 0);
    circuit->process(in, o, 100);
    EXPECT_EQ(copy, std::vector<float>(100, 0.0f));
    circuit->setOff(false, 0);
    // An empty block is legal and must change neither the output nor the state.
    circuit->process(in, o, 0);
    std::vector<float> rest = runCircuit(*circuit, tail, 100);
    out.insert(out.end(), rest.begin(), rest.end());
    // Exact equality shows that bypass, off and the empty block took no time step: the capacitor
    // goes on from sample 100 as if nothing had come between.
    EXPECT_EQ(out, expected);
}

// An input with no buffer behind it reads silence, when solving and when bypassed.
TEST(Circuit, MissingInputBufferIsSilence) {
    // The offset of 0.25 keeps the expected output away from zero, so a solve with silent input
    // differs from no solve at all.
    auto reference = readyCircuit(rc("0.25"));
    std::vector<float> expected = runCircuit(*reference, std::vector<float>(50, 0.0f), 50);

    auto circuit = readyCircuit(rc("0.25"));
    // Filled with 7 so that samples left unwritten would be noticed.
    std::vector<float> out(50, 7.0f);
    std::vector<float*> in{nullptr}, o{out.data()};
    circuit->process(in, o, 50);
    EXPECT_EQ(out, expected);
    circuit->setBypass(true, 0);
    circuit->process(in, o, 50);
    // Bypass copies the input and not the source's voltage, so the offset does not appear and the
    // output is plain zero.
    EXPECT_EQ(out, std::vector<float>(50, 0.0f));
}

// A solve that throws keeps the previous sample's solution, and processing goes on.
TEST(Circuit, FailedSolveKeepsPreviousSolution) {
    ComponentFactory factory;
    std::shared_ptr<PluginComponentFactory> plugin = std::make_shared<FlakyFactory>();
    // Has to be registered before the build, because the type Flaky is known to this plugin alone.
    factory.addPluginfactory(plugin);
    auto circuit = buildCircuit(divider(), &factory);
    // readyCircuit takes no factory, so its three steps are repeated here.
    circuit->setBlockSize(8);
    circuit->setSamplingRate(48000.0f);
    circuit->init();
    auto* probe = dynamic_cast<Flaky*>(circuit->getMNAContext()->getElementByName("probe"));
    ASSERT_NE(probe, nullptr);
    std::vector<float> in{1, 2, 3, 4}, out(4);
    std::vector<float*> ins{in.data()}, outs{out.data()};
    circuit->process(ins, outs, 2);
    // The second sample is 2, and the divider halves it.
    EXPECT_EQ(out[1], 1.0f);
    probe->failNext = true;
    circuit->process(ins, outs, 1); // input 1 would give 0.5
    EXPECT_EQ(out[0], 1.0f);        // the previous sample's voltage
    // The context's own solution must be the old one too, not just the copy in the output buffer.
    EXPECT_EQ(circuit->getMNAContext()->getSolutionVector()(0), 1.0f);
    std::vector<float> next{6, 8};
    std::vector<float*> nexts{next.data()};
    circuit->process(nexts, outs, 2);
    // The failure does not linger: the next inputs, 6 and 8, are halved to 3 and 4 as usual.
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 4.0f);
    // n = 0 calls no solver.
    int calls = probe->calls;
    circuit->process(nexts, outs, 0);
    EXPECT_EQ(probe->calls, calls);
}

// A solve that fails after its first pass, having limited a voltage of its iterate on the
// way, leaves the last good solution to the bit, whatever the solver.
TEST(Circuit, AFailedSolveLeavesTheLastGoodSolution) {
    const PropertyMap tolerances = {{"RelativeTollerance", "1e-6"}, {"AbsoluteTollerance", "1e-9"},
                                    {"MaxIterations", "50"}};
    PropertyMap successive = tolerances;
    for (const auto& [key, value] : PropertyMap{{"InitialRelaxation", "1"}, {"MinRelaxation", "0.1"},
                                                 {"MaxRelaxation", "1.5"}, {"Growth", "1.2"}, {"Reduction", "0.5"}})
        successive[key] = value;
    const struct {
        const char* solver;
        PropertyMap properties;
        bool general;
        int failingCall;
    } cases[] = {{"Linear", {}, false, 1},
                 {"NewtonRaphson", tolerances, true, 2},
                 {"NewtonRaphson", tolerances, false, 2},
                 {"SimplifiedNewton", tolerances, false, 2},
                 {"SuccessiveApproximations", successive, false, 2}};
    for (const auto& c : cases) {
        const std::string name = std::string(c.solver) + (c.general ? " (general path)" : "");
        CircuitPlan plan = divider();
        plan.components[3] = {"Clamp", "clamp", {}, {"out", "GND"}};
        ComponentFactory factory;
        std::shared_ptr<PluginComponentFactory> plugin = std::make_shared<FlakyFactory>();
        factory.addPluginfactory(plugin);
        auto solver = SolverFactory::create(c.solver);
        solver->setProperties(c.properties);
        auto circuit = buildCircuitWith(plan, solver, nullptr, &factory);
        circuit->setBlockSize(8);
        circuit->setSamplingRate(48000.0f);
        circuit->init();
        circuit->forceGeneralPath(c.general);
        auto* clamp = dynamic_cast<Clamp*>(circuit->getMNAContext()->getElementByName("clamp"));
        ASSERT_NE(clamp, nullptr);
        std::vector<float> in{0.3f, 0.3f, 0.3f, 0.3f}, out(4);
        std::vector<float*> ins{in.data()}, outs{out.data()};
        circuit->process(ins, outs, 4);
        const Eigen::VectorXf good = circuit->getMNAContext()->getSolutionVector();
        clamp->calls = 0;
        clamp->failAt = c.failingCall;
        in[0] = 3.0f;  // far from the last solution: the first pass does not end the solve
        circuit->process(ins, outs, 1);
        EXPECT_GE(clamp->calls, c.failingCall) << name;
        const Eigen::VectorXf& kept = circuit->getMNAContext()->getSolutionVector();
        ASSERT_EQ(kept.size(), good.size()) << name;
        for (Eigen::Index i = 0; i < good.size(); ++i)
            EXPECT_EQ(kept(i), good(i)) << name << " entry " << i;
        EXPECT_EQ(out[0], good(circuit->getMNAContext()->getNodeIndex("out"))) << name;
    }
}

// A non-finite solution is refused like a failed solve: the previous one stays.
TEST(Circuit, NonFiniteSolutionKeepsPreviousSolution) {
    auto circuit = buildCircuit(rc());
    circuit->setBlockSize(8);
    circuit->setSamplingRate(48000.0f);
    circuit->init();
    // The first sample is ordinary, so that there is a finite solution to fall back on when the
    // infinite second one arrives.
    std::vector<float> in{2, std::numeric_limits<float>::infinity(), 2}, out(3);
    std::vector<float*> ins{in.data()}, outs{out.data()};
    circuit->process(ins, outs, 3);
    EXPECT_TRUE(std::isfinite(out[0]));
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], out[0]);
    // Looks at the stored solution as well, since an output buffer could be finite while the
    // context already held a bad value.
    EXPECT_TRUE(circuit->getMNAContext()->getSolutionVector().allFinite());
}

// A moved wiper takes effect on the very next sample through a refactorised A, and the
// property-changed flag is cleared.
TEST(Circuit, WiperMoveRefactorises) {
    CircuitPlan plan;
    plan.name = "pot";
    plan.components = {
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
        {"Potentiometer", "P", {{"Resistance", "10000"}, {"Wiper", "0.5"}}, {"in", "w", "GND"}},
    };
    plan.outputs = {"w"};
    plan.inputs = 1;
    plan.analysisType = DC;
    auto circuit = readyCircuit(plan, 48000.0f, 4);
    std::vector<float> in{2, 2}, out(2);
    std::vector<float*> ins{in.data()}, outs{out.data()};
    circuit->process(ins, outs, 2);
    // With the wiper in the middle, the 2 V input is halved.
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    auto context = circuit->getMNAContext();
    context->getElementByName("P")->propertyChanged("Wiper", 0.25f);
    // The move itself only raises the flag; the matrix is factored again in the process call that
    // follows.
    EXPECT_TRUE(context->getElementPropertyChanged());
    circuit->process(ins, outs, 2);
    // At 0.25 the wiper has 2500 ohms towards in and 7500 towards GND, so it sits at 2 * 0.75 =
    // 1.5 V.
    EXPECT_FLOAT_EQ(out[0], 1.5f);
    EXPECT_FALSE(context->getElementPropertyChanged());
}

TEST(Circuit, StartFromOperatingPointOrZero) {
    for (int condition : {Analysis::OperatingPoint, Analysis::Zero}) {
        CircuitPlan plan = rc("1");
        plan.initialCondition = condition;
        if (condition == Analysis::OperatingPoint)
            plan.dcSolver = "Linear";
        auto circuit = readyCircuit(plan);
        // The input is silent, so the source's offset of 1 V is all that drives the circuit.
        std::vector<float> out = runCircuit(*circuit, std::vector<float>(4, 0.0f));
        if (condition == Analysis::OperatingPoint) {
            for (float v : out)
                EXPECT_FLOAT_EQ(v, 1.0f); // charged, and it stays so
        } else {
            // Charging from 0 through 1 ms at 48 kHz: the first step of the trapezoidal rule.
            const float g = 2.0f * 1e-6f * 48000.0f;
            // Conductances divide the voltage: 1 / R is 0.001 and the capacitor acts as g = 0.096,
            // so the first output is 0.001 / 0.097, about 0.0103 V.
            EXPECT_NEAR(out[0], 0.001f / (0.001f + g), 1e-6f);
        }
    }
}

// A new sampling rate reaches the capacitor and the solver takes the new stamps.
TEST(Circuit, SamplingRateResetsSolver) {
    const std::vector<float> input = ramp(200);
    auto at96 = readyCircuit(rc(), 96000.0f);
    std::vector<float> expected = runCircuit(*at96, input);
    auto changed = readyCircuit(rc(), 48000.0f);
    // Set after init, so the matrix factored for 48 kHz has to be replaced: 2 * C * fs grows from
    // 0.096 to 0.192. No sample has run yet, so both circuits start from the same state.
    changed->setSamplingRate(96000.0f);
    EXPECT_EQ(runCircuit(*changed, input), expected);
    EXPECT_THROW(changed->setSamplingRate(-1.0f), InvalidArgumentException);
}

// After resetState a circuit runs as a new one would, whatever it ran before: from zeros or
// from the operating point, under the linear and the Newton solver; the reset and the
// block after it allocate nothing.
TEST(Circuit, ResetStateStartsAgainAsAfterInit) {
    const std::vector<float> input = ramp(1000);
    std::vector<float> other = ramp(700);
    for (float& v : other)
        v = 5.0f - 3.0f * v;
    for (const char* solver : {"Linear", "NewtonRaphson"})
        for (int condition : {Analysis::Zero, Analysis::OperatingPoint}) {
            SCOPED_TRACE(std::string(solver) + (condition == Analysis::Zero ? " from zero" : " from the operating point"));
            CircuitPlan plan = rc("1");
            plan.initialCondition = condition;
            // The Newton solver as the built-in model sets it, extrapolating from past samples.
            const PropertyMap properties =
                std::string(solver) == "Linear"
                    ? PropertyMap{}
                    : PropertyMap{{"RelativeTollerance", "5e-3"}, {"AbsoluteTollerance", "1e-5"},
                                  {"MaxIterations", "5"}, {"Accelerate", "true"},
                                  {"ErrorCorrectionFactor", "0.99"}};
            const auto ready = [&] {
                auto make = [&] {
                    std::shared_ptr<Solver> made = SolverFactory::create(solver);
                    made->setProperties(properties);
                    return made;
                };
                auto circuit = buildCircuitWith(plan, make(),
                                                condition == Analysis::OperatingPoint ? make() : nullptr);
                circuit->setBlockSize(480);
                circuit->setSamplingRate(48000.0f);
                circuit->init();
                return circuit;
            };
            const std::vector<float> expected = runCircuit(*ready(), input);
            auto used = ready();
            runCircuit(*used, other);
            std::vector<float> first(480, 0.5f);
            std::vector<float*> ins{first.data()};
            {
                test::AllocationCounter counter;
                used->resetState();
                used->process(ins, 480);
                EXPECT_EQ(counter.count(), 0);
            }
            used->resetState();
            EXPECT_EQ(runCircuit(*used, input), expected);
        }
}

TEST(SolverFactory, NamesAndSingularMatrix) {
    EXPECT_TRUE(dynamic_cast<LinearSolver*>(SolverFactory::create("Linear").get()));
    // Names must match exactly: a small letter, a trailing blank or an empty name is unknown.
    for (std::string bad : {"linear", "Linear ", ""})
        EXPECT_EQ(messageOf([&] { SolverFactory::create(bad); }), "Unknown solver type: " + bad);

    // One resistor between two free nodes: A is exactly singular at the second pivot.
    CircuitPlan plan;
    plan.name = "float";
    plan.components = {{"Resistor", "R", {{"Resistance", "100"}}, {"a", "b"}}};
    auto circuit = buildCircuit(plan);
    // With g = 0.01 the matrix is [g, -g; -g, g]. Eliminating the first column leaves 0 as the
    // second pivot, and sgetrf returns the position of the first zero pivot.
    EXPECT_EQ(messageOf([&] { circuit->init(); }), "sgetrf returned error: 2");
}

// A refactorisation that fails keeps the previous factors, and the exception reaches the
// caller of the circuit.
TEST(LinearSolver, FailedResetKeepsFactors) {
    CircuitPlan plan = divider();
    // Drops the probe, which is last in the list, because readyCircuit builds with the default
    // factory and that does not know Flaky.
    plan.components.pop_back();
    plan.analysisType = DC;
    auto circuit = readyCircuit(plan, 48000.0f, 4);
    auto context = circuit->getMNAContext();
    LinearSolver solver;
    // A second solver on the circuit's context, which factors the matrix while both resistors
    // still have 1000 ohms.
    solver.init(context);
    Eigen::VectorXf x = Eigen::VectorXf::Zero(context->getSize());
    // Infinite resistance means zero conductance. With both resistors gone nothing holds node out,
    // so already the first pivot is 0.
    context->getElementByName("R1")->propertyChanged("Resistance", INFINITY);
    context->getElementByName("R2")->propertyChanged("Resistance", INFINITY);
    EXPECT_EQ(messageOf([&] { solver.reset(); }), "sgetrf returned error: 1");
    // The offset belongs to the right-hand side and not to the matrix, so the kept factors apply
    // to it: the divider still halves, and 3 V gives 1.5 V.
    context->getElementByName("input")->propertiesChanged({{"DCOffset", "3"}});
    solver.solve(x);
    EXPECT_FLOAT_EQ(x(context->getNodeIndex("out")), 1.5f);
    std::vector<float> in{0}, out(1);
    std::vector<float*> ins{in.data()}, outs{out.data()};
    // The circuit's own solver meets the infinite resistances only now. A failed solve is absorbed
    // by process, whereas a failed refactorisation is passed on.
    EXPECT_EQ(messageOf([&] { circuit->process(ins, outs, 1); }), "sgetrf returned error: 1");
}
