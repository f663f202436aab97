// The second tube stage as a circuit (coupling capacitor, gain potentiometer, grid
// capacitance and the tube as a lookup-table amplifier), with a plain resistor for the
// first stage's output resistance and tube tables made here, loaded from a model text and
// run under the driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/LookupTableAmp.h"
#include "circuit/NewtonSolver.h"
#include "circuit/Potentiometer.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "support/AllocationCheck.h"
#include "support/Oracle.h"

using namespace vkr;
using namespace vkr::test;

namespace {

const double pi = 3.14159265358979323846;
const float fs = 48000.0f;
const long blockSize = 480;

// The tube's plate voltage and grid current against its grid voltage (the oracle uses the
// same curves).
double plateVoltage(double v) { return 155.0 - 150.0 / (1.0 + std::exp(-(v - 0.5) / 0.6)); }
double gridCurrent(double v) { return 2e-5 * std::pow(0.1 * std::log1p(std::exp(v / 0.1)), 1.5); }

struct TubeTables {
    std::shared_ptr<std::vector<float>> vout = std::make_shared<std::vector<float>>();
    std::shared_ptr<std::vector<float>> iin = std::make_shared<std::vector<float>>();
    TubeTables() {
        for (int k = 0; k < 9001; ++k) {
            const double v = -8.0 + 0.002 * k;
            vout->push_back(static_cast<float>(plateVoltage(v)));
            iin->push_back(static_cast<float>(gridCurrent(v)));
        }
    }
};

void loadTables(Circuit& circuit, TubeTables& tables) {
    Element* amp = circuit.getMNAContext()->getElementByName("V2");
    amp->propertyChanged("Vout", tables.vout);
    amp->propertyChanged("Iin", tables.iin);
}

std::string readModel() {
    std::ifstream in(std::string(VKR_TEST_DATA_DIR) + "/circuit/second_stage.xml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stage loaded from its model text by the driver (fed by system input 0, "Gain" on
// the potentiometer's wiper), with the tube tables pushed after loading as the plug-in
// does. rpType replaces the type of "Rp" in the text.
struct System {
    std::shared_ptr<Driver> driver = Driver::create();
    std::shared_ptr<Circuit> circuit;
    std::shared_ptr<Control> gain;
    TubeTables tables;

    explicit System(const std::string& rpType = "Resistor") {
        std::string model = readModel();
        const std::string rp = "<Element Type=\"Resistor\" Name=\"Rp\">";
        const size_t at = model.find(rp);
        EXPECT_NE(at, std::string::npos);
        model.replace(at, rp.size(), "<Element Type=\"" + rpType + "\" Name=\"Rp\">");
        auto factory = testFactory();
        driver->setComponentFactory(factory);
        std::istringstream text(model);
        driver->init(text);
        driver->setBlockSize(blockSize);
        driver->setSamplingRate(fs);
        circuit = std::dynamic_pointer_cast<Circuit>(driver->getGraph("Triodes"));
        for (auto& c : *driver->getControls())
            if (c->getName() == "Gain")
                gain = c;
        EXPECT_TRUE(circuit && gain);
        loadTables(*circuit, tables);
    }

    // Runs the input through the driver block by block and returns output 0.
    std::vector<float> run(const std::vector<float>& input) {
        std::vector<float> out;
        std::vector<float> block(blockSize);
        for (size_t start = 0; start < input.size(); start += blockSize) {
            const size_t n = std::min<size_t>(blockSize, input.size() - start);
            std::copy(input.begin() + static_cast<long>(start),
                      input.begin() + static_cast<long>(start + n), block.begin());
            std::vector<float*> io{block.data()};
            driver->process(io, n);
            const float* result = (*driver->getResults())[0];
            out.insert(out.end(), result, result + n);
        }
        return out;
    }
};

std::vector<float> plateSignal(size_t n, double amplitude = 5.0, double freq = 500.0) {
    std::vector<float> x(n);
    for (size_t k = 0; k < n; ++k)
        x[k] = static_cast<float>(102.0 + amplitude * std::sin(2.0 * pi * freq * k / fs));
    return x;
}

double peakToPeak(const std::vector<float>& x, size_t from) {
    auto [lo, hi] = std::minmax_element(x.begin() + static_cast<long>(from), x.end());
    return *hi - *lo;
}

} // namespace

TEST(SecondStage, RunsUnderTheDriverAndMatchesNgspice) {
    const size_t n = 16800, first = 14400; // 0.35 s; compare the last 50 ms
    System system;
    auto& solver = dynamic_cast<NewtonSolver&>(*system.circuit->getAnalysis()->solver);
    EXPECT_EQ(solver.getMaxIterations(), 5);
    EXPECT_TRUE(solver.getAccelerate());
    EXPECT_FLOAT_EQ(solver.getErrorCorrectionFactor(), 0.99f);
    EXPECT_FLOAT_EQ(solver.getRelativeTollerance(), 5e-3f);
    auto out = system.run(plateSignal(n));

    auto expected = runOracleNumbers(
        "nonlinear_spice.py", "stage tran offset=102 amp=5 freq=500 samples=" + std::to_string(n) +
                                  " first=" + std::to_string(first));
    ASSERT_EQ(expected.size(), n - first);

    // The same circuit solved to full convergence at every sample.
    auto converged = readyWithSolver(
        secondStageNet(), {"NewtonRaphson",
                        {{"RelativeTollerance", "1e-7"}, {"AbsoluteTollerance", "1e-6"},
                         {"MaxIterations", "50"}}});
    loadTables(*converged, system.tables);
    auto reference = run(*converged, plateSignal(n));

    double worstSpice = 0.0, worstConverged = 0.0, worstReference = 0.0;
    for (size_t k = first; k < n; ++k) {
        ASSERT_TRUE(std::isfinite(out[k])) << k;
        const double spice = expected[k - first];
        worstSpice = std::max(worstSpice, std::fabs(out[k] - spice));
        worstConverged = std::max(worstConverged, std::fabs(out[k] - static_cast<double>(reference[k])));
        worstReference = std::max(worstReference, std::fabs(reference[k] - spice));
    }
    // A swing of about 100 V around the plate's rest voltage.
    EXPECT_GT(peakToPeak(out, first), 80.0);
    // The time discretisation at 48 kHz against ngspice's fine steps.
    EXPECT_LT(worstReference, 0.15);
    // Five accelerated passes stay within the solver's 0.5 % tolerance of the converged
    // solution.
    EXPECT_LT(worstConverged, 0.5);
    EXPECT_LT(worstSpice, 0.6);
}

TEST(SecondStage, GainControlMovesTheWiper) {
    System system;
    auto quiet = system.run(plateSignal(9600, 1.0));
    system.gain->setValue(0.9f);
    auto loud = system.run(plateSignal(9600, 1.0));
    auto* pot = dynamic_cast<Potentiometer*>(system.circuit->getMNAContext()->getElementByName("Pot1"));
    ASSERT_NE(pot, nullptr);
    EXPECT_FLOAT_EQ(pot->getWiper(), 0.9f);
    EXPECT_GT(peakToPeak(loud, 4800), 1.3 * peakToPeak(quiet, 4800));
}

TEST(SecondStage, SteadyBlocksAllocateNothing) {
    // With an admittance that asks for a solver reset at every sample, as the plug-in's
    // source admittance does.
    System system("TestAdmittance");
    auto signal = plateSignal(blockSize * 40);
    system.run(signal); // warm-up
    system.gain->setValue(0.7f);
    std::vector<float> block(blockSize);
    std::vector<float*> io{block.data()};
    const vkr::test::Allocations counted = vkr::test::countAllocations([&] {
        for (int b = 0; b < 20; ++b) {
            std::copy(signal.begin() + b * blockSize, signal.begin() + (b + 1) * blockSize,
                      block.begin());
            system.driver->process(io, blockSize);
        }
    });
    EXPECT_EQ(counted.news, 0);
    EXPECT_EQ(counted.mallocs, 0);
    EXPECT_TRUE(std::isfinite((*system.driver->getResults())[0][blockSize - 1]));
}
