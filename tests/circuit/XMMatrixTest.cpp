/*
 * Multiplies matrices packed by XMMatrix with vectors and checks the results against a plain
 * column-major product summed in double. The inputs come from fixed seeds, so a run repeats with
 * the same standard library. Agreement within a small tolerance is enough for most products, but
 * one case pins the exact order of the float additions. The rest cover refilling a matrix in
 * place, one array serving as input and output, and the wording of the size errors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <type_traits>
#include <vector>

#include "circuit/XMMatrix.h"
#include "core/VKRException.h"

using namespace vkr;

namespace {

// A member-wise copy would leave two matrices freeing the same arrays, so copying has to fail at
// compile time.
static_assert(!std::is_copy_constructible<XMMatrix>::value, "owns raw arrays");
static_assert(!std::is_copy_assignable<XMMatrix>::value, "owns raw arrays");

// Values stay within 2 in magnitude, so a row of 16 products sums to at most 64 and an absolute
// tolerance of 1e-5 remains near float rounding.
std::vector<float> randomValues(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    std::vector<float> v(count);
    for (auto& x : v)
        x = uniform(rng);
    return v;
}

// Column-major product in double: the packed product agrees within float rounding.
std::vector<double> plainProduct(const std::vector<float>& a, size_t m, size_t n,
                                 const std::vector<float>& x) {
    std::vector<double> y(m, 0.0);
    // Row j of column c sits at a[c * m + j]: with m = 3, row 1 of column 2 is a[7]. A product of
    // two floats is exact in double, so only the additions can round.
    for (size_t j = 0; j < m; ++j)
        for (size_t c = 0; c < n; ++c)
            y[j] += static_cast<double>(a[c * m + j]) * x[c];
    return y;
}

// Returns an empty string when nothing is thrown, which fails against any non-empty expected
// message. Other exception types pass through to the test framework.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VKRException& e) {
        return e.getMessage();
    }
    return "";
}

} // namespace

TEST(XMMatrix, ProductMatchesPlainProductForEveryBlockLayout) {
    // One, two (odd last block with three zero columns), three and four column blocks.
    const std::vector<std::pair<size_t, size_t>> shapes = {{1, 1}, {5, 5}, {3, 7}, {8, 8},
                                                           {9, 2}, {6, 13}, {16, 16}};
    unsigned seed = 1;
    for (auto [m, n] : shapes) {
        auto a = randomValues(m * n, seed++);
        auto x = randomValues(n, seed++);
        XMMatrix packed(a.data(), m, n);
        EXPECT_EQ(packed.getM(), m);
        EXPECT_EQ(packed.getN(), n);
        // The 99s would show up in the result if the product added to y instead of overwriting it.
        std::vector<float> y(m, 99.0f);
        packed.vectorMultiply(x.data(), y.data(), n, m);
        auto expected = plainProduct(a, m, n, x);
        for (size_t j = 0; j < m; ++j)
            EXPECT_NEAR(y[j], expected[j], 1e-5) << m << "x" << n << " row " << j;
    }
}

TEST(XMMatrix, SumsBlocksPairwiseThenLanesInPairs) {
    // Row 0 = [1e8, 1, -1e8, 1, 1, 0, 0, 0, 1] (three blocks); x = ones. The pair of
    // blocks is added lane-wise first: lanes {1e8+1, 1, -1e8, 1} (1e8+1 rounds to 1e8),
    // then the odd block {1, 0, 0, 0}; y = (l0 + l2) + (l1 + l3).
    std::vector<float> a = {1e8f, 1.0f, -1e8f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<float> x(9, 1.0f);
    XMMatrix packed(a.data(), 1, 9);
    float y = 0.0f;
    packed.vectorMultiply(x.data(), &y, 9, 1);
    float l0 = (1e8f + 1.0f) + 1.0f, l1 = 1.0f, l2 = -1e8f, l3 = 1.0f;
    // Floats near 1e8 are 8 apart, so both ones added to l0 are lost: l0 + l2 = 0, l1 + l3 = 2 and
    // y = 2. Adding from left to right would give 3, hence the exact comparison.
    EXPECT_EQ(y, (l0 + l2) + (l1 + l3));
}

TEST(XMMatrix, UpdateRepacksInPlaceAndInputMayBeOutput) {
    auto a = randomValues(25, 7);
    auto b = randomValues(25, 8);
    XMMatrix packed(a.data(), 5, 5);
    packed.updateMatrix(b.data(), 5, 5);
    auto x = randomValues(5, 9);
    // Has to be computed before the product, which overwrites x.
    auto expected = plainProduct(b, 5, 5, x);
    packed.vectorMultiply(x.data(), x.data(), 5, 5);
    for (size_t j = 0; j < 5; ++j)
        EXPECT_NEAR(x[j], expected[j], 1e-5);
}

TEST(XMMatrix, RefusesOtherSizes) {
    auto a = randomValues(25, 3);
    XMMatrix packed(a.data(), 5, 5);
    std::vector<float> x(5), y(5);
    // Each product call gets one wrong length. y has room for five floats only, so the refusal
    // must come before a sixth row is written.
    EXPECT_EQ(messageOf([&] { packed.vectorMultiply(x.data(), y.data(), 4, 5); }),
              "Invalid size of the x vector in matrix-vector product. Expected 5, got 4.");
    EXPECT_EQ(messageOf([&] { packed.vectorMultiply(x.data(), y.data(), 5, 6); }),
              "Invalid size of the y vector in matrix-vector product. Expected 5, got 6.");
    EXPECT_EQ(messageOf([&] { packed.updateMatrix(a.data(), 4, 6); }),
              "Changing matrix dimensions is not allowed in updateMatrix. Old dimensions "
              "mxn=5x5. New dimensions mxn4x6");
}
