// The op-amp Baxandall tone stack (10 unknowns, linear solver), per sample: steady, and
// with both wipers moving every block (one refactorisation, and on the fast path one
// reduction, per block); on the general path (the linear solver sample by sample, as before)
// and on the fast path (the reduced state-space update), side by side; and two channels'
// tone stacks one after the other and side by side.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Counters.h"
#include "circuit/Analysis.h"
#include "circuit/Circuit.h"
#include "circuit/Component.h"
#include "circuit/ComponentFactory.h"
#include "circuit/MNAContext.h"
#include "circuit/Solver.h"
#include "circuit/SolverFactory.h"
#include "core/Util.h"

namespace {

using vkr::PropertyMap;

// One row of the netlist. The order of the nodes matters: the middle node of both potentiometers
// leads on to node 4, through R7 for the bass and C4 for the treble.
struct Part {
    const char* type;
    const char* name;
    PropertyMap properties;
    std::vector<std::string> nodes;
};

// Links the circuit and its context before creating the parts, because each part's init is given
// the context. Parts are connected by sharing a node name, so a changed name in one row breaks
// that connection.
std::shared_ptr<vkr::Circuit> toneStack(long blockSize) {
    const std::vector<Part> parts = {
        {"Resistor", "R31", {{"Resistance", "11000"}}, {"in", "1"}},
        {"Potentiometer", "Bass", {{"Resistance", "1.0e5"}, {"Wiper", "0.5"}}, {"2", "3", "1"}},
        {"Resistor", "R32", {{"Resistance", "11000.0"}}, {"2", "out"}},
        {"Capacitor", "C3", {{"Capacitance", "0.05e-6"}}, {"1", "2"}},
        {"Resistor", "R7", {{"Resistance", "11000"}}, {"3", "4"}},
        {"Capacitor", "C4", {{"Capacitance", "0.005e-6"}}, {"4", "6"}},
        {"Resistor", "R51", {{"Resistance", "3600.0"}}, {"in", "5"}},
        {"Potentiometer", "Treble", {{"Resistance", "5.0e5"}, {"Wiper", "0.50"}}, {"7", "6", "5"}},
        {"Resistor", "R52", {{"Resistance", "3600.0"}}, {"7", "out"}},
        {"OpAmp", "opamp", {}, {"GND", "out", "4"}},
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
    };
    vkr::ComponentFactory factory;
    auto circuit = std::make_shared<vkr::Circuit>();
    auto context = std::make_shared<vkr::MNAContext>();
    context->setGraph(circuit);
    circuit->setContext(context);
    circuit->setName("Baxandall");
    for (const Part& p : parts) {
        // The unique_ptr holds the part until the context has it, so an exception from init still
        // deletes it. The release afterwards gives up the pointer without deleting the part, which
        // would otherwise leave the context with a dangling one.
        std::unique_ptr<vkr::Component> c(factory.createComponent(p.type));
        auto nodes = std::make_shared<std::vector<std::string>>(p.nodes);
        c->init(p.name, p.properties, nodes, context);
        context->addElement(c.get());
        c.release();
    }
    auto outputs = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"out"});
    circuit->setOutputs(outputs);
    circuit->setNumberOfInputs(1);
    auto analysis = std::make_unique<vkr::Analysis>();
    analysis->analysisType = vkr::AC;
    // The run starts from zero instead of an operating point, and only this one solver is set,
    // with no separate DC solver.
    analysis->initialCondition = vkr::Analysis::Zero;
    analysis->solver = vkr::SolverFactory::create("Linear");
    circuit->setAnalysis(analysis);
    circuit->setBlockSize(blockSize);
    circuit->setSamplingRate(48000.0f);
    circuit->init();
    return circuit;
}

void run(benchmark::State& state, bool moveWipers) {
    const long block = 480;
    auto circuit = toneStack(block);
    const bool general = state.range(0) != 0;
    circuit->forceGeneralPath(general);
    state.SetLabel(general ? "general path (before)" : "fast path");
    std::vector<float> input(static_cast<size_t>(block));
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.02f * static_cast<float>(i));
    std::vector<float*> inputs{input.data()};
    auto context = circuit->getMNAContext();
    vkr::Element* bass = context->getElementByName("Bass");
    vkr::Element* treble = context->getElementByName("Treble");
    float w = 0.1f;
    const vkr::bench::LoopClock clock;
    for (auto _ : state) {
        if (moveWipers) {
            w = w > 0.9f ? 0.1f : w + 0.01f;
            bass->propertyChanged("Wiper", w);
            treble->propertyChanged("Wiper", 1.0f - w);
        }
        circuit->process(inputs, static_cast<size_t>(block));
        benchmark::DoNotOptimize(circuit->getResult(0)[block - 1]);
    }
    state.SetItemsProcessed(state.iterations() * block);
    vkr::bench::nanosecondsPer(state, "ns/sample", clock, static_cast<double>(state.iterations() * block));
}

void BM_ToneStack(benchmark::State& state) { run(state, false); }
void BM_ToneStackMovingWipers(benchmark::State& state) { run(state, true); }

// Two channels' tone stacks on the fast path, each on its own input: one after the other
// (argument 0) or side by side (1, Circuit::processWith, as the driver runs the two channels).
// "ns/sample" is per sample of one channel.
void BM_ToneStackPair(benchmark::State& state) {
    const long block = 480;
    const bool together = state.range(0) != 0;
    auto first = toneStack(block), second = toneStack(block);
    std::vector<float> a(static_cast<size_t>(block)), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = std::sin(0.02f * static_cast<float>(i));
        b[i] = std::sin(0.03f * static_cast<float>(i));
    }
    std::vector<float*> ia{a.data()}, ib{b.data()};
    const vkr::bench::LoopClock clock;
    for (auto _ : state) {
        if (!together || !first->processWith(*second, ia, ib, static_cast<size_t>(block))) {
            first->process(ia, static_cast<size_t>(block));
            second->process(ib, static_cast<size_t>(block));
        }
        benchmark::DoNotOptimize(first->getResult(0)[block - 1]);
        benchmark::DoNotOptimize(second->getResult(0)[block - 1]);
    }
    vkr::bench::nanosecondsPer(state, "ns/sample", clock, 2.0 * static_cast<double>(state.iterations() * block));
    state.SetLabel(together ? "side by side" : "one after the other");
}

} // namespace

BENCHMARK(BM_ToneStack)->Arg(1)->Arg(0);
BENCHMARK(BM_ToneStackMovingWipers)->Arg(1)->Arg(0);
BENCHMARK(BM_ToneStackPair)->Arg(0)->Arg(1);
