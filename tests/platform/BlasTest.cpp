#include "lapack/Blas.h"
#include "lapack/Lapack.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// The reference BLAS reports an invalid argument through xerbla_, which prints and stops the
// program. This definition takes its place in the test program, so that the system routines can
// be called with the arguments our layer refuses: it records the call and returns.
namespace {
int xerblaCalls = 0;
} // namespace

extern "C" void xerbla_(const char*, const int*, std::size_t) { ++xerblaCalls; }

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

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
        switch (rng() % 12) {
        case 0: x = 0.0f; break;
        case 1: x = -0.0f; break;
        case 2: x = 1e-40f; break;
        case 3: x = -3e38f; break;
        case 4: x = kInf; break;
        case 5: x = -kInf; break;
        case 6: x = kNaN; break;
        case 7: x = x * 1e7f; break;
        default: break;
        }
    }
    return v;
}

// Lengths below, at and above the inline limits, and the reference BLAS's unrolling remainders.
const int kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 16, 31, 32, 33, 47, 100};
const int kIncrements[] = {1, 2, 3, -1, -2};
const float kScalars[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.37f, 3e38f, kNaN, kInf};

std::size_t span(int n, int inc) {
    return n <= 0 ? 1 : static_cast<std::size_t>(1 + (n - 1) * std::abs(inc));
}

TEST(BlasTest, VectorRoutinesEqualTheSystemBlasBitForBit) {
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
                        const std::vector<float> x = randomVector(span(n, incx), special, rng);
                        const std::vector<float> y = randomVector(span(n, incy), special, rng);

                        std::vector<float> expected = y;
                        std::vector<float> actual = y;
                        cblas_saxpy(n, alpha, x.data(), incx, expected.data(), incy);
                        vkr::lapack::saxpy(n, alpha, x.data(), incx, actual.data(), incy);
                        EXPECT_TRUE(sameVectors(expected, actual)) << "saxpy";

                        expected = x;
                        actual = x;
                        cblas_sscal(n, alpha, expected.data(), incx);
                        vkr::lapack::sscal(n, alpha, actual.data(), incx);
                        EXPECT_TRUE(sameVectors(expected, actual)) << "sscal";

                        if (alpha == 0.0f && bits(alpha) == 0) { // once per vector pair
                            const float e = cblas_sdot(n, x.data(), incx, y.data(), incy);
                            const float a = vkr::lapack::sdot(n, x.data(), incx, y.data(), incy);
                            EXPECT_TRUE(same(e, a)) << "sdot: expected " << e << ", got " << a;
                        }
                    }
}

TEST(BlasTest, SdotAccumulatesInIndexOrder) {
    // 1e8 + 1 - 1e8 rounds to 0 in index order; any other grouping of the five-term blocks
    // would give 1.
    const std::vector<float> x = {1e8f, 1.0f, -1e8f, 0.0f, 0.0f, 1e8f, 1.0f, -1e8f};
    const std::vector<float> ones(x.size(), 1.0f);
    for (int n = 3; n <= 8; ++n)
        EXPECT_EQ(bits(cblas_sdot(n, x.data(), 1, ones.data(), 1)),
                  bits(vkr::lapack::sdot(n, x.data(), 1, ones.data(), 1)))
            << "n=" << n;
}

TEST(BlasTest, SgemvEqualsTheSystemBlasBitForBit) {
    std::mt19937 rng(11);
    const int sizes[] = {0, 1, 2, 3, 5, 7, 10, 16, 17, 40};
    const float scalars[] = {0.0f, 1.0f, -1.0f, 0.61f, kNaN};
    for (const bool special : {false, true})
        for (CBLAS_ORDER order : {CblasColMajor, CblasRowMajor})
            for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans, CblasConjTrans})
                for (int m : sizes)
                    for (int n : sizes)
                        for (float alpha : scalars)
                            for (float beta : scalars) {
                                const int incx = (m + n) % 3 == 0 ? -2 : 1;
                                const int incy = (m * n) % 2 == 0 ? 1 : 3;
                                const int rows = order == CblasColMajor ? m : n;
                                const int columns = order == CblasColMajor ? n : m;
                                const int lda = std::max(1, rows) + (m % 2);
                                const bool plain = trans == CblasNoTrans;
                                const int lenx = plain ? n : m;
                                const int leny = plain ? m : n;
                                SCOPED_TRACE("order=" + std::to_string(order) +
                                             " trans=" + std::to_string(trans) +
                                             " m=" + std::to_string(m) + " n=" + std::to_string(n) +
                                             " alpha=" + std::to_string(alpha) +
                                             " beta=" + std::to_string(beta) +
                                             " special=" + std::to_string(special));
                                const std::vector<float> a = randomVector(
                                    static_cast<std::size_t>(lda) * std::max(1, columns), special,
                                    rng);
                                const std::vector<float> x =
                                    randomVector(span(lenx, incx), special, rng);
                                const std::vector<float> y =
                                    randomVector(span(leny, incy), special, rng);
                                std::vector<float> expected = y;
                                std::vector<float> actual = y;
                                cblas_sgemv(order, trans, m, n, alpha, a.data(), lda, x.data(),
                                            incx, beta, expected.data(), incy);
                                vkr::lapack::sgemv(order, trans, m, n, alpha, a.data(), lda,
                                                   x.data(), incx, beta, actual.data(), incy);
                                ASSERT_TRUE(sameVectors(expected, actual));
                            }
}

TEST(BlasTest, SgemvWithZerosInXStillMultipliesInfinities) {
    // x(j) = 0 against an infinite column gives NaN: no column is skipped.
    const std::vector<float> a = {kInf, 1.0f, 2.0f, 3.0f};
    const std::vector<float> x = {0.0f, 1.0f};
    std::vector<float> expected(2, 0.0f);
    std::vector<float> actual(2, 0.0f);
    cblas_sgemv(CblasColMajor, CblasNoTrans, 2, 2, 1.0f, a.data(), 2, x.data(), 1, 0.0f,
                expected.data(), 1);
    vkr::lapack::sgemv(CblasColMajor, CblasNoTrans, 2, 2, 1.0f, a.data(), 2, x.data(), 1, 0.0f,
                       actual.data(), 1);
    EXPECT_TRUE(sameVectors(expected, actual));
}

TEST(BlasTest, SgemvRefusesInvalidArgumentsAndTouchesNothing) {
    const std::vector<float> a(16, 1.0f);
    const std::vector<float> x(4, 1.0f);
    const std::vector<float> y = {5.0f, 6.0f, 7.0f, 8.0f};
    struct Case {
        const char* what;
        int order, trans, m, n, lda, incx, incy;
        bool systemChecks; // the system BLAS's Fortran layer refuses it through xerbla_
    };
    const Case cases[] = {
        {"order", 0, CblasNoTrans, 2, 2, 2, 1, 1, false},
        {"transpose", CblasColMajor, 7, 2, 2, 2, 1, 1, false},
        {"negative m", CblasColMajor, CblasNoTrans, -1, 2, 2, 1, 1, true},
        {"negative n", CblasColMajor, CblasTrans, 2, -3, 2, 1, 1, true},
        {"lda below m", CblasColMajor, CblasNoTrans, 3, 2, 2, 1, 1, true},
        {"lda below n, row major", CblasRowMajor, CblasNoTrans, 2, 3, 2, 1, 1, true},
        {"lda 0 for an empty matrix", CblasColMajor, CblasNoTrans, 0, 2, 0, 1, 1, true},
        {"incx 0", CblasColMajor, CblasNoTrans, 2, 2, 2, 0, 1, true},
        {"incy 0", CblasRowMajor, CblasTrans, 2, 2, 2, 1, 0, true},
        {"large and lda too small", CblasColMajor, CblasNoTrans, 20, 2, 19, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> actual = y;
        vkr::lapack::sgemv(static_cast<CBLAS_ORDER>(c.order),
                           static_cast<CBLAS_TRANSPOSE>(c.trans), c.m, c.n, 2.0f, a.data(), c.lda,
                           x.data(), c.incx, 0.0f, actual.data(), c.incy);
        EXPECT_EQ(actual, y);
        if (c.systemChecks) {
            const int before = xerblaCalls;
            std::vector<float> expected = y;
            cblas_sgemv(static_cast<CBLAS_ORDER>(c.order), static_cast<CBLAS_TRANSPOSE>(c.trans),
                        c.m, c.n, 2.0f, a.data(), c.lda, x.data(), c.incx, 0.0f,
                        expected.data(), c.incy);
            EXPECT_EQ(xerblaCalls, before + 1);
            EXPECT_EQ(expected, y);
        }
    }
}

TEST(BlasTest, SmallPathsAllocateNothing) {
    std::vector<float> a(100, 0.5f);
    std::vector<float> x(10, 1.0f);
    std::vector<float> y(10, 2.0f);
    vkr::test::AllocationCounter counter;
    vkr::lapack::sgemv(CblasColMajor, CblasNoTrans, 10, 10, 1.0f, a.data(), 10, x.data(), 1, 0.0f,
                       y.data(), 1);
    vkr::lapack::saxpy(10, -1.0f, x.data(), 1, y.data(), 1);
    vkr::lapack::sscal(10, 3.0f, y.data(), 1);
    const float d = vkr::lapack::sdot(10, x.data(), 1, y.data(), 1);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(std::isfinite(d));
}

} // namespace
