// The Newton solver's fast passes (the right-hand side's per-step part gathered once, the free
// block solved by cofactors in double precision) against its general path and against a
// tightly converged reference, on the second tube stage with a source admittance that resets
// the solver every sample, and on a diode clipper.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/Circuit.h"

namespace vkr {
namespace {

using test::Net;
using test::SolverChoice;

// The model's solver: at most 5 passes, stopping once every step is within 5e-3 of its
// variable (plus 1e-5).
const SolverChoice modelSolver = {"NewtonRaphson",
                                  {{"RelativeTollerance", "5.0e-3"}, {"AbsoluteTollerance", "1.0e-5"},
                                   {"Relaxation", "1.0"}, {"UseDiagonalNewton", "false"},
                                   {"FixedPointSteps", "0"}, {"MaxIterations", "5"},
                                   {"Accelerate", "true"}, {"ErrorCorrectionFactor", "0.99"}}};
const SolverChoice converged = test::newton({{"RelativeTollerance", "1e-7"},
                                             {"AbsoluteTollerance", "1e-9"},
                                             {"MaxIterations", "100"}});

Net diodeClipper() {
    Net net;
    net.name = "clipper";
    net.components = {
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
        {"Resistor", "R1", {{"Resistance", "2200"}}, {"in", "a"}},
        {"Capacitor", "C1", {{"Capacitance", "10e-9"}}, {"a", "GND"}},
        {"TestDiode", "D1", {{"Is", "1e-12"}, {"Vt", "0.026"}}, {"a", "GND"}},
        {"TestDiode", "D2", {{"Is", "1e-12"}, {"Vt", "0.026"}}, {"GND", "b"}},
        {"Resistor", "R2", {{"Resistance", "1000"}}, {"a", "b"}}};
    net.outputs = {"b"};
    net.inputs = 1;
    return net;
}

void loadTubeTables(Circuit& circuit) {
    auto vout = std::make_shared<std::vector<float>>(), iin = std::make_shared<std::vector<float>>();
    for (int k = 0; k < 9001; ++k) {
        const double v = -8.0 + 0.002 * k;
        vout->push_back(static_cast<float>(155.0 - 150.0 / (1.0 + std::exp(-(v - 0.5) / 0.6))));
        iin->push_back(static_cast<float>(2e-5 * std::pow(0.1 * std::log1p(std::exp(v / 0.1)), 1.5)));
    }
    Element* amp = circuit.getMNAContext()->getElementByName("V2");
    amp->propertyChanged("Vout", vout);
    amp->propertyChanged("Iin", iin);
}

struct Signal {
    std::vector<float> output;
    double peak = 0.0;
};

// The circuit over the input in blocks of 480, the wiper (when there is one) moved halfway;
// inlineSteps false makes the context call every time step and step value virtually.
Signal process(const Net& net, const SolverChoice& solver, bool general, const std::vector<float>& input,
        bool tubes, bool inlineSteps = true) {
    auto circuit = test::readyWithSolver(net, solver, 192000.0f, 480);
    circuit->forceGeneralPath(general);
    if (!inlineSteps)
        circuit->getMNAContext()->setInlineSteps(false);
    if (tubes)
        loadTubeTables(*circuit);
    Signal r;
    for (size_t start = 0; start < input.size(); start += 480) {
        if (tubes && start == input.size() / 2)
            circuit->getMNAContext()->getElementByName("Pot1")->propertyChanged("Wiper", 0.3f);
        std::vector<float> block(input.begin() + static_cast<long>(start),
                                 input.begin() + static_cast<long>(std::min(input.size(), start + 480)));
        std::vector<float*> in{block.data()};
        circuit->process(in, block.size());
        r.output.insert(r.output.end(), circuit->getResult(0), circuit->getResult(0) + block.size());
    }
    for (float v : r.output)
        r.peak = std::max(r.peak, std::fabs(static_cast<double>(v)));
    return r;
}

double largestDifference(const Signal& a, const Signal& b, size_t from) {
    double d = 0.0;
    for (size_t i = from; i < a.output.size(); ++i)
        d = std::max(d, std::fabs(static_cast<double>(a.output[i]) - b.output[i]));
    return d;
}

TEST(NewtonPaths, FastPassesConvergeAsTheGeneralOnesDo) {
    struct Case {
        const char* name;
        Net net;
        bool tubes;
        double level, offset;
        // Largest difference between the paths, as a share of the peak. The tube stage's
        // general passes in single precision stop (or, converged tightly, wander) within a few
        // 1e-3 of the peak where the stage's gain is steep; the double-precision fast passes
        // stay closer to the converged solution.
        double tolerance;
    };
    // A source resistance from 1.5 to 4.5 kOhm over the swing: the solver's kept inverse
    // follows the plate's diagonal by rank-one updates and is made afresh past a factor of 2.
    Net wide = test::secondStageNet("TestAdmittance", "0.70");
    wide.components[0].properties = {{"Resistance", "3000"}, {"Slope", "50"}};
    // Feedback from the output to the grid through a resistor: the tube's output node
    // couples into the free rows.
    Net loaded = test::secondStageNet("TestAdmittance", "0.70");
    loaded.components.push_back({"Resistor", "RF", {{"Resistance", "10e6"}}, {"P2", "G2"}});
    // The grid numbered first or second of the free nodes instead of last: the tube passes
    // keep it first in their own order.
    Net gridFirst = test::secondStageNet("TestAdmittance", "0.70");
    std::rotate(gridFirst.components.begin(), gridFirst.components.begin() + 3, gridFirst.components.begin() + 4);
    Net gridSecond = test::secondStageNet("TestAdmittance", "0.70");
    std::rotate(gridSecond.components.begin() + 1, gridSecond.components.begin() + 3, gridSecond.components.begin() + 4);
    const Case cases[] = {
        {"second stage", test::secondStageNet("TestAdmittance", "0.70"), true, 30.0, 102.0, 5e-3},
        {"second stage, grid numbered first", gridFirst, true, 30.0, 102.0, 5e-3},
        {"second stage, grid numbered second", gridSecond, true, 30.0, 102.0, 5e-3},
        {"second stage, wide source admittance", wide, true, 30.0, 102.0, 5e-3},
        {"second stage with feedback", loaded, true, 30.0, 102.0, 5e-3},
        {"diode clipper", diodeClipper(), false, 2.0, 0.0, 1e-5}};
    const SolverChoice relaxed = test::newton({{"RelativeTollerance", "1e-6"}, {"AbsoluteTollerance", "1e-8"},
                                               {"MaxIterations", "200"}, {"Relaxation", "0.5"}});
    for (const Case& c : cases) {
        std::vector<float> input(48 * 480);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(c.offset + c.level * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 192000.0));
        const Signal fast = process(c.net, modelSolver, false, input, c.tubes);
        const Signal general = process(c.net, modelSolver, true, input, c.tubes);
        const Signal reference = process(c.net, converged, true, input, c.tubes);
        const size_t settled = 8 * 480;
        const double fastError = largestDifference(fast, reference, settled);
        const double generalError = largestDifference(general, reference, settled);
        // Both stop within the solver's tolerance of the converged solution, the fast passes
        // no further from it than the general ones (with a margin for the last pass taken).
        EXPECT_LT(largestDifference(fast, general, settled), c.tolerance * general.peak) << c.name;
        EXPECT_LT(fastError, 1.5 * generalError + 1e-4 * general.peak) << c.name;
        for (float v : fast.output)
            ASSERT_TRUE(std::isfinite(v)) << c.name;
        // Half steps (relaxation 0.5) from the first sample on.
        const Signal fastRelaxed = process(c.net, relaxed, false, input, c.tubes);
        const Signal generalRelaxed = process(c.net, relaxed, true, input, c.tubes);
        EXPECT_LT(largestDifference(fastRelaxed, generalRelaxed, 0), c.tolerance * general.peak) << c.name;
    }
}

TEST(NewtonPaths, RestampingTheAnnouncedEntriesSolvesAsAFullBuild) {
    // The source admittance announced at every step: named, the solver's reset takes over
    // only the entries summed again; as a conductance that follows time, the block loop sums
    // its entries into the solver's copies itself (or, with the inline steps off, announces
    // it named); without a name, A is built and copied whole, the reference. The fast passes
    // must not see the difference, to the bit, across the wiper move's reset too: with two
    // more conductances that follow time on the same node, one to a free node (entries off
    // the diagonal), one to ground, and with one that stops moving once its node leaves its
    // range.
    auto stage = [](const std::string& announce, bool second, const std::string& slope) {
        Net net = test::secondStageNet("TestAdmittance", "0.70");
        net.components[0].properties = {{"Resistance", "40000"}, {"Announce", announce}, {"Slope", slope}};
        if (second) {
            net.components.push_back({"TestAdmittance", "Rq", {{"Resistance", "2e6"}, {"Announce", announce}, {"Slope", "1e4"}},
                                      {"P", "POT1"}});
            net.components.push_back({"TestAdmittance", "Rg", {{"Resistance", "4e6"}, {"Announce", announce}, {"Slope", "1e4"}},
                                      {"P", "GND"}});
        }
        return net;
    };
    const struct {
        const char* name;
        const char* announce;
        bool second;
        const char* slope;
        bool inlineSteps;
    } cases[] = {{"named", "named", false, "50", true},
                 {"follows", "follows", false, "50", true},
                 {"follows, steps called", "follows", false, "50", false},
                 {"three follow", "follows", true, "50", true},
                 {"follows, stops moving", "follows", false, "2", true}};
    std::vector<float> input(24 * 480);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(102.0 + 30.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 192000.0));
    for (const auto& c : cases) {
        const Signal partial = process(stage(c.announce, c.second, c.slope), modelSolver, false, input, true, c.inlineSteps);
        const Signal whole = process(stage("whole", c.second, c.slope), modelSolver, false, input, true);
        ASSERT_EQ(partial.output.size(), whole.output.size()) << c.name;
        for (size_t i = 0; i < whole.output.size(); ++i)
            ASSERT_EQ(partial.output[i], whole.output[i]) << c.name << " " << i;
    }
}

TEST(NewtonPaths, ATubeOnANodeOfItsOwnIsSolvedThroughItsSlope) {
    // The grid node holds nothing but the tube's input, so the linear part alone is singular
    // there and only the current's slope makes the Jacobian regular: the fast passes hand over
    // to the full cofactor solve and reach the current's zero, 1 V, as the general ones do.
    Net net;
    net.name = "lone grid";
    net.components = {
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
        {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "GND"}},
        {"LookupTableAmp", "V2", {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}, {"UseInputCurrent", "1"}},
         {"G2", "P2"}}};
    net.outputs = {"P2"};
    net.inputs = 1;
    net.analysisType = AC;
    net.initialCondition = Analysis::Zero;
    std::vector<float> input(2 * 480, 1.0f);
    std::vector<float> outputs[2];
    for (int general = 0; general < 2; ++general) {
        auto circuit = test::readyWithSolver(net, modelSolver, 192000.0f, 480);
        circuit->forceGeneralPath(general == 1);
        auto vout = std::make_shared<std::vector<float>>(), iin = std::make_shared<std::vector<float>>();
        for (int k = 0; k < 9001; ++k) {
            const double v = -8.0 + 0.002 * k;
            vout->push_back(static_cast<float>(100.0 - 10.0 * v));
            iin->push_back(static_cast<float>(1e-6 * (v - 1.0)));
        }
        Element* amp = circuit->getMNAContext()->getElementByName("V2");
        amp->propertyChanged("Vout", vout);
        amp->propertyChanged("Iin", iin);
        outputs[general] = test::run(*circuit, input);
    }
    ASSERT_EQ(outputs[0].size(), input.size());
    for (size_t i = 480; i < input.size(); ++i) {
        // The output follows the lookup at the last pass's start: within the stopping rule's
        // 5e-3 of 1 V, times the gain of 10.
        ASSERT_NEAR(outputs[0][i], 90.0f, 0.06f) << i;
        ASSERT_NEAR(outputs[0][i], outputs[1][i], 1e-3f) << i;
    }
}

// A sample the tube passes hand over and the compact passes then fail (a non-finite input)
// keeps the last good solution to the bit, on the fast path as on the general one: the tube
// passes write the solution only when they hand nothing over.
TEST(NewtonPaths, ASampleThatFailsAfterTheTubePassesKeepsTheLastGoodSolution) {
    for (bool general : {false, true}) {
        auto circuit = test::readyWithSolver(test::secondStageNet("TestAdmittance", "0.70"), modelSolver,
                                             192000.0f, 480);
        circuit->forceGeneralPath(general);
        loadTubeTables(*circuit);
        std::vector<float> block(480);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<float>(102.0 + 30.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 192000.0));
        std::vector<float*> in{block.data()};
        circuit->process(in, block.size());
        const Eigen::VectorXf good = circuit->getMNAContext()->getSolutionVector();
        std::vector<float> bad{std::numeric_limits<float>::quiet_NaN()};
        std::vector<float*> badIn{bad.data()};
        circuit->process(badIn, 1);
        const Eigen::VectorXf& kept = circuit->getMNAContext()->getSolutionVector();
        for (Eigen::Index i = 0; i < good.size(); ++i)
            EXPECT_EQ(kept(i), good(i)) << (general ? "general" : "fast") << " entry " << i;
        EXPECT_EQ(circuit->getResult(0)[0], good(circuit->getMNAContext()->getNodeIndex("P2")));
    }
}

TEST(NewtonPaths, InlineTimeStepsGiveTheVirtualOnesResultsToTheBit) {
    // The capacitors' time steps and values taken inline (backward Euler and trapezoidal, one
    // side grounded or not), the input source's empty step skipped, a battery's values and
    // the source admittance's step still called: the same samples as the virtual calls.
    Net clipper = diodeClipper();
    clipper.components.push_back({"Capacitor", "C2", {{"Capacitance", "4.7e-9"}, {"IntegrationScheme", "BackwardEuler"}}, {"a", "b"}});
    clipper.components.push_back({"Battery", "bias", {{"Voltage", "0.3"}}, {"c", "GND"}});
    clipper.components.push_back({"Resistor", "R3", {{"Resistance", "47000"}}, {"c", "b"}});
    const struct {
        Net net;
        bool tubes;
        double level, offset;
    } cases[] = {{test::secondStageNet("TestAdmittance", "0.70"), true, 30.0, 102.0}, {clipper, false, 2.0, 0.0}};
    for (const auto& c : cases) {
        std::vector<float> input(12 * 480);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(c.offset + c.level * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 192000.0));
        const Signal inlined = process(c.net, modelSolver, false, input, c.tubes);
        const Signal called = process(c.net, modelSolver, false, input, c.tubes, false);
        ASSERT_EQ(inlined.output.size(), called.output.size());
        for (size_t i = 0; i < called.output.size(); ++i)
            ASSERT_EQ(inlined.output[i], called.output[i]) << c.net.name << " " << i;
    }
}

} // namespace
} // namespace vkr
