/*
 * Holds saxpy, sscal, sdot and sgemv to a reference BLAS bit for bit, and to the active BLAS
 * within a computed rounding bound, over many lengths, increments, scalars and special values.
 * Operands come from generators with fixed seeds, so a failing case comes up again on the next
 * run. Each side works on its own copy of the output vector, and the copies are then compared
 * whole, including the entries an increment steps over. Further tests pin the summation order,
 * zero times infinity, the refusal of invalid arguments and the absence of allocations.
 */
#include "lapack/Blas.h"
#include "lapack/Lapack.h"

#include "support/AllocationCounter.h"
#include "support/LinearAlgebraLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using vkr::lapack::kSmallGemvOrder;
using vkr::test::LinearAlgebraLibrary;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Copies the bytes, since reading a float through an integer pointer is undefined. The pattern
// tells apart what == does not: 0.0f gives 0 and -0.0f gives 0x80000000.
std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Bit-identical, except that any NaN matches any NaN: x86 chooses which operand's NaN an
// operation passes on by operand order, which the compilers pick freely.
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

::testing::AssertionResult sameVectors(const std::vector<float>& expected,
                                       const std::vector<float>& actual) {
    // The loop indexes both vectors by the length of expected, so unequal lengths have to end
    // here.
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!same(expected[i], actual[i]))
            return ::testing::AssertionFailure()
                   << "entry " << i << ": expected " << expected[i] << " (0x" << std::hex
                   << bits(expected[i]) << "), got " << actual[i] << " (0x" << bits(actual[i])
                   << ")";
    return ::testing::AssertionSuccess();
}

// Random values; with special set, also signed zeros, subnormals, huge values, infinities and
// NaN, and values whose products and sums round differently when reordered.
std::vector<float> randomVector(std::size_t size, bool special, std::mt19937& rng) {
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    std::vector<float> v(size);
    for (float& x : v) {
        x = uniform(rng);
        if (!special)
            continue;
        // Eight of the twelve outcomes replace or scale the value, so about a third stay ordinary
        // and finite sums still occur among the special ones.
        switch (rng() % 12) {
        case 0: x = 0.0f; break;
        case 1: x = -0.0f; break;
        // Below the smallest normal float, about 1.2e-38: a routine that flushes subnormals to
        // zero shows up here.
        case 2: x = 1e-40f; break;
        // Near the largest float, about 3.4e38, so doubling it already overflows to minus
        // infinity.
        case 3: x = -3e38f; break;
        case 4: x = kInf; break;
        case 5: x = -kInf; break;
        case 6: x = kNaN; break;
        // Magnitudes up to 2e7, where floats lie 1 or 2 apart: adding an ordinary value loses its
        // low bits, so a changed order of additions changes the result.
        case 7: x = x * 1e7f; break;
        default: break;
        }
    }
    return v;
}

// Lengths with the reference BLAS's unrolling remainders, short and long.
const int kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 16, 31, 32, 33, 47, 100, 1000};
// With a negative increment BLAS starts at the far end of the vector and walks back, so the
// pointer passed is still the start of the buffer.
const int kIncrements[] = {1, 2, 3, -1, -2};
// Zero and one invite shortcuts, and -0.0f has to take the same one as 0.0f or differ in the same
// way as the reference. 3e38f overflows against values beyond about 1.13.
const float kScalars[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.37f, 3e38f, kNaN, kInf};

// Entries a vector of n elements needs at this increment: n = 4 with inc = -2 takes 1 + 3 * 2 = 7.
// An empty vector still gets one entry, so that data() points at real storage.
std::size_t span(int n, int inc) {
    return n <= 0 ? 1 : static_cast<std::size_t>(1 + (n - 1) * std::abs(inc));
}

const LinearAlgebraLibrary& reference() { return vkr::test::referenceLibrary(); }

TEST(BlasTest, VectorRoutinesEqualTheReferenceBlasBitForBit) {
    ASSERT_TRUE(reference().loaded()) << reference().error;
    std::mt19937 rng(7);
    for (const bool special : {false, true})
        for (int n : kLengths)
            for (int incx : kIncrements)
                for (int incy : kIncrements)
                    for (float alpha : kScalars) {
                        SCOPED_TRACE("n=" + std::to_string(n) + " incx=" + std::to_string(incx) +
                                     " incy=" + std::to_string(incy) +
                                     " alpha=" + std::to_string(alpha) +
                                     " special=" + std::to_string(special));
                        const LinearAlgebraLibrary& ref = reference();
                        const std::vector<float> x = randomVector(span(n, incx), special, rng);
                        const std::vector<float> y = randomVector(span(n, incy), special, rng);

                        // Both calls start from the same y. Comparing the full span also catches a
                        // write to an entry between the increments.
                        std::vector<float> expected = y;
                        std::vector<float> actual = y;
                        ref.saxpy(n, alpha, x.data(), incx, expected.data(), incy);
                        vkr::lapack::saxpy(n, alpha, x.data(), incx, actual.data(), incy);
                        EXPECT_TRUE(sameVectors(expected, actual)) << "saxpy";

                        // Negative increments are passed here too; whatever the reference does
                        // with them, ours has to do the same.
                        expected = x;
                        actual = x;
                        ref.sscal(n, alpha, expected.data(), incx);
                        vkr::lapack::sscal(n, alpha, actual.data(), incx);
                        EXPECT_TRUE(sameVectors(expected, actual)) << "sscal";

                        // sdot takes no alpha, so one of the eight scalars is enough. The bit test
                        // leaves out -0.0f, which equals 0.0f and would run it a second time.
                        if (alpha == 0.0f && bits(alpha) == 0) { // once per vector pair
                            const float e = ref.sdot(n, x.data(), incx, y.data(), incy);
                            const float a = vkr::lapack::sdot(n, x.data(), incx, y.data(), incy);
                            EXPECT_TRUE(same(e, a)) << "sdot: expected " << e << ", got " << a;
                        }
                    }
}

TEST(BlasTest, SdotAccumulatesInIndexOrder) {
    ASSERT_TRUE(reference().loaded()) << reference().error;
    // 1e8 + 1 - 1e8 rounds to 0 in index order; any other grouping of the five-term blocks
    // would give 1.
    const std::vector<float> x = {1e8f, 1.0f, -1e8f, 0.0f, 0.0f, 1e8f, 1.0f, -1e8f};
    // Multiplying by ones turns the dot product into a plain sum of x. Near 1e8 floats are 8
    // apart, so 1e8 + 1 rounds back to 1e8 and the 1 is lost, whereas 1e8 - 1e8 + 1 keeps it.
    const std::vector<float> ones(x.size(), 1.0f);
    EXPECT_EQ(bits(vkr::lapack::sdot(3, x.data(), 1, ones.data(), 1)), bits(0.0f));
    // These lengths fall on both sides of a block of five. At n = 8 the second 1e8, 1, -1e8 is in
    // the sum as well and again cancels to 0 in index order.
    for (int n = 3; n <= 8; ++n)
        EXPECT_EQ(bits(reference().sdot(n, x.data(), 1, ones.data(), 1)),
                  bits(vkr::lapack::sdot(n, x.data(), 1, ones.data(), 1)))
            << "n=" << n;
}

// One sgemv problem: the operands, with increments and a leading dimension that vary with the
// sizes.
struct GemvProblem {
    // Example: column major, no transpose, m = 5, n = 7. The sum 12 divides by 3, so incx = -2;
    // the product 35 is odd, so incy = 3; m is odd, so lda = 5 + 1 = 6, one entry of padding per
    // column. Then inner = 7, a holds 6 * 7 = 42 entries, and x and y hold 13 each.
    GemvProblem(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, int m, int n, bool special,
                std::mt19937& rng)
        : order(order), trans(trans), m(m), n(n), incx((m + n) % 3 == 0 ? -2 : 1),
          incy((m * n) % 2 == 0 ? 1 : 3), lda(std::max(1, order == CblasColMajor ? m : n) + m % 2),
          inner(trans == CblasNoTrans ? n : m) {
        const int columns = order == CblasColMajor ? n : m;
        // The number of stored lines of length lda: columns in column major order, rows in row
        // major. An empty matrix still gets one line, so a is not empty.
        a = randomVector(static_cast<std::size_t>(lda) * std::max(1, columns), special, rng);
        x = randomVector(span(inner, incx), special, rng);
        y = randomVector(span(trans == CblasNoTrans ? m : n, incy), special, rng);
    }

    // y after a call of the given sgemv.
    template <typename Sgemv>
    std::vector<float> run(Sgemv sgemv, float alpha, float beta) const {
        // Works on a copy and leaves the problem unchanged, so several libraries can be run on the
        // same operands one after the other.
        std::vector<float> result = y;
        sgemv(order, trans, m, n, alpha, a.data(), lda, x.data(), incx, beta, result.data(), incy);
        return result;
    }

    std::string describe(float alpha, float beta) const {
        return "order=" + std::to_string(order) + " trans=" + std::to_string(trans) +
               " m=" + std::to_string(m) + " n=" + std::to_string(n) +
               " alpha=" + std::to_string(alpha) + " beta=" + std::to_string(beta);
    }

    CBLAS_ORDER order;
    CBLAS_TRANSPOSE trans;
    int m, n, incx, incy, lda;
    int inner; // the length of x: the terms summed into each y(i)
    std::vector<float> a, x, y;
};

TEST(BlasTest, SgemvEqualsTheReferenceBlasBitForBit) {
    ASSERT_TRUE(reference().loaded()) << reference().error;
    std::mt19937 rng(11);
    // Sizes on both sides of kSmallGemvOrder, so the small and the large path are both compared,
    // also with only one dimension beyond the limit.
    const int sizes[] = {0, 1, 2, 3, 5, 7, 10, kSmallGemvOrder, kSmallGemvOrder + 1, 40};
    const float scalars[] = {0.0f, 1.0f, -1.0f, 0.61f, kNaN};
    for (const bool special : {false, true})
        for (CBLAS_ORDER order : {CblasColMajor, CblasRowMajor})
            for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans, CblasConjTrans})
                for (int m : sizes)
                    for (int n : sizes)
                        for (float alpha : scalars)
                            for (float beta : scalars) {
                                // Drawn anew for each pair of scalars. With beta = 0 a special y
                                // can hold NaN, which tells setting y to zero from multiplying it
                                // by zero.
                                const GemvProblem p(order, trans, m, n, special, rng);
                                SCOPED_TRACE(p.describe(alpha, beta) +
                                             " special=" + std::to_string(special));
                                ASSERT_TRUE(sameVectors(p.run(reference().sgemv, alpha, beta),
                                                        p.run(vkr::lapack::sgemv, alpha, beta)));
                            }
}

TEST(BlasTest, SgemvWithZerosInXStillMultipliesInfinities) {
    ASSERT_TRUE(reference().loaded()) << reference().error;
    // x(j) = 0 against an infinite column gives NaN: no column is skipped.
    const std::vector<float> a = {kInf, 1.0f, 2.0f, 3.0f};
    const std::vector<float> x = {0.0f, 1.0f};
    std::vector<float> expected(2, 0.0f);
    std::vector<float> actual(2, 0.0f);
    reference().sgemv(CblasColMajor, CblasNoTrans, 2, 2, 1.0f, a.data(), 2, x.data(), 1, 0.0f,
                      expected.data(), 1);
    vkr::lapack::sgemv(CblasColMajor, CblasNoTrans, 2, 2, 1.0f, a.data(), 2, x.data(), 1, 0.0f,
                       actual.data(), 1);
    // The expected values are also checked directly, so the test does not rest on the reference
    // alone.
    EXPECT_TRUE(std::isnan(actual[0]));
    EXPECT_EQ(actual[1], 3.0f);
    EXPECT_TRUE(sameVectors(expected, actual));
}

std::vector<float> magnitudes(std::vector<float> v) {
    for (float& x : v)
        x = std::fabs(x);
    return v;
}

// Entry by entry |expected - actual| <= bound (signed zeros alike).
::testing::AssertionResult within(const std::vector<float>& expected,
                                  const std::vector<float>& actual,
                                  const std::vector<float>& bound) {
    // Written as a negated <= so that a NaN on either side fails; with > it would pass. The
    // subtraction is done in double, so rounding to float does not blur a small difference. All
    // three vectors must have the same length.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!(std::fabs(static_cast<double>(expected[i]) - actual[i]) <= bound[i]))
            return ::testing::AssertionFailure()
                   << "entry " << i << ": expected " << expected[i] << ", got " << actual[i]
                   << ", allowed difference " << bound[i];
    return ::testing::AssertionSuccess();
}

std::vector<float> scaled(std::vector<float> v, float factor) {
    for (float& x : v)
        x *= factor;
    return v;
}

// Another BLAS may fuse multiplies with adds, sum in another order and (ATLAS) round by where
// the buffers lie. On ordinary numbers our routines agree with whichever library is active, at
// every length, to within the rounding of each term: a few units of the last place of the
// terms' magnitudes per term summed.
TEST(BlasTest, AgreesWithTheActiveBlasWithinRounding) {
    ASSERT_TRUE(reference().loaded()) << reference().error;
    const LinearAlgebraLibrary& active = vkr::test::activeLibrary();
    const LinearAlgebraLibrary& ref = reference();
    constexpr float eps = std::numeric_limits<float>::epsilon();
    // Only finite, moderate scalars: with NaN, infinity or overflow a rounding bound would mean
    // nothing.
    const float scalars[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.37f};
    std::mt19937 rng(5);
    for (int n : kLengths) {
        for (int incx : kIncrements)
            for (int incy : kIncrements)
                for (float alpha : scalars) {
                    SCOPED_TRACE("n=" + std::to_string(n) + " incx=" + std::to_string(incx) +
                                 " incy=" + std::to_string(incy) +
                                 " alpha=" + std::to_string(alpha));
                    const std::vector<float> x = randomVector(span(n, incx), false, rng);
                    const std::vector<float> y = randomVector(span(n, incy), false, rng);

                    // Becomes |y| + |alpha| * |x| entry by entry, computed by the reference from
                    // magnitudes, so cancellation in the real result cannot shrink the tolerance.
                    // For y = 1, x = -2 and alpha = 0.37 it is 1.74, although the result is only
                    // 0.26. The temporary from magnitudes(x) lives until the call returns.
                    std::vector<float> expected = y, actual = y, bound = magnitudes(y);
                    active.saxpy(n, alpha, x.data(), incx, expected.data(), incy);
                    vkr::lapack::saxpy(n, alpha, x.data(), incx, actual.data(), incy);
                    ref.saxpy(n, std::fabs(alpha), magnitudes(x).data(), incx, bound.data(), incy);
                    EXPECT_TRUE(within(expected, actual, scaled(bound, 2 * eps))) << "saxpy";

                    expected = x;
                    actual = x;
                    active.sscal(n, alpha, expected.data(), incx);
                    vkr::lapack::sscal(n, alpha, actual.data(), incx);
                    // One multiplication per entry leaves no room for fusing or reordering, so the
                    // allowed difference is zero.
                    EXPECT_TRUE(within(expected, actual, std::vector<float>(x.size(), 0.0f)))
                        << "sscal";

                    const float e = active.sdot(n, x.data(), incx, y.data(), incy);
                    const float a = vkr::lapack::sdot(n, x.data(), incx, y.data(), incy);
                    // The sum of |x(i) * y(i)|, the scale on which the rounding errors of the sum
                    // grow. At n = 1000 the tolerance is 2000 * eps, about 2.4e-4 of it; at n = 0
                    // it is zero and the results have to agree exactly.
                    const float scale =
                        ref.sdot(n, magnitudes(x).data(), incx, magnitudes(y).data(), incy);
                    EXPECT_TRUE(within({e}, {a}, {2 * n * eps * scale})) << "sdot";
                }
    }

    const int sizes[] = {0, 1, 2, 3, 5, 7, 10, kSmallGemvOrder, kSmallGemvOrder + 1, 40};
    const float betas[] = {0.0f, 1.0f, -1.0f, 0.61f};
    for (CBLAS_ORDER order : {CblasColMajor, CblasRowMajor})
        for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans})
            for (int m : sizes)
                for (int n : sizes)
                    for (float alpha : scalars)
                        for (float beta : betas) {
                            GemvProblem p(order, trans, m, n, false, rng);
                            SCOPED_TRACE(p.describe(alpha, beta));
                            const std::vector<float> expected = p.run(active.sgemv, alpha, beta);
                            const std::vector<float> actual = p.run(vkr::lapack::sgemv, alpha, beta);
                            // The operands are overwritten only after both results are taken. The
                            // same sgemv on magnitudes then gives |alpha| * |A| * |x| + |beta| *
                            // |y| for each entry.
                            p.a = magnitudes(p.a);
                            p.x = magnitudes(p.x);
                            p.y = magnitudes(p.y);
                            const std::vector<float> bound =
                                p.run(ref.sgemv, std::fabs(alpha), std::fabs(beta));
                            // The factor counts the inner products summed into an entry plus two
                            // more terms: inner = 10 allows 24 * eps of the bound.
                            ASSERT_TRUE(
                                within(expected, actual, scaled(bound, 2 * (p.inner + 2) * eps)));
                        }
}

TEST(BlasTest, SgemvRefusesInvalidArgumentsAndTouchesNothing) {
    const std::vector<float> a(16, 1.0f);
    const std::vector<float> x(4, 1.0f);
    // Distinct nonzero values, so that a product written with beta = 0 would show: a valid 2 by 2
    // call gives 2 * (1 + 1) = 4 in place of 5 and 6.
    const std::vector<float> y = {5.0f, 6.0f, 7.0f, 8.0f};
    struct Case {
        const char* what;
        // Plain ints, so that a row can hold an order or transpose outside the enumerations; they
        // are cast only at the call.
        int order, trans, m, n, lda, incx, incy;
    };
    const Case cases[] = {
        {"order", 0, CblasNoTrans, 2, 2, 2, 1, 1},
        {"transpose", CblasColMajor, 7, 2, 2, 2, 1, 1},
        {"negative m", CblasColMajor, CblasNoTrans, -1, 2, 2, 1, 1},
        {"negative n", CblasColMajor, CblasTrans, 2, -3, 2, 1, 1},
        {"lda below m", CblasColMajor, CblasNoTrans, 3, 2, 2, 1, 1},
        {"lda below n, row major", CblasRowMajor, CblasNoTrans, 2, 3, 2, 1, 1},
        {"lda 0 for an empty matrix", CblasColMajor, CblasNoTrans, 0, 2, 0, 1, 1},
        {"incx 0", CblasColMajor, CblasNoTrans, 2, 2, 2, 0, 1},
        {"incy 0", CblasRowMajor, CblasTrans, 2, 2, 2, 1, 0},
        // Above the inline limits: refused before the library is called.
        {"large and lda too small", CblasColMajor, CblasNoTrans, 20, 2, 19, 1, 1},
        {"large and incx 0", CblasRowMajor, CblasNoTrans, 2, 20, 20, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> actual = y;
        // The refusal has to come before the operands are read: the large cases describe matrices
        // bigger than the 16 entries of a.
        vkr::lapack::sgemv(static_cast<CBLAS_ORDER>(c.order),
                           static_cast<CBLAS_TRANSPOSE>(c.trans), c.m, c.n, 2.0f, a.data(), c.lda,
                           x.data(), c.incx, 0.0f, actual.data(), c.incy);
        EXPECT_EQ(actual, y);
    }
}

TEST(BlasTest, RoutinesAllocateNothing) {
    for (int n : {10, 1000}) {
        SCOPED_TRACE(n);
        std::vector<float> a(static_cast<std::size_t>(n * n), 0.5f);
        std::vector<float> x(static_cast<std::size_t>(n), 1.0f);
        std::vector<float> y(static_cast<std::size_t>(n), 2.0f);
        // Created after the trace and the vectors, whose own allocations would otherwise be
        // counted.
        vkr::test::AllocationCounter counter;
        vkr::lapack::sgemv(CblasColMajor, CblasNoTrans, n, n, 1.0f, a.data(), n, x.data(), 1, 0.0f,
                           y.data(), 1);
        vkr::lapack::sgemv(CblasRowMajor, CblasNoTrans, n, n, 1.0f, a.data(), n, x.data(), 1, 1.0f,
                           y.data(), 1);
        vkr::lapack::saxpy(n, -1.0f, x.data(), 1, y.data(), 1);
        vkr::lapack::sscal(n, 3.0f, y.data(), 1);
        // For n = 10 the entries of y go 5, 10, 9, 27, so d is 270. The check on d below also
        // keeps the result in use.
        const float d = vkr::lapack::sdot(n, x.data(), 1, y.data(), 1);
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_TRUE(std::isfinite(d));
    }
}

} // namespace
