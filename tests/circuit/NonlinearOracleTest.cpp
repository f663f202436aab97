// Nonlinear circuits against ngspice with behavioural sources: an exponential diode, and a
// pwl() table pair standing in for the lookup-table amplifier. Operating points and
// transients, each solved by every iterative solver.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/LookupTableAmp.h"
#include "support/Oracle.h"

using namespace vkr;
using namespace vkr::test;

namespace {

const double pi = 3.14159265358979323846;
// Must equal the default rate of readyWithSolver, since sine spaces its samples by fs while the
// circuit steps at its own rate.
const float fs = 48000.0f;

// The order is part of the contract: newtonSolvers takes the first four entries by position. The
// names matter too, because TableAmplifierTransient picks out "SimplifiedNewton" by its text.
std::vector<NamedSolver> allSolvers() {
    return {{"Newton", newton()},
            {"DiagonalNewton", newton({{"UseDiagonalNewton", "true"}})},
            {"AcceleratedNewton", newton({{"Accelerate", "true"}, {"ErrorCorrectionFactor", "0.99"}})},
            {"FixedPointNewton", newton({{"FixedPointSteps", "2"}, {"Relaxation", "0.9"}})},
            {"SimplifiedNewton", simplifiedNewton()},
            {"SuccessiveApproximations", successiveApproximations()}};
}

std::vector<NamedSolver> newtonSolvers() {
    auto all = allSolvers();
    // Cuts off the last two entries, which are not Newton variants of the same solver. A new
    // Newton variant has to go in before them, and the count has to grow with it.
    all.resize(4);
    return all;
}

// Source -> r -> d; diode d -> ground; optional capacitor at d.
Net diodeNet(const std::string& is, const std::string& vt, const std::string& c, AnalysisType type) {
    Net net;
    net.components = {{"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
                 {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "d"}},
                 {"TestDiode", "D1", {{"Is", is}, {"Vt", vt}}, {"d", "GND"}}};
    if (!c.empty())
        net.components.push_back({"Capacitor", "C1", {{"Capacitance", c}}, {"d", "GND"}});
    net.outputs = {"d"};
    net.inputs = 1;
    net.analysisType = type;
    return net;
}

// Source -> 10k -> g; 10 nF at g; the table amplifier from g to out. The tables are those
// of the oracle: 33 points from -4 V in steps of 0.25 V.
Net tableNet(AnalysisType type) {
    Net net;
    // The amplifier gets its range here but no tables, so loadTables has to run on the finished
    // circuit before the first sample.
    net.components = {{"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
                 {"Resistor", "R1", {{"Resistance", "10000"}}, {"in", "g"}},
                 {"Capacitor", "C1", {{"Capacitance", "10e-9"}}, {"g", "GND"}},
                 {"LookupTableAmp", "V2",
                  {{"VinMin", "-4"}, {"VinMax", "4"}, {"DeltaV", "0.25"}, {"UseInputCurrent", "1"}},
                  {"g", "out"}},
                 {"Resistor", "Rl", {{"Resistance", "100000"}}, {"out", "GND"}}};
    net.outputs = {"out"};
    net.inputs = 1;
    net.analysisType = type;
    return net;
}

// Pushes the oracle's tables into the amplifier, as the plug-in does.
void loadTables(Circuit& circuit) {
    auto vout = std::make_shared<std::vector<float>>();
    auto iin = std::make_shared<std::vector<float>>();
    // From -4 to 4 in steps of 0.25 there are 32 intervals and so 33 points: k = 0 is -4 V, k = 16
    // is 0 V and k = 32 is 4 V. At 2 V (k = 24) the grid current is 1e-5 * 4 = 4e-5 A, and below
    // zero the clamp makes it 0.
    for (int k = 0; k < 33; ++k) {
        const double v = -4.0 + 0.25 * k;
        vout->push_back(static_cast<float>(5.0 - 4.0 * std::tanh(v)));
        iin->push_back(static_cast<float>(1e-5 * std::pow(std::max(v, 0.0), 2.0)));
    }
    auto* amp = dynamic_cast<LookupTableAmp*>(circuit.getMNAContext()->getElementByName("V2"));
    // A failed assertion leaves this function only, and the calling test goes on.
    ASSERT_NE(amp, nullptr);
    amp->propertyChanged("Vout", vout);
    amp->propertyChanged("Iin", iin);
}

std::vector<float> sine(size_t n, double offset, double amp, double freq) {
    std::vector<float> x(n);
    for (size_t k = 0; k < n; ++k)
        x[k] = static_cast<float>(offset + amp * std::sin(2.0 * pi * freq * k / fs));
    return x;
}

// The oracle builds its own input from these numbers, so they must be the same ones that the test
// passes to sine. std::to_string keeps six decimals, so finer values would be cut off.
std::string tranArgs(const std::string& caseArgs, double offset, double amp, double freq,
                     size_t samples) {
    return caseArgs + " offset=" + std::to_string(offset) + " amp=" + std::to_string(amp) +
           " freq=" + std::to_string(freq) + " samples=" + std::to_string(samples);
}

} // namespace

TEST(NonlinearOracle, DiodeOperatingPoint) {
    struct Case {
        // Kept as text so that the circuit and the oracle receive the very same characters.
        std::string is, vt;
        double vin;
        std::vector<NamedSolver> solvers;
    };
    // The steep diode goes to the Newton variants alone. At 5 V the product of the 1k resistor and
    // its conductance is about 17, against about 0.7 for the gentle one. At -3 V the diode passes
    // just under 1e-5 A backwards, which drops about 10 mV, so d sits near -2.99 V.
    const std::vector<Case> cases = {{"1e-6", "0.2", 5.0, newtonSolvers()},
                                     {"1e-5", "1", 5.0, allSolvers()},
                                     {"1e-5", "1", -3.0, allSolvers()}};
    for (const auto& c : cases) {
        auto expected = runOracleNumbers(
            "nonlinear_spice.py", "diode op vin=" + std::to_string(c.vin) + " is=" + c.is + " vt=" + c.vt);
        // An assertion and not an expectation, because expected[0] is read next and an empty
        // result has no such element.
        ASSERT_EQ(expected.size(), 1u);
        for (const auto& s : c.solvers) {
            auto circuit = readyWithSolver(diodeNet(c.is, c.vt, "", DC), s.choice);
            auto out = run(*circuit, std::vector<float>(3, static_cast<float>(c.vin)));
            // The margin is absolute plus relative, so it still means something near 0 V. At about
            // 1.6 V it comes to 3.6e-5 V.
            EXPECT_NEAR(out.back(), expected[0], 2e-5 + 1e-5 * std::fabs(expected[0]))
                << s.name << " Is=" << c.is << " Vt=" << c.vt << " vin=" << c.vin;
        }
    }
}

TEST(NonlinearOracle, TableAmplifierOperatingPoint) {
    // The inputs cover different parts of the tables. At 2 V grid current flows and pulls g down
    // to about 1.7 V. At -1 V there is none, so g equals the input and out = 5 + 4 * tanh(1),
    // about 8.05 V. The input 0.6 V falls between two table points.
    for (double vin : {2.0, -1.0, 0.6}) {
        auto expected = runOracleNumbers("nonlinear_spice.py", "table op vin=" + std::to_string(vin));
        ASSERT_EQ(expected.size(), 2u); // g, out
        for (const auto& s : allSolvers()) {
            auto circuit = readyWithSolver(tableNet(DC), s.choice);
            loadTables(*circuit);
            auto out = run(*circuit, std::vector<float>(3, static_cast<float>(vin)));
            EXPECT_NEAR(nodeVoltage(*circuit, "g"), expected[0], 1e-4) << s.name << " vin=" << vin;
            EXPECT_NEAR(out.back(), expected[1], 1e-4) << s.name << " vin=" << vin;
        }
    }
}

TEST(NonlinearOracle, DiodeTransient) {
    // At 48 kHz this is 25 ms, or 7.5 periods of the 300 Hz input.
    const size_t n = 1200;
    struct Case {
        std::string is, vt;
        double amp;
        std::vector<NamedSolver> solvers;
    };
    const std::vector<Case> cases = {{"1e-5", "1", 3.0, allSolvers()},
                                     {"1e-6", "0.2", 3.0, newtonSolvers()}};
    for (const auto& c : cases) {
        auto expected = runOracleNumbers(
            "nonlinear_spice.py",
            tranArgs("diode tran c=1e-6 is=" + c.is + " vt=" + c.vt, 0.0, c.amp, 300.0, n));
        const auto input = sine(n, 0.0, c.amp, 300.0);
        for (const auto& s : c.solvers) {
            auto circuit = readyWithSolver(diodeNet(c.is, c.vt, "1e-6", AC), s.choice);
            expectClose(run(*circuit, input), expected, 1e-3,
                        s.name + " Is=" + c.is + " Vt=" + c.vt);
        }
    }
}

TEST(NonlinearOracle, TableAmplifierTransient) {
    const size_t n = 1200;
    auto expected = runOracleNumbers("nonlinear_spice.py", tranArgs("table tran", 0.0, 2.0, 500.0, n));
    const auto input = sine(n, 0.0, 2.0, 500.0);
    // Not the simplified Newton solver: its per-variable secant cannot follow the amplifier's
    // output, a fixed variable whose residual moves with another variable (the grid).
    for (const auto& s : allSolvers()) {
        if (s.name == "SimplifiedNewton")
            continue;
        auto circuit = readyWithSolver(tableNet(AC), s.choice);
        loadTables(*circuit);
        // The amplifier's slope reaches 4 at 0 V, so an error of 1e-3 V at the grid appears as
        // 4e-3 V at the output. The limit is wider than for the diode transient.
        expectClose(run(*circuit, input), expected, 1e-2, s.name);
    }
}
