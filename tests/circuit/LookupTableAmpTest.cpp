/*
 * Checks the table-driven amplifier on its own, without running a circuit. Most tests put one
 * amplifier into an initialised context through a small fixture, build a vector of node voltages,
 * and read the output voltage, input current and slope back from the right-hand side and Jacobian.
 * Tables arrive by two routes with different rules: a property map is parsed and refills the table
 * in place, while a pushed shared table replaces the pointer and must match the length already
 * there. Refusals are compared by their exact message text. One test needs an external script for
 * its reference values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/ComponentFactory.h"
#include "circuit/LookupTableAmp.h"
#include "circuit/MNAContext.h"
#include "core/VKRException.h"
#include "support/Oracle.h"

using namespace vkr;
using namespace vkr::test;

namespace {

using Table = std::shared_ptr<std::vector<float>>;

// Gives a mutable shared vector, the form propertyChanged takes for whole tables; the caller's
// handle lets a test later see whether the amplifier shares the storage or has changed it.
Table table(std::vector<float> values) { return std::make_shared<std::vector<float>>(std::move(values)); }

// An amplifier alone in an initialised context: node "in" is variable 0, "out" (fixed)
// variable 1, "fb" (with feedback) variable 1 and "out" variable 2.
struct Amp {
    std::shared_ptr<MNAContext> context = std::make_shared<MNAContext>();
    LookupTableAmp* amp = nullptr;

    // The order matters: the component gets its nodes and properties first, then joins the
    // context, and only then is the context initialised, after which x() can ask for node indices
    // and the size. The feedback argument only adds the third node, so the property map must set
    // UseFeedback to match, or init refuses the node count.
    explicit Amp(PropertyMap p, bool feedback = false) {
        auto owned = std::make_unique<LookupTableAmp>();
        std::vector<std::string> n = feedback ? std::vector<std::string>{"in", "out", "fb"}
                                              : std::vector<std::string>{"in", "out"};
        auto names = std::make_shared<std::vector<std::string>>(n);
        owned->init("amp", p, names, context);
        context->addElement(owned.get());
        // The local owner lets go only after addElement has returned; from here amp is a plain
        // pointer that this struct never deletes.
        amp = owned.release();
        context->init();
    }
    Eigen::VectorXf x(float in, float fb = 0.0f) {
        Eigen::VectorXf v = Eigen::VectorXf::Zero(context->getSize());
        v(context->getNodeIndex("in")) = in;
        // Without feedback there is no "fb" node and the index is negative, so the fb argument is
        // dropped rather than written outside the vector.
        if (context->getNodeIndex("fb") >= 0)
            v(context->getNodeIndex("fb")) = fb;
        return v;
    }
    float out(float in, float fb = 0.0f) {
        auto v = x(in, fb);
        // The right-hand side follows the amplifier's own node order (in, out, fb), not the
        // context's numbering, so entry 1 is the output even when "out" is variable 2.
        return amp->getRhs(v)[1];
    }
    float current(float in) {
        auto v = x(in);
        // Current drawn from the input node is stamped as a negative entry, so the sign is turned
        // back: 2.5 drawn appears as -2.5 in entry 0.
        return -amp->getRhs(v)[0];
    }
    // Change of input current per volt at the input. It reads the block directly, so use it only
    // on an amplifier that has a Jacobian.
    float slope(float in) {
        auto v = x(in);
        return amp->getJacobian(v)[0][0];
    }
};

// The smallest property map that init accepts. It names no tables, so both stay empty until a test
// adds Vout or Iin or pushes them.
PropertyMap grid(const std::string& vinMin, const std::string& vinMax, const std::string& deltaV) {
    return {{"VinMin", vinMin}, {"VinMax", vinMax}, {"DeltaV", deltaV}};
}

// Runs init alone, without adding the amplifier to the context, so an exception comes straight
// from the component's own checks.
void initAmp(const PropertyMap& p, std::vector<std::string> n) {
    auto context = std::make_shared<MNAContext>();
    LookupTableAmp amp;
    auto names = std::make_shared<std::vector<std::string>>(std::move(n));
    amp.init("amp", p, names, context);
}

} // namespace

TEST(LookupTableAmp, InitRefusals) {
    const auto ok = grid("0", "3", "1");
    struct Case {
        PropertyMap properties;
        std::vector<std::string> nodes;
        std::string message;
    };
    auto with = [&](const std::string& k, const std::string& v) {
        PropertyMap p = ok;
        p[k] = v;
        return p;
    };
    auto without = [&](const std::string& k) {
        PropertyMap p = ok;
        p.erase(k);
        return p;
    };
    // Each case breaks one thing in an otherwise valid setup, so the expected message does not
    // depend on the order of the checks. "0" counts as ground just as "GND" does. The step 1e-45
    // is positive but rounds to about 1.4e-45 as a float, and its reciprocal, about 7e44, is
    // beyond the float range of about 3.4e38.
    const std::vector<Case> cases = {
        {with("UseFeedback", "true"), {"a", "b"}, "LookupTableAmp, name=amp, must have 3 nodes."},
        {ok, {"a", "b", "c"}, "LookupTableAmp, name=amp, must have 2 nodes."},
        {ok, {"a", "GND"}, "LookupTableAmp cannot have a grounded node. LookupTableAmp name=amp"},
        {ok, {"0", "b"}, "LookupTableAmp cannot have a grounded node. LookupTableAmp name=amp"},
        {without("VinMin"), {"a", "b"}, "VinMin is not defined. LookupTableAmp name=amp"},
        {without("VinMax"), {"a", "b"}, "VinMax is not defined. LookupTableAmp name=amp"},
        {without("DeltaV"), {"a", "b"}, "DeltaV is not defined. LookupTableAmp name=amp"},
        {with("DeltaV", "0"), {"a", "b"}, "DeltaV must be greater than 0. LookupTableAmp name=amp"},
        {with("DeltaV", "nan"), {"a", "b"}, "DeltaV must be greater than 0. LookupTableAmp name=amp"},
        {with("DeltaV", "1e-45"), {"a", "b"},
         "DeltaV must be a finite number with a finite reciprocal. LookupTableAmp name=amp"},
        {with("VinMin", "inf"), {"a", "b"}, "VinMin must be a finite number. LookupTableAmp name=amp"},
        {with("VinMax", "nan"), {"a", "b"}, "VinMax must be a finite number. LookupTableAmp name=amp"},
        {with("Vout", "1|nan|2"), {"a", "b"},
         "LookupTableAmp: Vout values must be finite numbers. LookupTableAmp name=amp"},
    };
    for (const auto& c : cases)
        expectThrowMessage<InvalidArgumentException>([&] { initAmp(c.properties, c.nodes); },
                                                      c.message);
}

TEST(LookupTableAmp, OutputFollowsTheLookupRule) {
    PropertyMap p = grid("0", "3", "1");
    p["Vout"] = "0|10|20|30";
    Amp a(p);
    // Position (1.25 - 0) / 1 = 1.25 lies a quarter of the way from entry 1 to entry 2: 10 + 0.25
    // * 10 = 12.5.
    EXPECT_FLOAT_EQ(a.out(1.25f), 12.5f);
    EXPECT_EQ(a.out(0.5f), 0.0f);  // the first interval is flat
    EXPECT_EQ(a.out(0.99f), 0.0f);
    EXPECT_EQ(a.out(3.5f), 30.0f);
    EXPECT_EQ(a.out(-2.0f), 0.0f);
    // No input value becomes an undefined index: NaN reads the first entry, huge values the
    // ends.
    EXPECT_EQ(a.out(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(a.out(1e30f), 30.0f);
    EXPECT_EQ(a.out(std::numeric_limits<float>::infinity()), 30.0f);
    EXPECT_EQ(a.out(-1e30f), 0.0f);
    // The amplifier dictates its output voltage, so the context counts that node as a fixed one.
    EXPECT_EQ(a.context->getNumberOfFixedVoltages(), 1);
    EXPECT_EQ(a.amp->getFixedVoltageNodeName(), "out");
}

TEST(LookupTableAmp, ProductGridAroundItsEnds) {
    PropertyMap p = grid("-8", "10", "0.002");
    Amp a(p);
    // The grid from -8 to 10 in steps of 0.002 has 9000 intervals and therefore 9001 points. Each
    // entry encodes its own index, so a result shows directly which position was read.
    std::vector<float> v(9001), i(9001);
    for (size_t k = 0; k < v.size(); ++k) {
        v[k] = 100.0f + static_cast<float>(k);
        i[k] = 1e-6f * static_cast<float>(k);
    }
    auto vt = table(v), it = table(i);
    a.amp->propertyChanged("Vout", vt);
    a.amp->propertyChanged("Iin", it);
    EXPECT_EQ(a.out(-8.001f), 100.0f);
    EXPECT_EQ(a.out(-7.999f), 100.0f);
    // (-7.997 + 8) / 0.002 is position 1.5, past the flat first interval, hence 101.5. The
    // tolerance is needed because rounding of the voltage and the step is magnified by the
    // division by 0.002.
    EXPECT_NEAR(a.out(-7.997f), 101.5f, 0.01f);
    EXPECT_NEAR(a.current(-7.997f), 1.5e-6f, 1e-8f);
    EXPECT_EQ(a.out(50.0f), 9100.0f);
    EXPECT_FLOAT_EQ(a.current(50.0f), 9000e-6f);
}

TEST(LookupTableAmp, DerivativeTable) {
    PropertyMap p = grid("0", "3", "1");
    p["Iin"] = "0|1|4|9";
    Amp a(p);
    // One-sided differences at the ends, central ones inside: 1 - 0 = 1, (4 - 0) / 2 = 2, (9 - 1)
    // / 2 = 4, 9 - 4 = 5.
    EXPECT_EQ(*a.amp->getDerivativeTable(), (std::vector<float>{1, 2, 4, 5}));
    // The Jacobian reads it with the lookup rule; the input draws the interpolated current.
    EXPECT_FLOAT_EQ(a.slope(1.5f), 3.0f);
    // Halfway between the currents 1 and 4. The slope above is halfway between the derivative
    // entries 2 and 4, not the 3 / 1 rise of this interval; the two agree here only because the
    // curve is a parabola.
    EXPECT_FLOAT_EQ(a.current(1.5f), 2.5f);
    a.amp->propertiesChanged({{"Iin", "7"}});
    // A single point has no neighbour to take a difference with, so its derivative is 0.
    EXPECT_EQ(*a.amp->getDerivativeTable(), (std::vector<float>{0}));
    EXPECT_EQ(a.slope(2.0f), 0.0f);
}

TEST(LookupTableAmp, DerivativeTableEqualsNumpyGradient) {
    PropertyMap p = grid("-8", "10", "0.002");
    Amp a(p);
    std::vector<float> current(9001);
    for (size_t k = 0; k < current.size(); ++k) {
        const double v = -8.0 + 0.002 * static_cast<double>(k);
        // A smooth bend from almost no current to a 1.5 power law. It is computed in double
        // because exp(v / 0.1) reaches e^100 at the top of the grid, which a float cannot hold.
        current[k] = static_cast<float>(2e-5 * std::pow(0.1 * std::log1p(std::exp(v / 0.1)), 1.5));
    }
    auto values = table(current);
    a.amp->propertyChanged("Iin", values);
    const std::string path = testing::TempDir() + "lookup_table_amp_iin.txt";
    {
        std::ofstream out(path);
        // Nine significant digits bring back the same float when read. With the default six, an
        // error near 5e-10 in the largest currents, divided by two steps (0.004), would give about
        // 1e-7, far above the tolerance of roughly 1e-9. The inner scope closes the file before
        // the script reads it.
        out.precision(9);
        for (float c : current)
            out << c << "\n";
    }
    auto expected = runOracleNumbers("table_gradient.py", "'" + path + "' 0.002");
    std::remove(path.c_str());
    const auto& derivative = *a.amp->getDerivativeTable();
    ASSERT_EQ(expected.size(), derivative.size());
    double largest = 0.0;
    for (double e : expected)
        largest = std::max(largest, std::fabs(e));
    // Guards the comparison itself: if the reference were all zeros, a derivative table of zeros
    // would pass.
    ASSERT_GT(largest, 1e-5);
    for (size_t k = 0; k < derivative.size(); ++k)
        ASSERT_NEAR(derivative[k], expected[k], 1e-5 * largest) << k;
}

TEST(LookupTableAmp, InputCurrentSwitch) {
    // Input current is on when the property is absent or "1". Note that "true" leaves it off,
    // although UseFeedback is switched on by that very word.
    for (const char* text : {"0", "true", "2"}) {
        PropertyMap p = grid("0", "3", "1");
        p["UseInputCurrent"] = text;
        p["Iin"] = "1|2|3|4";
        p["Vout"] = "0|1|2|3";
        Amp a(p);
        EXPECT_FALSE(a.amp->hasJacobian()) << text;
        EXPECT_EQ(a.current(2.0f), 0.0f);
        // With the switch off, the Iin given in the map is ignored and no table exists; pushing
        // one later is refused as an unknown property.
        EXPECT_FALSE(a.amp->getIinTable());
        auto values = table({1, 2, 3, 4});
        expectThrowMessage<InvalidArgumentException>(
            [&] { a.amp->propertyChanged("Iin", values); },
            "propertyChanged: Invalid property name: Iin. LookupTableAmp name=amp");
    }
    Amp on(grid("0", "3", "1"));
    EXPECT_TRUE(on.amp->hasJacobian());
    PropertyMap one = grid("0", "3", "1");
    one["UseInputCurrent"] = "1";
    EXPECT_TRUE(Amp(one).amp->hasJacobian());
}

TEST(LookupTableAmp, PushedTablesAreSharedAndChecked) {
    Amp a(grid("-8", "10", "0.002"));
    auto full = table(std::vector<float>(9001, 1.0f));
    a.amp->propertyChanged("Vout", full);
    EXPECT_EQ(a.amp->getVoutTable().get(), full.get()); // shared, not copied
    // With 9001 entries in place, a pushed table of another length is refused. A null pointer,
    // tried below, gets the same answer as an empty table.
    auto shorter = table(std::vector<float>(9000, 2.0f));
    expectThrowMessage<InvalidArgumentException>(
        [&] { a.amp->propertyChanged("Vout", shorter); },
        "LookupTableAmp: size of Vout (9001) is not equal to the size of values (9000 )");
    auto empty = table({});
    expectThrowMessage<InvalidArgumentException>([&] { a.amp->propertyChanged("Vout", empty); },
                                                 "LookupTableAmp: empty Vout values array. ");
    Table none;
    expectThrowMessage<InvalidArgumentException>([&] { a.amp->propertyChanged("Iin", none); },
                                                 "LookupTableAmp: empty Iin values array. ");
    auto bad = table(std::vector<float>(9001, 1.0f));
    (*bad)[17] = std::numeric_limits<float>::infinity();
    expectThrowMessage<InvalidArgumentException>(
        [&] { a.amp->propertyChanged("Vout", bad); },
        "LookupTableAmp: Vout values must be finite numbers. LookupTableAmp name=amp");
    expectThrowMessage<InvalidArgumentException>(
        [&] { a.amp->propertyChanged("Gain", full); },
        "propertyChanged: Invalid property name: Gain. LookupTableAmp name=amp");
    EXPECT_THROW(a.amp->propertyChanged("Vout", 1.0f), OperationNotSupportedException);
    EXPECT_EQ(a.amp->getVoutTable().get(), full.get()); // every refusal kept the table
    // Neither the accepted push nor the refusals raise the context's changed flag.
    EXPECT_FALSE(a.context->getElementPropertyChanged());

    // A property map refills the shared table in place; a refused one changes nothing.
    a.amp->propertiesChanged({{"Vout", "1|2|3"}});
    // The test's own handle sees the new values, which proves the storage was reused. The length
    // rule for pushed tables does not apply here: 9001 entries become 3.
    EXPECT_EQ(*full, (std::vector<float>{1, 2, 3}));
    // Vout is valid and only Iin is bad, so both lists have to be checked before either is stored.
    EXPECT_THROW(a.amp->propertiesChanged({{"Vout", "4|5"}, {"Iin", "1|nan"}}),
                 InvalidArgumentException);
    EXPECT_EQ(*full, (std::vector<float>{1, 2, 3}));
    EXPECT_FALSE(a.context->getElementPropertyChanged());
}

TEST(LookupTableAmp, MissingOrUnequalTablesStayInBounds) {
    PropertyMap p = grid("0", "3", "1");
    Amp a(p);
    // Nothing pushed yet: the output is held at 0 and no current flows.
    EXPECT_EQ(a.out(1.5f), 0.0f);
    EXPECT_EQ(a.current(1.5f), 0.0f);
    EXPECT_EQ(a.slope(1.5f), 0.0f);
    // An input-current table shorter than the output table is read within its own length.
    a.amp->propertiesChanged({{"Vout", "0|10|20|30|40|50"}, {"Iin", "1|2|3"}});
    // VinMax is 3, yet the lookup runs on to 4.5, because the table's length sets the upper end.
    // Iin ends at position 2, so its last entry, 3, is used there.
    EXPECT_FLOAT_EQ(a.out(4.5f), 45.0f);
    EXPECT_EQ(a.current(4.5f), 3.0f);
    EXPECT_FLOAT_EQ(a.current(1.5f), 2.5f);
    EXPECT_EQ(a.slope(4.5f), 1.0f);
}

TEST(LookupTableAmp, AbsurdGridReservesABoundedTable) {
    // The first grid runs backwards and gives a negative count; the second asks for 2e60 points,
    // beyond the float range. Init accepts both, so the reservation has to be limited separately.
    for (const auto& p : {grid("10", "-10", "0.001"), grid("-1e30", "1e30", "1e-30")}) {
        Amp a(p);
        EXPECT_LE(a.amp->getVoutTable()->capacity(), LookupTableAmp::maxReservation + 5);
        EXPECT_LE(a.amp->getIinTable()->capacity(), LookupTableAmp::maxReservation + 5);
    }
    Amp product(grid("-8", "10", "0.002"));
    // 9000 intervals plus 5 entries of slack.
    EXPECT_GE(product.amp->getVoutTable()->capacity(), 9005u);
}

TEST(LookupTableAmp, FeedbackNodeShiftsTheLookupVoltage) {
    PropertyMap p = grid("0", "3", "1");
    p["UseFeedback"] = "true";
    p["Vout"] = "0|10|20|30";
    p["Iin"] = "0|1|4|9";
    Amp a(p, true);
    // The lookup uses in - fb = 3.25 - 2 = 1.25, so the result is the same 12.5 as without
    // feedback at an input of 1.25.
    EXPECT_FLOAT_EQ(a.out(3.25f, 2.0f), 12.5f);
    // Stamps cover all three nodes: no current at the feedback node, and the input current's
    // slope against the feedback voltage is the opposite of its slope against the input.
    auto x = a.x(3.5f, 2.0f);
    float* rhs = a.amp->getRhs(x);
    EXPECT_FLOAT_EQ(rhs[0], -2.5f);
    EXPECT_EQ(rhs[2], 0.0f);
    float** j = a.amp->getJacobian(x);
    // At a lookup voltage of 1.5 the slope is 3. Raising fb lowers that voltage by as much, hence
    // -3 in the fb column. The output row stays zero because its voltage is not stamped through
    // the Jacobian.
    EXPECT_FLOAT_EQ(j[0][0], 3.0f);
    EXPECT_FLOAT_EQ(j[0][2], -3.0f);
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(j[r][c], 0.0f);
}

TEST(LookupTableAmp, MadeByTheComponentFactory) {
    ComponentFactory factory;
    // The factory hands back a raw pointer, which the test takes over and frees.
    std::unique_ptr<Component> c(factory.createComponent("LookupTableAmp"));
    EXPECT_NE(dynamic_cast<LookupTableAmp*>(c.get()), nullptr);
}

TEST(LookupTableAmp, OnePassEvaluationEqualsTheTwoCalls) {
    // Both tables as long, the output table longer, and no input current: evaluate gives the
    // values getRhs and getJacobian give, to the bit, at and between the grid points, beyond
    // both ends and at non-finite inputs.
    struct Case {
        const char* name;
        PropertyMap p;
        bool feedback;
    };
    PropertyMap plain = grid("-1", "3", "0.5");
    plain["Vout"] = "0|10|15|18|20|21|21.5|21.7|21.8";
    plain["Iin"] = "0|0|0.1|0.4|0.9|1.6|2.5|3.6|4.9";
    PropertyMap feedback = plain;
    feedback["UseFeedback"] = "true";
    PropertyMap unequal = plain;
    unequal["Iin"] = "0|1|4";
    PropertyMap noCurrent = plain;
    noCurrent["UseInputCurrent"] = "0";
    const Case cases[] = {{"plain", plain, false}, {"feedback", feedback, true},
                          {"unequal tables", unequal, false}, {"no input current", noCurrent, false}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Without feedback, 1.25 falls at position 4.5, between points; with fb at 0.25 it becomes
    // 1.0, exactly on point 4. The list thus meets grid points and gaps in both forms.
    const float inputs[] = {-5.0f, -1.0f, -0.75f, -0.5f, 0.0f, 0.3f, 1.25f, 2.999f, 3.0f, 3.2f, 50.0f, nan, inf, -inf};
    for (const Case& c : cases) {
        // Two equal amplifiers, so the pointers obtained from one are not affected by calls on the
        // other.
        Amp one(c.p, c.feedback), two(c.p, c.feedback);
        for (float in : inputs) {
            auto x = one.x(in, 0.25f);
            float* values = nullptr;
            float** block = nullptr;
            one.amp->evaluate(x, true, true, values, block);
            const float* expectedValues = two.amp->getRhs(x);
            float** expectedBlock = two.amp->getJacobian(x);
            ASSERT_NE(values, nullptr) << c.name;
            // Bytes are compared because == would reject equal NaNs and accept 0 for -0. Three
            // entries are read even for the two-node form, so the amplifier must always provide
            // the third.
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(std::memcmp(&values[k], &expectedValues[k], sizeof(float)), 0) << c.name << " " << in;
            // Without input current there may be no block at all; both routes must then agree on
            // returning null.
            ASSERT_EQ(block == nullptr, expectedBlock == nullptr) << c.name;
            if (block) {
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3; ++k)
                        EXPECT_EQ(std::memcmp(&block[r][k], &expectedBlock[r][k], sizeof(float)), 0)
                            << c.name << " " << in;
            }
        }
    }
}
