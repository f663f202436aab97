/*
 * Checks the LU factorisation getrf and the solver getrs against independent answers. On small
 * orders they must equal a reference LAPACK bit for bit; against the active LAPACK and SciPy they
 * must agree within rounding. Test matrices are generated column by column, factored through
 * oursFactor and libraryFactor into Factors, and the factors and pivots then go to the solvers.
 * Further tests cover singular, invalid and empty input and the absence of allocations on the
 * small path.
 */
#include "lapack/Lapack.h"
#include "lapack/LinearAlgebra.h"

#include "support/AllocationCounter.h"
#include "support/LinearAlgebraLibrary.h"
#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vkr::lapack::getrf;
using vkr::lapack::getrs;
using vkr::test::LinearAlgebraLibrary;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

enum class Kind {
    Uniform,  // dense, continuous values
    Sparse,   // many +0 and -0 entries, as in nodal-analysis matrices
    Integer,  // small integers: ties between pivot candidates
    Special   // also subnormals, infinities and NaN
};

// Element (i, j) lies at i + j * ld, with ld at least rows. The random draws do not depend on ld,
// so the same seed gives the same matrix with and without padding.
std::vector<float> randomMatrix(int rows, int cols, int ld, Kind kind, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // sameFloats compares whole buffers, so a write into the padding shows up as a difference.
    std::vector<float> a(static_cast<std::size_t>(ld) * cols, 123.0f); // padding rows stay 123
    for (int j = 0; j < cols; ++j) {
        for (int i = 0; i < rows; ++i) {
            float& v = a[i + static_cast<std::size_t>(j) * ld];
            const unsigned r = rng() % 8;
            switch (kind) {
            case Kind::Uniform:
                v = uniform(rng);
                break;
            case Kind::Sparse:
                // Of the eight values of r, three give +0, two give -0 and three a uniform value.
                v = r < 3 ? 0.0f : r < 5 ? -0.0f : uniform(rng);
                break;
            case Kind::Integer:
                v = static_cast<float>(static_cast<int>(rng() % 7) - 3);
                break;
            case Kind::Special:
                // 3e-39 lies below the smallest normal float, about 1.2e-38, so its multiples from
                // -2 to 2 are subnormal or zero. For r == 1 about one entry in 16 is NaN, about
                // one in 16 of the others is minus infinity, and the rest are +0.
                v = r == 0   ? 3e-39f * (static_cast<float>(rng() % 5) - 2.0f)
                    : r == 1 ? (rng() % 16 == 0 ? kNaN : rng() % 16 == 1 ? -kInf : 0.0f)
                    : r == 2 ? -0.0f
                             : uniform(rng);
                break;
            }
        }
    }
    return a;
}

// Equal bit for bit, except that any NaN equals any NaN (the sign of a NaN is not specified).
::testing::AssertionResult sameFloats(const std::vector<float>& ours,
                                      const std::vector<float>& reference) {
    if (ours.size() != reference.size())
        return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (std::isnan(ours[i]) && std::isnan(reference[i]))
            continue;
        // Comparing bytes tells +0 from -0, which == would call equal.
        if (std::memcmp(&ours[i], &reference[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << ours[i] << " (sign " << std::signbit(ours[i])
                   << ") vs " << reference[i] << " (sign " << std::signbit(reference[i]) << ")";
    }
    return ::testing::AssertionSuccess();
}

// The outcome of one factorisation, in LAPACK's layout: a holds U on and above the diagonal and
// the multipliers of L below it, whose unit diagonal is not stored. pivots holds 1-based row
// swaps, and info is 0 or an error code.
struct Factors {
    std::vector<float> a;
    std::vector<int> pivots;
    int info = 0;
};

Factors oursFactor(int m, int n, const std::vector<float>& a, int lda) {
    // The matrix is copied, since getrf works in place and the caller reuses the original. The
    // fill values -7 and 99 are no valid results for the sizes tested here, so an output left
    // unwritten is noticed.
    Factors f{a, std::vector<int>(std::max(1, std::min(m, n)), -7), 99};
    getrf(m, n, f.a.data(), lda, f.pivots.data(), &f.info);
    return f;
}

Factors libraryFactor(const LinearAlgebraLibrary& library, int m, int n,
                      const std::vector<float>& a, int lda) {
    Factors f{a, std::vector<int>(std::max(1, std::min(m, n)), -7), 99};
    // The Fortran interface takes each argument by address; m, n and lda are this function's own
    // copies.
    library.sgetrf(&m, &n, f.a.data(), &lda, f.pivots.data(), &f.info);
    return f;
}

const LinearAlgebraLibrary& reference() { return vkr::test::referenceLibrary(); }

// The small path computes the reference LAPACK's factors bit for bit.
void expectSameFactors(int n, const std::vector<float>& a, int lda) {
    const Factors ours = oursFactor(n, n, a, lda);
    const Factors model = libraryFactor(reference(), n, n, a, lda);
    EXPECT_EQ(ours.info, model.info);
    EXPECT_EQ(ours.pivots, model.pivots);
    EXPECT_TRUE(sameFloats(ours.a, model.a));
}

TEST(LinearAlgebraTest, SmallFactorsMatchTheReferenceLapackBitForBit) {
    ASSERT_TRUE(reference().loaded()) << reference().error;
    for (Kind kind : {Kind::Uniform, Kind::Sparse, Kind::Integer, Kind::Special}) {
        for (int n = 1; n <= vkr::lapack::kSmallMaxOrder; ++n) {
            // The second leading dimension leaves three padding rows below each column, so code
            // that confuses n with lda fails.
            for (int lda : {n, n + 3}) {
                for (unsigned seed = 0; seed < 25; ++seed) {
                    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " n " +
                                 std::to_string(n) + " lda " + std::to_string(lda) + " seed " +
                                 std::to_string(seed));
                    expectSameFactors(n, randomMatrix(n, n, lda, kind, seed * 977u + n), lda);
                }
            }
        }
    }
}

// Column-major n x n from rows written out in reading order.
std::vector<float> fromRows(int n, const std::vector<float>& rows) {
    // Transposes the storage order: for n = 3, row 0, column 1 moves from index 1 to index 3.
    std::vector<float> a(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a[i + j * n] = rows[i * n + j];
    return a;
}

TEST(LinearAlgebraTest, SingularMatricesReportTheFirstZeroPivot) {
    ASSERT_TRUE(reference().loaded()) << reference().error;
    // info is the 1-based column of the first pivot that is exactly zero.
    struct Case {
        const char* name;
        int n;
        std::vector<float> rows;
        int info;
    };
    // In the floating resistor, the first pivot is 1e-3 and the multiplier -1, which leaves 1e-3 -
    // 1e-3 = 0 as the second pivot, so info is 2. With equal rows, one of the two cancels during
    // elimination and the swaps push it down to the last place, so info is 4.
    const Case cases[] = {
        {"zero 1x1", 1, {0.0f}, 1},
        {"zero matrix", 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"zero first column", 3, {0, 1, 2, 0, 3, 4, 0, 5, 7}, 1},
        // A resistor between two floating nodes: conductance matrix [g -g; -g g].
        {"floating resistor", 2, {1e-3f, -1e-3f, -1e-3f, 1e-3f}, 2},
        {"equal rows", 4, {1, 2, 3, 4, 2, 0, 1, 5, 1, 2, 3, 4, 7, 1, 1, 2}, 4},
        // The zero pivot comes first in column 2; the later columns are still factored.
        {"zero pivot then regular", 4, {1, 2, 3, 4, 2, 4, 1, 5, 3, 6, 2, 2, 1, 2, 0, 9}, 2},
        {"zero pivots in columns 2 and 3", 3, {1, 1, 1, 2, 2, 2, 3, 3, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> a = fromRows(c.n, c.rows);
        const Factors ours = oursFactor(c.n, c.n, a, c.n);
        EXPECT_EQ(ours.info, c.info);
        expectSameFactors(c.n, a, c.n);
    }
    // A large singular matrix takes the library path with the same codes.
    const int n = 20;
    std::vector<float> a = randomMatrix(n, n, n, Kind::Uniform, 5);
    for (int i = 0; i < n; ++i)
        a[i + 7 * n] = 0.0f; // a zero column stays zero through the elimination
    // The zero column has index 7, and info counts from 1.
    EXPECT_EQ(oursFactor(n, n, a, n).info, 8);
}

// LAPACK's info codes: -i names the first invalid argument. Our layer answers them itself;
// the libraries differ in what they do next (print and return, or end the process).
TEST(LinearAlgebraTest, InvalidArgumentsGiveLapackCodesAndTouchNothing) {
    struct Case {
        int m, n, lda, info;
    };
    // The arguments count as m, n, a, lda, so a bad lda is -4. It must be at least max(1, m),
    // which is why 0 is refused even for m = 0. When several arguments are wrong, the first one
    // decides: -1, -1, 0 gives -1.
    const Case cases[] = {{-1, 3, 3, -1}, {3, -2, 3, -2}, {3, 3, 2, -4}, {0, 3, 0, -4},
                          {-1, -1, 0, -1}, {5, 3, 4, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " " + std::to_string(c.n) + " " + std::to_string(c.lda));
        std::vector<float> a(64, 1.0f);
        std::vector<int> pivots(8, -7);
        int info = 99;
        getrf(c.m, c.n, a.data(), c.lda, pivots.data(), &info);
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(a, std::vector<float>(64, 1.0f));
        EXPECT_EQ(pivots, std::vector<int>(8, -7));
    }

    struct SolveCase {
        char trans;
        int n, nrhs, lda, ldb, info;
    };
    // Here lda is argument 5 and ldb argument 8, both at least max(1, n). The last case also shows
    // that a lower-case 't' is accepted, because the check gets as far as ldb.
    const SolveCase solveCases[] = {{'X', 3, 1, 3, 3, -1}, {' ', 3, 1, 3, 3, -1},
                                    {'N', -1, 1, 3, 3, -2}, {'T', 3, -1, 3, 3, -3},
                                    {'N', 3, 1, 2, 3, -5}, {'N', 3, 1, 3, 2, -8},
                                    {'C', 0, 1, 0, 1, -5}, {'t', 2, 1, 2, 0, -8}};
    for (const SolveCase& c : solveCases) {
        SCOPED_TRACE(std::string(1, c.trans) + " " + std::to_string(c.n) + " " +
                     std::to_string(c.nrhs) + " " + std::to_string(c.lda) + " " +
                     std::to_string(c.ldb));
        const std::vector<float> a(64, 1.0f);
        // Every pivot is a valid row number, so nothing but the arguments under test is wrong.
        const std::vector<int> pivots(8, 1);
        std::vector<float> b(64, 2.0f);
        int info = 99;
        getrs(c.trans, c.n, c.nrhs, a.data(), c.lda, pivots.data(), b.data(), c.ldb, &info);
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(b, std::vector<float>(64, 2.0f));
    }
}

TEST(LinearAlgebraTest, EmptyProblemsReturnAtOnce) {
    std::vector<float> a(4, 1.0f), b(4, 2.0f);
    std::vector<int> pivots(2, -7);
    int info = 99;
    // A leading dimension of 1 is the smallest allowed for an empty matrix, so this call is valid
    // and must give 0, not -4.
    getrf(0, 3, a.data(), 1, pivots.data(), &info);
    EXPECT_EQ(info, 0);
    getrf(3, 0, a.data(), 3, pivots.data(), &info);
    EXPECT_EQ(info, 0);
    // Set back to 99, so that the 0 expected below has to come from the call.
    info = 99;
    getrs('N', 0, 1, a.data(), 1, pivots.data(), b.data(), 1, &info);
    EXPECT_EQ(info, 0);
    info = 99;
    getrs('N', 2, 0, a.data(), 2, pivots.data(), b.data(), 2, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(a, std::vector<float>(4, 1.0f));
    EXPECT_EQ(b, std::vector<float>(4, 2.0f));
    EXPECT_EQ(pivots, std::vector<int>(2, -7));
}

TEST(LinearAlgebraTest, SolvesMatchTheReferenceLapackBitForBit) {
    ASSERT_TRUE(reference().loaded()) << reference().error;
    const int sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 30};
    for (int n : sizes) {
        // Special is left out, because infinities and NaN would defeat both the ASSERT on info and
        // the accuracy check below.
        for (Kind kind : {Kind::Uniform, Kind::Sparse, Kind::Integer}) {
            for (char trans : {'N', 'n', 'T', 't', 'C', 'c'}) {
                for (int nrhs : {1, 3}) {
                    // lda and ldb differ from n and from each other, so mixing them up gives wrong
                    // elements.
                    const int lda = n + 1, ldb = n + 2;
                    SCOPED_TRACE("n " + std::to_string(n) + " kind " +
                                 std::to_string(static_cast<int>(kind)) + " trans " +
                                 std::string(1, trans) + " nrhs " + std::to_string(nrhs));
                    std::vector<float> a = randomMatrix(n, n, lda, kind, 7u * n + nrhs);
                    for (int i = 0; i < n; ++i)
                        a[i + i * lda] += 4.0f; // keep integer matrices regular
                    // The factors come from the reference library, so this test judges getrs alone
                    // and an error in getrf cannot disturb it.
                    const Factors f = libraryFactor(reference(), n, n, a, lda);
                    ASSERT_EQ(f.info, 0);
                    const std::vector<float> b = randomMatrix(n, nrhs, ldb, Kind::Sparse, n + 1u);

                    std::vector<float> ours = b, expected = b;
                    int info = 99, referenceInfo = 99;
                    getrs(trans, n, nrhs, f.a.data(), lda, f.pivots.data(), ours.data(), ldb,
                          &info);
                    EXPECT_EQ(info, 0);
                    // Above the small orders our layer calls the active LAPACK instead.
                    if (n <= vkr::lapack::kSmallMaxOrder) {
                        // The trailing 1 is the length of the character argument trans, which
                        // Fortran calling conventions pass after the others.
                        reference().sgetrs(&trans, &n, &nrhs, f.a.data(), &lda, f.pivots.data(),
                                           expected.data(), &ldb, &referenceInfo, 1);
                        EXPECT_EQ(referenceInfo, 0);
                        EXPECT_TRUE(sameFloats(ours, expected));
                    }

                    // And it is a solution: A x = b or A^T x = b, to float accuracy.
                    const bool transposed = trans != 'N' && trans != 'n';
                    for (int r = 0; r < nrhs; ++r) {
                        for (int i = 0; i < n; ++i) {
                            double sum = 0.0, scale = 0.0;
                            for (int k = 0; k < n; ++k) {
                                // The product uses the original matrix a, not the factors.
                                // Swapping the indices reads A^T, and 'C' counts as transposed
                                // because conjugation changes nothing in a real matrix.
                                const double aik = transposed ? a[k + i * lda] : a[i + k * lda];
                                sum += aik * ours[k + r * ldb];
                                // Sums the magnitudes of the terms, so the tolerance follows their
                                // size even where they cancel to a small sum; the added 1 keeps it
                                // above zero.
                                scale += std::fabs(aik * ours[k + r * ldb]);
                            }
                            EXPECT_NEAR(sum, b[i + r * ldb], 1e-5 * (scale + 1.0));
                        }
                    }
                }
            }
        }
    }
}

// An m x n matrix whose pivots come out alike under any rounding: in each of the first
// min(m, n) columns one entry (at least 4m in magnitude) outweighs the rest of its column (at
// most 3(m - 1) together), elimination keeps that margin, and a random row order puts these
// entries off the diagonal. Square ones are well conditioned.
std::vector<float> dominantMatrix(int m, int n, int lda, Kind kind, unsigned seed) {
    std::vector<float> a = randomMatrix(m, n, lda, kind, seed);
    // A shuffled list of distinct rows gives each column its large entry in a row of its own.
    std::vector<int> rows(m);
    std::iota(rows.begin(), rows.end(), 0);
    std::mt19937 rng(seed);
    std::shuffle(rows.begin(), rows.end(), rng);
    for (int j = 0; j < std::min(m, n); ++j) {
        float& v = a[rows[j] + static_cast<std::size_t>(j) * lda];
        // Shifting away from zero keeps the sign and can only enlarge the entry: with m = 5, -0.3
        // becomes -20.3 and 0.3 becomes 20.3.
        v += v < 0.0f ? -4.0f * m : 4.0f * m;
    }
    return a;
}

// Another LAPACK rounds differently (ATLAS even by where the buffers lie). Where the pivots
// cannot depend on rounding, our factors and solutions agree with whichever LAPACK is active,
// on the small path and through the library alike: the same codes and pivots, factors within
// the rounding of an elimination (a few units of the last place per step, of the column's
// scale in U and of 1 for the multipliers in L), solutions within as much of their scale.
TEST(LinearAlgebraTest, AgreesWithTheActiveLapackWithinRounding) {
    const LinearAlgebraLibrary& active = vkr::test::activeLibrary();
    constexpr double eps = std::numeric_limits<float>::epsilon();
    struct Shape {
        int m, n, lda;
    };
    std::vector<Shape> shapes;
    for (int n = 1; n <= vkr::lapack::kSmallMaxOrder; ++n)
        shapes.push_back({n, n, n + n % 2});
    // Adds larger square matrices as well as tall and wide ones, for which there are only min(m,
    // n) pivots.
    for (Shape s : {Shape{17, 17, 17}, {24, 24, 30}, {70, 70, 70}, {5, 3, 5}, {3, 5, 4},
                    {20, 10, 21}, {1, 4, 1}, {4, 1, 6}})
        shapes.push_back(s);
    for (const Shape& s : shapes) {
        for (Kind kind : {Kind::Uniform, Kind::Sparse, Kind::Integer}) {
            for (unsigned seed = 0; seed < 4; ++seed) {
                SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n) + " lda " +
                             std::to_string(s.lda) + " kind " +
                             std::to_string(static_cast<int>(kind)) + " seed " +
                             std::to_string(seed));
                const std::vector<float> a =
                    dominantMatrix(s.m, s.n, s.lda, kind, 131u * s.m + 17u * s.n + seed);
                const Factors ours = oursFactor(s.m, s.n, a, s.lda);
                const Factors theirs = libraryFactor(active, s.m, s.n, a, s.lda);
                ASSERT_EQ(ours.info, 0);
                ASSERT_EQ(theirs.info, 0);
                // Must stop here on a mismatch: with different pivots the rows stand in another
                // order, and comparing the factors element by element would mean nothing.
                ASSERT_EQ(ours.pivots, theirs.pivots);
                // For a 5 x 3 matrix this is 4 * 5 * 1.19e-7, about 2.4e-6.
                const double tolerance = 4.0 * std::max(s.m, s.n) * eps;
                for (int j = 0; j < s.n; ++j) {
                    double columnMax = 0.0;
                    // Takes only the U part of the column. The bound stops at the last row for
                    // wide matrices: in a 3 x 5 one, column 4 has rows 0 to 2.
                    for (int i = 0; i <= std::min(j, s.m - 1); ++i)
                        columnMax =
                            std::max(columnMax, std::fabs(double(theirs.a[i + j * s.lda])));
                    // Entries with i <= j belong to U and are judged by the column's scale. Those
                    // below are multipliers, which row pivoting keeps at 1 or less in magnitude,
                    // so their scale is 1.
                    for (int i = 0; i < s.m; ++i)
                        EXPECT_NEAR(ours.a[i + j * s.lda], theirs.a[i + j * s.lda],
                                    tolerance * (i <= j ? columnMax : 1.0))
                            << "factor " << i << "," << j;
                }
                // getrs solves square systems only, so the other shapes end with the comparison of
                // factors.
                if (s.m != s.n)
                    continue;

                for (char trans : {'N', 'T'}) {
                    int n = s.n, lda = s.lda, nrhs = 2, ldb = n + 1;
                    const std::vector<float> b =
                        randomMatrix(n, nrhs, ldb, Kind::Uniform, seed + 7u);
                    std::vector<float> x = b, y = b;
                    int info = 99, activeInfo = 99;
                    // Each side solves with its own factors, so their small differences carry over
                    // into the solutions; the tolerance below is twice that of the factors.
                    getrs(trans, n, nrhs, ours.a.data(), lda, ours.pivots.data(), x.data(), ldb,
                          &info);
                    active.sgetrs(&trans, &n, &nrhs, theirs.a.data(), &lda, theirs.pivots.data(),
                                  y.data(), &ldb, &activeInfo, 1);
                    ASSERT_EQ(info, 0);
                    ASSERT_EQ(activeInfo, 0);
                    for (int r = 0; r < nrhs; ++r) {
                        double solutionMax = 0.0;
                        for (int i = 0; i < n; ++i)
                            solutionMax = std::max(solutionMax, std::fabs(double(y[i + r * ldb])));
                        for (int i = 0; i < n; ++i)
                            EXPECT_NEAR(x[i + r * ldb], y[i + r * ldb],
                                        2.0 * tolerance * solutionMax)
                                << trans << " solution " << i << " of " << r;
                    }
                }
            }
        }
    }
}

TEST(LinearAlgebraTest, AgreesWithScipy) {
    const std::string text = vkr::test::runOracle("lu_factor.py");
    std::istringstream lines(text);
    // The classic locale keeps the decimal point a point, whatever the global locale is.
    lines.imbue(std::locale::classic());
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        in.imbue(std::locale::classic());
        int n = 0;
        ASSERT_TRUE(in >> n);
        auto read = [&](std::size_t count) {
            std::vector<double> v(count);
            for (double& x : v)
                in >> x;
            return v;
        };
        // The initialisers run from left to right, so this order must match the order of the
        // fields in the oracle's line. For n = 2 they take 4 + 2 + 2 + 4 + 2 + 2 = 16 numbers
        // after n.
        const std::vector<double> a = read(n * n), b = read(n), pivots = read(n),
                                  lu = read(n * n), x = read(n), xt = read(n);
        // A line that is too short sets the fail state, which is caught here before its values are
        // used.
        ASSERT_FALSE(in.fail()) << "malformed oracle line for n " << n;
        SCOPED_TRACE("n " + std::to_string(n));
        ++cases;

        Factors f{std::vector<float>(a.begin(), a.end()), std::vector<int>(n), 99};
        getrf(n, n, f.a.data(), n, f.pivots.data(), &f.info);
        ASSERT_EQ(f.info, 0);
        // The pivots are compared without a shift, so the oracle has to number rows as getrf does.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(f.pivots[i], static_cast<int>(pivots[i])) << "pivot " << i;
        // Another LAPACK may round differently: compare against the column's scale.
        for (int j = 0; j < n; ++j) {
            double columnMax = 0.0;
            for (int i = 0; i < n; ++i)
                columnMax = std::max(columnMax, std::fabs(lu[i + j * n]));
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(f.a[i + j * n], lu[i + j * n], 1e-5 * n * columnMax)
                    << "factor " << i << "," << j;
        }

        for (char trans : {'N', 'T'}) {
            const std::vector<double>& expected = trans == 'N' ? x : xt;
            // getrs overwrites the right-hand side with the solution, so each direction starts
            // from a new copy of b.
            std::vector<float> solution(b.begin(), b.end());
            int info = 99;
            getrs(trans, n, 1, f.a.data(), n, f.pivots.data(), solution.data(), n, &info);
            ASSERT_EQ(info, 0);
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(solution[i], expected[i], 1e-4 * (std::fabs(expected[i]) + 1.0))
                    << trans << " solution " << i;
        }
    }
    // Without this count, empty oracle output would skip the loop and the test would pass having
    // compared nothing.
    EXPECT_EQ(cases, 6);
}

TEST(LinearAlgebraTest, SmallPathAllocatesNothing) {
    const int n = vkr::lapack::kSmallMaxOrder;
    const std::vector<float> matrix = randomMatrix(n, n, n, Kind::Uniform, 3);
    // All buffers get their full size before the counter starts; the copies and fills inside the
    // loop only reuse them.
    std::vector<float> a(matrix.size()), b(static_cast<std::size_t>(n) * 2);
    std::vector<int> pivots(n);
    long allocations = -1;
    {
        vkr::test::AllocationCounter counter;
        // Each order works on the leading block of the same n x n matrix, with lda staying n.
        for (int order = 1; order <= n; ++order) {
            for (char trans : {'N', 'T'}) {
                // getrf has overwritten a with factors, so the matrix is restored before each
                // round.
                std::copy(matrix.begin(), matrix.end(), a.begin());
                std::fill(b.begin(), b.end(), 1.0f);
                int info = 99;
                getrf(order, order, a.data(), n, pivots.data(), &info);
                getrs(trans, order, 2, a.data(), n, pivots.data(), b.data(), n, &info);
            }
        }
        // Read while the counter is alive; the check comes after its scope, so what the test
        // framework allocates is not counted.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
}

} // namespace
