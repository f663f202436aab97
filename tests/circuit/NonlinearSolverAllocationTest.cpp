// Per-sample solves of the iterative solvers allocate nothing once set up, with a solver
// reset at every sample included.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/LookupTableAmp.h"
#include "support/AllocationCheck.h"

using namespace vkr;
using namespace vkr::test;

namespace {

struct Case {
    std::string name;
    SolverChoice solver;
    // Selects the net with the floating resistor. Only the successive approximations run with it,
    // since NewtonSolver throws on a singular Jacobian.
    bool singular;
};

// Input -> admittance (reset every sample) -> d; diode and capacitor at d; a table
// amplifier with feedback from d to out; optionally a floating resistor that makes A
// singular.
Net net(bool singular) {
    Net n;
    // Rp leaves out "Announce", so it raises the general property-changed flag at every time step
    // and forces the reset that this test measures. Both tables hold 33 entries, one for each
    // point from -8 to 8 in steps of 0.5.
    n.components = {{"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
               {"TestAdmittance", "Rp", {{"Resistance", "10000"}}, {"in", "d"}},
               {"TestDiode", "D1", {{"Is", "1e-5"}, {"Vt", "1"}}, {"d", "GND"}},
               {"Capacitor", "C1", {{"Capacitance", "1e-6"}}, {"d", "GND"}},
               {"Resistor", "Rf", {{"Resistance", "1000"}}, {"fb", "GND"}},
               {"LookupTableAmp", "V2",
                {{"VinMin", "-8"}, {"VinMax", "8"}, {"DeltaV", "0.5"}, {"UseFeedback", "true"},
                 {"Vout", "0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26|27|28|29|30|31|32"},
                 {"Iin", "0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|1e-6|2e-6|3e-6|4e-6|5e-6|6e-6|7e-6|8e-6|9e-6|1e-5|1e-5|1e-5|1e-5|1e-5|1e-5|1e-5"}},
                {"d", "out", "fb"}}};
    // R3 touches no other part, so the rows of b and c are negatives of each other and fix only
    // the difference of the two voltages.
    if (singular)
        n.components.push_back({"Resistor", "R3", {{"Resistance", "1000"}}, {"b", "c"}});
    n.outputs = {"out"};
    n.inputs = 1;
    return n;
}

} // namespace

TEST(NonlinearSolverAllocation, SolvesAndResetsAllocateNothing) {
    const std::vector<Case> cases = {
        {"Newton", newton(), false},
        {"Newton accelerated", newton({{"Accelerate", "true"}, {"ExtrapolationOrder", "2"}}), false},
        {"Newton fixed point", newton({{"FixedPointSteps", "2"}}), false},
        {"Newton diagonal", newton({{"UseDiagonalNewton", "true"}}), false},
        {"SimplifiedNewton", simplifiedNewton(), false},
        {"SuccessiveApproximations", successiveApproximations(), false},
        {"SuccessiveApproximations singular", successiveApproximations(), true},
    };
    std::vector<float> input(256);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 3.0f * std::sin(0.05f * static_cast<float>(i));
    std::vector<float*> inputs{input.data()};
    for (const auto& c : cases) {
        // The block size given here matches the 256 samples of each process call below.
        auto circuit = readyWithSolver(net(c.singular), c.solver, 48000.0f, 256);
        circuit->process(inputs, 256); // warm-up
        // Only the ten blocks inside the lambda are counted, 2560 samples in total. Building the
        // circuit and the first block stay outside, so storage set up by then does not count.
        const Allocations counted = countAllocations([&] {
            for (int block = 0; block < 10; ++block)
                circuit->process(inputs, 256);
        });
        EXPECT_EQ(counted.news, 0) << c.name;
        EXPECT_EQ(counted.mallocs, 0) << c.name;
        // A circuit whose solves failed could also allocate nothing, because a failed solve keeps
        // the previous solution. A finite last sample and an output other than the initial zero
        // show that the solver really produced results.
        EXPECT_TRUE(std::isfinite(circuit->getResult(0)[255])) << c.name;
        EXPECT_NE(circuit->getResult(0)[100], 0.0f) << c.name;
    }
}
