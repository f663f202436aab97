/*
 * Drives a diode through a 1 kilohm resistor, solves the node voltage with the relaxed fixed-point
 * solver and judges the converged result by the current balance at the diode, not by stored
 * voltages. A test takes the stock solver choice, overrides a few properties and builds the
 * circuit around it, then reaches the solver through the circuit's analysis. Properties must be
 * set before init() and init() must precede solve(), and one test breaks both orders. The others
 * provoke a diverging iteration, a singular matrix and a non-finite iterate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/SolverFactory.h"
#include "circuit/SuccessiveApproximationsSolver.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// Entries in extra replace the stock value of the same key, so a test names just the settings it
// depends on.
SolverChoice approximations(PropertyMap extra = {}) {
    SolverChoice c = successiveApproximations();
    for (auto& [k, v] : extra)
        c.properties[k] = v;
    return c;
}

// Source -> 1k -> d; diode d -> ground.
Net diodeNet(const std::string& is, const std::string& vt) {
    Net net;
    net.components = {{"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
                 {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "d"}},
                 {"TestDiode", "D1", {{"Is", is}, {"Vt", vt}}, {"d", "GND"}}};
    net.outputs = {"d"};
    net.inputs = 1;
    return net;
}

// The cast is to a reference, so a circuit holding another kind of solver throws std::bad_cast
// here instead of yielding a null pointer.
SuccessiveApproximationsSolver& solverOf(Circuit& circuit) {
    return dynamic_cast<SuccessiveApproximationsSolver&>(*circuit.getAnalysis()->solver);
}

// Resistor current into d minus diode current out of it, in amperes, worked in double. A residual
// of 1e-7 A corresponds to about 0.1 mV across the resistor; for 5 V, Is 1e-5 and Vt 1 the root is
// near 4.28 V.
double diodeResidual(double vin, double v, double is, double vt) {
    return (vin - v) / 1000.0 - is * (std::exp(v / vt) - 1.0);
}

} // namespace

TEST(SuccessiveApproximationsSolver, RefusesMissingOrInvalidProperties) {
    const std::vector<std::string> keys = {"RelativeTollerance", "AbsoluteTollerance",
                                           "InitialRelaxation", "MinRelaxation", "MaxRelaxation",
                                           "Growth", "Reduction"};
    const PropertyMap good = successiveApproximations().properties;
    for (const std::string& key : keys) {
        // The message repeats the key except for this one, whose value part starts with a
        // lower-case letter.
        const std::string label = key == "RelativeTollerance" ? "relativeTollerance" : key;
        // Each copy spoils a single key, so no other check can fire first. The nan case matters
        // because nan <= 0 is false: a check written that way would let it through.
        PropertyMap absent = good, zero = good, nan = good;
        absent.erase(key);
        zero[key] = "0";
        nan[key] = "nan";
        SuccessiveApproximationsSolver solver;
        expectThrowMessage<InvalidArgumentException>(
            [&] { solver.setProperties(absent); },
            "SuccessiveApproximations: " + key + " is not defined.");
        expectThrowMessage<InvalidArgumentException>(
            [&] { solver.setProperties(zero); },
            "SuccessiveApproximations: " + key + " must be greater than 0. " + label + "=0");
        expectThrowMessage<InvalidArgumentException>(
            [&] { solver.setProperties(nan); },
            "SuccessiveApproximations: " + key + " must be greater than 0. " + label + "=nan");
    }
    PropertyMap noMax = good, badMax = good;
    noMax.erase("MaxIterations");
    badMax["MaxIterations"] = "0";
    SuccessiveApproximationsSolver solver;
    // The accepted map goes in first so that the two refusals below have earlier values to
    // preserve.
    solver.setProperties(good);
    expectThrowMessage<InvalidArgumentException>(
        [&] { solver.setProperties(noMax); },
        "SuccessiveApproximations: MaxIterations is not defined.");
    expectThrowMessage<InvalidArgumentException>(
        [&] { solver.setProperties(badMax); },
        "SuccessiveApproximations: MaxIterations must be greater than 0. MaxIterations=0");
    EXPECT_EQ(solver.getMaxIterations(), 200); // refusals changed nothing
    EXPECT_EQ(solver.getMinRelaxation(), 0.05f);
}

TEST(SuccessiveApproximationsSolver, LifecycleRefusals) {
    auto made = SolverFactory::create("SuccessiveApproximations");
    ASSERT_NE(dynamic_cast<SuccessiveApproximationsSolver*>(made.get()), nullptr);
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
    expectThrowMessage<VKRException>([&] { made->solve(x); },
                                     "SuccessiveApproximationsSolver is not initialized");
    auto circuit = buildWithSolver(diodeNet("1e-5", "1"), approximations());
    // Swaps in a solver that never received properties, so init() has to stop before using them.
    circuit->getAnalysis()->solver = std::make_shared<SuccessiveApproximationsSolver>();
    expectThrowMessage<VKRException>(
        [&] { circuit->init(); },
        "SuccessiveApproximationsSolver: Properties must be set before calling init().");
}

TEST(SuccessiveApproximationsSolver, ConvergesWithThePackedInverse) {
    auto circuit = readyWithSolver(diodeNet("1e-5", "1"), approximations());
    EXPECT_TRUE(solverOf(*circuit).isInvertible());
    auto out = run(*circuit, std::vector<float>(2, 5.0f));
    EXPECT_NEAR(diodeResidual(5.0, out[1], 1e-5, 1.0), 0.0, 1e-7);
}

TEST(SuccessiveApproximationsSolver, MaxRelaxationIsAtMostTwo) {
    auto five = readyWithSolver(diodeNet("1e-5", "1"), approximations({{"MaxRelaxation", "5"}}));
    auto two = readyWithSolver(diodeNet("1e-5", "1"), approximations({{"MaxRelaxation", "2"}}));
    // A setting of 5 is cut to 2 when read, so both circuits hold the same limits.
    EXPECT_EQ(solverOf(*five).getMaxRelaxation(), 2.0f);
    std::vector<float> input(50);
    // Cycles through 4 to 10 V in steps of 1 V, so the iteration keeps restarting from a different
    // level. Equal settings must give bit-equal outputs.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 4.0f + static_cast<float>(i % 7);
    EXPECT_EQ(run(*five, input), run(*two, input));
}

TEST(SuccessiveApproximationsSolver, GrowingErrorLowersTheRelaxationDownToItsMinimum) {
    // The plain iteration v = 6 - exp(v) diverges around its fixed point (slope -4.5);
    // relaxations below 0.36 make it contract.
    auto circuit = readyWithSolver(diodeNet("1e-3", "1"),
                                   approximations({{"InitialRelaxation", "1"},
                                                   {"MinRelaxation", "0.3"},
                                                   {"Reduction", "0.5"},
                                                   {"Growth", "1"},
                                                   {"MaxRelaxation", "1"},
                                                   {"MaxIterations", "400"}}));
    auto out = run(*circuit, std::vector<float>(1, 5.0f));
    // The relaxation halves from 1 to 0.5, then 0.25 is raised to the minimum 0.3; Growth 1 keeps
    // it there. At 0.3 the slope is 1 - 0.3 * 5.5 = -0.65, which contracts.
    EXPECT_EQ(solverOf(*circuit).getLastRelaxation(), 0.3f);
    // Staying below the limit shows that the iteration converged and did not just run out of
    // passes.
    EXPECT_LT(solverOf(*circuit).getLastPasses(), 400);
    EXPECT_NEAR(diodeResidual(5.0, out[0], 1e-3, 1.0), 0.0, 1e-6);
}

TEST(SuccessiveApproximationsSolver, SingularMatrixFallsBackToTheLUSolve) {
    Net net = diodeNet("1e-5", "1");
    // Nodes b and c connect to nothing else, so their two matrix rows are negatives of each other
    // and no inverse exists.
    net.components.push_back({"Resistor", "R3", {{"Resistance", "1000"}}, {"b", "c"}}); // floating
    auto circuit = readyWithSolver(net, approximations());
    EXPECT_FALSE(solverOf(*circuit).isInvertible());
    auto out = run(*circuit, std::vector<float>(2, 5.0f));
    EXPECT_NEAR(diodeResidual(5.0, out[1], 1e-5, 1.0), 0.0, 1e-7);
    EXPECT_EQ(nodeVoltage(*circuit, "b"), 0.0f);
}

TEST(SuccessiveApproximationsSolver, NonFiniteIterateThrowsAndRestoresX) {
    // With Vt at 0.01 a diode voltage of 5 V means exp(500), about 1e217, far beyond the range of
    // float.
    auto circuit = readyWithSolver(diodeNet("1e-12", "0.01"), approximations());
    auto context = circuit->getMNAContext();
    (*context->getInputData())[0] = 5.0f;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(context->getSize());
    // Calling the solver directly lets the exception reach the test.
    expectThrowMessage<VKRException>(
        [&] { circuit->getAnalysis()->solver->solve(x); },
        "SuccessiveApproximationsSolver: the iteration produced a non-finite value.");
    EXPECT_TRUE(x.isZero());
    // Through run() the same failure does not surface as an exception: both samples give the
    // starting solution, 0.
    EXPECT_EQ(run(*circuit, std::vector<float>(2, 5.0f)), std::vector<float>(2, 0.0f));
}
