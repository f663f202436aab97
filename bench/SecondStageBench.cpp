// Nanoseconds per sample of the second tube stage as a circuit (n = 5: three free nodes, the
// input node and the plate fixed), solved by the Newton solver with up to 5 accelerated
// passes and a new source conductance at every sample (the plug-in's source admittance,
// threshold 0, follows the input voltage through the first stage's output-admittance table;
// the general path resets the solver for it): the present
// general path (A built afresh at every reset, the LU routines called, every time step and
// step value called virtually), the fast path (the source admittance's step taken in the
// solver's block loop and its entries summed straight into the solver's copies, without a
// reset, the capacitors' and the input's steps inline, each Newton pass one scalar step on
// the grid through the kept inverse of the free block), and
// the general path with the system's reference LAPACK. The second argument is the circuit's
// rate: 48 kHz, as it runs without oversampling, and 192 kHz, as it runs at x4 (the stage
// runs inside the oversampled graph), each on the same 480 Hz tone.
// The items/s counter is samples per second; "core%" is the share of one core that the
// stereo effect at 4x oversampling of 48 kHz (384000 stage samples per second) would take.

#include "CircuitBench.h"
#include "SourceAdmittance.h"
#include "TubeTables.h"
#include "circuit/Analysis.h"
#include "circuit/Capacitor.h"
#include "circuit/Circuit.h"
#include "circuit/LookupTableAmp.h"
#include "circuit/MNAContext.h"
#include "circuit/NewtonSolver.h"
#include "circuit/Potentiometer.h"
#include "circuit/VoltageInputSource.h"
#include "lapack/Lapack.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using vkr::bench::add;
using vkr::bench::Map;

void referenceFactor(int m, int n, float* a, int lda, int* ipiv, int* info) {
    sgetrf_(&m, &n, a, &lda, ipiv, info);
}

void referenceSolve(char trans, int n, int nrhs, const float* a, int lda, const int* ipiv, float* b,
                    int ldb, int* info) {
    sgetrs_(&trans, &n, &nrhs, a, &lda, ipiv, b, &ldb, info, 1);
}

struct Stage {
    std::shared_ptr<vkr::Circuit> circuit = std::make_shared<vkr::Circuit>();
    std::shared_ptr<vkr::NewtonSolver> solver = std::make_shared<vkr::NewtonSolver>();
    std::vector<float> input;
    std::vector<float*> inputs;
    // A block of 480 samples at 48 kHz, as many as the effect's x4 oversampling makes of it
    // at 192 kHz.
    long block = 480;

    enum Path { general, fast, reference };

    Stage(Path path, float rate) : block(static_cast<long>(480.0f * rate / 48000.0f)) {
        auto context = std::make_shared<vkr::MNAContext>();
        context->setGraph(circuit);
        circuit->setContext(context);
        circuit->setName("Triodes");
        add<SourceAdmittance>(context, "Rp",
                              {{"Threshold", "0.0"}, {"VinMin", "52"}, {"VinMax", "155"}, {"DeltaV", "1"}},
                              {"1", "P"});
        add<vkr::Capacitor>(context, "Cp",
                            {{"Capacitance", "0.15e-6"}, {"IntegrationScheme", "BackwardEuler"}},
                            {"P", "POT1"});
        add<vkr::Potentiometer>(context, "Pot1", {{"Resistance", "1.0e5"}, {"Wiper", "0.50"}},
                                {"GND", "G2", "POT1"});
        add<vkr::Capacitor>(context, "Cpg2", {{"Capacitance", "75.0e-12"}}, {"G2", "GND"});
        add<vkr::LookupTableAmp>(context, "V2",
                                 {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"},
                                  {"UseInputCurrent", "1"}},
                                 {"G2", "P2"});
        add<vkr::VoltageInputSource>(context, "input", {{"InputNumber", "0"}}, {"1", "GND"});
        auto outputs = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"P2"});
        circuit->setOutputs(outputs);
        circuit->setNumberOfInputs(1);
        solver->setProperties({{"RelativeTollerance", "5.0e-3"}, {"AbsoluteTollerance", "1.0e-5"},
                               {"Relaxation", "1.0"}, {"UseDiagonalNewton", "false"},
                               {"FixedPointSteps", "0"}, {"MaxIterations", "5"},
                               {"Accelerate", "true"}, {"ErrorCorrectionFactor", "0.99"}});
        if (path == reference)
            solver->setLuRoutines(&referenceFactor, &referenceSolve);
        auto analysis = std::make_unique<vkr::Analysis>();
        analysis->analysisType = vkr::AC;
        analysis->initialCondition = vkr::Analysis::Zero;
        analysis->solver = solver;
        circuit->setAnalysis(analysis);
        circuit->setBlockSize(block);
        circuit->init();
        circuit->setSamplingRate(rate);

        auto vout = std::make_shared<std::vector<float>>();
        auto iin = std::make_shared<std::vector<float>>();
        for (int k = 0; k < 9001; ++k) {
            const double v = -8.0 + 0.002 * k;
            vout->push_back(static_cast<float>(155.0 - 150.0 / (1.0 + std::exp(-(v - 0.5) / 0.6))));
            iin->push_back(static_cast<float>(2e-5 * std::pow(0.1 * std::log1p(std::exp(v / 0.1)), 1.5)));
        }
        circuit->forceGeneralPath(path != fast);
        auto admittance = std::make_shared<std::vector<float>>(
            vkr::tubetables::t4, vkr::tubetables::t4 + vkr::tubetables::t4Count);
        context->getElementByName("Rp")->propertyChanged("out", admittance);
        vkr::Element* amp = context->getElementByName("V2");
        amp->propertyChanged("Vout", vout);
        amp->propertyChanged("Iin", iin);

        // A 480 Hz tone, the same block again and again.
        input.resize(static_cast<size_t>(block));
        const double period = rate / 480.0;
        for (long k = 0; k < block; ++k)
            input[static_cast<size_t>(k)] = static_cast<float>(102.0 + 5.0 * std::sin(2.0 * M_PI * static_cast<double>(k) / period));
        inputs = {input.data()};
        for (int b = 0; b < 40; ++b) // settle the coupling capacitor
            circuit->process(inputs, block);
    }
};

void BM_SecondStage(benchmark::State& state) {
    const auto path = static_cast<Stage::Path>(state.range(0));
    Stage stage(path, static_cast<float>(state.range(1)));
    const double seconds = vkr::bench::runBlocks(state, *stage.circuit, *stage.solver, stage.input);
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(stage.block);
    state.counters["core%"] = benchmark::Counter(samples > 0.0 ? 100.0 * seconds / (samples / 384000.0) : 0.0);
    const char* labels[] = {"general path (before)", "fast path", "general path, reference LAPACK"};
    state.SetLabel(labels[path]);
}

BENCHMARK(BM_SecondStage)->ArgsProduct({{Stage::general, Stage::fast, Stage::reference}, {48000, 192000}});

} // namespace
