#ifndef VKR_TESTS_CIRCUIT_NONLINEARTESTSUPPORT_H
#define VKR_TESTS_CIRCUIT_NONLINEARTESTSUPPORT_H

// Support for the nonlinear-solver tests: an exponential diode made for the tests (the
// engine has no diode), a plug-in factory that makes it, circuits bound to an iterative
// solver with its properties, and the standard solver property sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "circuit/Analysis.h"
#include "circuit/Circuit.h"
#include "circuit/Component.h"
#include "circuit/ComponentFactory.h"
#include "circuit/MNAContext.h"
#include "circuit/MNAEventListener.h"
#include "circuit/PluginComponentFactory.h"
#include "circuit/Resistor.h"
#include "circuit/Solver.h"
#include "circuit/SolverFactory.h"
#include "circuit/StampMatrix.h"
#include "CircuitBuilder.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr::test {

// I = Is * (exp(v / Vt) - 1) from anode to cathode, v = v(anode) - v(cathode).
class TestDiode : public Component {
public:
    void init(const std::string& componentName, const PropertyMap& properties,
              std::shared_ptr<std::vector<std::string>>& names,
              std::shared_ptr<MNAContext>& mnaContext) override {
        Component::init(componentName, properties, names, mnaContext);
        checkNodeCount(2, "TestDiode must have two nodes");
        is = static_cast<float>(Util::atofC(properties.at("Is").c_str()));
        vt = static_cast<float>(Util::atofC(properties.at("Vt").c_str()));
    }
    float** getY() override { return nullptr; }
    float** getB() override { return nullptr; }
    float** getC() override { return nullptr; }
    float** getD() override { return nullptr; }
    float* getRhs(Eigen::VectorXf& x) override {
        const float i = is * (std::exp(voltage(x) / vt) - 1.0f);
        rhs[0] = -i;
        rhs[1] = i;
        return rhs;
    }
    int getNumberOfUnknownCurrents() override { return 0; }
    bool hasJacobian() override { return true; }
    float** getJacobian(Eigen::VectorXf& x) override {
        const float g = is / vt * std::exp(voltage(x) / vt);
        jacobian[0][0] = g;
        jacobian[0][1] = -g;
        jacobian[1][0] = -g;
        jacobian[1][1] = g;
        return jacobian.get();
    }
    bool hasRhs() override { return true; }

private:
    float voltage(const Eigen::VectorXf& x) const {
        const int a = (*nodeNumbers)[0], c = (*nodeNumbers)[1];
        return (a >= 0 ? x(a) : 0.0f) - (c >= 0 ? x(c) : 0.0f);
    }
    float is = 0.0f;
    float vt = 1.0f;
    float rhs[2] = {0.0f, 0.0f};
    StampMatrix jacobian{2, 2};
};

// A conductance between its nodes that follows the voltage of its first node, once per
// time step: G = 1 / (R0 + k * (v - V0)), and that asks for a solver reset every step (the
// way the plug-in's source admittance does with a zero threshold). "Resistance" is R0;
// "Announce" "named" announces the change as the plug-in's does (MNAContext::stampsChanged),
// "follows" also lets the context take the step inline (conductanceFollower), announcing
// only a conductance that moved; "Slope" is k (default 50).
class TestAdmittance : public Resistor, public MNAEventListener {
public:
    void init(const std::string& componentName, const PropertyMap& properties,
              std::shared_ptr<std::vector<std::string>>& names,
              std::shared_ptr<MNAContext>& mnaContext) override {
        Resistor::init(componentName, properties, names, mnaContext);
        r0 = 1.0f / getAdmittance();
        auto it = properties.find("Announce");
        named = it != properties.end() && (it->second == "named" || it->second == "follows");
        follows = it != properties.end() && it->second == "follows";
        it = properties.find("Slope");
        if (it != properties.end())
            slope = std::stof(it->second);
        mnaContext->registerListener(*this);
    }
    void newTimeStep() override {
        if (follows) {
            if (followConductance(context->getSolutionVector().data()))
                context->stampsChanged(*this);
            return;
        }
        setAdmittance(next(context->getSolutionVector().data()));
        // "Announce" "named" names the component, so only its entries are summed again.
        if (named)
            context->stampsChanged(*this);
        else
            context->setElementPropertyChanged(true);
    }
    Component* conductanceFollower() override { return follows ? this : nullptr; }
    bool followConductance(const float* x) override {
        const float g = next(x);
        if (g == getAdmittance())
            return false;
        setConductance(g);
        return true;
    }
    void analysisTypeChanged(AnalysisType, AnalysisType) override {}
    bool isLinearTimeInvariant() const override { return false; }

private:
    float next(const float* x) const {
        const int node = (*nodeNumbers)[0];
        const float v = node >= 0 ? x[node] : 0.0f;
        return 1.0f / (r0 + slope * std::min(std::max(v - 100.0f, -50.0f), 50.0f));
    }

    float r0 = 1.0f;
    float slope = 50.0f;
    bool named = false;
    bool follows = false;
};

class TestDiodeFactory : public PluginComponentFactory {
public:
    Component* createComponent(const std::string& type) override {
        if (type == "TestAdmittance")
            return new TestAdmittance();
        return new TestDiode();
    }
    bool canCreateComponent(const std::string& type) override {
        return type == "TestDiode" || type == "TestAdmittance";
    }
};

inline std::shared_ptr<ComponentFactory> testFactory() {
    auto factory = std::make_shared<ComponentFactory>();
    std::shared_ptr<PluginComponentFactory> diodes = std::make_shared<TestDiodeFactory>();
    factory->addPluginfactory(diodes);
    return factory;
}

struct SolverChoice {
    std::string type;
    PropertyMap properties;
};

// A solver choice with a name for the messages.
struct NamedSolver {
    std::string name;
    SolverChoice choice;
};

inline SolverChoice newton(PropertyMap extra = {}) {
    PropertyMap p = {{"RelativeTollerance", "1e-5"}, {"AbsoluteTollerance", "1e-7"},
                     {"MaxIterations", "60"}};
    for (auto& [k, v] : extra)
        p[k] = v;
    return {"NewtonRaphson", p};
}

inline SolverChoice simplifiedNewton() {
    return {"SimplifiedNewton",
            {{"RelativeTollerance", "1e-5"}, {"AbsoluteTollerance", "1e-7"}, {"MaxIterations", "60"}}};
}

inline SolverChoice successiveApproximations() {
    return {"SuccessiveApproximations",
            {{"RelativeTollerance", "1e-5"}, {"AbsoluteTollerance", "1e-7"},
             {"InitialRelaxation", "1"}, {"MinRelaxation", "0.05"}, {"MaxRelaxation", "1.5"},
             {"Growth", "1.2"}, {"Reduction", "0.5"}, {"MaxIterations", "200"}}};
}

inline std::shared_ptr<Solver> makeSolver(const SolverChoice& choice) {
    auto solver = SolverFactory::create(choice.type);
    solver->setProperties(choice.properties);
    return solver;
}

// A test circuit: components in insertion order, output nodes, graph inputs, analysis.
using Part = ComponentPlan;
using Net = CircuitPlan;

// Builds the circuit as the model loader does, solved by the given solver; the test
// diode and admittance are available unless another factory is given.
inline std::shared_ptr<Circuit> buildWithSolver(const Net& net, const SolverChoice& solver,
                                                ComponentFactory* factory = nullptr) {
    auto defaultFactory = testFactory();
    return buildCircuitWith(net, makeSolver(solver), nullptr, factory ? factory : defaultFactory.get());
}

// The second tube stage: the first stage's output resistance (a component of the given type,
// "Resistance" 40000), the coupling capacitor, the gain potentiometer at the given wiper, the
// grid capacitance and the tube as a lookup-table amplifier with input current.
inline Net secondStageNet(const std::string& sourceType = "Resistor", const std::string& wiper = "0.50") {
    Net net;
    net.name = "Triodes";
    net.components = {
        {sourceType, "Rp", {{"Resistance", "40000"}}, {"1", "P"}},
        {"Capacitor", "Cp", {{"Capacitance", "0.15e-6"}, {"IntegrationScheme", "BackwardEuler"}}, {"P", "POT1"}},
        {"Potentiometer", "Pot1", {{"Resistance", "1.0e5"}, {"Wiper", wiper}}, {"GND", "G2", "POT1"}},
        {"Capacitor", "Cpg2", {{"Capacitance", "75.0e-12"}}, {"G2", "GND"}},
        {"LookupTableAmp", "V2",
         {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}, {"UseInputCurrent", "1"}},
         {"G2", "P2"}},
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"1", "GND"}}};
    net.outputs = {"P2"};
    net.inputs = 1;
    net.analysisType = AC;
    net.initialCondition = Analysis::Zero;
    return net;
}

// A circuit ready to run: sized, rated and initialised.
inline std::shared_ptr<Circuit> readyWithSolver(const Net& net, const SolverChoice& solver,
                                                float rate = 48000.0f, long blockSize = 480) {
    auto circuit = buildWithSolver(net, solver);
    circuit->setBlockSize(blockSize);
    circuit->setSamplingRate(rate);
    circuit->init();
    return circuit;
}

// Runs a circuit with at most one input over the signal in blocks and returns output 0.
inline std::vector<float> run(Circuit& circuit, const std::vector<float>& input,
                              size_t blockSize = 480) {
    std::vector<float> output(input.size());
    std::vector<float> in(blockSize);
    for (size_t start = 0; start < input.size(); start += blockSize) {
        const size_t n = std::min(blockSize, input.size() - start);
        std::copy(input.begin() + static_cast<long>(start),
                  input.begin() + static_cast<long>(start + n), in.begin());
        std::vector<float*> ins{in.data()};
        circuit.process(ins, n);
        std::copy(circuit.getResult(0), circuit.getResult(0) + n,
                  output.begin() + static_cast<long>(start));
    }
    return output;
}

// The voltage of a node in the circuit's present solution.
inline float nodeVoltage(Circuit& circuit, const std::string& node) {
    auto context = circuit.getMNAContext();
    const int index = context->getNodeIndex(node);
    EXPECT_GE(index, 0) << node;
    return index >= 0 ? context->getSolutionVector()(index) : NAN;
}

// Expects every sample within tolerance of the reference and names the worst one.
inline void expectClose(const std::vector<float>& got, const std::vector<double>& expected,
                        double tolerance, const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    double worst = 0.0;
    size_t where = 0;
    for (size_t k = 0; k < got.size(); ++k) {
        const double e = std::fabs(got[k] - expected[k]);
        if (!(e <= worst)) {
            worst = e;
            where = k;
        }
    }
    EXPECT_LE(worst, tolerance) << what << ": worst at sample " << where << " got " << got[where]
                                << " expected " << expected[where];
}

// Expects f to throw E (or a subclass) with exactly the message.
template <typename E, typename F>
void expectThrowMessage(F f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const VKRException& e) {
        EXPECT_NE(dynamic_cast<const E*>(&e), nullptr) << "wrong class for: " << e.getMessage();
        EXPECT_EQ(e.getMessage(), text);
    }
}

} // namespace vkr::test

#endif
