#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/Util.h"
#include "dsp/DSPContext.h"
#include "dsp/LookupTableFilter.h"
#include "support/Oracle.h"
#include "ElementTestSupport.h"

using namespace vkr;
using vkr::test::messageOf;

namespace {

// The table has the points 0, 10, 20 and 30 at the inputs 0, 1, 2 and 3. It is set up anew for
// each test, so a test may change it freely.
struct LookupFixture : ::testing::Test {
    void SetUp() override {
        lut.init("V1", {{"VinMin", "0"}, {"VinMax", "3"}, {"DeltaV", "1"}, {"Vout", "0|10|20|30"}},
                 context);
        lut.setBlockSize(8);
    }
    std::shared_ptr<DSPContext> context = std::make_shared<DSPContext>();
    LookupTableFilter lut;
};

std::shared_ptr<std::vector<float>> table(std::vector<float> values) {
    return std::make_shared<std::vector<float>>(std::move(values));
}

} // namespace

TEST_F(LookupFixture, EdgeCellsAndInterpolation) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With the slope form's slope: the cell's inside the table, 0 where a value is held.
    struct Case {
        float x, y, slope;
    };
    const Case cases[] = {{-5, 0, 0},    {0, 0, 0},         {0.5f, 0, 0}, {0.999f, 0, 0},
                          {1.0f, 10, 10}, {1.5f, 15, 10},   {2.25f, 22.5f, 10}, {3, 30, 0},
                          {100, 30, 0},  {nan, 0, 0},       {inf, 30, 0}, {-inf, 0, 0},
                          {1e30f, 30, 0}, {-1e30f, 0, 0},   {3e9f, 30, 0}};
    std::vector<float> in, expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(lut.process(c.x), c.y);
        float slope = -1.0f;
        EXPECT_EQ(lut.process(c.x, slope), c.y);
        EXPECT_EQ(slope, c.slope);
        in.push_back(c.x);
        expected.push_back(c.y);
    }
    // The block form follows the same rule, in place as well.
    std::vector<float> out(in.size());
    lut.process(in.data(), out.data(), in.size());
    EXPECT_EQ(out, expected);
    lut.process(in.data(), in.data(), in.size());
    EXPECT_EQ(in, expected);

    auto flat = table({5, 7, 7, 9});
    lut.propertyChanged("Vout", flat);
    EXPECT_EQ(lut.process(1.0f), 7.0f);
    EXPECT_EQ(lut.process(1.75f), 7.0f);
    EXPECT_EQ(lut.process(2.5f), 8.0f);
    float slope = -1.0f;
    EXPECT_EQ(lut.process(1.75f, slope), 7.0f);
    EXPECT_EQ(slope, 0.0f) << "a flat cell";
}

TEST(LookupTableFilterTest, BlocksGiveTheSampleLookupToTheBit) {
    // Blocks run four samples at a time: every length, every kind of input, flat cells
    // (one of signed zeros), a one-point table and an odd step must give process(x)'s bits.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> x = {-0.0f, 0.0f, 1e-40f, 0.3f, 0.3001f, 0.6f, 0.65f, 0.9f, 1.2f, 1.5f,
                            1.8f, 2.09f, 2.1f, 2.4f, 9.0f, nan, inf, -inf, -1e30f, 1e30f, 3e9f};
    for (int k = 0; k < 200; ++k)
        x.push_back(-0.5f + 0.0137f * static_cast<float>(k));
    const std::vector<std::vector<float>> tables = {
        {1, -0.0f, -0.0f, 0.0f, 4, 4, 2.5f, -3}, {7}, {2, 3}};
    for (const std::vector<float>& values : tables) {
        auto context = std::make_shared<DSPContext>();
        LookupTableFilter lut;
        lut.init("V", {{"VinMin", "0"}, {"VinMax", "2.1"}, {"DeltaV", "0.3"}}, context);
        lut.setBlockSize(static_cast<long>(x.size()));
        auto shared = table(values);
        lut.propertyChanged("Vout", shared);
        for (size_t length = 1; length <= x.size(); length += length < 9 ? 1 : 50) {
            std::vector<float> out(length);
            lut.process(x.data(), out.data(), length);
            for (size_t k = 0; k < length; ++k) {
                const float expected = lut.process(x[k]);
                EXPECT_EQ(std::memcmp(&out[k], &expected, sizeof expected), 0)
                    << "table of " << values.size() << ", block " << length << ", x=" << x[k]
                    << ": " << out[k] << " against " << expected;
            }
        }
    }
}

TEST(LookupTableFilterTest, MatchesNumpyInterpBetweenTheSecondAndTheLastPoint) {
    std::vector<double> data = test::runOracleNumbers("lookup_table.py", "7 400");
    ASSERT_GT(data.size(), 3u);
    // The numbers are laid out as two values not used here, the point count, the points, the query
    // count, then pairs of input and expected output. The size checks guard the reads that follow.
    size_t points = static_cast<size_t>(data[2]);
    auto values = std::make_shared<std::vector<float>>();
    for (size_t k = 0; k < points; ++k)
        values->push_back(static_cast<float>(data[3 + k]));
    size_t at = 3 + points;
    size_t queries = static_cast<size_t>(data[at++]);
    ASSERT_EQ(data.size(), at + 2 * queries);

    auto context = std::make_shared<DSPContext>();
    LookupTableFilter lut;
    lut.init("V2", {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}}, context);
    EXPECT_TRUE(lut.getVout()->empty());
    // The block form below writes to the filter's own result buffer, which must hold all the
    // queries.
    lut.setBlockSize(static_cast<long>(queries));
    // The table is still empty, so a first push of any non-empty length is accepted.
    lut.propertyChanged("Vout", values);
    std::vector<float> x(queries);
    for (size_t q = 0; q < queries; ++q)
        x[q] = static_cast<float>(data[at + 2 * q]);
    std::vector<float*> in{x.data()};
    lut.process(in, queries);
    for (size_t q = 0; q < queries; ++q) {
        double expected = data[at + 2 * q + 1];
        EXPECT_NEAR(lut.getResult(0)[q], expected, 2e-3) << "x=" << x[q];
        // A single sample must give exactly the block result, while the reference above is allowed
        // to differ by 2e-3.
        EXPECT_EQ(lut.process(x[q]), lut.getResult(0)[q]);
    }
}

TEST(LookupTableFilterTest, InitChecksTheRangeWhole) {
    auto context = std::make_shared<DSPContext>();
    LookupTableFilter empty;
    // With no properties at all init succeeds and still provides one output slot, so the range and
    // table can follow later.
    empty.init("e", {}, context);
    EXPECT_EQ(empty.getResults().size(), 1u);
    EXPECT_EQ(empty.getLastIterationResults().size(), 1u);

    struct Case {
        PropertyMap map;
        const char* message;
    };
    // Once a property is given, the whole range is required, even if the property is just Vout.
    // The keys are looked for in the order VinMin, VinMax, DeltaV, and then the step must be above
    // 0. NaN compares false with 0, so the check has to demand a greater value instead of
    // rejecting a smaller or equal one.
    const Case cases[] = {
        {{{"Vout", "1|2"}}, "LookupTableFilter: VinMin is not defined. LookupTableFilter name=t"},
        {{{"VinMin", "0"}, {"DeltaV", "1"}}, "LookupTableFilter: VinMax is not defined. LookupTableFilter name=t"},
        {{{"VinMin", "0"}, {"VinMax", "1"}}, "LookupTableFilter: DeltaV is not defined. LookupTableFilter name=t"},
        {{{"VinMin", "1"}, {"VinMax", "2"}, {"DeltaV", "0"}},
         "LookupTableFilter: DeltaV must be greater than 0. DeltaV=0 LookupTableFilter name=t"},
        {{{"VinMin", "1"}, {"VinMax", "2"}, {"DeltaV", "-0.5"}},
         "LookupTableFilter: DeltaV must be greater than 0. DeltaV=-0.5 LookupTableFilter name=t"},
        {{{"VinMin", "1"}, {"VinMax", "2"}, {"DeltaV", "nan"}},
         "LookupTableFilter: DeltaV must be greater than 0. DeltaV=nan LookupTableFilter name=t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LookupTableFilter lut;
        EXPECT_EQ(messageOf([&] { lut.init("t", c.map, context); }), c.message);
        EXPECT_THROW(lut.init("t", c.map, context), InvalidArgumentException);
        // VinMin is 1 in the cases with a bad step, so reading 0 here shows that nothing is stored
        // before the range has passed as a whole.
        EXPECT_EQ(lut.getVinMin(), 0.0f);
        EXPECT_EQ(lut.getDeltaV(), 0.0f);
    }

    LookupTableFilter lut;
    // The range from -8 to 10 in steps of 0.5 spans 37 points, yet three values are accepted: init
    // does not compare the table length with the range.
    lut.init("t", {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.5"}, {"Vout", "1|2|3"}}, context);
    EXPECT_EQ(lut.getVinMin(), -8.0f);
    EXPECT_EQ(lut.getVinMax(), 10.0f);
    EXPECT_EQ(lut.getReciprocalDeltaV(), 2.0f);
    EXPECT_EQ(*lut.getVout(), (std::vector<float>{1, 2, 3}));
}

TEST_F(LookupFixture, PropertiesChangedReadsPresentKeysAndRefusesABadStep) {
    lut.propertiesChanged({});
    // Keys that are absent keep their values, and the stored reciprocal must follow the new step.
    lut.propertiesChanged({{"DeltaV", "0.5"}});
    EXPECT_EQ(lut.getDeltaV(), 0.5f);
    EXPECT_EQ(lut.getReciprocalDeltaV(), 2.0f);
    EXPECT_EQ(lut.getVinMin(), 0.0f);
    EXPECT_EQ(lut.getVinMax(), 3.0f);
    for (const char* bad : {"0", "-1", "nan"}) {
        SCOPED_TRACE(bad);
        // A valid VinMin comes with the bad step. It must not be stored either, as the map is
        // applied whole or not at all.
        EXPECT_THROW(lut.propertiesChanged({{"VinMin", "5"}, {"DeltaV", bad}}),
                     InvalidArgumentException);
        EXPECT_EQ(lut.getVinMin(), 0.0f);
        EXPECT_EQ(lut.getDeltaV(), 0.5f);
        EXPECT_EQ(lut.getReciprocalDeltaV(), 2.0f);
    }
    lut.propertiesChanged({{"VinMin", "-1"}, {"VinMax", "2"}, {"DeltaV", "1"}});
    // With VinMin at -1 the input 0.5 lies 1.5 steps into the table, which gives 10 + 0.5*10 = 15.
    EXPECT_EQ(lut.process(0.5f), 15.0f);

    // A "Vout" text refills the table in place, for every holder of it.
    std::shared_ptr<std::vector<float>> shared = lut.getVout();
    // Two values replace four here, so the text form may change the table length, unlike a vector
    // pushed through propertyChanged.
    lut.propertiesChanged({{"Vout", "1|2"}});
    EXPECT_EQ(*shared, (std::vector<float>{1, 2}));
    EXPECT_EQ(lut.getVout(), shared);
}

TEST(LookupTableFilterTest, TablePushesShareTheVectorAndKeepTheSize) {
    auto context = std::make_shared<DSPContext>();
    LookupTableFilter left, right;
    left.init("L", {{"VinMin", "0"}, {"VinMax", "9000"}, {"DeltaV", "1"}}, context);
    right.init("R", {{"VinMin", "0"}, {"VinMax", "9000"}, {"DeltaV", "1"}}, context);
    auto curve = std::make_shared<std::vector<float>>(9001);
    for (size_t k = 0; k < curve->size(); ++k)
        (*curve)[k] = static_cast<float>(k);
    left.propertyChanged("Vout", curve);
    right.propertyChanged("Vout", curve);
    EXPECT_EQ(left.process(20.0f), 20.0f);
    (*curve)[20] = -1.0f;
    // The element was changed through the caller's pointer after the push. Both filters see it
    // without another push, which shows that they hold the same vector.
    EXPECT_EQ(left.process(20.0f), -1.0f);
    EXPECT_EQ(right.process(20.0f), -1.0f);

    // Once a table is present, a replacement must have the same length. The three refusals here
    // must leave the old table in place, which the getVout check confirms.
    auto small = std::make_shared<std::vector<float>>(3001, 1.0f);
    EXPECT_EQ(messageOf([&] { left.propertyChanged("Vout", small); }),
              "LookupTableFilter: size of Vout (9001) is not equal to the size of values (3001 )");
    auto none = std::make_shared<std::vector<float>>();
    EXPECT_EQ(messageOf([&] { left.propertyChanged("Vout", none); }),
              "LookupTableFiter: empty Vout values array. ");
    EXPECT_EQ(messageOf([&] { left.propertyChanged("vout", curve); }),
              "LookupTableFilter: Unknown property vout");
    EXPECT_EQ(left.getVout(), curve);
    auto same = std::make_shared<std::vector<float>>(9001, 2.0f);
    // A push of equal length swaps the pointer held by this filter; it does not write into the old
    // vector.
    left.propertyChanged("Vout", same);
    EXPECT_EQ(left.process(5.0f), 2.0f);
}

// Callers that look up every sample skip the table below the flat start's end: every input
// whose position lies below it must give the first value to the bit, and just past it the
// table must take over. VinMin and DeltaV are the grid-conductance table's, where the
// positions' arithmetic rounds.
TEST(LookupTableFilterTest, TheFlatStartGivesTheFirstValueToTheBit) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> values;
        float end;
    };
    const Case cases[] = {{{2, 2, 2, 2, 3, 4}, 3.0f},
                          {{0.0f, -0.0f, 0.0f, 1}, 1.0f},  // a zero of the other sign ends it
                          {{3, 4, 4}, 1.0f},               // the first cell is flat anyway
                          {{5, 5}, inf},
                          {{7}, inf},
                          {{}, -inf}};
    for (const Case& c : cases) {
        auto context = std::make_shared<DSPContext>();
        LookupTableFilter lut;
        lut.init("V", {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}}, context);
        auto shared = table(c.values);
        if (!c.values.empty())
            lut.propertyChanged("Vout", shared);
        EXPECT_EQ(lut.flatStartEnd(), c.end) << c.values.size() << " values";
        if (c.values.empty())
            continue;
        // Every float from two cells below the end to two cells above it.
        const float from = -8.0f + 0.002f * (std::isinf(c.end) ? 1.0f : c.end - 2.0f);
        const float to = -8.0f + 0.002f * (std::isinf(c.end) ? 4.0f : c.end + 2.0f);
        std::vector<float> x = {std::numeric_limits<float>::quiet_NaN(), -inf, inf, -1e30f};
        for (float v = from; v <= to; v = std::nextafter(v, inf))
            x.push_back(v);
        bool tableTakesOver = false;
        for (float v : x) {
            const float y = lut.process(v);
            if (lut.position(v) < c.end)
                ASSERT_EQ(std::memcmp(&y, &c.values[0], sizeof y), 0) << v << " gives " << y;
            else if (y != c.values[0])
                tableTakesOver = true;
        }
        EXPECT_EQ(tableTakesOver, !std::isinf(c.end)) << c.values.size() << " values";
    }
}

TEST(LookupTableFilterTest, EmptyTablesAndConventions) {
    auto context = std::make_shared<DSPContext>();
    LookupTableFilter lut;
    lut.init("V1", {}, context);
    lut.setBlockSize(4);
    std::vector<float> x{1, 2, 3, 4};
    // A zero length or a null input returns before the table is looked at. Neither call throws,
    // although no table is defined yet.
    lut.process(x.data(), x.data(), 0);
    lut.process(nullptr, x.data(), 4);
    EXPECT_EQ(x[0], 1.0f);
    const std::string text = "LookupTableFilter: V1 lookup data is not defined.";
    EXPECT_EQ(messageOf([&] { lut.process(x.data(), x.data(), 4); }), text);
    EXPECT_EQ(messageOf([&] { lut.process(1.0f); }), text);
    auto one = std::make_shared<std::vector<float>>(1, 0.5f);
    EXPECT_EQ(messageOf([&] { lut.iteration(one, 0, 0); }), text);

    auto values = table({0, 10});
    lut.propertyChanged("Vout", values);
    lut.propertiesChanged({{"VinMin", "0"}, {"VinMax", "1"}, {"DeltaV", "1"}});
    // The input 0.5 falls in the first cell, which is flat, so the result is 0 and not 5.
    lut.iteration(one, 0, 0);
    EXPECT_EQ(lut.getLastIterationResults()[0], 0.0f);
    // Ending the iteration with index 3 puts its result into slot 3 of the result buffer.
    lut.endIteration(3);
    EXPECT_EQ(lut.getResult(0)[3], 0.0f);
    std::vector<float*> in{x.data()};
    std::vector<float*> out{x.data()};
    lut.process(in, out, 2);
    EXPECT_EQ(x[0], 10.0f);
    EXPECT_EQ(lut.process(x.data(), 4), lut.getResult(0));

    EXPECT_EQ(messageOf([&] { lut.setBlockSize(0); }), "LookupTableFilter: Invalid maxBlockSize0");
    EXPECT_EQ(messageOf([&] { lut.getResult(1); }), "LookupTableFilter: Invalid output index: 1");
    EXPECT_EQ(lut.getMeta(), LookupTableFilter::meta);
    // A scalar push is refused as an unsupported operation, a different exception from the one for
    // a bad range.
    EXPECT_THROW(lut.propertyChanged("Gain", 1.0f), OperationNotSupportedException);
}

TEST(LookupTableFilterTest, TrimVoutDropsFlatEndsOnACopy) {
    auto context = std::make_shared<DSPContext>();
    LookupTableFilter lut;
    lut.init("t", {{"VinMin", "0"}, {"VinMax", "6"}, {"DeltaV", "1"}}, context);
    auto shared = table({1, 1, 1, 2, 3, 3, 3});
    lut.propertyChanged("Vout", shared);
    // Each flat end shrinks to one point and the range moves with it. Two points go at each side,
    // so VinMin rises from 0 to 2 and VinMax falls from 6 to 4.
    lut.trimVout();
    EXPECT_EQ(*lut.getVout(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(lut.getVinMin(), 2.0f);
    EXPECT_EQ(lut.getVinMax(), 4.0f);
    EXPECT_EQ(*shared, (std::vector<float>{1, 1, 1, 2, 3, 3, 3})); // other holders keep theirs
    // Relative to the new VinMin the input lies 1.5 steps in, giving 2 + 0.5*1 = 2.5, the same as
    // before trimming.
    EXPECT_EQ(lut.process(3.5f), 2.5f);

    struct Case {
        std::vector<float> values;
        std::vector<float> trimmed;
    };
    // A table that is flat throughout keeps one point. Repeated ends at 0 or above are trimmed,
    // while those at -1 and -3 stay as they are.
    const Case cases[] = {{{4}, {4}}, {{-1, -1, 0}, {-1, -1, 0}}, {{0, 0, 1}, {0, 1}},
                          {{1, 2, -3, -3}, {1, 2, -3, -3}}, {{2, 2, 2}, {2}}};
    for (const Case& c : cases) {
        LookupTableFilter other;
        other.init("o", {{"VinMin", "0"}, {"VinMax", "1"}, {"DeltaV", "1"}}, context);
        auto values = table(c.values);
        other.propertyChanged("Vout", values);
        other.trimVout();
        EXPECT_EQ(*other.getVout(), c.trimmed);
    }

    LookupTableFilter empty;
    empty.init("e", {}, context);
    // Trimming needs at least one point; an empty table throws std::out_of_range.
    EXPECT_THROW(empty.trimVout(), std::out_of_range);
}
