/*
 * Exercises the solver on a small diode circuit with two nonlinear unknowns, from property checks
 * through convergence to recovery after a failed solve. Tests build the circuit from a net and a
 * solver choice, then either run samples through it or write the input into the context and call
 * solve on a vector directly. Properties must be set before init, and init must come before solve;
 * both refusals are pinned. Converged voltages are judged by node current balances worked out
 * separately in double precision. The last test compares the in-place LU solve with Eigen's own
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/FullPivSolve.h"
#include "circuit/SimplifiedNewtonSolver.h"
#include "circuit/SolverFactory.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// A complete, valid set. The refusal test removes or spoils one key at a time, so each message has
// a single cause.
const PropertyMap base = {{"RelativeTollerance", "1e-5"}, {"AbsoluteTollerance", "1e-7"},
                          {"MaxIterations", "60"}};

// Source -> 1k -> d; diode d -> ground; a second diode from d to e and 2k from e to ground
// give a two-variable nonlinear system.
Net diodeNet(const std::string& is = "1e-5", const std::string& vt = "1.0") {
    Net net;
    net.components = {{"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
                 {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "d"}},
                 {"TestDiode", "D1", {{"Is", is}, {"Vt", vt}}, {"d", "GND"}},
                 {"TestDiode", "D2", {{"Is", is}, {"Vt", vt}}, {"d", "e"}},
                 {"Resistor", "R2", {{"Resistance", "2000"}}, {"e", "GND"}}};
    // Only d is an output, so run returns its voltage; the tests read e through nodeVoltage.
    net.outputs = {"d"};
    net.inputs = 1;
    return net;
}

// Entries in extra replace the shared defaults key by key, so a test names only what it changes.
SolverChoice simplified(PropertyMap extra = {}) {
    SolverChoice c = simplifiedNewton();
    for (auto& [k, v] : extra)
        c.properties[k] = v;
    return c;
}

// The reference cast throws std::bad_cast if the circuit holds another kind of solver, so a wrong
// setup cannot go unnoticed.
SimplifiedNewtonSolver& solverOf(Circuit& circuit) {
    return dynamic_cast<SimplifiedNewtonSolver&>(*circuit.getAnalysis()->solver);
}

// Residuals of nodes d and e of diodeNet, in amperes.
std::pair<double, double> residuals(double vin, double d, double e, double is, double vt) {
    // Each residual is the current into the node minus the current out of it, and is zero at the
    // exact solution. With vin = 5 and d = e = 0 the diodes carry nothing, leaving 5 mA at d and 0
    // at e.
    auto diode = [&](double v) { return is * (std::exp(v / vt) - 1.0); };
    return {(vin - d) / 1000.0 - diode(d) - diode(d - e), diode(d - e) - e / 2000.0};
}

} // namespace

TEST(SimplifiedNewtonSolver, RefusesMissingOrInvalidProperties) {
    struct Case {
        std::string key, value, message;
    };
    // An empty value means the key is erased, not set to an empty string. The "nan" case matters
    // because a NaN is not greater than 0, yet a test for "less than or equal to 0" would let it
    // through.
    const std::vector<Case> cases = {
        {"RelativeTollerance", "", "SimplifiedNewtonSolver: RelativeTollerance is not defined."},
        {"RelativeTollerance", "0",
         "SimplifiedNewtonSolver: RelativeTollerance must be greater than 0. relativeTollerance=0"},
        {"AbsoluteTollerance", "", "SimplifiedNewtonSolver: AbsoluteTollerance is not defined."},
        {"AbsoluteTollerance", "nan",
         "SimplifiedNewtonSolver: AbsoluteTollerance must be greater than 0. AbsoluteTollerance=nan"},
        {"MaxIterations", "", "SimplifiedNewtonSolver: MaxIterations is not defined."},
        {"MaxIterations", "-3",
         "SimplifiedNewtonSolver: MaxIterations must be greater than 0. MaxIterations=-3"},
    };
    for (const auto& c : cases) {
        SimplifiedNewtonSolver solver;
        // These accepted values differ from base, so a refused call that stored even one of its
        // valid entries would show up below. 0.5 and 0.25 are exact in float, which permits the
        // equality checks.
        solver.setProperties({{"RelativeTollerance", "0.5"}, {"AbsoluteTollerance", "0.25"},
                              {"MaxIterations", "9"}});
        PropertyMap p = base;
        if (c.value.empty())
            p.erase(c.key);
        else
            p[c.key] = c.value;
        expectThrowMessage<InvalidArgumentException>([&] { solver.setProperties(p); }, c.message);
        EXPECT_EQ(solver.getRelativeTollerance(), 0.5f);
        EXPECT_EQ(solver.getAbsoluteTollerance(), 0.25f);
        EXPECT_EQ(solver.getMaxIterations(), 9);
    }
}

TEST(SimplifiedNewtonSolver, LifecycleRefusals) {
    auto made = SolverFactory::create("SimplifiedNewton");
    ASSERT_NE(dynamic_cast<SimplifiedNewtonSolver*>(made.get()), nullptr);
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
    expectThrowMessage<VKRException>([&] { made->solve(x); },
                                     "SimplifiedNewtonSolver is not initialized.");
    // The solver is swapped after the circuit is built, so the new one has no properties when init
    // reaches it.
    auto circuit = buildWithSolver(diodeNet(), simplified());
    circuit->getAnalysis()->solver = std::make_shared<SimplifiedNewtonSolver>();
    expectThrowMessage<VKRException>(
        [&] { circuit->init(); },
        "SimplifiedNewtonSolver: Properties must be set before calling init().");
}

TEST(SimplifiedNewtonSolver, ConvergesOnAMildlyNonlinearCircuit) {
    auto circuit = readyWithSolver(diodeNet(), simplified());
    EXPECT_TRUE(solverOf(*circuit).getSlopes().isZero()); // slopes start at zero
    run(*circuit, std::vector<float>(3, 5.0f));
    EXPECT_LT(solverOf(*circuit).getLastPasses(), 60);
    auto [rd, re] = residuals(5.0, nodeVoltage(*circuit, "d"), nodeVoltage(*circuit, "e"), 1e-5, 1.0);
    // 1e-7 A across the 1k resistor is 0.1 mV, small beside the milliampere scale of the source
    // current.
    EXPECT_NEAR(rd, 0.0, 1e-7);
    EXPECT_NEAR(re, 0.0, 1e-7);
}

TEST(SimplifiedNewtonSolver, PassLimits) {
    // An absolute tolerance of 10 or more allows no pass at all.
    auto idle = readyWithSolver(diodeNet(), simplified({{"AbsoluteTollerance", "10"}}));
    // With 5 V at the input, 0.5 everywhere is no solution, so an unchanged x shows that no pass
    // ran. solve still reports success.
    Eigen::VectorXf x = Eigen::VectorXf::Constant(idle->getMNAContext()->getSize(), 0.5f);
    (*idle->getMNAContext()->getInputData())[0] = 5.0f;
    EXPECT_TRUE(idle->getAnalysis()->solver->solve(x));
    EXPECT_EQ(x, Eigen::VectorXf::Constant(x.size(), 0.5f));

    // One pass is exactly the chord step x = A^-1 rhs(x).
    auto chord = readyWithSolver(diodeNet(), simplified({{"MaxIterations", "1"}}));
    auto context = chord->getMNAContext();
    (*context->getInputData())[0] = 5.0f;
    Eigen::VectorXf y = Eigen::VectorXf::Constant(context->getSize(), 0.5f);
    Eigen::VectorXf start = y;
    Eigen::VectorXf rhs(context->getSize());
    // The expected step is computed before solve, from the starting vector and the matrix as it
    // stands then, since y is overwritten by the call.
    context->getRhs(start, rhs);
    Eigen::VectorXf expected = context->getA().fullPivLu().solve(rhs);
    // The single pass is applied to y, but reaching the limit without meeting the tolerance
    // returns false.
    EXPECT_FALSE(chord->getAnalysis()->solver->solve(y));
    EXPECT_TRUE(y.isApprox(expected, 1e-6f)) << y.transpose() << " / " << expected.transpose();
}

TEST(SimplifiedNewtonSolver, NonFiniteIterateThrowsAndRestoresX) {
    // With Vt = 0.01 the exponential exp(v / Vt) alone passes the float range near v = 0.89 V, far
    // below the 5 V input.
    auto circuit = readyWithSolver(diodeNet("1e-12", "0.01"), simplified());
    auto context = circuit->getMNAContext();
    (*context->getInputData())[0] = 5.0f;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(context->getSize());
    expectThrowMessage<VKRException>([&] { circuit->getAnalysis()->solver->solve(x); },
                                     "SimplifiedNewtonSolver: the iteration produced a non-finite value.");
    EXPECT_TRUE(x.isZero());
    // The slopes must stay finite too, because they outlive the failed call and would spoil the
    // next solve.
    EXPECT_TRUE(solverOf(*circuit).getSlopes().allFinite());
    // The circuit keeps its previous solution and recovers with a benign input.
    std::vector<float> input(3, 5.0f);
    // At 0.1 V the exponent is at most about 10, giving a diode current near 2e-8 A, so these
    // samples are harmless. The first output is 0 because the failed sample leaves the initial
    // solution in place.
    input.insert(input.end(), 30, 0.1f);
    auto out = run(*circuit, input);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(std::isfinite(out.back()));
}

TEST(FullPivSolve, MatchesTheDecompositionsOwnSolve) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int n : {1, 2, 5, 9}) {
        // A product of n x rank and rank x n factors has at most that rank, so n - 1 gives a
        // singular matrix. A random b then generally has no exact solution, and the result must
        // match the one Eigen picks.
        for (int rank : {n, n - 1}) {
            if (rank < 1)
                continue;
            Eigen::MatrixXf left(n, rank), right(rank, n);
            for (int i = 0; i < left.size(); ++i)
                left.data()[i] = uniform(rng);
            for (int i = 0; i < right.size(); ++i)
                right.data()[i] = uniform(rng);
            Eigen::MatrixXf a = left * right;
            Eigen::VectorXf b(n);
            for (int i = 0; i < n; ++i)
                b(i) = uniform(rng);
            Eigen::FullPivLU<Eigen::MatrixXf> lu(a);
            Eigen::VectorXf expected = lu.solve(b);
            Eigen::VectorXf work(n), got(n);
            solveFullPivLU(lu, b, work, got);
            EXPECT_TRUE(got.isApprox(expected, 1e-4f)) << n << " rank " << rank;
            // b is both right-hand side and result here, with work as separate scratch space.
            // Exact equality is expected because aliasing must not change the arithmetic.
            solveFullPivLU(lu, b, work, b); // in place
            EXPECT_EQ(b, got);
        }
    }
    // At rank zero there is no pivot to divide by, and the result must be all zeros even though b
    // is not.
    Eigen::MatrixXf zero = Eigen::MatrixXf::Zero(3, 3);
    Eigen::FullPivLU<Eigen::MatrixXf> lu(zero);
    Eigen::VectorXf b = Eigen::VectorXf::Ones(3), work(3), got(3);
    solveFullPivLU(lu, b, work, got);
    EXPECT_TRUE(got.isZero());
}
