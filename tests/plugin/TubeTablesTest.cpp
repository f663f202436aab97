// The stored tube tables: regenerated from the library's own 12AX7 model by the generator's
// rule they agree with what the plug-in carries, and they hold the telling values, the
// shapes and the quiescent point of the two stages, and the tables the volume-control
// handler derives from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "BuiltInModel.h"
#include "TubeTableRule.h"
#include "TubeTables.h"
#include "VolCtrlPropertiesHandler.h"
#include "dsp/BiQuad.h"
#include "dsp/DSPContext.h"

namespace vkr {
namespace {

std::vector<float> stored(const float* table, std::size_t count) {
    return std::vector<float>(table, table + count);
}

struct Table {
    const char* name;
    std::vector<float> values;
    double first, step;
    // Agreement: relative, and an absolute floor (the grid current's, for near-zero values).
    double relative, absolute;

    std::size_t index(double input) const {
        return static_cast<std::size_t>(std::lround((input - first) / step));
    }
    float at(double input) const { return values[index(input)]; }
    double tolerance(double value) const { return std::max(relative * std::fabs(value), absolute); }
};

class TubeTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rule = new TubeTableRule();
        generated = new std::vector<std::vector<float>>(4);
        (*generated)[0] = rule->t1();
        rule->t2t3((*generated)[1], (*generated)[2]);
        (*generated)[3] = rule->t4();
    }
    static void TearDownTestSuite() {
        delete rule;
        delete generated;
    }

    const std::vector<Table> tables{
        {"T1", stored(tubetables::t1, tubetables::t1Count), -2.0, 0.002, 2e-5, 0.0},
        {"T2", stored(tubetables::t2, tubetables::t2Count), -8.0, 0.002, 2e-5, 0.0},
        {"T3", stored(tubetables::t3, tubetables::t3Count), -8.0, 0.002, 2e-5, 2e-9},
        {"T4", stored(tubetables::t4, tubetables::t4Count), 52.0, 1.0, 2e-5, 0.0}};
    const Table &t1 = tables[0], &t2 = tables[1], &t3 = tables[2], &t4 = tables[3];

    static TubeTableRule* rule;
    static std::vector<std::vector<float>>* generated;
};

TubeTableRule* TubeTablesTest::rule = nullptr;
std::vector<std::vector<float>>* TubeTablesTest::generated = nullptr;

TEST_F(TubeTablesTest, RegeneratedTablesAgreeWithTheStoredOnes) {
    const std::size_t counts[] = {3001, 9001, 9001, 104};
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const Table& table = tables[t];
        const std::vector<float>& fresh = (*generated)[t];
        ASSERT_EQ(table.values.size(), counts[t]) << table.name;
        ASSERT_EQ(fresh.size(), counts[t]) << table.name;
        double worst = 0.0;
        for (std::size_t k = 0; k < fresh.size(); ++k) {
            const double a = table.values[k], b = fresh[k];
            ASSERT_NEAR(a, b, table.tolerance(a)) << table.name << " entry " << k;
            if (a != 0.0)
                worst = std::max(worst, std::fabs(a - b) / std::fabs(a));
        }
        std::cout << table.name << ": largest relative difference " << worst << "\n";
    }
}

TEST_F(TubeTablesTest, TheGridsAreTheRulesAndTheModelsReceiversReadThem) {
    // The grids the generator wrote beside the tables are its rule's.
    struct Stored {
        const tubetables::Grid& grid;
        const TubeTableRule::Grid& rule;
    };
    for (const Stored& s : {Stored{tubetables::t1Grid, TubeTableRule::t1Grid}, Stored{tubetables::t2Grid, TubeTableRule::t2Grid},
                            Stored{tubetables::t3Grid, TubeTableRule::t2Grid}, Stored{tubetables::t4Grid, TubeTableRule::t4Grid}}) {
        EXPECT_EQ(std::strtod(s.grid.vinMin, nullptr), s.rule.first) << s.grid.vinMin;
        EXPECT_EQ(std::strtod(s.grid.deltaV, nullptr), s.rule.step) << s.grid.deltaV;
        EXPECT_NEAR(std::strtod(s.grid.vinMax, nullptr), s.rule.first + static_cast<double>(s.rule.count - 1) * s.rule.step,
                    1e-9)
            << s.grid.vinMax;
        EXPECT_EQ(s.grid.count, s.rule.count);
    }
    // The model's own receivers of T2 and T4 carry the same grid in their properties.
    pugi::xml_document model;
    ASSERT_TRUE(model.load_buffer(builtInModelText, builtInModelLength));
    struct Receiver {
        const char* graph;
        const char* element;
        const tubetables::Grid& grid;
    };
    const Receiver receivers[] = {{"Triodes", "V2", tubetables::t2Grid},  {"TriodesS", "V2", tubetables::t2Grid},
                                  {"V2-DSP", "V2", tubetables::t2Grid},   {"V2-DSPS", "V2", tubetables::t2Grid},
                                  {"Triodes", "Rp", tubetables::t4Grid},  {"TriodesS", "Rp", tubetables::t4Grid}};
    for (const Receiver& r : receivers) {
        const pugi::xml_node properties = model.child("System")
                                              .child("Graphs")
                                              .find_child_by_attribute("Graph", "Name", r.graph)
                                              .find_child_by_attribute("Element", "Name", r.element)
                                              .child("Properties");
        ASSERT_TRUE(properties) << r.graph << "/" << r.element;
        EXPECT_STREQ(properties.attribute("VinMin").value(), r.grid.vinMin) << r.graph << "/" << r.element;
        EXPECT_STREQ(properties.attribute("VinMax").value(), r.grid.vinMax) << r.graph << "/" << r.element;
        EXPECT_STREQ(properties.attribute("DeltaV").value(), r.grid.deltaV) << r.graph << "/" << r.element;
    }
}

TEST_F(TubeTablesTest, HoldTheTellingValues) {
    struct Row {
        const Table& table;
        double input, value;
    };
    const Row rows[] = {
        {t1, -2.0, 154.92032},     {t1, -1.0, 147.20128},     {t1, -0.5, 129.07112},
        {t1, 0.0, 102.02517},      {t1, 0.5, 80.038788},      {t1, 1.0, 71.79911},
        {t1, 2.0, 62.518929},      {t1, 3.0, 56.406498},      {t1, 4.0, 51.719624},
        {t2, -3.918, 154.99998},   {t2, -3.0, 154.98785},     {t2, -2.0, 153.16261},
        {t2, -1.0, 134.03806},     {t2, 0.0, 102.02516},      {t2, 1.0, 67.239105},
        {t2, 2.0, 39.68465},       {t2, 4.0, 17.771481},      {t2, 7.388, 14.098212},
        {t2, 10.0, 14.781281},     {t3, 0.202, 2.8745151e-10}, {t3, 0.204, 5.7610178e-10},
        {t3, 0.5, 1.8241559e-6},   {t3, 1.0, 2.7475158e-5},   {t3, 2.0, 2.1767528e-4},
        {t3, 4.0, 1.1268692e-3},   {t3, 10.0, 5.2428888e-3},  {t4, 52, 3.28215e-5},
        {t4, 53, 3.26666e-5},      {t4, 80, 2.99003e-5},      {t4, 100, 2.76273e-5},
        {t4, 120, 2.39391e-5},     {t4, 140, 1.78639e-5},     {t4, 150, 1.32822e-5},
        {t4, 154, 1.0808e-5},
        // Without plate current the admittance would be the plate resistor's 1e-5 S alone;
        // the cut-off edge's small slope leaves 1.00001e-5 S, the value the stage is known by.
        {t4, 155, 1.00001e-5}};
    for (const Row& row : rows)
        EXPECT_NEAR(row.table.at(row.input), row.value, row.table.tolerance(row.value))
            << row.table.name << " at " << row.input;
    // T4 keeps six significant digits.
    for (float v : t4.values)
        EXPECT_EQ(v, TubeTableRule::sixDigits(v));
    // The stage's quiescent point.
    EXPECT_NEAR(rule->quiescentCathode(), 0.635698, 1e-6);
    EXPECT_NEAR(rule->quiescentPlate(), 102.0252, 1e-4);
}

TEST_F(TubeTablesTest, HaveTheStagesShapes) {
    // T1 and T4 fall strictly.
    for (const Table* table : {&t1, &t4})
        for (std::size_t k = 1; k < table->values.size(); ++k)
            ASSERT_LT(table->values[k], table->values[k - 1]) << table->name << " entry " << k;
    // T2: exactly the supply voltage while the tube is cut off (through -3.920 V), then
    // falling to its minimum near 7.388 V and rising to the end. Next to the minimum the
    // entries differ by less than a float step of 14 V, so its place is known to a few steps.
    const std::vector<float>& v2 = t2.values;
    const std::size_t cutOff = t2.index(-3.920) + 1;
    EXPECT_EQ(cutOff, 2041u);
    for (std::size_t k = 0; k < cutOff; ++k)
        ASSERT_EQ(v2[k], 155.0f) << k;
    EXPECT_LT(v2[cutOff], 155.0f);
    const std::size_t lowest = static_cast<std::size_t>(std::min_element(v2.begin(), v2.end()) - v2.begin());
    EXPECT_NEAR(static_cast<double>(lowest), static_cast<double>(t2.index(7.388)), 3.0);
    EXPECT_NEAR(v2[lowest], 14.098212, t2.tolerance(14.098212));
    for (std::size_t k = cutOff; k < lowest; ++k)
        ASSERT_LE(v2[k], v2[k - 1]) << k;
    for (std::size_t k = lowest + 1; k < v2.size(); ++k)
        ASSERT_GE(v2[k], v2[k - 1]) << k;
    // T3: no grid current through 0.200 V, rising above.
    const std::size_t conducting = t3.index(0.2) + 1;
    for (std::size_t k = 0; k < conducting; ++k)
        ASSERT_LE(std::fabs(t3.values[k]), 5e-13) << k;
    for (std::size_t k = conducting; k < t3.values.size(); ++k)
        ASSERT_GT(t3.values[k], t3.values[k - 1]) << k;
}

TEST_F(TubeTablesTest, GiveTheVolumeControlHandlerItsTables) {
    const std::vector<float> yg = VolCtrlPropertiesHandler::gridConductances(t3.values);
    const std::vector<float> rp = VolCtrlPropertiesHandler::sourceResistances(t4.values);
    struct Row {
        double input, value, relative;
    };
    // Conductance 1 / (grid voltage / grid current), source resistance 1 / admittance.
    for (const Row& row : {Row{-8.0, 1e-10, 0}, Row{0.206, 1e-10, 0}, Row{0.208, 5.547892e-9, 2e-5},
                           Row{0.5, 3.6483118e-6, 2e-5}, Row{1.0, 2.7475158e-5, 2e-5},
                           Row{2.0, 1.0883764e-4, 2e-5}, Row{4.0, 2.8171725e-4, 2e-5},
                           Row{10.0, 5.2428886e-4, 2e-5}})
        EXPECT_NEAR(yg[t3.index(row.input)], row.value, std::max(row.relative * row.value, 1e-16))
            << row.input;
    for (const Row& row : {Row{52, 30467.861, 2e-5}, Row{100, 36196.125, 2e-5},
                           Row{120, 41772.707, 2e-5}, Row{150, 75288.85, 2e-5},
                           Row{155, 99998.86, 2e-5}})
        EXPECT_NEAR(rp[t4.index(row.input)], row.value, row.relative * row.value) << row.input;

    // The handler made from the stored tables computes what one given them computes.
    auto context = std::make_shared<DSPContext>();
    BiQuad target;
    target.init("VC", {{"A", "0|0"}, {"B", "0|0|0"}}, context);
    VolCtrlPropertiesHandler builtIn(target), given(target, t3.values, t4.values);
    for (VolCtrlPropertiesHandler* handler : {&builtIn, &given}) {
        handler->setSamplingRate(48000.0f);
        handler->propertyChanged("Wiper", 0.3f);
        handler->calculate(97.0f, 1.5f);
    }
    EXPECT_EQ(builtIn.getA(), given.getA());
    EXPECT_EQ(builtIn.getB(), given.getB());
}

} // namespace
} // namespace vkr
