// The tube current models on their own: direct evaluation against ngspice behavioural
// sources and sympy derivatives for every built-in type, the tables against scipy's
// RegularGridInterpolator on the same nodes, the limits and cut-offs, and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "circuit/NKPentodeAnodeCurrent.h"
#include "circuit/NKPentodeScreenCurrent.h"
#include "circuit/NKTriodeAnodeCurrent.h"
#include "circuit/PowerLawGridCurrent.h"
#include "circuit/PowerLawPentodeGridCurrent.h"
#include "circuit/PowerLawTriodeGridCurrent.h"
#include "circuit/TubeTypes.h"
#include "core/VKRException.h"
#include "support/Oracle.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// Takes the map by value, so the shared built-in type is left untouched. Changes replace existing
// keys and add new ones.
PropertyMap with(PropertyMap map, const PropertyMap& changes) {
    for (const auto& [k, v] : changes)
        map[k] = v;
    return map;
}

// Erasing a key that is not there does nothing, so a misspelt key would hand over a complete map
// and the expected refusal would not come.
PropertyMap without(PropertyMap map, const std::string& key) {
    map.erase(key);
    return map;
}

// The table stores a callable for each type, hence the second pair of parentheses. An unknown name
// throws std::out_of_range from at().
const PropertyMap& triodeType(const std::string& name) { return triode::properties.at(name)(); }
const PropertyMap& pentodeType(const std::string& name) { return pentode::properties.at(name)(); }

// Merged over a type's map through with() to evaluate the equations themselves instead of the
// tables.
const PropertyMap direct = {{"DoNotInterpolate", "true"}};

// Oracle lines of `width` numbers each.
std::vector<std::vector<double>> rows(const std::vector<double>& values, size_t width) {
    // ASSERT cannot be used in a function that returns a value, so a bad length is recorded and
    // the loop goes on. Its bound drops an incomplete last line: 15 numbers at width 7 give two
    // rows and a failure, with no read past the end.
    EXPECT_EQ(values.size() % width, 0u);
    std::vector<std::vector<double>> out;
    for (size_t k = 0; k + width <= values.size(); k += width)
        out.emplace_back(values.begin() + static_cast<long>(k),
                         values.begin() + static_cast<long>(k + width));
    return out;
}

// |got - expected| within a relative tolerance of the expected value and of a scale.
void expectNear(double got, double expected, double relative, double scale, const std::string& what) {
    // The scale gives an absolute floor where the expected value is near 0: relative 1e-5 with
    // scale 1e-4 allows 1e-9. The last term keeps the bound above 0 even if both are 0.
    EXPECT_NEAR(got, expected, relative * (std::fabs(expected) + scale) + 1e-30) << what;
}

// A table lookup against the oracle's reading and the tolerance it gives.
void expectLookup(double got, double expected, double tolerance, const std::string& what) {
    // The 1e-6 relative part leaves room for float rounding, about 1e-7 per operation, and 1e-15
    // covers readings at 0.
    EXPECT_NEAR(got, expected, tolerance + 1e-6 * std::fabs(expected) + 1e-15) << what;
}

// std::to_string prints six decimals, so voltages below 5e-7 appear as 0 in a failure text.
std::string at(double vgk, double vpk) {
    return " at vgk=" + std::to_string(vgk) + " vpk=" + std::to_string(vpk);
}

} // namespace

// Every case removes one key from a complete map, so that key is the only thing the message can
// name. DeltaVgk and DeltaVpk are not listed for the triode because they have defaults, as the
// 12AY7 shows further down.
TEST(TubeCurrentModels, MissingKeysAreReportedInReadingOrder) {
    struct Case {
        std::string key;
        std::string message;
    };
    const PropertyMap& ax7 = triodeType("12AX7");
    for (const Case& c : std::vector<Case>{{"Vct", "NKTriodeAnodeCurrent: Vct is not defined."},
                                           {"Kp", "NKTriodeAnodeCurrent: Kp is not defined."},
                                           {"Kvb", "NKTriodeAnodeCurrent: Kvb is not defined."},
                                           {"mu", "NKTriodeAnodeCurrent: mu is not defined."},
                                           {"Ex", "NKTriodeAnodeCurrent: Ex is not defined."},
                                           {"Kg", "NKTriodeAnodeCurrent: Kg is not defined."},
                                           {"VgkMax", "NKTriodeAnodeCurrent: VgkMax is not defined."},
                                           {"VgkMin", "NKTriodeAnodeCurrent: VgkMin is not defined."},
                                           {"VpMax", "NKTriodeAnodeCurrent: VpMax is not defined."}}) {
        NKTriodeAnodeCurrent model;
        expectThrowMessage<VKRException>([&] { model.init(without(ax7, c.key)); }, c.message);
    }
    for (const Case& c : std::vector<Case>{{"Vc", "PowerLawGridCurrent: Vc is not defined."},
                                           {"Igc", "PowerLawGridCurrent: Igc is not defined."},
                                           {"N", "PowerLawGridCurrent: N is not defined."}}) {
        PowerLawGridCurrent model;
        // The plate and grid models read the same type map, each picking its own keys, so the full
        // triode map serves here too.
        expectThrowMessage<VKRException>([&] { model.init(without(ax7, c.key)); }, c.message);
    }
    const PropertyMap& kt66 = pentodeType("KT66");
    // Both pentode models read all seven keys: a missing Kg2 stops the plate model and a missing
    // Kg1 the screen model.
    for (const std::string key : {"Vct", "Kp", "Kvb", "mu", "Ex", "Kg1", "Kg2"}) {
        NKPentodeAnodeCurrent plate;
        expectThrowMessage<VKRException>([&] { plate.init(without(kt66, key)); },
                                         "NKPentodeAnodeCurrent: " + key + " is not defined.");
        NKPentodeScreenCurrent screen;
        expectThrowMessage<VKRException>([&] { screen.init(without(kt66, key)); },
                                         "NKPentodeScreenCurrent: " + key + " is not defined.");
    }
    // The required form throws the root class whatever the key.
    NKTriodeAnodeCurrent model;
    // The loop above already requires the throw for Kp; this block looks only at its type.
    // Catching by reference keeps the dynamic type, so a null cast result proves it is not the
    // derived class.
    try {
        model.init(without(ax7, "Kp"));
    } catch (const VKRException& e) {
        EXPECT_EQ(dynamic_cast<const InvalidArgumentException*>(&e), nullptr);
    }
}

// Lays each bad value over a valid 12AX7 map, so the exact text shows which check fired. Negative
// values and zeros have different messages: Kp -2 must be "greater than or equal to 0", while Kp 0
// must be "greater than 0".
TEST(TubeCurrentModels, TriodeParametersAreChecked) {
    struct Case {
        PropertyMap changes;
        std::string message;
    };
    // Some numbers behind the table cases: VgkMax -7.995 leaves a range of 0.005, less than one
    // step of 0.01, so there would be a single row. The step 1e-44 comes back as 9.80909e-45, the
    // nearest value a float can hold that close to 0. It would ask for about 1.2e45 rows, beyond
    // any integer type, so the size has to be judged before it is converted to one.
    const std::vector<Case> cases = {
        {{{"Vct", "-1"}}, "Triode: Vct must be greater than or equal to 0. Vct=-1"},
        {{{"Kp", "-2"}}, "Triode: Kp must be greater than or equal to 0. Kp=-2"},
        {{{"Kvb", "-3"}}, "Triode: Kvb must be greater than or equal to 0. Kvb=-3"},
        {{{"mu", "-4"}}, "Triode: mu must be greater than or equal to 0. mu=-4"},
        {{{"Ex", "-5"}}, "Triode: Ex must be greater than or equal to 0. Ex=-5"},
        {{{"Kg", "-6"}}, "Triode: Kg must be greater than or equal to 0. Kg=-6"},
        // Divisors of 0 give inf or NaN.
        {{{"Kp", "0"}}, "Triode: Kp must be greater than 0. Kp=0"},
        {{{"mu", "0"}}, "Triode: mu must be greater than 0. mu=0"},
        {{{"Kg", "0.0"}}, "Triode: Kg must be greater than 0. Kg=0"},
        {{{"VgkMax", "inf"}}, "Triode: VgkMax must be a finite number. VgkMax=inf"},
        {{{"VgkMin", "nan"}}, "Triode: VgkMin must be a finite number. VgkMin=nan"},
        {{{"VpMax", "-inf"}}, "Triode: VpMax must be a finite number. VpMax=-inf"},
        {{{"DeltaVpk", "nan"}}, "Triode: DeltaVpk must be a finite number. DeltaVpk=nan"},
        {{{"DeltaVgk", "inf"}}, "Triode: DeltaVgk must be a finite number. DeltaVgk=inf"},
        {{{"VgkMax", "-8"}}, "VgkMax must be greater than VgkMin. VgkMax=-8 VgkMin=-8"},
        {{{"VpMax", "0"}}, "Triode: VpMax must be greater than 0. VpMax=0"},
        {{{"DeltaVgk", "0"}}, "Triode: DeltaVgk must be greater than 0. DeltaVgk=0"},
        {{{"DeltaVpk", "-2"}}, "Triode: DeltaVpk must be greater than 0. DeltaVpk=-2"},
        {{{"VgkMax", "-7.995"}},
         "Triode: the tables need at least 2 rows: VgkMax - VgkMin must be at least DeltaVgk. "
         "VgkMax=-7.995 VgkMin=-8 DeltaVgk=0.01"},
        {{{"VpMax", "1.5"}},
         "Triode: the tables need at least 2 columns: VpMax must be at least DeltaVpk. VpMax=1.5 "
         "DeltaVpk=2"},
        // About 4e14 entries: refused before anything is allocated.
        {{{"VpMax", "1e9"}, {"DeltaVpk", "1e-3"}},
         "Triode: the tables would have more than 2097152 entries. VgkMax=4 VgkMin=-8 "
         "DeltaVgk=0.01 VpMax=1e+09 DeltaVpk=0.001"},
        {{{"DeltaVgk", "1e-44"}},
         "Triode: the tables would have more than 2097152 entries. VgkMax=4 VgkMin=-8 "
         "DeltaVgk=9.80909e-45 VpMax=400 DeltaVpk=2"},
    };
    for (const Case& c : cases) {
        NKTriodeAnodeCurrent model;
        expectThrowMessage<InvalidArgumentException>(
            [&] { model.init(with(triodeType("12AX7"), c.changes)); }, c.message);
    }
    // Direct evaluation needs no tables: their checks are skipped.
    NKTriodeAnodeCurrent unlimited;
    // In table mode VgkMax below VgkMin, VpMax 0 and DeltaVpk 0 would each be refused. No rows
    // afterwards means that no table was built.
    unlimited.init(with(triodeType("12AX7"), {{"DoNotInterpolate", "true"}, {"VgkMax", "-9"},
                                              {"VpMax", "0"}, {"DeltaVpk", "0"}}));
    EXPECT_EQ(unlimited.getRows(), 0);

    // A refused map leaves the model as it was.
    NKTriodeAnodeCurrent model;
    // The model is first given a valid state, so that the refused map below has something to
    // damage.
    model.init(triodeType("12AX7"));
    const float before = model.getCurrent(-1.0f, 200.0f);
    // Kp 700 is valid by itself and only Kg is refused. Had init() stored values before checking
    // them all, getKp() would now return 700.
    EXPECT_THROW(model.init(with(triodeType("12AX7"), {{"Kg", "0"}, {"Kp", "700"}})),
                 InvalidArgumentException);
    EXPECT_EQ(model.getKp(), 600.0);
    // The same current as before shows that the tables survived as well as the parameters.
    EXPECT_EQ(model.getCurrent(-1.0f, 200.0f), before);
    EXPECT_THROW(model.setProperty("Kp", 1.0), VKRException);
}

TEST(TubeCurrentModels, GridAndPentodeParametersAreChecked) {
    struct Case {
        PropertyMap changes;
        std::string message;
    };
    // The table covers x = Vgk + Vc from 0 to VgkMax, with floor(VgkMax / DeltaVgk) + 2 entries.
    // VgkMax 20000 at a step of 0.01 would need 2000002, above the limit of 1048576. A negative
    // VgkMax is refused in direct mode too, where no table is built.
    const std::vector<Case> grid = {
        {{{"VgkMax", "-1"}}, "PowerLawGridCurrent: VgkMax must be greater than or equal to 0. VgkMax=-1"},
        {{{"VgkMax", "-1"}, {"DoNotInterpolate", "true"}},
         "PowerLawGridCurrent: VgkMax must be greater than or equal to 0. VgkMax=-1"},
        {{{"DeltaVgk", "0"}}, "PowerLawGridCurrent: DeltaVgk must be greater than 0. DeltaVgk=0"},
        {{{"DeltaVgk", "-0.01"}}, "PowerLawGridCurrent: DeltaVgk must be greater than 0. DeltaVgk=-0.01"},
        {{{"VgkMax", "1e30"}},
         "PowerLawGridCurrent: the table would have more than 1048576 entries. VgkMax=1e+30 DeltaVgk=0.01"},
        {{{"VgkMax", "20000"}},
         "PowerLawGridCurrent: the table would have more than 1048576 entries. VgkMax=20000 DeltaVgk=0.01"},
    };
    for (const Case& c : grid) {
        PowerLawGridCurrent model;
        expectThrowMessage<InvalidArgumentException>(
            [&] { model.init(with(triodeType("12AX7"), c.changes)); }, c.message);
    }
    PowerLawGridCurrent small;
    // VgkMax 0 is the smallest range allowed: floor(0 / 0.01) + 2 gives two entries. Every x above
    // 0 is then held at 0, so 1 V on the grid still gives no current.
    small.init(with(triodeType("12AX7"), {{"VgkMax", "0"}}));
    EXPECT_EQ(small.getCount(), 2);
    EXPECT_EQ(small.getCurrent(1.0f), 0.0f);
    // Reuses the object that just held a table. The step of 0 is accepted because direct mode does
    // not need it, and a count of 0 shows the old table is gone.
    small.init(with(triodeType("12AX7"), {{"DeltaVgk", "0"}, {"DoNotInterpolate", "true"}}));
    EXPECT_EQ(small.getCount(), 0);
    EXPECT_THROW(small.setProperty("N", 1.0), VKRException);

    // The expected texts start with "Triode:" for the pentode models as well. Kvb 0 is refused
    // here, whereas the triode accepts it, as a later test relies on.
    const std::vector<Case> pentode = {
        {{{"Vct", "-1"}}, "Triode: Vct must be greater than or equal to 0. Vct=-1"},
        {{{"Kg1", "-1"}}, "Triode: Kg1 must be greater than or equal to 0. Kg1=-1"},
        {{{"Kg2", "-2.5"}}, "Triode: Kg2 must be greater than or equal to 0. Kg2=-2.5"},
        {{{"Ex", "-1"}}, "Triode: Ex must be greater than or equal to 0. Ex=-1"},
        {{{"Kp", "0"}}, "Triode: Kp must be greater than 0. Kp=0"},
        {{{"Kvb", "0"}}, "Triode: Kvb must be greater than 0. Kvb=0"},
        {{{"mu", "0"}}, "Triode: mu must be greater than 0. mu=0"},
        {{{"Kg1", "0"}}, "Triode: Kg1 must be greater than 0. Kg1=0"},
        {{{"Kg2", "0"}}, "Triode: Kg2 must be greater than 0. Kg2=0"},
    };
    // Plate and screen models must refuse the same values with the same words, including the Kg
    // that belongs to the other one's current.
    for (const Case& c : pentode) {
        NKPentodeAnodeCurrent plate;
        expectThrowMessage<InvalidArgumentException>(
            [&] { plate.init(with(pentodeType("KT66"), c.changes)); }, c.message);
        NKPentodeScreenCurrent screen;
        expectThrowMessage<InvalidArgumentException>(
            [&] { screen.init(with(pentodeType("KT66"), c.changes)); }, c.message);
    }
    // Vct enters no pentode equation, but is read and checked.
    NKPentodeAnodeCurrent plate;
    plate.init(with(pentodeType("KT66"), {{"Vct", "0.5"}}));
    EXPECT_EQ(plate.getVct(), 0.5);
    expectThrowMessage<VKRException>([&] { plate.setProperty("Kp", 1.0); },
                                     "NKPentodeAnodeCurrent::setProperty is not yet implemented.");
    // This model and the ones below are never initialised, so the refusal cannot depend on having
    // parameters.
    NKPentodeScreenCurrent screen;
    expectThrowMessage<VKRException>([&] { screen.setProperty("Kp", 1.0); },
                                     "NKPentodeScreenCurrent::setProperty is not yet implemented.");
    PowerLawPentodeGridCurrent pentodeGrid;
    expectThrowMessage<VKRException>([&] { pentodeGrid.setProperty("N", 1.0); },
                                     "PowerLawPentodeGridCurrent::setProperty is not yet implemented.");
    PowerLawTriodeGridCurrent triodeGrid;
    expectThrowMessage<VKRException>([&] { triodeGrid.setProperty("N", 1.0); },
                                     "PowerLawTriodeGridCurrent::setProperty is not yet implemented.");
    NKTriodeAnodeCurrent anode;
    expectThrowMessage<VKRException>([&] { anode.setProperty("N", 1.0); },
                                     "NKTriodeAnodeCurrent::setProperty is not yet implemented.");
    PowerLawGridCurrent power;
    expectThrowMessage<VKRException>([&] { power.setProperty("N", 1.0); },
                                     "PowerLawGridCurrent::setProperty is not yet implemented.");
}

// Compares the equations with an independent calculation over a sweep of both voltages, with the
// tables switched off so that interpolation error plays no part.
TEST(TubeCurrentModels, TriodeDirectMatchesNgspiceAndSympy) {
    for (const std::string type : {"12AX7", "12AY7"}) {
        NKTriodeAnodeCurrent plate;
        plate.init(with(triodeType(type), direct));
        PowerLawTriodeGridCurrent grid;
        grid.init(with(triodeType(type), direct));
        // Seven numbers a line: Vgk, Vpk, plate current, grid current, the plate slopes by Vgk and
        // Vpk, and the grid slope by Vgk.
        const auto points = rows(runOracleNumbers("tube_models.py", "triode_sweep " + type), 7);
        // Without this an oracle that printed nothing would leave the loop empty and the test
        // would pass.
        ASSERT_GT(points.size(), 2000u);
        for (const auto& r : points) {
            const float vgk = static_cast<float>(r[0]), vpk = static_cast<float>(r[1]);
            const std::string where = type + at(vgk, vpk);
            // 1e-9 A: ngspice's ln(1 + x) is 0 where the library's log1p is not.
            expectNear(plate.getCurrent(vgk, vpk), r[2], 1e-5, 1e-4, "Ip" + where);
            expectNear(grid.getCurrent(vgk, vpk), r[3], 1e-5, 1e-9, "Ig" + where);
            const auto& d = *plate.getDerivatives(vgk, vpk);
            expectNear(d[0], r[4], 1e-5, 1e-9, "dIp/dVgk" + where);
            expectNear(d[1], r[5], 1e-5, 1e-10, "dIp/dVpk" + where);
            // Exact equality: asking for one slope must give the same bits as asking for all of
            // them.
            EXPECT_EQ(plate.dIdVgk(vgk, vpk), d[0]) << where;
            EXPECT_EQ(plate.dIdVpk(vgk, vpk), d[1]) << where;
            expectNear(grid.dIdVgk(vgk, vpk), r[6], 1e-5, 1e-9, "dIg/dVgk" + where);
            // The grid current does not depend on the plate voltage, so this slope is exactly 0
            // and the oracle sends no column for it.
            EXPECT_EQ((*grid.getDerivatives(vgk, vpk))[1], 0.0f);
        }
    }
}

TEST(TubeCurrentModels, PentodeDirectMatchesNgspiceAndSympy) {
    // Walks the whole type table, so a type added there is tested without a change here.
    for (const auto& entry : pentode::properties) {
        const std::string& type = entry.first;
        NKPentodeAnodeCurrent plate;
        plate.init(entry.second());
        NKPentodeScreenCurrent screen;
        screen.init(entry.second());
        PowerLawPentodeGridCurrent grid;
        // The grid model needs direct to leave its table aside. Plate and screen take the map
        // unchanged and must still meet the tolerance of 1e-5.
        grid.init(with(entry.second(), direct));
        {
            // Twelve numbers a line: Vgk, Vpk, Vsk, then plate, screen and grid currents, three
            // plate slopes, the screen slopes by Vgk and Vsk, and the grid slope by Vgk.
            const auto points =
                rows(runOracleNumbers("tube_models.py", "pentode_sweep " + type + " 40,250"), 12);
            ASSERT_GT(points.size(), 800u);
            for (const auto& r : points) {
                const float vgk = static_cast<float>(r[0]), vpk = static_cast<float>(r[1]),
                            vs = static_cast<float>(r[2]);
                const std::string where = type + at(vgk, vpk) + " vsk=" + std::to_string(vs);
                // The scale is smaller for quantities that are smaller by nature, so the absolute
                // floor runs from 1e-10 A for the plate current to 1e-14 A for the grid current.
                expectNear(plate.getCurrent(vgk, vpk, vs), r[3], 1e-5, 1e-5, "Ip" + where);
                expectNear(screen.getCurrent(vgk, vpk, vs), r[4], 1e-5, 1e-6, "Is" + where);
                expectNear(grid.getCurrent(vgk, vpk, vs), r[5], 1e-5, 1e-9, "Ig" + where);
                const auto& dp = *plate.getDerivatives(vgk, vpk, vs);
                expectNear(dp[0], r[6], 1e-5, 1e-6, "dIp/dVgk" + where);
                expectNear(dp[1], r[7], 1e-5, 1e-7, "dIp/dVpk" + where);
                expectNear(dp[2], r[8], 1e-5, 1e-7, "dIp/dVsk" + where);
                const auto& ds = *screen.getDerivatives(vgk, vpk, vs);
                expectNear(ds[0], r[9], 1e-5, 1e-7, "dIs/dVgk" + where);
                // The screen model has no plate voltage in its equation, so the slope is exactly
                // 0, not merely small.
                EXPECT_EQ(ds[1], 0.0f);
                expectNear(ds[2], r[10], 1e-5, 1e-8, "dIs/dVsk" + where);
                const auto& dg = *grid.getDerivatives(vgk, vpk, vs);
                expectNear(dg[0], r[11], 1e-5, 1e-9, "dIg/dVgk" + where);
                EXPECT_EQ(dg[1], 0.0f);
                EXPECT_EQ(dg[2], 0.0f);
            }
        }
    }
}

// Checks the lookup itself, between nodes as well as on them, against another interpolator working
// on the same grid.
TEST(TubeCurrentModels, TriodeTablesMatchScipy) {
    for (const std::string type : {"12AX7", "12AY7"}) {
        NKTriodeAnodeCurrent plate;
        plate.init(triodeType(type));
        const auto values = runOracleNumbers("tube_models.py", "triode_table " + type);
        // The two numbers in front are the table's rows and columns, so they must exist before
        // they are read.
        ASSERT_GT(values.size(), 2u);
        EXPECT_EQ(plate.getRows(), values[0]) << type;
        EXPECT_EQ(plate.getCols(), values[1]) << type;
        // Skips those two. Each following line has eight numbers: two voltages, the current and
        // its two slopes, then a tolerance for each of the three. A complete answer is 2 + 400 * 8
        // = 3202 numbers.
        const auto points = rows(std::vector<double>(values.begin() + 2, values.end()), 8);
        ASSERT_EQ(points.size(), 400u);
        for (const auto& r : points) {
            const float vgk = static_cast<float>(r[0]), vpk = static_cast<float>(r[1]);
            const std::string where = type + at(vgk, vpk);
            expectLookup(plate.getCurrent(vgk, vpk), r[2], r[5], "I" + where);
            expectLookup(plate.dIdVgk(vgk, vpk), r[3], r[6], "dIdVgk" + where);
            expectLookup(plate.dIdVpk(vgk, vpk), r[4], r[7], "dIdVpk" + where);
        }
    }
}

TEST(TubeCurrentModels, GridTablesMatchScipy) {
    struct Case {
        std::string name;
        PropertyMap properties;
        int count;
    };
    // The coarse case has a range that is not a whole number of steps: 4 / 0.3 is 13.33, cut to
    // 13, plus 2 gives 15 entries. With the type's own step it is 400 + 2 = 402.
    const std::vector<Case> cases = {{"12AX7", triodeType("12AX7"), 402},
                                     {"12AY7", triodeType("12AY7"), 802},
                                     {"GE6L6GC", pentodeType("GE6L6GC"), 2002},
                                     {"GE6V6GT", pentodeType("GE6V6GT"), 3002},
                                     {"coarse", with(triodeType("12AX7"), {{"DeltaVgk", "0.3"}}), 15}};
    std::vector<std::unique_ptr<PowerLawGridCurrent>> grids;
    std::string args;
    for (const Case& c : cases) {
        // The models live on the heap, so references to them stay valid while the vector grows,
        // and the second loop can query them again.
        grids.push_back(std::make_unique<PowerLawGridCurrent>());
        PowerLawGridCurrent& grid = *grids.back();
        grid.init(c.properties);
        EXPECT_EQ(grid.getCount(), c.count) << c.name;
        // Sends the values the model holds after init(), not the text of the map, so both sides
        // build their nodes from the same numbers. The order is Vc, Igc, N, VgkMax, DeltaVgk, and
        // the leading space parts one case from the next.
        args += " " + toString(grid.getVc()) + "," + toString(grid.getIgc()) + "," +
                toString(grid.getN()) + "," + toString(grid.getVgkMax()) + "," +
                toString(grid.getDeltaVgk());
    }
    // A single oracle run serves all the cases, which the loop below then takes apart.
    const auto values = runOracleNumbers("tube_models.py", "grid_table" + args);
    const size_t points = 300, width = 5;
    ASSERT_EQ(values.size(), cases.size() * (1 + points * width));
    for (size_t k = 0; k < cases.size(); ++k) {
        // A case takes one count and 300 lines of 5, that is 1501 numbers, so the third case
        // starts at 3002.
        const size_t first = k * (1 + points * width);
        EXPECT_EQ(values[first], cases[k].count) << cases[k].name;
        // rows() copies the numbers it is given, so the temporary slice may disappear before the
        // loop body runs.
        for (const auto& r : rows(std::vector<double>(values.begin() + static_cast<long>(first + 1),
                                                      values.begin() + static_cast<long>(first + 1 + points * width)),
                                  width)) {
            const float vgk = static_cast<float>(r[0]);
            const std::string where = cases[k].name + " at vgk=" + std::to_string(vgk);
            expectLookup(grids[k]->getCurrent(vgk), r[1], r[3], "I" + where);
            expectLookup(grids[k]->dIdVgk(vgk), r[2], r[4], "dIdVgk" + where);
        }
    }
}

TEST(TubeCurrentModels, TriodeLimitsAndCutOff) {
    NKTriodeAnodeCurrent tables, exact;
    tables.init(triodeType("12AX7"));
    exact.init(with(triodeType("12AX7"), direct));
    // (4 - (-8)) / 0.01 + 1 = 1201 rows and 400 / 2 + 1 = 201 columns: both ends of each range are
    // nodes.
    EXPECT_EQ(tables.getRows(), 1201);
    EXPECT_EQ(tables.getCols(), 201);
    // Both modes must agree on every limit in this loop; the flag printed on failure is 1 for the
    // table model.
    for (NKTriodeAnodeCurrent* m : {&tables, &exact}) {
        const bool table = m == &tables;
        // Cut off below VgkMin and without plate voltage, also for NaN.
        for (float vgk : {-8.001f, -20.0f, NAN}) {
            // Every comparison with NaN is false, so the cut-off has to be phrased as "not at or
            // above VgkMin" to catch it; otherwise NaN would go on to the equation or to a table
            // index.
            EXPECT_EQ(m->getCurrent(vgk, 200.0f), 0.0f) << table;
            EXPECT_EQ(m->dIdVgk(vgk, 200.0f), 0.0f) << table;
            EXPECT_EQ(m->dIdVpk(vgk, 200.0f), 0.0f) << table;
        }
        for (float vpk : {0.0f, -5.0f, NAN}) {
            // The plate side has the same rule: anything not above 0, NaN included, gives no
            // current and no slope.
            EXPECT_EQ(m->getCurrent(-1.0f, vpk), 0.0f) << table;
            EXPECT_EQ(m->dIdVgk(-1.0f, vpk), 0.0f) << table;
            EXPECT_EQ(m->dIdVpk(-1.0f, vpk), 0.0f) << table;
        }
        EXPECT_GT(m->dIdVgk(-8.0f, 400.0f), 0.0f) << table; // VgkMin itself is evaluated
        // Above VgkMax: evaluated at VgkMax.
        EXPECT_EQ(m->getCurrent(6.0f, 150.0f), m->getCurrent(4.0f, 150.0f)) << table;
        EXPECT_EQ(m->dIdVgk(6.0f, 150.0f), m->dIdVgk(4.0f, 150.0f)) << table;
        // Above VpMax the derivatives keep their values at VpMax.
        EXPECT_EQ(m->dIdVgk(-1.0f, 450.0f), m->dIdVgk(-1.0f, 400.0f)) << table;
        EXPECT_EQ(m->dIdVpk(-1.0f, 450.0f), m->dIdVpk(-1.0f, 400.0f)) << table;
    }
    // The direct current stays at its value at VpMax; the table goes on along its last cell.
    EXPECT_EQ(exact.getCurrent(-1.0f, 500.0f), exact.getCurrent(-1.0f, 400.0f));
    const float last = tables.getCurrent(-1.0f, 400.0f);
    // The last cell spans 398 to 400 V, hence the division by 2. The point at 500 V lies 100 V
    // past the end, so the straight line adds 100 times this slope.
    const float slope = (last - tables.getCurrent(-1.0f, 398.0f)) / 2.0f;
    EXPECT_NEAR(tables.getCurrent(-1.0f, 500.0f), last + 100.0f * slope, 1e-5f * last);
    // Entries below 1e-9 A are stored as 0, derivatives as computed; column 0 is 0.
    EXPECT_EQ(tables.tableCurrent(0, 40), 0.0f);
    // Row 0 is -8 V and column 40 is 40 * 2 = 80 V. The direct current there is above 0 but under
    // 1e-9 A, which is why the table holds 0, while the slope at the same node must match the
    // direct one.
    EXPECT_GT(exact.getCurrent(-8.0f, 80.0f), 0.0f);
    EXPECT_LT(exact.getCurrent(-8.0f, 80.0f), 1e-9f);
    EXPECT_EQ(tables.tabledIdVgk(0, 40), exact.dIdVgk(-8.0f, 80.0f));
    // Row 800 is -8 + 800 * 0.01 = 0 V on the grid, where the tube would conduct; column 0 is
    // still 0 because the plate is at 0 V.
    EXPECT_EQ(tables.tableCurrent(800, 0), 0.0f);
    EXPECT_EQ(tables.tabledIdVpk(800, 0), 0.0f);
    // "DoNotInterpolate": only the exact text "true" turns the tables off.
    NKTriodeAnodeCurrent capitalised;
    capitalised.init(with(triodeType("12AX7"), {{"DoNotInterpolate", "True"}}));
    EXPECT_FALSE(capitalised.getDoNotInterpolate());
    EXPECT_EQ(capitalised.getRows(), 1201);
    // The 12AY7 has no steps of its own: 10 V and 0.2 V.
    NKTriodeAnodeCurrent ay7;
    // 95 steps of 0.2 V cover a grid range of 19 V and 40 steps of 10 V reach 400 V, which gives
    // the 96 rows and 41 columns.
    ay7.init(triodeType("12AY7"));
    EXPECT_EQ(ay7.getRows(), 96);
    EXPECT_EQ(ay7.getCols(), 41);
}

TEST(TubeCurrentModels, DerivativesStayFiniteWhereTheExponentialOverflowsOrUnderflows) {
    // Without Kvb, a small plate voltage makes Kp (1/mu + G/P) huge: ln(1 + exp) is then
    // taken as its asymptote instead of overflowing, E1 = P/mu + G.
    NKTriodeAnodeCurrent plate;
    // Direct mode, so the equation itself is exercised at 1 mV on the plate and 2 V on the grid.
    // The exponent is then 600 * (1/100 + 2/0.001), about 1.2e6, while exp() of a double overflows
    // just above 709.
    plate.init(with(triodeType("12AX7"), {{"DoNotInterpolate", "true"}, {"Kvb", "0"}}));
    // E1 comes to 2.00001, so the expected current is 2 * 2.00001^1.4 / 1060, about 5 mA.
    const double e1 = 1e-3 / 100.0 + 2.0;
    EXPECT_NEAR(plate.getCurrent(2.0f, 1e-3f), 2.0 * std::pow(e1, 1.4) / 1060.0, 1e-8);
    // The slopes contain exp / (1 + exp), which would be inf / inf, a NaN, if the overflowing
    // exponential were used as it is.
    EXPECT_TRUE(std::isfinite(plate.dIdVgk(2.0f, 1e-3f)));
    EXPECT_TRUE(std::isfinite(plate.dIdVpk(2.0f, 1e-3f)));
    // A triode with an exponent below 1 has E1^(Ex - 1) infinite in cut-off.
    NKTriodeAnodeCurrent soft;
    soft.init(with(triodeType("12AX7"), {{"DoNotInterpolate", "true"}, {"Ex", "0.5"}}));
    // -7.9 V is just above VgkMin and the plate is above 0 V, so neither cut-off applies and the
    // equation is reached. An infinite power times a vanishing factor would be NaN; the slope must
    // be 0.
    EXPECT_EQ(soft.dIdVgk(-7.9f, 0.5f), 0.0f);

    // A pentode's screen just above 0 V with the grid far below: exp underflows, E1 is 0,
    // and I Ex / E1 would be 0/0.
    for (const auto& entry : pentode::properties) {
        NKPentodeAnodeCurrent pentodePlate;
        pentodePlate.init(entry.second());
        // The ratio Vgk / Vsk is already -60 at 0.5 V and reaches -3e31 at the last value, so the
        // exponential vanishes more and more completely.
        for (float vsk : {0.5f, 1e-3f, 1e-30f}) {
            EXPECT_EQ(pentodePlate.getCurrent(-30.0f, 200.0f, vsk), 0.0f) << entry.first;
            const auto& d = *pentodePlate.getDerivatives(-30.0f, 200.0f, vsk);
            // All three slopes are compared exactly: a NaN would fail here, since it equals
            // nothing.
            for (float v : d)
                EXPECT_EQ(v, 0.0f) << entry.first << " vsk " << vsk;
        }
    }
}

TEST(TubeCurrentModels, PentodeEdgeCases) {
    NKPentodeAnodeCurrent plate;
    plate.init(pentodeType("KT66"));
    NKPentodeScreenCurrent screen;
    screen.init(pentodeType("KT66"));
    // No screen voltage: no plate current; the screen current follows the grid alone.
    EXPECT_EQ(plate.getCurrent(1.0f, 200.0f, 0.0f), 0.0f);
    for (float v : *plate.getDerivatives(1.0f, 200.0f, 0.0f))
        EXPECT_EQ(v, 0.0f);
    // With Vsk at 0, s is just Vgk = 2, so the current is 2^1.5 / 4500, about 0.63 mA.
    EXPECT_FLOAT_EQ(screen.getCurrent(2.0f, 200.0f, 0.0f), static_cast<float>(std::pow(2.0, 1.5) / 4500.0));
    // Cathode above the screen: 0.
    EXPECT_EQ(plate.getCurrent(-1.0f, 200.0f, -10.0f), 0.0f);
    EXPECT_EQ(plate.dIdVpk(-1.0f, 200.0f, -10.0f), 0.0f);
    // No plate voltage: no current, but a slope; a negative plate voltage a negative current.
    EXPECT_EQ(plate.getCurrent(-5.0f, 0.0f, 250.0f), 0.0f);
    // The current changes sign at 0 V on the plate, so it crosses with a positive slope. Cutting
    // the slope to 0 together with the current would contradict the negative current on the next
    // line.
    EXPECT_GT(plate.dIdVpk(-5.0f, 0.0f, 250.0f), 0.0f);
    EXPECT_LT(plate.getCurrent(-5.0f, -20.0f, 250.0f), 0.0f);
    // The screen current and its slopes are 0 where s = Vgk + Vsk/mu is not positive.
    EXPECT_EQ(screen.getCurrent(-30.0f, 200.0f, 100.0f), 0.0f);
    EXPECT_EQ(screen.dIdVgk(-30.0f, 200.0f, 100.0f), 0.0f);
    EXPECT_EQ(screen.dIdVsk(-30.0f, 200.0f, 100.0f), 0.0f);
    // These flags agree with the slopes: the screen current's slope by plate voltage is 0
    // everywhere.
    EXPECT_TRUE(plate.isFunctionOfVpk());
    EXPECT_FALSE(screen.isFunctionOfVpk());
    // A NaN voltage reaches the pentode as NaN, which refuses it.
    EXPECT_TRUE(std::isnan(plate.getCurrent(NAN, 100.0f, 250.0f)));

    // The grid current: 0 below x = 0, in table mode also within the first step; at and
    // above VgkMax Igc VgkMax^N and its slope.
    PowerLawGridCurrent grid, exactGrid;
    // The same parameters in both modes, so the loop can demand the same limits of the table and
    // of the equation.
    grid.init(triodeType("12AX7"));
    exactGrid.init(with(triodeType("12AX7"), direct));
    for (PowerLawGridCurrent* g : {&grid, &exactGrid}) {
        // x = -0.6 + 0.53 = -0.07, just below the onset.
        EXPECT_EQ(g->getCurrent(-0.6f), 0.0f);
        EXPECT_EQ(g->dIdVgk(-0.6f), 0.0f);
        EXPECT_EQ(g->getCurrent(NAN), 0.0f);
        // x = 3.47 + 0.53 = 4, exactly the upper limit, and 4^3 = 64. At 10 V x is held at 4, so
        // the current is the same.
        EXPECT_NEAR(g->getCurrent(3.47f), 3.14e-4 * 64.0, 1e-9);
        EXPECT_NEAR(g->getCurrent(10.0f), 3.14e-4 * 64.0, 1e-9);
        // N * x^(N - 1) at x = 4 is 3 * 16. The slope is kept past the limit although the current
        // no longer rises.
        EXPECT_NEAR(g->dIdVgk(10.0f), 3.14e-4 * 3.0 * 16.0, 1e-9);
    }
    // x = 0.005 is half of the first step. The equation gives about 3.9e-11 A, but the table reads
    // 0 because both ends of that cell are stored as 0.
    EXPECT_EQ(grid.getCurrent(-0.525f), 0.0f);
    EXPECT_GT(exactGrid.getCurrent(-0.525f), 0.0f);
    // Entry 1 is x = 0.01, where the power law gives 3.14e-10 A, stored as 0. Its slope, about
    // 9.4e-8, is not dropped.
    EXPECT_EQ(grid.getCurrentTable()[1], 0.0f);
    EXPECT_GT(grid.getDerivativeTable()[1], 0.0f);
}
