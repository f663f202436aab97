/*
 * Describes circuits as plain text plans and turns them into Circuit objects. buildCircuit creates
 * the solvers a plan names and hands them to buildCircuitWith, which assembles everything but
 * leaves the circuit uninitialised, so that a test can still alter it. readyCircuit adds block
 * size, sampling rate and init, after which runCircuit can push a signal through.
 */
#ifndef VKR_TESTS_CIRCUIT_CIRCUITBUILDER_H
#define VKR_TESTS_CIRCUIT_CIRCUITBUILDER_H

// Builds circuits for the tests the way the model loader does: circuit and context linked,
// components created by the factory, initialised and handed to the context, then the
// outputs, the number of inputs and the analysis.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "circuit/Analysis.h"
#include "circuit/Circuit.h"
#include "circuit/Component.h"
#include "circuit/ComponentFactory.h"
#include "circuit/MNAContext.h"
#include "circuit/Solver.h"
#include "circuit/SolverFactory.h"
#include "core/Util.h"

namespace vkr::test {

// One component as the factory and init take it. Property values stay text, and nodes follow the
// component's own terminal order, so their positions matter.
struct ComponentPlan {
    std::string type;
    std::string name;
    PropertyMap properties;
    std::vector<std::string> nodes;
};

// The defaults give an AC circuit that starts from zero with the linear solver. Each InputNumber
// in the components must lie below inputs, or init refuses the circuit.
struct CircuitPlan {
    std::string name = "circuit";
    std::vector<ComponentPlan> components;
    std::vector<std::string> outputs;
    int inputs = 0;
    AnalysisType analysisType = AC;
    int initialCondition = Analysis::Zero;
    std::string solver = "Linear";
    std::string dcSolver; // only for OperatingPoint
};

// Builds the circuit with the given solvers (dcSolver may be empty).
inline std::shared_ptr<Circuit> buildCircuitWith(const CircuitPlan& plan, std::shared_ptr<Solver> solver,
                                                 std::shared_ptr<Solver> dcSolver,
                                                 ComponentFactory* factory = nullptr) {
    ComponentFactory defaultFactory;
    if (!factory)
        factory = &defaultFactory;
    auto circuit = std::make_shared<Circuit>();
    auto context = std::make_shared<MNAContext>();
    // Circuit and context are linked before any component exists, because init receives the
    // context and setOutputs refuses a circuit without one.
    context->setGraph(circuit);
    circuit->setContext(context);
    circuit->setGraphType(MNA);
    circuit->setName(plan.name);
    for (const ComponentPlan& c : plan.components) {
        // The unique_ptr frees the component if init throws; release comes only once the context
        // has taken the pointer.
        std::unique_ptr<Component> component(factory->createComponent(c.type));
        auto nodes = std::make_shared<std::vector<std::string>>(c.nodes);
        component->init(c.name, c.properties, nodes, context);
        context->addElement(component.get());
        component.release();
    }
    if (!plan.outputs.empty()) {
        auto outputs = std::make_shared<std::vector<std::string>>(plan.outputs);
        circuit->setOutputs(outputs);
    }
    circuit->setNumberOfInputs(plan.inputs);
    auto analysis = std::make_unique<Analysis>();
    analysis->analysisType = plan.analysisType;
    analysis->initialCondition = plan.initialCondition;
    analysis->solver = std::move(solver);
    analysis->dcSolver = std::move(dcSolver);
    circuit->setAnalysis(analysis);
    return circuit;
}

// Builds the circuit with the plan's solvers, all with default properties.
inline std::shared_ptr<Circuit> buildCircuit(const CircuitPlan& plan,
                                             ComponentFactory* factory = nullptr) {
    auto solver = SolverFactory::create(plan.solver);
    solver->setProperties({});
    // Stays null when the plan names no DC solver. A Zero start runs without it, while init
    // refuses an OperatingPoint start.
    std::shared_ptr<Solver> dcSolver;
    if (!plan.dcSolver.empty()) {
        dcSolver = SolverFactory::create(plan.dcSolver);
        dcSolver->setProperties({});
    }
    return buildCircuitWith(plan, solver, dcSolver, factory);
}

// The op-amp Baxandall tone stack of the built-in model.
inline CircuitPlan toneStackPlan(const std::string& bass = "0.5", const std::string& treble = "0.50") {
    CircuitPlan plan;
    plan.name = "Baxandall";
    // Both potentiometers list the wiper second: node 3 for Bass, which reaches the op-amp input
    // at node 4 through R7, and node 6 for Treble, which reaches it through C4.
    plan.components = {
        {"Resistor", "R31", {{"Resistance", "11000"}}, {"in", "1"}},
        {"Potentiometer", "Bass", {{"Resistance", "1.0e5"}, {"Wiper", bass}}, {"2", "3", "1"}},
        {"Resistor", "R32", {{"Resistance", "11000.0"}}, {"2", "out"}},
        {"Capacitor", "C3", {{"Capacitance", "0.05e-6"}}, {"1", "2"}},
        {"Resistor", "R7", {{"Resistance", "11000"}}, {"3", "4"}},
        {"Capacitor", "C4", {{"Capacitance", "0.005e-6"}}, {"4", "6"}},
        {"Resistor", "R51", {{"Resistance", "3600.0"}}, {"in", "5"}},
        {"Potentiometer", "Treble", {{"Resistance", "5.0e5"}, {"Wiper", treble}}, {"7", "6", "5"}},
        {"Resistor", "R52", {{"Resistance", "3600.0"}}, {"7", "out"}},
        {"OpAmp", "opamp", {}, {"GND", "out", "4"}},
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
    };
    plan.outputs = {"out"};
    plan.inputs = 1;
    plan.analysisType = AC;
    plan.initialCondition = Analysis::Zero;
    plan.solver = "Linear";
    return plan;
}

// Runs a one-input circuit over the whole signal, in blocks of at most blockSize frames,
// and returns output 0.
inline std::vector<float> runCircuit(Circuit& circuit, const std::vector<float>& input,
                                     size_t blockSize = 480) {
    // blockSize must be at least 1 and no larger than the circuit's own block size, since process
    // refuses longer blocks.
    std::vector<float> output(input.size());
    std::vector<float> in(blockSize);
    for (size_t start = 0; start < input.size(); start += blockSize) {
        // The last block may be short: 1000 frames in blocks of 480 run as 480, 480 and 40.
        size_t n = std::min(blockSize, input.size() - start);
        std::copy(input.begin() + static_cast<long>(start),
                  input.begin() + static_cast<long>(start + n), in.begin());
        std::vector<float*> ins{in.data()};
        circuit.process(ins, n);
        // The result has to be copied out now, as the next process call writes its own block
        // there.
        std::copy(circuit.getResult(0), circuit.getResult(0) + n,
                  output.begin() + static_cast<long>(start));
    }
    return output;
}

// A circuit ready to run: sized, rated and initialised.
inline std::shared_ptr<Circuit> readyCircuit(const CircuitPlan& plan, float rate = 48000.0f,
                                             long blockSize = 480) {
    auto circuit = buildCircuit(plan);
    // The rate is set before init so that the first factorisation already uses the capacitor
    // values that belong to it.
    circuit->setBlockSize(blockSize);
    circuit->setSamplingRate(rate);
    circuit->init();
    return circuit;
}

} // namespace vkr::test

#endif
