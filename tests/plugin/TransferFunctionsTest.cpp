// The control transfer functions, bit for bit against an independent float32 evaluation.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "TransferFunctions.h"
#include "support/Oracle.h"

namespace {

// The oracle's numbers arrive as doubles, which hold every 32-bit integer exactly, so the cast
// recovers the bit pattern without loss.
float fromBits(double bits) {
    const std::uint32_t word = static_cast<std::uint32_t>(bits);
    float v;
    std::memcpy(&v, &word, sizeof v);
    return v;
}

// Comparing patterns is stricter than comparing floats: 0 and -0 differ, and a NaN can equal
// itself.
std::uint32_t toBits(float v) {
    std::uint32_t word;
    std::memcpy(&word, &v, sizeof word);
    return word;
}

TEST(TransferFunctionsTest, EqualANumpyFloat32EvaluationBitForBit) {
    const std::vector<double> table = vkr::test::runOracleNumbers("transfer_functions.py");
    // Demands more than 4096 rows, so that a short or empty oracle output cannot pass by leaving
    // the loop little to do.
    ASSERT_GT(table.size(), 6u * 4096);
    ASSERT_EQ(table.size() % 6, 0u);
    // Each row holds the input's bits and then five results; the order here, and in the names,
    // must match those columns.
    float (*const functions[])(float) = {transfer::outputVolume, transfer::gainTaper,
                                         transfer::oversamplingFactor, transfer::inverseSwitch,
                                         transfer::inputGain};
    const char* names[] = {"outputVolume", "gainTaper", "oversamplingFactor", "inverseSwitch",
                           "inputGain"};
    for (size_t row = 0; row < table.size(); row += 6) {
        const float v = fromBits(table[row]);
        for (size_t f = 0; f < 5; ++f)
            ASSERT_EQ(toBits(functions[f](v)), static_cast<std::uint32_t>(table[row + 1 + f]))
                << names[f] << "(" << v << ")";
    }
}

TEST(TransferFunctionsTest, GiveTheDocumentedExamples) {
    struct Case {
        float (*function)(float);
        float v, expected;
    };
    // The taper's examples lie on two straight pieces meeting at 0.5: 0.25 * 0.2 = 0.05 below it,
    // and 0.1 + 0.25 * 1.8 = 0.55 above it.
    const Case cases[] = {
        {transfer::gainTaper, 0.0f, 0.0f},           {transfer::gainTaper, 0.25f, 0.05f},
        {transfer::gainTaper, 0.5f, 0.1f},           {transfer::gainTaper, 0.75f, 0.55f},
        {transfer::gainTaper, 1.0f, 1.0f},           {transfer::oversamplingFactor, 0.0f, 1.0f},
        {transfer::oversamplingFactor, 0.5f, 2.0f},  {transfer::oversamplingFactor, 1.0f, 4.0f},
        {transfer::outputVolume, 0.5f, 0.01f},       {transfer::outputVolume, 1.0f, 0.02f},
        {transfer::inverseSwitch, 1.0f, 0.0f},       {transfer::inputGain, 0.5f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.function(c.v), c.expected) << c.v;
    // Exact where it matters: the taper's top and the factors are whole numbers.
    EXPECT_EQ(transfer::gainTaper(1.0f), 1.0f);
    // Any value between the switch's positions gives one of its three factors.
    for (float v = 0.0f; v <= 1.0f; v += 1.0f / 64.0f) {
        // Steps of 1/64 are exact in a float, so the loop lands on 0.5 and 1 exactly and includes
        // both ends.
        const float factor = transfer::oversamplingFactor(v);
        EXPECT_TRUE(factor == 1.0f || factor == 2.0f || factor == 4.0f) << v;
    }
}

} // namespace
