// A 12AX7 common-cathode stage with input and output coupling capacitors (input -> 100 nF
// -> grid with 1 Mohm to ground; 155 V -> 100 kohm -> plate; 1.2 kohm || 10 uF cathode;
// plate -> 100 nF -> 1 Mohm load), solved by the Newton-Raphson solver at 48 kHz: ns per
// sample with the tabulated tube (the default) and with the direct one. And the time to
// build one 12AX7's tables, which every instance pays when it is constructed.
// "passes" is the mean number of Newton passes per sample.

#include "CircuitBench.h"
#include "circuit/Analysis.h"
#include "circuit/Battery.h"
#include "circuit/Capacitor.h"
#include "circuit/Circuit.h"
#include "circuit/MNAContext.h"
#include "circuit/NKTriodeAnodeCurrent.h"
#include "circuit/NewtonSolver.h"
#include "circuit/PowerLawGridCurrent.h"
#include "circuit/Resistor.h"
#include "circuit/Triode.h"
#include "circuit/TubeTypes.h"
#include "circuit/VoltageInputSource.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using vkr::bench::add;
using vkr::bench::Map;

std::shared_ptr<vkr::NewtonSolver> newton() {
    auto solver = std::make_shared<vkr::NewtonSolver>();
    // 1 mV or 0.1 %: the float solution resolves the output node, behind the coupling
    // capacitor's companion conductance, only to about a millivolt.
    solver->setProperties({{"RelativeTollerance", "1e-3"}, {"AbsoluteTollerance", "1e-3"},
                           {"MaxIterations", "10"}});
    return solver;
}

struct Stage {
    std::shared_ptr<vkr::Circuit> circuit = std::make_shared<vkr::Circuit>();
    std::shared_ptr<vkr::NewtonSolver> solver = newton();
    std::vector<float> input;
    std::vector<float*> inputs;
    static constexpr long block = 480;

    explicit Stage(bool direct) {
        auto context = std::make_shared<vkr::MNAContext>();
        context->setGraph(circuit);
        circuit->setContext(context);
        circuit->setName("Stage");
        add<vkr::VoltageInputSource>(context, "input", {{"InputNumber", "0"}}, {"in", "GND"});
        add<vkr::Capacitor>(context, "Cin", {{"Capacitance", "100e-9"}}, {"in", "G"});
        add<vkr::Resistor>(context, "Rg", {{"Resistance", "1e6"}}, {"G", "GND"});
        add<vkr::Battery>(context, "B", {{"Voltage", "155"}}, {"B+", "GND"});
        add<vkr::Resistor>(context, "Rp", {{"Resistance", "100000"}}, {"B+", "P"});
        Map tube = {{"Type", "12AX7"}};
        if (direct)
            tube["DoNotInterpolate"] = "true";
        add<vkr::Triode>(context, "V1", tube, {"P", "G", "K"});
        add<vkr::Resistor>(context, "Rk", {{"Resistance", "1200"}}, {"K", "GND"});
        add<vkr::Capacitor>(context, "Ck", {{"Capacitance", "10e-6"}}, {"K", "GND"});
        add<vkr::Capacitor>(context, "Cout", {{"Capacitance", "100e-9"}}, {"P", "out"});
        add<vkr::Resistor>(context, "Rl", {{"Resistance", "1e6"}}, {"out", "GND"});
        auto outputs = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"out"});
        circuit->setOutputs(outputs);
        circuit->setNumberOfInputs(1);
        auto analysis = std::make_unique<vkr::Analysis>();
        analysis->analysisType = vkr::AC;
        analysis->initialCondition = vkr::Analysis::OperatingPoint;
        analysis->solver = solver;
        analysis->dcSolver = newton();
        circuit->setAnalysis(analysis);
        circuit->setBlockSize(block);
        circuit->setSamplingRate(48000.0f);
        circuit->init();

        // Five periods of a 0.5 V tone per block.
        input.resize(block);
        for (long k = 0; k < block; ++k)
            input[k] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * k / 96.0));
        inputs = {input.data()};
        for (int b = 0; b < 20; ++b)
            circuit->process(inputs, block);
    }
};

void BM_TubeStage(benchmark::State& state) {
    Stage stage(state.range(0) != 0);
    vkr::bench::runBlocks(state, *stage.circuit, *stage.solver, stage.input);
    state.SetLabel(state.range(0) ? "direct" : "tabulated");
}

BENCHMARK(BM_TubeStage)->Arg(0)->Arg(1);

// The plate tables (3 x 1201 x 201) and the grid table (2 x 402) of one 12AX7.
void BM_Build12AX7Tables(benchmark::State& state) {
    for (auto _ : state) {
        vkr::NKTriodeAnodeCurrent plate;
        plate.init(vkr::triode_12AX7::properties);
        vkr::PowerLawGridCurrent grid;
        grid.init(vkr::triode_12AX7::properties);
        benchmark::DoNotOptimize(plate.tableCurrent(600, 100));
        benchmark::DoNotOptimize(grid.getCurrentTable().data());
    }
    state.SetLabel("one 12AX7");
}

BENCHMARK(BM_Build12AX7Tables)->Unit(benchmark::kMillisecond);

} // namespace
