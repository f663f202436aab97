// Nanoseconds per sample of the second tube stage as a circuit (n = 5: three free nodes, the
// input node and the plate fixed), solved by the Newton solver with up to 5 accelerated
// passes and a solver reset at every sample (the source admittance follows the input
// voltage), with the small-matrix LU path and with the system's reference LAPACK.
// The items/s counter is samples per second; "core%" is the share of one core that the
// stereo effect at 4x oversampling of 48 kHz (384000 stage samples per second) would take.

#include "CircuitBench.h"
#include "circuit/Analysis.h"
#include "circuit/Capacitor.h"
#include "circuit/Circuit.h"
#include "circuit/LookupTableAmp.h"
#include "circuit/MNAContext.h"
#include "circuit/MNAEventListener.h"
#include "circuit/NewtonSolver.h"
#include "circuit/Potentiometer.h"
#include "circuit/Resistor.h"
#include "circuit/VoltageInputSource.h"
#include "lapack/Lapack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using vkr::bench::add;
using vkr::bench::Map;

// The first stage's output resistance, looked up from the input node's voltage at every
// time step; each new value asks the circuit for a solver reset.
class FollowingAdmittance : public vkr::Resistor, public vkr::MNAEventListener {
public:
    void init(const std::string& n, const Map& p, std::shared_ptr<std::vector<std::string>>& nodes,
              std::shared_ptr<vkr::MNAContext>& c) override {
        Resistor::init(n, p, nodes, c);
        c->registerListener(*this);
    }
    void newTimeStep() override {
        const int node = (*nodeNumbers)[0];
        const float v = context->getSolutionVector()(node);
        setAdmittance(1.0f / (40000.0f + 200.0f * std::min(std::max(v - 102.0f, -50.0f), 50.0f)));
        context->setElementPropertyChanged(true);
    }
    void analysisTypeChanged(vkr::AnalysisType, vkr::AnalysisType) override {}
};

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
    static constexpr long block = 480;

    explicit Stage(bool reference) {
        auto context = std::make_shared<vkr::MNAContext>();
        context->setGraph(circuit);
        circuit->setContext(context);
        circuit->setName("Triodes");
        add<FollowingAdmittance>(context, "Rp", {{"Resistance", "40000"}}, {"1", "P"});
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
        if (reference)
            solver->setLuRoutines(&referenceFactor, &referenceSolve);
        auto analysis = std::make_unique<vkr::Analysis>();
        analysis->analysisType = vkr::AC;
        analysis->initialCondition = vkr::Analysis::Zero;
        analysis->solver = solver;
        circuit->setAnalysis(analysis);
        circuit->setBlockSize(block);
        circuit->init();
        circuit->setSamplingRate(48000.0f);

        auto vout = std::make_shared<std::vector<float>>();
        auto iin = std::make_shared<std::vector<float>>();
        for (int k = 0; k < 9001; ++k) {
            const double v = -8.0 + 0.002 * k;
            vout->push_back(static_cast<float>(155.0 - 150.0 / (1.0 + std::exp(-(v - 0.5) / 0.6))));
            iin->push_back(static_cast<float>(2e-5 * std::pow(0.1 * std::log1p(std::exp(v / 0.1)), 1.5)));
        }
        vkr::Element* amp = context->getElementByName("V2");
        amp->propertyChanged("Vout", vout);
        amp->propertyChanged("Iin", iin);

        // One period of a 480 Hz tone per block (a whole number of periods).
        input.resize(block);
        for (long k = 0; k < block; ++k)
            input[k] = static_cast<float>(102.0 + 5.0 * std::sin(2.0 * M_PI * k / 100.0));
        inputs = {input.data()};
        for (int b = 0; b < 40; ++b) // settle the coupling capacitor
            circuit->process(inputs, block);
    }
};

void BM_SecondStage(benchmark::State& state) {
    Stage stage(state.range(0) != 0);
    vkr::bench::runBlocks(state, *stage.circuit, *stage.solver, stage.input);
    const double samples = static_cast<double>(state.iterations()) * Stage::block;
    state.counters["core%"] = benchmark::Counter(samples / (384000.0 * 100.0),
                                                 benchmark::Counter::kIsRate |
                                                     benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) ? "reference LAPACK" : "small-matrix LU");
}

BENCHMARK(BM_SecondStage)->Arg(0)->Arg(1);

} // namespace
