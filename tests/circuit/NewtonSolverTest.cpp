/*
 * Drives NewtonSolver through GoogleTest, from reading properties to convergence, failure and
 * extrapolated starts. The circuit tests take a small net, bind it to a solver with
 * readyWithSolver or buildWithSolver, and then go one of two ways: run feeds samples through
 * Circuit::process, or the test writes the input into the context and calls solve on its own copy
 * of the solution. The ways differ on failure, since solve throws and leaves the vector as it was,
 * while process absorbs the exception and repeats the previous solution. Diode results are checked
 * by putting the voltage back into the diode equation rather than against stored numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/NewtonSolver.h"
#include "circuit/SolverFactory.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// These three keys are the ones the solver refuses to be without, and they suffice for
// setProperties to succeed. The values match those that newton() starts from, so property tests
// and circuit tests share the same tolerances.
const PropertyMap base = {{"RelativeTollerance", "1e-5"}, {"AbsoluteTollerance", "1e-7"},
                          {"MaxIterations", "60"}};

// The map is taken by value, so the edits go to a copy and base stays intact for the next case. An
// existing key is overwritten and a new one is added: MaxIterations "0" replaces "60", while
// Relaxation "0" becomes a fourth entry.
PropertyMap with(PropertyMap p, const std::vector<std::pair<std::string, std::string>>& changes) {
    for (auto& [k, v] : changes)
        p[k] = v;
    return p;
}

// Erasing a key that is not in the map does nothing, so a misspelt key would return a valid map
// and the refusal expected by the caller would not come.
PropertyMap without(PropertyMap p, const std::string& key) {
    p.erase(key);
    return p;
}

// Source -> 1k -> d; diode d -> ground. With fixedSource false the source has a branch
// current and no variable is fixed.
Net diodeNet(const std::string& is = "1e-6", const std::string& vt = "0.2", bool fixedSource = true,
             const std::string& capacitance = "") {
    Net net;
    PropertyMap source = {{"InputNumber", "0"}};
    // The key is written for the false case alone. Otherwise the source's own default applies, and
    // the count of free variables in SolvesTheDiodeWithAndWithoutFixedVoltages pins that default
    // to a fixed voltage.
    if (!fixedSource)
        source["UseFixedVoltage"] = "false";
    net.components = {{"VoltageInputSource", "input", source, {"in", "GND"}},
                 {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "d"}},
                 {"TestDiode", "D1", {{"Is", is}, {"Vt", vt}}, {"d", "GND"}}};
    // Without a capacitor the net has no memory, so equal inputs pose the same equations at every
    // sample.
    if (!capacitance.empty())
        net.components.push_back({"Capacitor", "C1", {{"Capacitance", capacitance}}, {"d", "GND"}});
    net.outputs = {"d"};
    net.inputs = 1;
    return net;
}

// Inverting amplifier of gain -2: the op-amp's branch row has a zero diagonal.
Net invertingNet() {
    Net net;
    // The op-amp holds n at the potential of GND, so the current through R1 also flows through R2
    // and out = -(2000 / 1000) * in. An input of 0.5 V therefore gives -1 V.
    net.components = {{"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
                 {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "n"}},
                 {"Resistor", "R2", {{"Resistance", "2000"}}, {"n", "out"}},
                 {"OpAmp", "opamp", {}, {"GND", "out", "n"}}};
    net.outputs = {"out"};
    net.inputs = 1;
    return net;
}

// Divider of two equal resistors: linear, so one Newton pass lands on the solution.
Net dividerNet() {
    Net net;
    // With 3 V at in, mid sits at 3 * 1000 / 2000 = 1.5 V. No part here is nonlinear, so the
    // Jacobian is the same at every iterate.
    net.components = {{"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
                 {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "mid"}},
                 {"Resistor", "R2", {{"Resistance", "1000"}}, {"mid", "GND"}}};
    net.outputs = {"mid"};
    net.inputs = 1;
    return net;
}

NewtonSolver& newtonOf(Circuit& circuit) {
    // Casting a reference throws std::bad_cast when the circuit holds another kind of solver, so a
    // wrong setup ends the test instead of reading through a null pointer. The reference is to the
    // circuit's own solver and must not outlive it.
    return dynamic_cast<NewtonSolver&>(*circuit.getAnalysis()->solver);
}

// Residual of the diode node in amperes: (vin - v)/R - Is (exp(v/Vt) - 1).
double diodeResidual(double vin, double v, double is, double vt) {
    // Evaluated in double so that the check adds no float rounding of its own. For vin = 5, Is =
    // 1e-6 and Vt = 0.2 the root is near 1.625 V at about 3.4 mA. The slope there is about 0.018
    // A/V, so a limit of 1e-7 A allows an error of roughly 6 microvolts.
    return (vin - v) / 1000.0 - is * (std::exp(v / vt) - 1.0);
}

std::vector<float> constant(size_t n, float v) { return std::vector<float>(n, v); }

} // namespace

TEST(NewtonSolver, RefusesMissingOrInvalidProperties) {
    struct Case {
        PropertyMap properties;
        std::string message;
    };
    // Each map spoils one key, so the message can only stem from the check of that key. The "nan"
    // case matters because comparisons with NaN are false, and a plain test for "<= 0" would let
    // it through. The text "many" reads as 0 and is then refused by the range check, which is why
    // its message ends in 0.
    const std::vector<Case> cases = {
        {without(base, "RelativeTollerance"), "NewtonSolver: RelativeTollerance is not defined."},
        {with(base, {{"RelativeTollerance", "0"}}),
         "NewtonSolver: RelativeTollerance must be greater than 0. relativeTollerance=0"},
        {with(base, {{"RelativeTollerance", "nan"}}),
         "NewtonSolver: RelativeTollerance must be greater than 0. relativeTollerance=nan"},
        {without(base, "AbsoluteTollerance"), "NewtonSolver: AbsoluteTollerance is not defined."},
        {with(base, {{"AbsoluteTollerance", "-1e-3"}}),
         "NewtonSolver: AbsoluteTollerance must be greater than 0. AbsoluteTollerance=-0.001"},
        {with(base, {{"Relaxation", "0"}}),
         "NewtonSolver: Relaxation must be greater than 0 and not greater than 1. Relaxation=0"},
        {with(base, {{"Relaxation", "1.5"}}),
         "NewtonSolver: Relaxation must be greater than 0 and not greater than 1. Relaxation=1.5"},
        {with(base, {{"FixedPointSteps", "-1"}}),
         "NewtonSolver: FixedPointSteps must be greater than or equal to 0. FixedPointSteps=-1"},
        {without(base, "MaxIterations"), "NewtonSolver: MaxIterations is not defined."},
        {with(base, {{"MaxIterations", "0"}}),
         "NewtonSolver: MaxIterations must be greater than 0. MaxIterations=0"},
        {with(base, {{"MaxIterations", "many"}}),
         "NewtonSolver: MaxIterations must be greater than 0. MaxIterations=0"},
    };
    for (const auto& c : cases) {
        NewtonSolver solver;
        // The solver first gets valid values that differ from base, 7 passes instead of 60 and 2
        // fixed-point steps instead of none. A refused map that had already stored its
        // MaxIterations of 60 would then show up in the checks below.
        solver.setProperties(with(base, {{"MaxIterations", "7"}, {"FixedPointSteps", "2"}}));
        expectThrowMessage<InvalidArgumentException>([&] { solver.setProperties(c.properties); },
                                                     c.message);
        // A refused map leaves every property as it was.
        EXPECT_EQ(solver.getMaxIterations(), 7);
        EXPECT_EQ(solver.getFixedPointSteps(), 2);
        EXPECT_FLOAT_EQ(solver.getRelativeTollerance(), 1e-5f);
    }
}

TEST(NewtonSolver, OptionalProperties) {
    NewtonSolver solver;
    // With the required keys alone the optional ones take their defaults: full steps, no
    // fixed-point passes, the full Jacobian and no extrapolation.
    solver.setProperties(base);
    EXPECT_EQ(solver.getRelaxation(), 1.0f);
    EXPECT_EQ(solver.getFixedPointSteps(), 0);
    EXPECT_FALSE(solver.getUseDiagonalNewton());
    EXPECT_FALSE(solver.getAccelerate());

    // The letters of "true" count in any case, and other text means false without an exception.
    // The order of the list matters: "yes" follows a true value on the same solver, so reading
    // false proves that the key was written and not ignored.
    for (auto [text, expected] : std::vector<std::pair<std::string, bool>>{
             {"TRUE", true}, {"tRuE", true}, {"true", true}, {"yes", false}, {"1", false}}) {
        solver.setProperties(with(base, {{"UseDiagonalNewton", text}}));
        EXPECT_EQ(solver.getUseDiagonalNewton(), expected) << text;
    }
    // Absent keeps the present value.
    solver.setProperties(with(base, {{"UseDiagonalNewton", "true"}, {"FixedPointSteps", "3"}}));
    solver.setProperties(with(base, {{"Relaxation", "0.25"}}));
    EXPECT_TRUE(solver.getUseDiagonalNewton());
    EXPECT_EQ(solver.getFixedPointSteps(), 3);
    EXPECT_EQ(solver.getRelaxation(), 0.25f);
    // Relaxation does not follow the rule for absent keys above. A map without it sets it back to
    // 1, while UseDiagonalNewton and FixedPointSteps hold their last values.
    solver.setProperties(base);
    EXPECT_EQ(solver.getRelaxation(), 1.0f);

    // The extrapolation keys count only when "Accelerate" is exactly "true".
    solver.setProperties(with(base, {{"Accelerate", "True"},
                                     {"ErrorCorrectionFactor", "0.99"},
                                     {"ExtrapolationOrder", "2"}}));
    // "True" would switch UseDiagonalNewton on, but Accelerate compares the exact text. The factor
    // and order given in the same map are then dropped in favour of 0 and 1.
    EXPECT_FALSE(solver.getAccelerate());
    EXPECT_EQ(solver.getErrorCorrectionFactor(), 0.0f);
    EXPECT_EQ(solver.getExtrapolationOrder(), 1);
    solver.setProperties(with(base, {{"Accelerate", "true"},
                                     {"ErrorCorrectionFactor", "0.99"},
                                     {"ExtrapolationOrder", "2"}}));
    EXPECT_TRUE(solver.getAccelerate());
    EXPECT_FLOAT_EQ(solver.getErrorCorrectionFactor(), 0.99f);
    EXPECT_EQ(solver.getExtrapolationOrder(), 2);
    // Accelerate alone puts the factor and the order back to 0 and 1, so nothing carries over from
    // the 0.99 and 2 of the previous map.
    solver.setProperties(with(base, {{"Accelerate", "true"}}));
    EXPECT_EQ(solver.getErrorCorrectionFactor(), 0.0f);
    EXPECT_EQ(solver.getExtrapolationOrder(), 1);
}

TEST(NewtonSolver, LifecycleRefusals) {
    // A solver fresh from the factory has no circuit behind it yet, so solve must refuse before it
    // works on x.
    auto made = SolverFactory::create("NewtonRaphson");
    ASSERT_NE(dynamic_cast<NewtonSolver*>(made.get()), nullptr);
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
    expectThrowMessage<VKRException>([&] { made->solve(x); }, "NewtonSolver: Not initialized.");

    auto circuit = buildWithSolver(diodeNet(), newton());
    // The configured solver is swapped for a bare one between build and init, because the missing
    // properties are detected when the circuit initialises its solver.
    circuit->getAnalysis()->solver = std::make_shared<NewtonSolver>();
    circuit->setBlockSize(16);
    expectThrowMessage<VKRException>([&] { circuit->init(); },
                                     "NewtonSolver: Properties must be set before calling init().");
}

TEST(NewtonSolver, SolvesTheDiodeWithAndWithoutFixedVoltages) {
    for (bool fixedSource : {true, false}) {
        auto circuit = readyWithSolver(diodeNet("1e-6", "0.2", fixedSource), newton());
        auto out = run(*circuit, constant(3, 5.0f));
        const int n = circuit->getMNAContext()->getSize();
        // A fixed source eliminates one column before the factorisation.
        EXPECT_EQ(newtonOf(*circuit).getFreeVariables(), fixedSource ? n - 1 : n);
        EXPECT_NEAR(diodeResidual(5.0, out[0], 1e-6, 0.2), 0.0, 1e-7) << out[0];
        // The samples after the first start from a solution that has already converged, and must
        // not move it by even one bit.
        EXPECT_EQ(out[2], out[0]);
        EXPECT_NEAR(nodeVoltage(*circuit, "in"), 5.0f, 1e-6f);
    }
}

TEST(NewtonSolver, PassLimitAndResult) {
    auto one = readyWithSolver(dividerNet(), newton({{"MaxIterations", "1"}}));
    // This is a copy, so solve works on x while the solution held by the context stays untouched.
    Eigen::VectorXf x = one->getMNAContext()->getSolutionVector();
    auto& inputs = *one->getMNAContext()->getInputData();
    // Calling solve directly bypasses process, which would otherwise supply the sample, so the
    // input is written into the context by hand.
    inputs[0] = 3.0f;
    // One pass lands on the solution, yet the pass limit is reached: false.
    EXPECT_FALSE(one->getAnalysis()->solver->solve(x));
    EXPECT_EQ(newtonOf(*one).getLastPasses(), 1);
    EXPECT_NEAR(x(one->getMNAContext()->getNodeIndex("mid")), 1.5f, 1e-6f);

    auto three = readyWithSolver(dividerNet(), newton({{"MaxIterations", "3"}}));
    Eigen::VectorXf y = three->getMNAContext()->getSolutionVector();
    (*three->getMNAContext()->getInputData())[0] = 3.0f;
    // The first pass lands on the solution and the second finds no further change, which is what
    // counts as convergence. A linear circuit therefore needs two passes, and a limit of 1 cannot
    // report success even when x is right.
    EXPECT_TRUE(three->getAnalysis()->solver->solve(y));
    EXPECT_EQ(newtonOf(*three).getLastPasses(), 2);
}

TEST(NewtonSolver, FixedPointPassesOnly) {
    auto circuit = readyWithSolver(diodeNet("1e-5", "1.0"),
                                   newton({{"FixedPointSteps", "80"}, {"MaxIterations", "80"}}));
    // FixedPointSteps equals MaxIterations, so no Newton pass can follow. The plain substitution v
    // = vin - R * i(v) settles because its slope at the root, near 4.28 V, is 1000 * 1e-5 *
    // exp(4.28), about 0.72, so each pass shrinks the error. With the default diode that slope is
    // about 17 and the substitution would run away.
    auto out = run(*circuit, constant(1, 5.0f));
    EXPECT_FALSE(newtonOf(*circuit).getLastUsedJacobian());
    EXPECT_LT(newtonOf(*circuit).getLastPasses(), 80);
    EXPECT_NEAR(diodeResidual(5.0, out[0], 1e-5, 1.0), 0.0, 1e-7);

    // Fixed-point passes first, Newton after them.
    auto mixed = readyWithSolver(diodeNet(), newton({{"FixedPointSteps", "1"}}));
    // From zero the diode draws no current, so the single fixed-point pass puts d at 5 V, and the
    // Newton passes have to bring it down to about 1.62 V.
    auto mixedOut = run(*mixed, constant(1, 5.0f));
    EXPECT_TRUE(newtonOf(*mixed).getLastUsedJacobian());
    EXPECT_NEAR(diodeResidual(5.0, mixedOut[0], 1e-6, 0.2), 0.0, 1e-7);
}

TEST(NewtonSolver, RelaxedAndDiagonalVariantsConverge) {
    auto plain = readyWithSolver(diodeNet(), newton());
    const float expected = run(*plain, constant(1, 5.0f))[0];
    const int plainPasses = newtonOf(*plain).getLastPasses();
    // Half steps leave about half of the error at each pass near the root, where full Newton steps
    // converge quadratically. That is why this variant gets 200 passes and is expected to use more
    // than the plain one.
    for (const PropertyMap& extra : {PropertyMap{{"Relaxation", "0.5"}, {"MaxIterations", "200"}},
                                     PropertyMap{{"UseDiagonalNewton", "true"}}}) {
        auto circuit = readyWithSolver(diodeNet(), newton(extra));
        EXPECT_NEAR(run(*circuit, constant(1, 5.0f))[0], expected, 1e-4f);
        if (extra.count("Relaxation")) {
            EXPECT_GT(newtonOf(*circuit).getLastPasses(), plainPasses);
        }
    }
}

TEST(NewtonSolver, DiagonalNewtonRefusesAZeroDiagonal) {
    auto full = readyWithSolver(invertingNet(), newton());
    // The full Jacobian copes with the zero diagonal, since pivoting can swap rows. This shows
    // that the net itself is solvable and that the refusal below belongs to the diagonal variant.
    EXPECT_NEAR(run(*full, constant(2, 0.5f))[1], -1.0f, 1e-6f);

    auto diagonal = readyWithSolver(invertingNet(), newton({{"UseDiagonalNewton", "true"}}));
    auto& solver = *diagonal->getAnalysis()->solver;
    Eigen::VectorXf x = diagonal->getMNAContext()->getSolutionVector();
    // A start other than zero makes the comparison with before meaningful: a solver that cleared
    // or partly updated x before throwing would be caught.
    x.setConstant(0.25f);
    const Eigen::VectorXf before = x;
    (*diagonal->getMNAContext()->getInputData())[0] = 0.5f;
    expectThrowMessage<VKRException>(
        [&] { solver.solve(x); },
        "NewtonSolver: the Jacobian has a zero diagonal entry, diagonal Newton is not possible. "
        "Row=" + std::to_string(diagonal->getMNAContext()->getFirstCurrentIndex("opamp")));
    EXPECT_EQ(x, before);
    // The circuit absorbs the refusal and keeps its previous (zero) solution.
    auto out = run(*diagonal, constant(3, 0.5f));
    EXPECT_EQ(out, std::vector<float>(3, 0.0f));
}

TEST(NewtonSolver, NonFiniteIterateThrowsAndDoesNotStick) {
    // exp(5 V / 0.01 V) overflows: the first pass from zero goes non-finite.
    auto circuit = readyWithSolver(diodeNet("1e-12", "0.01"), newton());
    auto& solver = *circuit->getAnalysis()->solver;
    Eigen::VectorXf x = circuit->getMNAContext()->getSolutionVector();
    (*circuit->getMNAContext()->getInputData())[0] = 5.0f;
    expectThrowMessage<VKRException>([&] { solver.solve(x); },
                                     "NewtonSolver: the iteration produced a non-finite value.");
    EXPECT_TRUE(x.isZero());

    std::vector<float> input = constant(4, 5.0f);
    // At 0.2 V the exponent is at most 0.2 / 0.01 = 20, giving a current of about 5e-4 A, well
    // within float range. At 5 V it reaches 500, and a float exponential overflows beyond about
    // 88.
    input.insert(input.end(), 4, 0.2f);
    auto out = run(*circuit, input);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], 0.0f) << i; // previous solution kept
    // A benign input afterwards is solved normally: nothing non-finite stuck in the state.
    EXPECT_TRUE(std::isfinite(out[7]));
    EXPECT_NEAR(diodeResidual(0.2, out[7], 1e-12, 0.01), 0.0, 1e-7);
}

TEST(NewtonSolver, SingularJacobianKeepsThePreviousSolution) {
    Net net = dividerNet();
    // Neither b nor c connects to anything else, so their two rows are negatives of each other.
    // With in eliminated, the unknowns are mid, b and c. Eliminating b leaves exactly 0 at c, and
    // LAPACK's sgetrf reports the position of that zero pivot, hence the 3 in the message.
    net.components.push_back({"Resistor", "R3", {{"Resistance", "1000"}}, {"b", "c"}}); // floating
    auto circuit = readyWithSolver(net, newton());
    Eigen::VectorXf x = circuit->getMNAContext()->getSolutionVector();
    expectThrowMessage<VKRException>([&] { circuit->getAnalysis()->solver->solve(x); },
                                     "sgetrf returned error: 3");
    EXPECT_EQ(run(*circuit, constant(2, 1.0f)), std::vector<float>(2, 0.0f));
}

TEST(NewtonSolver, TubeWithAFloatingGridFailsAlikeOnBothPaths) {
    // A tube whose grid meets nothing but the tube, drawing no grid current: the free block
    // is singular at the grid's row, on the passes that read the tube's tables inline as on
    // the general ones; a non-finite input goes non-finite on both.
    Net net = dividerNet();
    // The range from -1 to 1 in steps of 0.5 needs five entries in each table. With an Iin of
    // zeros the grid's row has no conductance at all.
    net.components.push_back({"LookupTableAmp", "V",
                               {{"VinMin", "-1"}, {"VinMax", "1"}, {"DeltaV", "0.5"},
                                {"Vout", "5|4|3|2|1"}, {"Iin", "0|0|0|0|0"}},
                               {"g", "out"}});
    for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "general path" : "fast path");
        auto circuit = readyWithSolver(net, newton());
        circuit->forceGeneralPath(general);
        Eigen::VectorXf x = circuit->getMNAContext()->getSolutionVector();
        expectThrowMessage<VKRException>([&] { circuit->getAnalysis()->solver->solve(x); },
                                         "sgetrf returned error: 2");
        EXPECT_TRUE(x.isZero());
    }
    // The tube was added last, so back() is the tube. A rising current table gives the grid a
    // conductance, so the factorisation succeeds and the failure now comes from the infinite input
    // instead.
    net.components.back().properties["Iin"] = "0|0.1|0.4|0.9|1.6";
    for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "general path" : "fast path");
        auto circuit = readyWithSolver(net, newton());
        circuit->forceGeneralPath(general);
        Eigen::VectorXf x = circuit->getMNAContext()->getSolutionVector();
        (*circuit->getMNAContext()->getInputData())[0] = std::numeric_limits<float>::infinity();
        expectThrowMessage<VKRException>([&] { circuit->getAnalysis()->solver->solve(x); },
                                         "NewtonSolver: the iteration produced a non-finite value.");
        EXPECT_TRUE(x.isZero());
    }
}

TEST(NewtonSolver, AccelerateStartsCloserToTheSolution) {
    std::vector<float> input(2000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 2.0f * static_cast<float>(std::sin(2.0 * M_PI * 200.0 * i / 48000.0));
    // The lambda below captures this string by reference, so clearing it later changes the
    // circuits that later calls build.
    std::string capacitance = "1e-6";
    auto passesAndOutput = [&](const PropertyMap& extra) {
        auto circuit = readyWithSolver(diodeNet("1e-6", "0.2", true, capacitance), newton(extra));
        long passes = 0;
        std::vector<float> out;
        // Samples go in one at a time because getLastPasses reports the latest solve only. With
        // longer blocks the sum would miss the passes of the samples before the last.
        std::vector<float> in(1);
        for (float v : input) {
            in[0] = v;
            std::vector<float*> ins{in.data()};
            circuit->process(ins, 1);
            passes += newtonOf(*circuit).getLastPasses();
            out.push_back(circuit->getResult(0)[0]);
        }
        return std::make_pair(passes, out);
    };
    auto [plainPasses, plain] = passesAndOutput({});
    for (const PropertyMap& extra :
         {PropertyMap{{"Accelerate", "true"}, {"ErrorCorrectionFactor", "0.99"}},
          PropertyMap{{"Accelerate", "true"}, {"ExtrapolationOrder", "2"}}}) {
        auto [passes, out] = passesAndOutput(extra);
        EXPECT_LT(passes, plainPasses);
        // Different starting points stop at slightly different iterates within the tolerances, so
        // the outputs are compared with a margin and not for equality.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], plain[i], 1e-4f) << i;
    }
    // With a correction so large that the extrapolation overflows, the solver starts from
    // the previous solution instead: nothing non-finite is published or kept, and once the
    // input rests the (resistive) circuit settles on the right value.
    capacitance.clear();
    // The 200 samples at 1 V give the circuit time to settle. The value 1e39 lies above the
    // largest float, about 3.4e38.
    input.insert(input.end(), 200, 1.0f);
    auto [settledPasses, settled] = passesAndOutput({});
    auto [hugePasses, huge] =
        passesAndOutput({{"Accelerate", "true"}, {"ErrorCorrectionFactor", "1e39"}});
    for (float v : huge)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(huge.back(), settled.back(), 1e-4f);
}

TEST(NewtonSolver, ResetKeepsTheAccelerateHistory) {
    std::vector<float> input(300);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 2.0f * static_cast<float>(std::sin(2.0 * M_PI * 500.0 * i / 48000.0));
    // A limit of 3 passes can end a sample before it has converged, which makes the output depend
    // on the starting point. A history lost at a reset would then show as a difference.
    auto make = [] {
        return readyWithSolver(diodeNet("1e-6", "0.2", true, "1e-6"),
                               newton({{"Accelerate", "true"}, {"ErrorCorrectionFactor", "0.99"},
                                       {"MaxIterations", "3"}}));
    };
    auto steady = make();
    auto resetting = make();
    std::vector<float> in(1);
    for (float v : input) {
        in[0] = v;
        std::vector<float*> ins{in.data()};
        steady->process(ins, 1);
        // The flag asks for a solver reset before the next solve. Since it is raised at every
        // sample, exact equality with the steady circuit means that the reset leaves the history
        // alone.
        resetting->getMNAContext()->setElementPropertyChanged(true);
        resetting->process(ins, 1);
        ASSERT_EQ(resetting->getResult(0)[0], steady->getResult(0)[0]);
    }
}

TEST(NewtonSolver, OperatingPointStart) {
    // A battery of 5 V instead of the input: the DC solution (capacitor open) is where the
    // AC analysis starts, so the first sample already sits at the diode's operating point.
    Net net = diodeNet("1e-6", "0.2", true, "1e-6");
    // diodeNet puts the source first, so index 0 replaces it in place. The battery reads no input,
    // so the input count has to drop to 0 as well.
    net.components[0] = {"Battery", "input", {{"Voltage", "5"}}, {"in", "GND"}};
    net.inputs = 0;
    net.initialCondition = Analysis::OperatingPoint;
    auto circuit = buildWithSolver(net, newton());
    // The operating point has a solver of its own, separate from the one used for the samples. It
    // must be in place before init, which computes the starting solution.
    circuit->getAnalysis()->dcSolver = makeSolver(newton());
    circuit->setBlockSize(8);
    circuit->init();
    // Read before the first call of process, so this is the result of init alone.
    const float start = nodeVoltage(*circuit, "d");
    EXPECT_NEAR(diodeResidual(5.0, start, 1e-6, 0.2), 0.0, 1e-7);
    std::vector<float*> none;
    circuit->process(none, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(circuit->getResult(0)[i], start, 1e-5f) << i;
}
