// The volume-control handler: its coefficients against the network's bilinear transform,
// the documented examples, its tables, the iteration form, its properties, the network it
// solves in block processing and its cost.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "SyntheticTubeTables.h"
#include "VolCtrlPropertiesHandler.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/BiQuad.h"
#include "dsp/DSPContext.h"
#include "support/AllocationCounter.h"
#include "support/Oracle.h"

namespace vkr {
namespace {

// A biquad that records the names of the vector properties pushed to it.
class RecordingBiQuad : public BiQuad {
public:
    // Appends the name and then passes the values on, so the biquad still takes its new
    // coefficients while the log keeps their order: a push of "A" followed by one of "B" reads
    // "AB".
    void propertyChanged(const std::string& name, std::shared_ptr<std::vector<float>>& values) override {
        if (recording)
            pushes += name;
        BiQuad::propertyChanged(name, values);
    }
    using BiQuad::propertyChanged;

    // Switched off where allocations are counted, since a growing string may allocate.
    bool recording = true;
    std::string pushes;
};

// One biquad's coefficients with a0 taken as 1 and left out. That is why the handler's A has two
// values and its a[0] is a1 here.
struct Coefficients {
    float b0, b1, b2, a1, a2;
};

// Each test gets its own element, tables and handler, joined in both directions: the handler
// pushes vectors to the target, and the target passes scalar properties and resets to the handler.
class VolCtrlPropertiesHandlerTest : public ::testing::Test {
protected:
    VolCtrlPropertiesHandlerTest()
        : context(std::make_shared<DSPContext>()), t3(test::syntheticT3()), t4(test::syntheticT4()) {
        // Must come before the handler is made, because the handler is built on this element and
        // takes its starting Wiper, Factor and Relaxation from it. A holds two values and B three,
        // the shape in which the handler pushes them.
        target.init("VC", {{"A", "0.0|0.0"}, {"B", "0.0|0.0|0.0"}, {"Wiper", "1.0"},
                           {"Factor", "1.0"}, {"Relaxation", "0.1"}}, context);
        handler = std::make_shared<VolCtrlPropertiesHandler>(target, t3, t4);
        std::shared_ptr<PropertiesHandler> base = handler;
        target.setPropertiesHandler(base);
    }

    // Returns copies, so a result kept by a test stays as it was when the handler calculates
    // again.
    Coefficients coefficients() const {
        const std::vector<float>& b = handler->getB();
        const std::vector<float>& a = handler->getA();
        return {b[0], b[1], b[2], a[0], a[1]};
    }

    // Runs a full calculation, as no iteration number is given. The rate and the wiper stay set
    // afterwards, and several tests rely on that when they go on to call the handler directly.
    Coefficients calculate(float rate, float wiper, float input, float output) {
        handler->setSamplingRate(rate);
        handler->propertyChanged("Wiper", wiper);
        handler->calculate(input, output);
        return coefficients();
    }

    // The grid conductance and source resistance the tables hold at grid points.
    double ygAt(double volts) const {
        // The table starts at -8 V and steps by 2 mV, so 2 V is entry 10 / 0.002 = 5000 and 10 V
        // is entry 9000, the last. Rounding matters: the quotient can land just under a whole
        // number, and truncation would then read the entry below. Voltages outside -8 to 10 V must
        // not be passed.
        return VolCtrlPropertiesHandler::gridConductances(t3)[static_cast<size_t>(
            std::lround((volts + 8.0) / 0.002))];
    }
    // One entry per volt from 52 V: 100 V is entry 48 and 155 V is entry 103. A caller has to
    // raise lower voltages to 52 V first, or the index would be negative.
    double rpAt(double volts) const {
        return VolCtrlPropertiesHandler::sourceResistances(t4)[static_cast<size_t>(
            std::lround(volts - 52.0))];
    }

    std::shared_ptr<DSPContext> context;
    RecordingBiQuad target;
    // Kept unchanged as the source of expected values and for building further handlers; tests
    // that need damaged tables alter copies.
    std::vector<float> t3, t4;
    std::shared_ptr<VolCtrlPropertiesHandler> handler;
};

TEST_F(VolCtrlPropertiesHandlerTest, GivesTheDocumentedExamples) {
    struct Case {
        float rate, wiper, input, output;
        double b0, a1, a2;
    };
    // The second row differs from the first in the output voltage alone: at 2 V the grid conducts,
    // which loads the network and brings b0 down from 0.616 to 0.180.
    const Case cases[] = {
        {48000.0f, 1.0f, 100.0f, 0.0f, 0.61585, -0.32014, -0.67815},
        {48000.0f, 1.0f, 100.0f, 2.0f, 0.17951, -0.090600, -0.90347},
        {192000.0f, 1.0f, 100.0f, 0.0f, 0.41579, -0.86673, -0.13299},
        {48000.0f, 0.1f, 120.0f, 0.0f, 0.066079, -0.12447, -0.87370},
    };
    for (const Case& c : cases) {
        // Emptied for each case. The log then spans the rate change, the wiper change and the
        // calculation, so a plain "AB" also shows that the two changes push no coefficients
        // themselves.
        target.pushes.clear();
        const Coefficients k = calculate(c.rate, c.wiper, c.input, c.output);
        // Values given to five decimals can be off by 5e-6 through rounding alone; the bound
        // leaves a little more for float arithmetic.
        EXPECT_NEAR(k.b0, c.b0, 6e-6) << c.rate << " " << c.wiper << " " << c.output;
        EXPECT_EQ(k.b1, 0.0f);
        // Compared exactly. With b1 = 0 the numerator is b0 * (1 - z^-2), which is zero at DC and
        // at half the sampling rate; a b2 that differed by one rounding step would let some DC
        // through.
        EXPECT_EQ(k.b2, -k.b0);
        EXPECT_NEAR(k.a1, c.a1, 6e-6) << c.rate << " " << c.wiper << " " << c.output;
        EXPECT_NEAR(k.a2, c.a2, 6e-6) << c.rate << " " << c.wiper << " " << c.output;
        EXPECT_EQ(target.pushes, "AB") << "A is pushed before B";
    }
    // At the bottom of the potentiometer nothing reaches the grid.
    const Coefficients closed = calculate(48000.0f, 0.0f, 100.0f, 0.0f);
    EXPECT_EQ(closed.b0, 0.0f);
    EXPECT_EQ(closed.b2, 0.0f);
}

TEST_F(VolCtrlPropertiesHandlerTest, IsTheBilinearTransformOfTheCouplingNetwork) {
    struct Case {
        float rate, wiper, input, output;
    };
    // Four rates, six wiper positions and four voltage pairs make 96 cases. The pairs cover a
    // plate below the resistance table, a blocking grid, a conducting grid and the last entries of
    // both tables.
    std::vector<Case> cases;
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        for (float wiper : {0.0f, 0.001f, 0.1f, 0.5f, 0.9f, 1.0f})
            for (auto io : {std::pair<float, float>{40.0f, -1.0f}, {100.0f, 0.5f}, {140.0f, 2.0f},
                            {155.0f, 10.0f}})
                cases.push_back({rate, wiper, io.first, io.second});
    // The cases go to the oracle in one run, four numbers each. An input of 40 V is raised to 52 V
    // because rpAt would otherwise look up entry -12; the handler holds its first entry there too.
    std::ostringstream args;
    // Seventeen significant digits carry a double through text unchanged.
    args.precision(17);
    for (const Case& c : cases)
        args << c.rate << ' ' << c.wiper << ' ' << rpAt(std::max(52.0f, c.input)) << ' '
             << ygAt(c.output) << ' ';
    const std::vector<double> expected = test::runOracleNumbers("coupling_network.py", args.str());
    // Five numbers come back per case, 480 in all. This has to stop the test on a mismatch, as the
    // loop below indexes the result without a check.
    ASSERT_EQ(expected.size(), 5 * cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Coefficients k = calculate(c.rate, c.wiper, c.input, c.output);
        // Same order as the oracle's output, so that index j means the same coefficient on both
        // sides.
        const float got[] = {k.b0, k.b1, k.b2, k.a1, k.a2};
        for (size_t j = 0; j < 5; ++j) {
            const double want = expected[5 * i + j];
            // Absolute up to a magnitude of 1 and relative above it, since the spacing of floats
            // grows with the value: a wanted -1.9 is allowed 3.8e-7.
            EXPECT_NEAR(got[j], want, 2e-7 * std::max(1.0, std::fabs(want)))
                << "coefficient " << j << " at " << c.rate << " Hz, wiper " << c.wiper
                << ", input " << c.input << ", output " << c.output;
        }
    }
}

TEST_F(VolCtrlPropertiesHandlerTest, PassesNoDCForAnySample) {
    // The fixed seed brings a failing sample back on the next run of the same build. The ranges
    // reach past both ends of both tables, for example a grid at -12 V where the table starts at
    // -8 V.
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> plate(20.0f, 180.0f), grid(-12.0f, 14.0f), wiper(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const Coefficients k = calculate(i % 2 ? 48000.0f : 176400.0f, wiper(generator),
                                         plate(generator), grid(generator));
        // The sum is the numerator at z = 1, the gain at DC. Exact zero is a fair demand because
        // b2 is b0 negated, and a NaN in the numerator would fail here as well.
        ASSERT_EQ(k.b0 + k.b1 + k.b2, 0.0f);
        ASSERT_TRUE(std::isfinite(k.a1) && std::isfinite(k.a2));
    }
}

TEST_F(VolCtrlPropertiesHandlerTest, HoldsItsTablesAtTheirEnds) {
    handler->setSamplingRate(48000.0f);
    // The wiper stays at the fixture's 1.0, so results differ through the table entries alone.
    auto at = [&](float input, float output) {
        handler->calculate(input, output);
        return coefficients();
    };
    // Exact equality is meant: two voltages that read the same entries go through identical
    // arithmetic. The b2 coefficient is left out since it is b0 negated.
    auto same = [](const Coefficients& x, const Coefficients& y) {
        return x.b0 == y.b0 && x.a1 == y.a1 && x.a2 == y.a2;
    };
    // Below 53 V the first source resistance, from 155 V on the last one.
    EXPECT_TRUE(same(at(52.5f, 0.0f), at(40.0f, 0.0f)));
    EXPECT_TRUE(same(at(160.0f, 0.0f), at(155.0f, 0.0f)));
    // Below 0.206 V, and below the table, the blocking grid; above 10 V the last conductance.
    EXPECT_TRUE(same(at(100.0f, 0.2f), at(100.0f, -20.0f)));
    EXPECT_TRUE(same(at(100.0f, 12.0f), at(100.0f, 10.0f)));
    // The counterpart that shows the comparison can fail: at 2 V the conductance is about 1.1e-4 S
    // against 1e-10 S for the blocking grid.
    EXPECT_FALSE(same(at(100.0f, 2.0f), at(100.0f, 0.0f)));
    // Non-finite samples read the table ends and give finite coefficients.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const Coefficients k = at(bad, bad);
        EXPECT_TRUE(std::isfinite(k.b0) && std::isfinite(k.a1) && std::isfinite(k.a2));
    }
}

TEST_F(VolCtrlPropertiesHandlerTest, BuildsItsTablesFromTheStageTables) {
    const std::vector<float> yg = VolCtrlPropertiesHandler::gridConductances(t3);
    ASSERT_EQ(yg.size(), 9001u);
    for (size_t i = 0; i < yg.size(); ++i) {
        // Entry 4104 is -8 + 8.208 = 0.208 V, the first that uses the current table; 0.206 V and
        // below get a fixed 1e10 ohm. From there on the resistance is grid voltage over grid
        // current.
        const float raw = i < 4104 ? 1e10f : static_cast<float>((-8.0 + 0.002 * static_cast<double>(i)) /
                                                               static_cast<double>(t3[i]));
        // The resistance is rounded to float before it is inverted, and the exact comparison
        // depends on repeating both steps. Dividing current by voltage directly could differ in
        // the last bit.
        ASSERT_EQ(yg[i], 1.0f / raw) << i;
    }
    struct Row {
        double volts, value;
    };
    // Grid points where the stand-in grid current equals the real one.
    for (const Row& row : {Row{0.5, 3.6483118e-6}, Row{1.0, 2.7475158e-5}, Row{2.0, 1.0883764e-4},
                           Row{4.0, 2.8171725e-4}, Row{10.0, 5.2428886e-4}, Row{0.206, 1e-10}})
        EXPECT_NEAR(ygAt(row.volts), row.value, 5e-6 * row.value) << row.volts;
    // The bounds are relative because the rows span many orders of magnitude, from 1e-10 S to
    // nearly 1e5 ohm.
    for (const Row& row : {Row{52, 30467.861}, Row{100, 36196.125}, Row{120, 41772.707},
                           Row{150, 75288.85}, Row{155, 99998.86}})
        EXPECT_NEAR(rpAt(row.volts), row.value, 5e-6 * row.value) << row.volts;
}

TEST_F(VolCtrlPropertiesHandlerTest, RefusesStageTablesItCannotUse) {
    struct Case {
        std::vector<float> gridCurrent, admittance;
    };
    // Every case starts as a good pair of tables and gets a single fault, so a refusal can be put
    // down to that fault.
    std::vector<Case> cases(5, Case{t3, t4});
    cases[0].gridCurrent.pop_back();
    cases[1].admittance.push_back(1e-5f);
    // Entries 5000 and 6000 are 2 V and 4 V, both in the conducting part, where the values are
    // divided into the voltage.
    cases[2].gridCurrent[5000] = -1e-6f;
    cases[3].gridCurrent[6000] = std::numeric_limits<float>::quiet_NaN();
    // A source resistance is the reciprocal of an admittance, so zero would make it infinite.
    cases[4].admittance[3] = 0.0f;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_THROW(VolCtrlPropertiesHandler(target, cases[i].gridCurrent, cases[i].admittance),
                     InvalidArgumentException)
            << i;
}

TEST_F(VolCtrlPropertiesHandlerTest, IteratesOnTheTermsOfTheLastFullCalculation) {
    // A relaxation of 0.5 gives estimates that are exact in floating point: 0.5 * 0 + 0.5 * 4 = 2
    // V, then 0.5 * -10 + 0.5 * 2 = -4 V. A factor of 2 scales without rounding.
    handler->setProperties({{"Factor", "2"}, {"Relaxation", "0.5"}});
    handler->setSamplingRate(48000.0f);
    handler->calculate(100.0f, 4.0f);
    const Coefficients full = coefficients();
    handler->calculate(100.0f, 4.0f, 0);
    const Coefficients first = coefficients();
    EXPECT_TRUE(full.b0 == first.b0 && full.a1 == first.a1 && full.a2 == first.a2)
        << "iteration 0 is the full calculation";

    // Later passes ignore the input (the source resistance stays that of 100 V), relax the
    // output estimate (4 V, then 2 V, then -4 V), cap the grid conductance at 5e-6 S and
    // scale the numerator by Factor instead.
    std::ostringstream args;
    args.precision(17);
    // Two networks, one per pass. At 2 V the table holds about 1.1e-4 S, so the cap of 5e-6 S
    // applies; at -4 V it holds 1e-10 S, which is under the cap and used as it is.
    args << "48000 1 " << rpAt(100.0) << " 5e-6 48000 1 " << rpAt(100.0) << ' ' << ygAt(-4.0);
    const std::vector<double> expected = test::runOracleNumbers("coupling_network.py", args.str());
    ASSERT_EQ(expected.size(), 10u);
    const float outputs[] = {0.0f, -10.0f};
    for (int pass = 0; pass < 2; ++pass) {
        // An input of 999 V would read the last source resistance, about 100 kilohm, instead of
        // the 36.2 kilohm of 100 V, so using it by mistake would show.
        handler->calculate(999.0f, outputs[pass], pass + 1);
        const Coefficients k = coefficients();
        const double* want = &expected[5 * static_cast<size_t>(pass)];
        // Equality can be exact because doubling a float only changes its exponent.
        EXPECT_EQ(k.b0, static_cast<float>(want[0]) * 2.0f) << pass;
        EXPECT_EQ(k.b2, -k.b0);
        EXPECT_NEAR(k.a1, want[3], 2e-7) << pass;
        EXPECT_NEAR(k.a2, want[4], 2e-7) << pass;
    }
}

TEST_F(VolCtrlPropertiesHandlerTest, IsDefinedFromTheStartInAnyCallOrder) {
    // No rate, no property, no full calculation yet: an iteration pass and a full
    // calculation both give finite coefficients.
    for (int iteration : {3, 0}) {
        // Made anew for each pass, so the full calculation cannot supply terms to the iteration
        // pass or the other way round.
        VolCtrlPropertiesHandler fresh(target, t3, t4);
        fresh.calculate(100.0f, 1.0f, iteration);
        for (float v : fresh.getA())
            EXPECT_TRUE(std::isfinite(v)) << iteration;
        for (float v : fresh.getB())
            EXPECT_TRUE(std::isfinite(v)) << iteration;
        EXPECT_EQ(fresh.getB()[0] + fresh.getB()[2], 0.0f);
    }
}

TEST_F(VolCtrlPropertiesHandlerTest, TakesItsPropertiesFromTheElementAndTheWiperControl) {
    // Its values differ from the fixture's, so the getters below prove that they were read from
    // this element and are not defaults.
    RecordingBiQuad element;
    element.init("VCS", {{"A", "0|0"}, {"B", "0|0|0"}, {"Wiper", "0.25"}, {"Factor", "1.5"},
                         {"Relaxation", "0.2"}, {"PropertyNames", "Wiper|Factor|Relaxation"}},
                 context);
    auto attached = std::make_shared<VolCtrlPropertiesHandler>(element, t3, t4);
    std::shared_ptr<PropertiesHandler> base = attached;
    element.setPropertiesHandler(base);
    EXPECT_EQ(attached->getWiper(), 0.25);
    EXPECT_EQ(attached->getFactor(), 1.5f);
    EXPECT_EQ(attached->getRelaxation(), 0.2f);
    // The element hands scalar properties to its handler.
    element.propertyChanged("Wiper", 0.5f);
    EXPECT_EQ(attached->getWiper(), 0.5);
    // Caught by hand because the message is checked too. Factor is refused as a single scalar
    // change but accepted in a map by setProperties, as other tests use it.
    try {
        element.propertyChanged("Factor", 1.0f);
        ADD_FAILURE() << "Factor accepted";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "VolCtrlPropertiesHandler: Unknown property Factor");
    }
    EXPECT_EQ(attached->getFactor(), 1.5f);
}

TEST_F(VolCtrlPropertiesHandlerTest, RefusesValuesThatCouldZeroTheDenominator) {
    // Leaves 48 kHz and a wiper of 0.5 in force, the state that all the refusals below must
    // preserve.
    const Coefficients before = calculate(48000.0f, 0.5f, 100.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN needs its own case: it compares false with both limits, so a check for values below 0 or
    // above 1 alone would let it in.
    for (float wiper : {-0.01f, 1.01f, nan})
        EXPECT_THROW(handler->propertyChanged("Wiper", wiper), InvalidArgumentException) << wiper;
    // The first and last maps pair a bad value with a good one. The good one must not be taken
    // either, in whatever order the map is walked, which the getters below confirm.
    const std::unordered_map<std::string, std::string> refused[] = {
        {{"Wiper", "1.5"}, {"Factor", "3"}},
        {{"Wiper", "-0.5"}},
        {{"Factor", "-1"}, {"Relaxation", "0.3"}},
    };
    for (const auto& map : refused)
        EXPECT_THROW(handler->setProperties(map), InvalidArgumentException);
    EXPECT_EQ(handler->getWiper(), 0.5);
    EXPECT_EQ(handler->getFactor(), 1.0f);
    EXPECT_EQ(handler->getRelaxation(), 0.1f);
    // Rates that are not positive and finite leave the last one in force.
    for (float rate : {0.0f, -48000.0f, nan, std::numeric_limits<float>::infinity()})
        handler->setSamplingRate(rate);
    handler->calculate(100.0f, 1.0f);
    const Coefficients after = coefficients();
    // The same rate, wiper and voltages must repeat the same arithmetic, so the comparison is
    // exact.
    EXPECT_TRUE(before.b0 == after.b0 && before.a1 == after.a1 && before.a2 == after.a2);
}

// The block form solves the network itself. At a fixed operating point (plate below the
// source-resistance table's first step, grid below conduction) it is the biquad of the
// handler's own coefficients, started from the same rest.
TEST_F(VolCtrlPropertiesHandlerTest, FiltersAsItsCoefficientsAtAFixedOperatingPoint) {
    for (float rate : {48000.0f, 192000.0f}) {
        for (float wiper : {0.1f, 0.5f, 1.0f}) {
            // Gives the reference coefficients and also leaves the rate and the wiper set for the
            // block run below.
            const Coefficients k = calculate(rate, wiper, 40.0f, 0.0f);
            VolCtrlPropertiesHandler::NetworkState rest;
            rest.couplingVoltage = 40.0;  // charged to the plate's DC
            // With the capacitor already at the plate's 40 V the first sample causes no step,
            // which matches a biquad that starts from zero.
            handler->setNetworkState(rest);
            BiQuad reference;
            reference.init("reference", {{"A", toString(k.a1) + "|" + toString(k.a2)},
                                         {"B", toString(k.b0) + "|0|" + toString(k.b2)}}, context);
            std::vector<float> input(2000), output(input.size());
            // The swing stays within 0.15 V of 40 V, so the plate remains below 53 V and the grid
            // below 0.206 V. Both table entries then hold still and the network is linear.
            for (size_t i = 0; i < input.size(); ++i)
                input[i] = 40.0f + 0.1f * std::sin(0.03f * static_cast<float>(i)) +
                           0.05f * std::sin(0.7f * static_cast<float>(i));
            ASSERT_TRUE(handler->process(input.data(), output.data(), input.size()));
            for (size_t i = 0; i < input.size(); ++i) {
                // The biquad is fed the swing alone, since the network's 40 V sits on its
                // capacitor and not in the biquad's state.
                const float want = reference.process(input[i] - 40.0f);
                ASSERT_NEAR(output[i], want, 2e-5) << rate << " " << wiper << " sample " << i;
            }
        }
    }
}

// Per-sample changes of the source resistance and the grid conductance move the response
// but hold the coupling capacitor's charge: a hard-driven plate keeps the grid's bias where
// grid conduction puts it (a biquad whose coefficients followed the plate drifted by
// hundreds of volts here), and the bias follows the drive smoothly.
TEST_F(VolCtrlPropertiesHandlerTest, KeepsTheCapacitorsChargeWhileItsResistancesMove) {
    for (float rate : {48000.0f, 192000.0f}) {
        for (double frequency : {3000.0, 11000.0}) {
            // Without this the bias built up by one drive would carry into the next run.
            handler->reset();
            handler->setSamplingRate(rate);
            handler->propertyChanged("Wiper", 0.64f);
            const size_t n = static_cast<size_t>(rate);  // one second
            std::vector<float> input(n), output(n);
            // The plate swings from 55 to 145 V, inside the source-resistance table, so that
            // resistance keeps changing along the wave.
            for (size_t i = 0; i < n; ++i)
                input[i] = static_cast<float>(100.0 + 45.0 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
            handler->process(input.data(), output.data(), n);
            double mean = 0.0, low = 0.0, high = 0.0;
            // The first half second is left for the bias to settle and is not measured.
            for (size_t i = n / 2; i < n; ++i) {
                mean += output[i];
                low = std::min(low, static_cast<double>(output[i]));
                high = std::max(high, static_cast<double>(output[i]));
            }
            mean /= static_cast<double>(n - n / 2);
            EXPECT_LT(mean, 0.0) << rate << " " << frequency << ": grid conduction biases the grid";
            EXPECT_GT(mean, -40.0) << rate << " " << frequency;
            EXPECT_LT(high, 3.0) << rate << " " << frequency << ": the conducting grid is clamped";
            // No DC passes a series capacitor, so its mean voltage is the difference of the means
            // on its two sides: a grid mean of -20 V would put it near 120 V. The 5 V allowance is
            // needed because this is the state at one instant of the wave, not an average.
            const VolCtrlPropertiesHandler::NetworkState state = handler->getNetworkState();
            // The capacitor holds the plate's DC less the grid's bias.
            EXPECT_NEAR(state.couplingVoltage, 100.0 - mean, 5.0) << rate << " " << frequency;
        }
    }
}

// "Factor" scales the grid's conduction in the block form too: at 0 the grid draws nothing
// and swings far positive without a bias; from 1 on it clamps and biases the grid, the more
// the larger the factor.
TEST_F(VolCtrlPropertiesHandlerTest, ScalesTheGridsConductionByTheFactor) {
    handler->setSamplingRate(48000.0f);
    handler->propertyChanged("Wiper", 0.64f);
    std::vector<float> input(24000), output(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(100.0 + 45.0 * std::sin(2.0 * M_PI * 3000.0 * static_cast<double>(i) / 48000.0));
    std::vector<double> means;
    for (const char* factor : {"0", "1", "4"}) {
        // Empties the capacitors so that each factor builds its own bias. The rate and the wiper
        // are set once above, and the runs count on both outlasting the reset.
        handler->reset();
        handler->setProperties({{"Factor", factor}});
        handler->process(input.data(), output.data(), input.size());
        // Starts far below the signal so that the peak found is a real sample even if the grid
        // stays negative.
        double mean = 0.0, high = -1e9;
        for (size_t i = input.size() / 2; i < input.size(); ++i) {
            mean += output[i];
            high = std::max(high, static_cast<double>(output[i]));
        }
        means.push_back(mean / static_cast<double>(input.size() / 2));
        if (std::string(factor) == "0") {
            EXPECT_GT(high, 10.0) << "a grid that draws nothing is not clamped";
            // With no conduction the network is linear and its capacitor blocks the plate's 100 V,
            // so the grid averages zero.
            EXPECT_NEAR(means.back(), 0.0, 0.5);
        } else {
            EXPECT_LT(high, 3.0) << "factor " << factor;
        }
    }
    // Entries 1 and 2 belong to the factors 1 and 4.
    EXPECT_LT(means[2], means[1] - 0.1) << "more conduction, more bias";
    EXPECT_LT(means[1], -1.0);
}

TEST_F(VolCtrlPropertiesHandlerTest, HandsItsStateOverAndStartsAgainFromRest) {
    handler->setSamplingRate(48000.0f);
    // Ten milliseconds of a constant 120 V from rest, short enough that the capacitor is still
    // charging.
    std::vector<float> input(480, 120.0f), output(480);
    handler->process(input.data(), output.data(), input.size());
    const VolCtrlPropertiesHandler::NetworkState state = handler->getNetworkState();
    // Both checks make sure that there is a non-zero voltage and current to hand over; a state of
    // zeros would pass the comparisons below without proving anything.
    EXPECT_GT(state.couplingVoltage, 10.0);
    EXPECT_GT(state.couplingCurrent, 0.0);
    // A rate change keeps the capacitors' voltages and currents.
    handler->setSamplingRate(192000.0f);
    const VolCtrlPropertiesHandler::NetworkState moved = handler->getNetworkState();
    EXPECT_NEAR(moved.couplingVoltage, state.couplingVoltage, 1e-9);
    // Currents get a much tighter bound than voltages because they are much smaller numbers: 120 V
    // across the 41.8 kilohm source resistance is under 3 mA.
    EXPECT_NEAR(moved.couplingCurrent, state.couplingCurrent, 1e-15);
    EXPECT_NEAR(moved.gridVoltage, state.gridVoltage, 1e-9);
    EXPECT_NEAR(moved.gridCapacitorCurrent, state.gridCapacitorCurrent, 1e-15);
    // Another network's state, taken over whole.
    VolCtrlPropertiesHandler other(target, t3, t4);
    // The same rate as the state's owner, set before the state goes in.
    other.setSamplingRate(192000.0f);
    other.setNetworkState(moved);
    const VolCtrlPropertiesHandler::NetworkState copied = other.getNetworkState();
    EXPECT_NEAR(copied.couplingVoltage, moved.couplingVoltage, 1e-9);
    EXPECT_NEAR(copied.gridVoltage, moved.gridVoltage, 1e-9);
    VolCtrlPropertiesHandler::NetworkState bad = moved;
    bad.gridVoltage = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(other.setNetworkState(bad), InvalidArgumentException);
    // A refused state must leave the previous one whole, not half replaced.
    EXPECT_NEAR(other.getNetworkState().gridVoltage, moved.gridVoltage, 1e-9);
    // The element's reset empties the capacitors; so does a block whose input was not
    // finite, after which the next block is clean.
    target.reset();
    // The element's reset reaches the handler through the link made in the fixture.
    EXPECT_EQ(handler->getNetworkState().couplingVoltage, 0.0);
    // One bad sample in the middle of the block is enough: the whole state goes back to rest, so
    // the NaN cannot circulate into later blocks.
    input[100] = std::numeric_limits<float>::quiet_NaN();
    handler->process(input.data(), output.data(), input.size());
    EXPECT_EQ(handler->getNetworkState().couplingVoltage, 0.0);
    input[100] = 120.0f;
    handler->process(input.data(), output.data(), input.size());
    for (float y : output)
        ASSERT_TRUE(std::isfinite(y));
}

TEST_F(VolCtrlPropertiesHandlerTest, AllocatesNothingPerSample) {
    target.recording = false;
    target.setBlockSize(256);
    handler->setSamplingRate(96000.0f);
    std::vector<float> input(256), output(256);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 100.0f + 40.0f * std::sin(0.05f * static_cast<float>(i));
    // Built before the counter exists, since creating these vectors allocates.
    std::vector<float*> in{input.data()}, out{output.data()};
    target.process(in, out, input.size());  // warm-up
    test::AllocationCounter counter;
    for (int block = 0; block < 20; ++block)
        target.process(in, out, input.size());
    // Cycles through a full calculation and iteration passes 1 to 3, so both paths are covered by
    // the count.
    for (int i = 0; i < 100; ++i)
        handler->calculate(100.0f, 0.5f, i % 4);
    EXPECT_EQ(counter.count(), 0);
    // Confirms that the counted blocks left usable output behind.
    for (float y : output)
        ASSERT_TRUE(std::isfinite(y));
}

} // namespace
} // namespace vkr
