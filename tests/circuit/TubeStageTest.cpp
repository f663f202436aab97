// Tube stages: the 12AX7 common-cathode stage loaded from a model text against the rest
// point and the plate curve the plug-in's tables follow; a triode stage with coupling
// capacitors, pentode stages per built-in type and the pentode that starts in deep
// cut-off, against ngspice with the tubes as behavioural sources; every solver that
// solves them; no allocation per sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/Triode.h"
#include "core/Driver.h"
#include "support/AllocationCheck.h"
#include "support/Oracle.h"

using namespace vkr;
using namespace vkr::test;

namespace {

const double pi = 3.14159265358979323846;
const float fs = 48000.0f;

PropertyMap tight(PropertyMap extra = {}) {
    PropertyMap p = {{"RelativeTollerance", "1e-7"}, {"AbsoluteTollerance", "1e-7"},
                     {"MaxIterations", "100"}};
    for (auto& [k, v] : extra)
        p[k] = v;
    return p;
}

std::vector<NamedSolver> newtonVariants() {
    return {{"Newton", {"NewtonRaphson", tight()}},
            {"DiagonalNewton", {"NewtonRaphson", tight({{"UseDiagonalNewton", "true"}})}},
            {"AcceleratedNewton",
             {"NewtonRaphson", tight({{"Accelerate", "true"}, {"ErrorCorrectionFactor", "0.5"}})}},
            {"FixedPointNewton",
             {"NewtonRaphson", tight({{"FixedPointSteps", "2"}, {"Relaxation", "0.9"}})}}};
}

std::vector<NamedSolver> everySolver() {
    auto solvers = newtonVariants();
    solvers.push_back({"SimplifiedNewton", {"SimplifiedNewton", tight()}});
    solvers.push_back({"SuccessiveApproximations", successiveApproximations()});
    return solvers;
}

std::string readModel(const std::string& file) {
    std::ifstream in(std::string(VKR_TEST_DATA_DIR) + "/circuit/" + file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stage of triode_stage.xml under the driver: the grid follows system input 0, the
// outputs are the plate and the cathode.
struct CommonCathode {
    std::shared_ptr<Driver> driver = Driver::create();

    explicit CommonCathode(const std::string& replace = "", const std::string& with = "") {
        std::string model = readModel("triode_stage.xml");
        if (!replace.empty()) {
            const size_t at = model.find(replace);
            EXPECT_NE(at, std::string::npos) << replace;
            model.replace(at, replace.size(), with);
        }
        std::istringstream text(model);
        driver->init(text);
        driver->setBlockSize(16);
        driver->setSamplingRate(fs);
    }
    // Plate and cathode after a few samples of a constant grid voltage.
    std::pair<float, float> at(float grid) {
        std::vector<float> in(4, grid);
        std::vector<float*> io{in.data()};
        driver->process(io, in.size());
        const auto& results = *driver->getResults();
        return {results[0][3], results[1][3]};
    }
    Triode& tube() {
        auto circuit = std::dynamic_pointer_cast<Circuit>(driver->getGraph("Stage"));
        return dynamic_cast<Triode&>(*circuit->getMNAContext()->getElementByName("V1"));
    }
};

// The same stage built directly, for the other solvers.
Net commonCathode(const std::string& type = "12AX7") {
    Net net;
    net.components = {{"Battery", "B", {{"Voltage", "155"}}, {"B+", "GND"}},
                      {"Resistor", "Rp", {{"Resistance", "100000"}}, {"B+", "P"}},
                      {"Triode", "V1", {{"Type", type}}, {"P", "G", "K"}},
                      {"Resistor", "Rk", {{"Resistance", "1200"}}, {"K", "GND"}},
                      {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"G", "GND"}}};
    net.outputs = {"P", "K"};
    net.inputs = 1;
    net.analysisType = DC;
    return net;
}

// The oracle's triode stage: input -> Cin 100n -> grid, Rg 1M; 155 V -> Rp 100k -> plate;
// cathode -> Rk 1.2k || Ck 10u; plate -> Cout 100n -> out, Rl 1M. Starts from its operating
// point.
Net triodeStage(const std::string& type, const PropertyMap& tube) {
    PropertyMap tubeProperties = tube;
    tubeProperties["Type"] = type;
    Net net;
    net.components = {{"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
                      {"Capacitor", "Cin", {{"Capacitance", "100e-9"}}, {"in", "G"}},
                      {"Resistor", "Rg", {{"Resistance", "1e6"}}, {"G", "GND"}},
                      {"Battery", "B", {{"Voltage", "155"}}, {"B+", "GND"}},
                      {"Resistor", "Rp", {{"Resistance", "100000"}}, {"B+", "P"}},
                      {"Triode", "V1", tubeProperties, {"P", "G", "K"}},
                      {"Resistor", "Rk", {{"Resistance", "1200"}}, {"K", "GND"}},
                      {"Capacitor", "Ck", {{"Capacitance", "10e-6"}}, {"K", "GND"}},
                      {"Capacitor", "Cout", {{"Capacitance", "100e-9"}}, {"P", "out"}},
                      {"Resistor", "Rl", {{"Resistance", "1e6"}}, {"out", "GND"}}};
    net.outputs = {"out"};
    net.inputs = 1;
    net.analysisType = AC;
    net.initialCondition = Analysis::OperatingPoint;
    return net;
}

// The oracle's pentode stage: 250 V -> Rp 2k -> plate, 250 V -> Rs 1k -> screen, cathode ->
// Rk 150, grid -> Rg 100k. Direct grid current, as in the oracle.
Net pentodeStage(const std::string& type) {
    Net net;
    net.components = {{"Battery", "B", {{"Voltage", "250"}}, {"B+", "GND"}},
                      {"Resistor", "Rp", {{"Resistance", "2000"}}, {"B+", "P"}},
                      {"Resistor", "Rs", {{"Resistance", "1000"}}, {"B+", "S"}},
                      {"Pentode", "V1", {{"Type", type}, {"DoNotInterpolate", "true"}},
                       {"P", "S", "G", "K"}},
                      {"Resistor", "Rk", {{"Resistance", "150"}}, {"K", "GND"}},
                      {"Resistor", "Rg", {{"Resistance", "100000"}}, {"G", "GND"}}};
    net.outputs = {"P", "S", "K"};
    net.analysisType = DC;
    return net;
}

// The oracle's cut-off case: grid at -30 V, cathode grounded, 300 V -> Rp 3k -> plate,
// 300 V -> Rs 1k -> screen with Cs 100n; from all zeros the screen starts just above 0 V,
// where the plate current's exponential underflows.
Net pentodeFromCutOff(const std::string& type) {
    Net net;
    net.components = {{"Battery", "B", {{"Voltage", "300"}}, {"B+", "GND"}},
                      {"Battery", "Bias", {{"Voltage", "-30"}}, {"G", "GND"}},
                      {"Resistor", "Rp", {{"Resistance", "3000"}}, {"B+", "P"}},
                      {"Resistor", "Rs", {{"Resistance", "1000"}}, {"B+", "S"}},
                      {"Capacitor", "Cs", {{"Capacitance", "100e-9"}}, {"S", "GND"}},
                      {"Pentode", "V1", {{"Type", type}}, {"P", "S", "G", "GND"}}};
    net.outputs = {"P", "S"};
    net.analysisType = AC;
    net.initialCondition = Analysis::Zero;
    return net;
}

const std::vector<std::string> pentodeTypes = {"JJEL34", "5881", "GE6L6GC", "KT66", "GE6V6GT"};

} // namespace

TEST(TubeStage, CommonCathodeRestPointAndPlateCurve) {
    CommonCathode stage;
    const auto [plate, cathode] = stage.at(0.0f);
    EXPECT_NEAR(cathode, 0.635698, 1e-6);
    EXPECT_NEAR(plate, 102.0252, 1e-4);
    // The second stage's table rows: grid voltage, plate voltage and grid current (the grid
    // current model read at the solved grid-cathode voltage; 0 where not listed).
    struct Row {
        float grid;
        double plate, gridCurrent;
    };
    const std::vector<Row> rows = {
        {-5.0f, 155.0, 0.0},        {-3.0f, 154.98785, 0.0},   {-2.0f, 153.16261, 0.0},
        {-1.0f, 134.03806, 0.0},    {0.0f, 102.02516, 0.0},    {0.5f, 0.0, 1.8241559e-6},
        {1.0f, 67.239105, 2.7475158e-5}, {2.0f, 39.68465, 2.1767528e-4},
        {4.0f, 17.771481, 1.1268692e-3}, {7.388f, 14.098212, 0.0},
        {10.0f, 14.781281, 5.2428888e-3}};
    for (const Row& row : rows) {
        const float plateVoltage = stage.at(row.grid).first;
        if (row.plate > 0.0) {
            EXPECT_NEAR(plateVoltage, row.plate, 1e-6 * row.plate + 2e-5) << "grid " << row.grid;
        }
        if (row.gridCurrent > 0.0) {
            Triode& tube = stage.tube();
            const float ig = tube.getGridCurrent()->getCurrent(tube.getVg() - tube.getVk(),
                                                               tube.getVp() - tube.getVk());
            EXPECT_NEAR(ig, row.gridCurrent, 2e-5 * row.gridCurrent) << "grid " << row.grid;
        }
    }
}

TEST(TubeStage, CommonCathodeUnderEverySolver) {
    const std::vector<float> grid = {-3.0f, -1.0f, 0.0f, 0.5f, 1.0f, 3.0f, 0.0f};
    CommonCathode reference;
    std::vector<float> expected;
    for (float g : grid)
        expected.push_back(reference.at(g).first);
    for (const auto& s : everySolver()) {
        auto circuit = readyWithSolver(commonCathode(), s.choice);
        for (size_t k = 0; k < grid.size(); ++k) {
            auto out = run(*circuit, std::vector<float>(20, grid[k]));
            EXPECT_NEAR(out.back(), expected[k], 2e-3) << s.name << " grid " << grid[k];
        }
    }
}


TEST(TubeStage, TriodeStageWithCouplingCapacitorsMatchesNgspice) {
    const size_t n = 1200;
    for (const std::string type : {"12AX7", "12AY7"}) {
        for (double amp : {0.2, 2.0}) {
            auto expected = runOracleNumbers(
                "tube_circuits.py", "triode_stage " + type + " tran amp=" + std::to_string(amp) +
                                        " freq=300 samples=" + std::to_string(n));
            std::vector<float> input(n);
            for (size_t k = 0; k < n; ++k)
                input[k] = static_cast<float>(amp * std::sin(2.0 * pi * 300.0 * k / fs));
            auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
            const double swing = *hi - *lo;
            // The coupled transient needs the full Jacobian: the diagonal, simplified-Newton
            // and successive-approximation iterations do not converge on it.
            for (const auto& s : newtonVariants()) {
                if (s.name == "DiagonalNewton")
                    continue;
                auto circuit = buildCircuitWith(triodeStage(type, {{"DoNotInterpolate", "true"}}),
                                                makeSolver(s.choice), makeSolver(s.choice));
                circuit->setBlockSize(480);
                circuit->setSamplingRate(fs);
                circuit->init();
                // The trapezoidal rule at 48 kHz against ngspice's fine steps.
                expectClose(run(*circuit, input), expected, 5e-4 * swing + 0.005,
                            s.name + " " + type + " amp " + std::to_string(amp));
            }
        }
    }
}

TEST(TubeStage, PentodeStageOperatingPointPerType) {
    for (const std::string& type : pentodeTypes) {
        auto expected = runOracleNumbers("tube_circuits.py", "pentode_stage " + type + " op");
        ASSERT_EQ(expected.size(), 3u) << type;
        for (const auto& s : everySolver()) {
            auto circuit = readyWithSolver(pentodeStage(type), s.choice);
            run(*circuit, std::vector<float>(20, 0.0f));
            const char* nodes[3] = {"P", "S", "K"};
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(nodeVoltage(*circuit, nodes[i]), expected[i], 2e-5 * expected[i] + 1e-4)
                    << s.name << " " << type << " node " << nodes[i];
        }
    }
}

TEST(TubeStage, PentodeStartedInDeepCutOffSettles) {
    for (const std::string& type : pentodeTypes) {
        auto expected = runOracleNumbers("tube_circuits.py", "pentode_cutoff " + type + " op");
        ASSERT_EQ(expected.size(), 2u) << type;
        for (const auto& s : everySolver()) {
            auto circuit = readyWithSolver(pentodeFromCutOff(type), s.choice);
            auto plate = run(*circuit, std::vector<float>(2400, 0.0f));
            EXPECT_NEAR(plate.back(), expected[0], 2e-5 * expected[0] + 1e-3) << s.name << " " << type;
            EXPECT_NEAR(nodeVoltage(*circuit, "S"), expected[1], 2e-5 * expected[1] + 1e-3)
                << s.name << " " << type;
        }
    }
}

TEST(TubeStage, SamplesAllocateNothing) {
    struct Case {
        std::string name;
        Net net;
    };
    const std::vector<Case> cases = {{"12AX7 tables", triodeStage("12AX7", {})},
                                     {"12AX7 direct", triodeStage("12AX7", {{"DoNotInterpolate", "true"}})},
                                     {"pentode", pentodeFromCutOff("KT66")}};
    std::vector<float> input(256);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 1.5f * std::sin(0.05f * static_cast<float>(i));
    std::vector<float*> inputs{input.data()};
    for (const auto& c : cases) {
        auto circuit = buildCircuitWith(c.net, makeSolver({"NewtonRaphson", tight()}),
                                        makeSolver({"NewtonRaphson", tight()}));
        circuit->setBlockSize(256);
        circuit->setSamplingRate(fs);
        circuit->init();
        circuit->process(inputs, 256); // warm-up
        const Allocations counted = countAllocations([&] {
            for (int block = 0; block < 10; ++block)
                circuit->process(inputs, 256);
        });
        EXPECT_EQ(counted.news, 0) << c.name;
        EXPECT_EQ(counted.mallocs, 0) << c.name;
        EXPECT_TRUE(std::isfinite(circuit->getResult(0)[255])) << c.name;
    }
}
