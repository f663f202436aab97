/*
 * Tests the design of IIR and biquad filters in three ways: float coefficients against double
 * references, the frequency response at chosen points, and the exact type and text of refusals.
 * The usual path builds a design context, hands it to designIir or designBiQuad and reads the
 * vectors A and B back from it. A leaves out the leading 1 of the denominator, so it is one
 * shorter than B. Oracle tests pack their cases into one argument string and run the script once,
 * which ties the order of the answers to the order of the cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/FilterDesign.h"
#include "support/Oracle.h"

using namespace vkr;
using namespace vkr::filterdesign;

namespace {

// Comparisons such as NaN <= 0 and NaN >= 0.5 are both false, so a range check that looks only for
// values outside the range would let NaN through. The refusal tests use it for that reason.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Returns one vector per line of oracle output. A blank line gives an empty vector, so line
// positions stay aligned with the cases, and reading a line stops at the first token that is not a
// number.
std::vector<std::vector<double>> oracleLines(const std::string& args) {
    std::istringstream text(test::runOracle("iir_design.py", args));
    std::vector<std::vector<double>> lines;
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream in(line);
        // The classic locale fixes the decimal point as '.', whatever the global locale is.
        in.imbue(std::locale::classic());
        std::vector<double> values;
        double v;
        while (in >> v)
            values.push_back(v);
        lines.push_back(values);
    }
    return lines;
}

// Float coefficients against double references: a few float roundings, relative to the
// coefficient, with a tiny floor relative to the vector's largest coefficient for zeros.
void expectCoefficients(const std::vector<float>& actual, const std::vector<double>& expected,
                        double relative) {
    // The assertion leaves only this helper, not the calling test. It is still needed, as the loop
    // below indexes both vectors by the expected size.
    ASSERT_EQ(actual.size(), expected.size());
    double scale = 0.0;
    for (double e : expected)
        scale = std::max(scale, std::fabs(e));
    // An expected zero has no relative tolerance of its own: with a largest coefficient of 2 it
    // may be off by 1e-12 * 2 = 2e-12.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], relative * std::fabs(expected[i]) + 1e-12 * scale)
            << "coefficient " << i;
}

// Evaluates (b0 + b1/z + b2/z^2 + ...) / (1 + a1/z + a2/z^2 + ...) in double precision. On the
// unit circle this is the frequency response, with z = 1 as DC and z = -1 as half the sample rate.
// z must not be zero.
std::complex<double> response(const std::vector<float>& B, const std::vector<float>& A,
                              std::complex<double> z) {
    // The denominator starts at 1 for the coefficient that A leaves out; p carries the current
    // power of 1/z.
    std::complex<double> num = 0.0, den = 1.0, zi = 1.0 / z, p = 1.0;
    for (float b : B) {
        num += double(b) * p;
        p *= zi;
    }
    // A[0] belongs to the first power of 1/z, so the power restarts there and not at 1.
    p = zi;
    for (float a : A) {
        den += double(a) * p;
        p *= zi;
    }
    return num / den;
}

// Result of a call that may throw. A null type means that nothing was caught, so tests check it
// before they dereference it.
struct Failure {
    // A type_info object lives until the program ends, so the pointer stays valid after the
    // exception is gone.
    const std::type_info* type = nullptr;
    std::string message;
};

template <typename F>
Failure failureOf(F&& f) {
    // typeid applied to the caught reference gives the dynamic type, so an
    // InvalidArgumentException is reported as itself and not as the base named in the handler. An
    // exception outside both handlers passes on to the test.
    Failure failure;
    try {
        f();
    } catch (const std::exception& e) {
        failure.type = &typeid(e);
        failure.message = e.what();
    } catch (const VKRException& e) {
        failure.type = &typeid(e);
        failure.message = e.getMessage();
    }
    return failure;
}

// Shortens the constructor call for the tests. The 0.0 and 0u at the end go to the fields
// unusedValue and unusedFlags.
std::shared_ptr<IirDesignContext> iirContext(Options family, Options type, unsigned long order,
                                             double fc1, double fc2 = 0.0, double ripple = 0.0) {
    return std::make_shared<IirDesignContext>(family, type, order, fc1, fc2, ripple, 0.0, 0u);
}

} // namespace

TEST(FilterDesign, IirDesignsMatchScipy) {
    // BIQUAD as the variant marks the default path: the loop below sets no extra option for it.
    struct Case {
        Options family;
        Options type;
        unsigned long order;
        double fc1, fc2, ripple;
        Options variant; // BIQUAD: bilinear with prewarping
    };
    std::vector<Case> cases;
    // A band design has twice as many poles as its order, so order 8 here means 16 coefficients in
    // A.
    for (unsigned long n = 1; n <= 8; ++n) {
        cases.push_back({BUTTERWORTH, LOW_PASS, n, 0.1, 0, 0, BIQUAD});
        cases.push_back({BUTTERWORTH, HIGH_PASS, n, 0.23, 0, 0, BIQUAD});
        cases.push_back({BUTTERWORTH, BAND_PASS, n, 0.1, 0.2, 0, BIQUAD});
        cases.push_back({BUTTERWORTH, BAND_STOP, n, 0.05, 0.3, 0, BIQUAD});
        cases.push_back({BESSEL, LOW_PASS, n, 0.07, 0, 0, BIQUAD});
        cases.push_back({BESSEL, LOW_PASS, n, 0.07, 0, 0, MATCHED_Z});
        cases.push_back({BESSEL, HIGH_PASS, n, 0.2, 0, 0, BIQUAD});
        cases.push_back({CHEBYSHEV, LOW_PASS, n, 0.15, 0, -0.5, BIQUAD});
        cases.push_back({CHEBYSHEV, HIGH_PASS, n, 0.3, 0, -1.0, BIQUAD});
        cases.push_back({CHEBYSHEV, BAND_PASS, n, 0.2, 0.26, -3.0, BIQUAD});
        cases.push_back({CHEBYSHEV, BAND_STOP, n, 0.1, 0.2, -0.1, BIQUAD});
    }
    // These corners are 0.12125, 0.2425, 0.485 and 0.001. The first three are also examined in
    // OversamplingLowPassSections; the last puts the poles very close to z = 1.
    for (double fc : {0.485 / 4, 0.485 / 2, 0.485, 0.001})
        cases.push_back({BUTTERWORTH, LOW_PASS, 2, fc, 0, 0, BIQUAD});
    // Order 10 is the highest that designIir accepts; DesignIirRefusals covers 11.
    cases.push_back({BUTTERWORTH, LOW_PASS, 10, 0.2, 0, 0, BIQUAD});
    cases.push_back({BESSEL, LOW_PASS, 10, 0.05, 0, 0, MATCHED_Z});
    cases.push_back({BUTTERWORTH, LOW_PASS, 4, 0.2, 0, 0, NO_PREWARP});
    cases.push_back({CHEBYSHEV, BAND_PASS, 3, 0.1, 0.2, -1.0, NO_PREWARP});
    cases.push_back({BUTTERWORTH, HIGH_PASS, 3, 0.1, 0, 0, MATCHED_Z});
    cases.push_back({BESSEL, BAND_PASS, 2, 0.05, 0.08, 0, MATCHED_Z});
    cases.push_back({BESSEL, BAND_STOP, 3, 0.05, 0.08, 0, MATCHED_Z});

    // The names built by these three lambdas are the words sent to the oracle. The last branch of
    // each takes whatever is left, so a new family, type or variant in the table needs its own
    // branch.
    auto familyName = [](Options f) {
        return f == BESSEL ? "bessel" : f == BUTTERWORTH ? "butterworth" : "chebyshev";
    };
    auto typeName = [](Options t) {
        return t == LOW_PASS ? "lp" : t == HIGH_PASS ? "hp" : t == BAND_PASS ? "bp" : "bs";
    };
    auto variantName = [](Options v) {
        return v == MATCHED_Z ? "matchedz" : v == NO_PREWARP ? "noprewarp" : "prewarp";
    };
    std::ostringstream args;
    args.imbue(std::locale::classic());
    // Seventeen significant digits let a double survive the trip through text unchanged, so both
    // sides design for the same corner.
    args.precision(17);
    args << "iir";
    for (const Case& c : cases)
        args << ' ' << familyName(c.family) << ',' << typeName(c.type) << ',' << c.order << ','
             << c.fc1 << ',' << c.fc2 << ',' << c.ripple << ',' << variantName(c.variant);
    auto lines = oracleLines(args.str());
    // Each case yields two lines, B at 2k and A at 2k + 1.
    ASSERT_EQ(lines.size(), 2 * cases.size());

    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(familyName(c.family)) + " " + typeName(c.type) + " " +
                     variantName(c.variant) + " order " + std::to_string(c.order) + " fc1 " +
                     std::to_string(c.fc1));
        auto ctx = iirContext(c.family, c.type, c.order, c.fc1, c.fc2, c.ripple);
        // Setting BIQUAD as an option is avoided, since here it means only that no variant was
        // asked for.
        if (c.variant != BIQUAD)
            ctx->options.set(c.variant);
        FilterDesign::designIir(ctx);
        // Rounding a double to float costs up to about 6e-8 of its value, so 1e-7 leaves little
        // room for further error: the design has to keep double precision until it stores the
        // result.
        expectCoefficients(*ctx->B, lines[2 * k], 1e-7);
        expectCoefficients(*ctx->A, lines[2 * k + 1], 1e-7);
    }
}

// Every response is scaled to unit gain in its pass band; high-pass and band-pass have their
// zeros at DC and are scaled at z = -1 and at the band's centre.
TEST(FilterDesign, EveryResponseHasUnitGainAtItsReference) {
    const double pi = 3.14159265358979323846;
    // Chebyshev is the telling family here: at even orders its usual response sits at the bottom
    // of the ripple at DC, so a gain of 1 there shows that the scaling took place.
    for (Options family : {BESSEL, BUTTERWORTH, CHEBYSHEV}) {
        for (unsigned long order : {1ul, 2ul, 5ul}) {
            // Each type is paired with the point where its gain is set to 1. The band-pass centre
            // is the mean of the corners: 2 * pi * (0.1 + 0.25) / 2 is the angle pi * 0.35, or
            // 0.175 of the sample rate.
            struct { Options type; std::complex<double> z; } refs[] = {
                {LOW_PASS, 1.0},
                {HIGH_PASS, -1.0},
                {BAND_PASS, std::polar(1.0, pi * (0.1 + 0.25))},
                {BAND_STOP, 1.0},
            };
            for (auto& r : refs) {
                SCOPED_TRACE(std::to_string(family) + " " + std::to_string(r.type) + " " +
                             std::to_string(order));
                auto ctx = iirContext(family, r.type, order, 0.1, 0.25, -1.0);
                FilterDesign::designIir(ctx);
                for (float v : *ctx->B)
                    ASSERT_TRUE(std::isfinite(v));
                // Rounding the coefficients of an order-10 direct form to float moves its gain
                // by some 1e-5.
                EXPECT_NEAR(std::abs(response(*ctx->B, *ctx->A, r.z)), 1.0, 1e-4);
                // The zeros at DC must survive rounding to float, so the numerator has to cancel
                // almost completely at z = 1.
                if (r.type == HIGH_PASS || r.type == BAND_PASS) {
                    EXPECT_NEAR(std::abs(response(*ctx->B, *ctx->A, 1.0)), 0.0, 1e-5);
                }
            }
        }
    }
}

// The oversampling filters: second-order Butterworth at 0.485 of the host rate for F = 4, 2, 1.
TEST(FilterDesign, OversamplingLowPassSections) {
    for (double fc : {0.485 / 4, 0.485 / 2, 0.485}) {
        SCOPED_TRACE(fc);
        auto ctx = iirContext(BUTTERWORTH, LOW_PASS, 2, fc);
        FilterDesign::designIir(ctx);
        const auto& B = *ctx->B;
        const auto& A = *ctx->A;
        ASSERT_EQ(B.size(), 3u);
        ASSERT_EQ(A.size(), 2u);
        // Both zeros of a second-order low-pass lie at z = -1, so the numerator is b0 * (1 +
        // 1/z)^2, with coefficients in the ratio 1 : 2 : 1.
        EXPECT_FLOAT_EQ(B[0], B[2]);
        EXPECT_FLOAT_EQ(B[1], 2 * B[0]);
        // Unit gain at DC written out: at z = 1 the numerator sum equals the denominator sum,
        // which includes its leading 1.
        EXPECT_NEAR(B[0] + B[1] + B[2], 1.0f + A[0] + A[1], 1e-6);
        // a1 is minus the sum of the two poles. With the corner near half the rate the poles have
        // negative real parts and a1 is positive; at 0.485 / 4 they lie on the right and a1 is
        // negative. Comparing doubles for equality works because both sides come from the same
        // expression.
        if (fc == 0.485) {
            EXPECT_GT(A[0], 0.0f);
            EXPECT_GT(A[1], 0.0f);
        }
        if (fc == 0.485 / 4) {
            EXPECT_LT(A[0], 0.0f);
        }
    }
}

// Several rows break more than one rule, and the expected message tells which check must come
// first. The order is family, type, ripple, fc1, fc2, fc2 above fc1, and filter order last. The
// first row, for example, has a bad type, order and fc1 too, yet must report the family.
TEST(FilterDesign, ContextChecksInOrder) {
    struct Case {
        // Family and type are plain ints so that a row can hold -1, which is no named option.
        int family, type;
        unsigned long order;
        double fc1, fc2, ripple;
        const char* message; // nullptr: accepted
    };
    const char* family = "IirDesignContext: family must be one of the following: BESSEL, "
                         "BUTTERWORTH, CHEBYSHEV.";
    const char* type = "IirDesignContext: type must be one of the following: LOW_PASS, "
                       "HIGH_PASS, BAND_PASS, BAND_STOP, ALLPASS.";
    const char* ripple = "IirDesignContext: ripple must be less than zero.";
    const char* fc1 = "IirDesignContext: fc1 must be (0, 0.5).";
    const char* fc2 = "IirDesignContext: fc2 must be (0, 0.5).";
    const char* band = "IirDesignContext: fc2 must be greater than fc1.";
    const char* order = "DesignContext: Invalid filter order: 0";
    // The largest double below 0.5: it must be accepted while 0.5 itself is refused, which pins
    // the upper bound as exclusive.
    const double below = std::nextafter(0.5, 0.0);
    const Case cases[] = {
        {BIQUAD, NOTCH, 0, 0.7, 0, 1, family},
        {NOTCH, LOW_PASS, 2, 0.1, 0, 0, family},
        {-1, LOW_PASS, 2, 0.1, 0, 0, family},
        {BESSEL, NOTCH, 0, 0.7, 0, 1, type},
        {BUTTERWORTH, BUTTERWORTH, 2, 0.1, 0, 0, type},
        {BUTTERWORTH, MATCHED_Z, 2, 0.1, 0, 0, type},
        {CHEBYSHEV, LOW_PASS, 0, 0.7, 0, 0, ripple},
        {CHEBYSHEV, LOW_PASS, 2, 0.1, 0, NaN, ripple},
        {CHEBYSHEV, LOW_PASS, 2, 0.1, 0, -0.5, nullptr},
        {BUTTERWORTH, LOW_PASS, 2, 0.1, 0, 5, nullptr}, // ripple is Chebyshev's only
        {BUTTERWORTH, LOW_PASS, 0, 0.0, 0, 0, fc1},
        {BUTTERWORTH, LOW_PASS, 2, 0.5, 0, 0, fc1},
        {BUTTERWORTH, LOW_PASS, 2, -0.1, 0, 0, fc1},
        {BUTTERWORTH, LOW_PASS, 2, NaN, 0, 0, fc1},
        {BUTTERWORTH, LOW_PASS, 2, below, 0, 0, nullptr},
        {BUTTERWORTH, HIGH_PASS, 2, 0.1, 0.9, 0, nullptr}, // fc2 is the bands' only
        {BUTTERWORTH, BAND_PASS, 0, 0.1, 0.5, 0, fc2},
        {BUTTERWORTH, BAND_STOP, 2, 0.1, NaN, 0, fc2},
        {BUTTERWORTH, BAND_STOP, 2, 0.1, 0.0, 0, fc2},
        {BUTTERWORTH, BAND_PASS, 0, 0.2, 0.1, 0, band},
        {BUTTERWORTH, BAND_STOP, 2, 0.2, 0.2, 0, band},
        {BUTTERWORTH, BAND_PASS, 2, 0.1, 0.2, 0, nullptr},
        {BUTTERWORTH, ALLPASS, 0, 0.1, 0, 0, order},
        {BESSEL, LOW_PASS, 0, 0.1, 0, 0, order},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.family) + " " + std::to_string(c.type) + " " +
                     std::to_string(c.order) + " " + std::to_string(c.fc1));
        // Declared outside the lambda so that an accepted context can be inspected afterwards; it
        // stays null when the constructor throws.
        std::shared_ptr<IirDesignContext> ctx;
        Failure f = failureOf([&] {
            ctx = iirContext(Options(c.family), Options(c.type), c.order, c.fc1, c.fc2, c.ripple);
        });
        if (!c.message) {
            ASSERT_EQ(f.type, nullptr) << f.message;
            EXPECT_EQ(ctx->order, c.order);
            EXPECT_TRUE(ctx->options.test(c.family));
            EXPECT_TRUE(ctx->options.test(c.type));
            // Exactly two options, the family and the type: the constructor must not add a variant
            // of its own.
            EXPECT_EQ(ctx->options.count(), 2u);
            // An accepted IIR context starts with empty vectors; designIir is what gives them
            // their size.
            EXPECT_TRUE(ctx->A->empty());
            EXPECT_TRUE(ctx->B->empty());
            continue;
        }
        ASSERT_NE(f.type, nullptr);
        EXPECT_EQ(*f.type, typeid(InvalidArgumentException));
        EXPECT_EQ(f.message, c.message);
    }

    // A context built from an order alone is sized at once, unlike the IIR context above: order
    // zeros in A and order + 1 in B.
    DesignContext three(3);
    EXPECT_EQ(three.order, 3u);
    EXPECT_EQ(*three.A, std::vector<float>(3, 0.0f));
    EXPECT_EQ(*three.B, std::vector<float>(4, 0.0f));
    Failure f = failureOf([] { DesignContext zero(0); });
    ASSERT_NE(f.type, nullptr);
    EXPECT_EQ(*f.type, typeid(InvalidArgumentException));
    EXPECT_EQ(f.message, order);

    // A low-pass Butterworth context does not check fc2 or ripple, but it must still store them,
    // along with the two last arguments, as given.
    auto stored = std::make_shared<IirDesignContext>(BUTTERWORTH, LOW_PASS, 2, 0.1, 0.2, -3.0,
                                                     1.5, 7u);
    EXPECT_EQ(stored->fc1, 0.1);
    EXPECT_EQ(stored->fc2, 0.2);
    EXPECT_EQ(stored->ripple, -3.0);
    EXPECT_EQ(stored->unusedValue, 1.5);
    EXPECT_EQ(stored->unusedFlags, 7u);
}

// The refusals come from different stages of the design, and the state left in A and B shows how
// far it got. Most leave new vectors of zeros in the final size, while an order refused before
// allocation leaves the old vectors in place.
TEST(FilterDesign, DesignIirRefusals) {
    struct Case {
        const char* what;
        // A factory instead of a ready context, so that a row can alter the options or fields
        // after the constructor has run its checks.
        std::function<std::shared_ptr<IirDesignContext>()> make;
        const std::type_info& type;
        const char* message;
        size_t sizeA; // sizes A and B are left with: sizeA and sizeA + 1
    };
    // Band designs double the order before sizing, so band order 11 leaves 22 entries in A and 23
    // in B. An order of 2^32 + 2 would become 2 if cut to 32 bits, and so must be compared in its
    // full width.
    const Case cases[] = {
        {"all-pass", [] { return iirContext(BUTTERWORTH, ALLPASS, 2, 0.1); },
         typeid(std::invalid_argument),
         "allpass characteristic avaialable only with 2-pole resonator", 2},
        {"order 11", [] { return iirContext(BESSEL, LOW_PASS, 11, 0.1); },
         typeid(std::out_of_range), "filter order out of range", 11},
        {"band order 11", [] { return iirContext(BUTTERWORTH, BAND_STOP, 11, 0.1, 0.2); },
         typeid(std::out_of_range), "filter order out of range", 22},
        {"absurd order is refused before allocating",
         [] { return iirContext(BUTTERWORTH, LOW_PASS, 1ul << 40, 0.1); },
         typeid(std::out_of_range), "filter order out of range", 0},
        {"order that would wrap to 2 as an int",
         [] { return iirContext(BUTTERWORTH, LOW_PASS, (1ul << 32) + 2, 0.1); },
         typeid(std::out_of_range), "filter order out of range", 0},
        {"low-pass and high-pass at once",
         [] {
             // The constructor takes a single type, so a second one can only be added afterwards.
             auto c = iirContext(BUTTERWORTH, LOW_PASS, 2, 0.1);
             c->options.set(HIGH_PASS);
             return c;
         },
         typeid(std::invalid_argument), "missing filter type", 2},
        {"no family",
         [] {
             // With the family bit removed, no design method remains to choose.
             auto c = iirContext(BUTTERWORTH, LOW_PASS, 2, 0.1);
             c->options.reset(BUTTERWORTH);
             return c;
         },
         typeid(std::invalid_argument), "missing filter design method", 2},
        {"ripple cleared after construction",
         [] {
             // The constructor refuses a Chebyshev ripple of zero, so the check inside the design
             // is reached only by clearing the field later.
             auto c = iirContext(CHEBYSHEV, LOW_PASS, 3, 0.1, 0, -1.0);
             c->ripple = 0.0;
             return c;
         },
         typeid(std::domain_error), "Chebyshev ripple must be < 0", 3},
        {"corner so low that the poles round onto z = 1",
         [] { return iirContext(BUTTERWORTH, LOW_PASS, 4, 1e-200); },
         typeid(InvalidArgumentException),
         "FilterDesign::designIir(): reference gain is zero or not finite", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ctx = c.make();
        // One-element vectors of 9 act as markers: a length of 1 afterwards means that the design
        // never replaced them, and zeros in the full size mean that it did.
        ctx->A = std::make_shared<std::vector<float>>(1, 9.0f);
        ctx->B = std::make_shared<std::vector<float>>(1, 9.0f);
        Failure f = failureOf([&] { FilterDesign::designIir(ctx); });
        ASSERT_NE(f.type, nullptr);
        EXPECT_EQ(*f.type, c.type);
        EXPECT_EQ(f.message, c.message);
        if (c.sizeA > 0) {
            EXPECT_EQ(*ctx->A, std::vector<float>(c.sizeA, 0.0f));
            EXPECT_EQ(*ctx->B, std::vector<float>(c.sizeA + 1, 0.0f));
        } else {
            EXPECT_EQ(ctx->A->size(), 1u);
        }
    }
    std::shared_ptr<IirDesignContext> none;
    // A null context is refused with an exception and not dereferenced.
    EXPECT_THROW(FilterDesign::designIir(none), std::invalid_argument);

    // The highest accepted order, next to the refused 11: ten entries in A and eleven in B.
    auto ten = iirContext(BUTTERWORTH, LOW_PASS, 10, 0.1);
    FilterDesign::designIir(ten);
    EXPECT_EQ(ten->A->size(), 10u);
    EXPECT_EQ(ten->B->size(), 11u);
}

// Bessel wins over Chebyshev and Butterworth; the design replaces, not reuses, the vectors.
TEST(FilterDesign, FamilyPrecedenceAndFreshVectors) {
    auto bessel = iirContext(BESSEL, LOW_PASS, 3, 0.1);
    FilterDesign::designIir(bessel);
    // With three family options set at once the result must equal the pure Bessel design,
    // coefficient for coefficient.
    auto mixed = iirContext(BESSEL, LOW_PASS, 3, 0.1);
    mixed->options.set(CHEBYSHEV);
    mixed->options.set(BUTTERWORTH);
    // Holding the old vector keeps its memory in use, so the new one cannot land at the same
    // address and the pointer comparison below is reliable.
    auto oldA = mixed->A;
    FilterDesign::designIir(mixed);
    EXPECT_EQ(*mixed->A, *bessel->A);
    EXPECT_EQ(*mixed->B, *bessel->B);
    EXPECT_NE(mixed->A, oldA);

    auto cheby = iirContext(CHEBYSHEV, LOW_PASS, 3, 0.1, 0, -1.0);
    FilterDesign::designIir(cheby);
    // Without Bessel, Chebyshev goes before Butterworth.
    auto both = iirContext(CHEBYSHEV, LOW_PASS, 3, 0.1, 0, -1.0);
    both->options.set(BUTTERWORTH);
    FilterDesign::designIir(both);
    EXPECT_EQ(*both->A, *cheby->A);

    // Matched z: a low-pass has no zeros, so its numerator is b0 alone.
    auto matched = iirContext(BESSEL, LOW_PASS, 5, 0.1);
    matched->options.set(MATCHED_Z);
    FilterDesign::designIir(matched);
    ASSERT_EQ(matched->B->size(), 6u);
    EXPECT_GT((*matched->B)[0], 0.0f);
    // B keeps its full length of order + 1 even when the numerator has a single term; the unused
    // entries must be exact zeros.
    for (size_t i = 1; i < 6; ++i)
        EXPECT_EQ((*matched->B)[i], 0.0f);
}

// Each row gives just one of bandwidth, q and slope and leaves the others at 0, which counts as
// not given. This way the three routes to the filter's width are tested apart from their
// precedence, which the next test covers.
TEST(FilterDesign, CookbookBiQuadsMatchTheirFormulas) {
    struct Case {
        Options type;
        const char* name;
        double gainDb, bandwidth, q, slope, frequency;
    };
    const Case cases[] = {
        {LOW_PASS, "lp", 0, 0, 0.7071, 0, 0.1},
        {LOW_PASS, "lp", 0, 1.5, 0, 0, 0.02},
        {HIGH_PASS, "hp", 0, 0, 3.0, 0, 0.3},
        {BAND_PASS, "bp", 0, 1.0, 0, 0, 0.1},
        {BAND_PASS, "bp", 0, 0, 10.0, 0, 0.01},
        {NOTCH, "notch", 0, 2.0, 0, 0, 0.3},
        {ALLPASS, "ap", 0, 0, 1.0, 0, 0.2},
        {PEAKING, "peak", 3, 0, 2.0, 0, 0.1},
        {PEAKING, "peak", -12, 0.5, 0, 0, 0.05},
        {PEAKING, "peak", 6, 0, 0, 1.0, 0.2},
        {LOW_SHELF, "lowshelf", 6, 0, 0, 1.0, 0.05},
        {LOW_SHELF, "lowshelf", -9, 0, 0.5, 0, 0.01},
        {HIGH_SHELF, "highshelf", -6, 0, 0, 0.5, 0.2},
        {HIGH_SHELF, "highshelf", 12, 1.0, 0, 0, 0.25},
    };
    std::ostringstream args;
    args.imbue(std::locale::classic());
    args.precision(17);
    args << "biquad";
    for (const Case& c : cases)
        args << ' ' << c.name << ',' << c.gainDb << ',' << c.bandwidth << ',' << c.q << ','
             << c.slope << ',' << c.frequency;
    auto lines = oracleLines(args.str());
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(k));
        auto ctx = std::make_shared<BiQuadDesignContext>(c.type, c.gainDb, c.bandwidth, c.q,
                                                         c.slope, c.frequency);
        FilterDesign::designBiQuad(ctx);
        const auto& e = lines[k];
        // One line per case with five numbers: b0, b1, b2, a1, a2.
        ASSERT_EQ(e.size(), 5u);
        expectCoefficients(*ctx->B, {e[0], e[1], e[2]}, 2e-7);
        expectCoefficients(*ctx->A, {e[3], e[4]}, 2e-7);
    }
}

TEST(FilterDesign, BiQuadPrecedenceAndRefusals) {
    // Designs with several response types set at once and returns the five coefficients as one
    // vector, so two designs can be compared exactly. The constructor takes the first type, and
    // setting it again in the loop changes nothing.
    auto design = [](std::initializer_list<Options> types, double bw, double q, double slope) {
        auto ctx = std::make_shared<BiQuadDesignContext>(*types.begin(), 3.0, bw, q, slope, 0.1);
        for (Options t : types)
            ctx->options.set(t);
        FilterDesign::designBiQuad(ctx);
        return std::vector<float>{(*ctx->B)[0], (*ctx->B)[1], (*ctx->B)[2], (*ctx->A)[0],
                                  (*ctx->A)[1]};
    };
    // The first response in the order low-pass, high-pass, band-pass, notch, all-pass,
    // peaking, low shelf, high shelf; q before bandwidth before slope.
    EXPECT_EQ(design({HIGH_SHELF, LOW_PASS, HIGH_PASS}, 0, 1, 0), design({LOW_PASS}, 0, 1, 0));
    // Notch precedes peaking whatever the order in the list, since the options are set bits and
    // keep no order.
    EXPECT_EQ(design({PEAKING, NOTCH}, 0, 1, 0), design({NOTCH}, 0, 1, 0));
    EXPECT_EQ(design({LOW_SHELF, HIGH_SHELF}, 0, 0, 1), design({LOW_SHELF}, 0, 0, 1));
    // All three width parameters are given, and q = 1.5 must win as if the others were 0. The next
    // line drops q, so bandwidth 2 wins over the slope.
    EXPECT_EQ(design({PEAKING}, 2.0, 1.5, 0.5), design({PEAKING}, 0, 1.5, 0));
    EXPECT_EQ(design({PEAKING}, 2.0, 0, 0.5), design({PEAKING}, 2.0, 0, 0));

    struct Case {
        const char* what;
        Options type;
        double bw, q, slope;
        size_t sizeA, sizeB;
        const std::type_info& error;
        const char* message; // nullptr: any text
    };
    const Case cases[] = {
        {"nothing gives alpha", LOW_PASS, 0, 0, 0, 2, 3, typeid(std::invalid_argument),
         "dsp::biquad_design(): q, bw, s not specified"},
        {"slope serves shelves and peaking only", HIGH_PASS, 0, 0, 1.0, 2, 3,
         typeid(std::invalid_argument), "dsp::biquad_design(): q, bw, s not specified"},
        {"no response", NO_PREWARP, 0, 1.0, 0, 2, 3, typeid(std::invalid_argument),
         "dsp::biquad_design(): response type not specified"},
        {"A too short", LOW_PASS, 0, 1.0, 0, 1, 3, typeid(std::out_of_range), nullptr},
        {"B too short", LOW_PASS, 0, 1.0, 0, 2, 2, typeid(std::out_of_range), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ctx = std::make_shared<BiQuadDesignContext>(c.type, 0.0, c.bw, c.q, c.slope, 0.1);
        // The vectors are prefilled with 5 because designBiQuad writes into the vectors it is
        // given. A refusal must leave both untouched, also when only one of them is too short, so
        // the sizes have to be checked before the first write.
        ctx->A = std::make_shared<std::vector<float>>(c.sizeA, 5.0f);
        ctx->B = std::make_shared<std::vector<float>>(c.sizeB, 5.0f);
        Failure f = failureOf([&] { FilterDesign::designBiQuad(ctx); });
        ASSERT_NE(f.type, nullptr);
        EXPECT_EQ(*f.type, c.error);
        if (c.message) {
            EXPECT_EQ(f.message, c.message);
        }
        EXPECT_EQ(*ctx->A, std::vector<float>(c.sizeA, 5.0f));
        EXPECT_EQ(*ctx->B, std::vector<float>(c.sizeB, 5.0f));
    }
}

TEST(FilterDesign, OptionsPropertyThroughTheGenericReader) {
    // Unknown text falls through to BIQUAD, a value different from the expected BESSEL.
    std::function<Options(const std::string&)> converter = [](const std::string& text) {
        return text == "Bessel" ? BESSEL : text == "Butterworth" ? BUTTERWORTH : BIQUAD;
    };
    PropertyMap map{{"Type", "Bessel"}};
    Options out = BIQUAD;
    parseProperty<Options>(map, "Type", out, converter, InvalidArgumentException("no Type"));
    EXPECT_EQ(out, BESSEL);

    // The key is missing, so the supplied exception is thrown. It goes in as an
    // InvalidArgumentException but arrives as a plain VKRException: the message survives, the
    // derived type does not.
    Failure f = failureOf([&] {
        parseProperty<Options>(map, "Family", out, converter,
                               InvalidArgumentException("no Family"));
    });
    ASSERT_NE(f.type, nullptr);
    EXPECT_EQ(*f.type, typeid(VKRException));
    EXPECT_EQ(f.message, "no Family");

    // Calling an empty std::function throws bad_function_call. The key exists, so the call is
    // reached, and the output must keep its earlier value.
    std::function<Options(const std::string&)> empty;
    EXPECT_THROW(parseProperty<Options>(map, "Type", out, empty, VKRException("x")),
                 std::bad_function_call);
    EXPECT_EQ(out, BESSEL);
}

// The Butterworth low-pass factored into sections has scipy's response (its own sections),
// from the corners of 4x oversampling to half the rate, in sections of at most second order
// with unit gain at DC and their Q rising along the cascade.
TEST(FilterDesign, ButterworthSectionsMatchScipy) {
    // Odd orders need a first-order section and even ones do not; 1 and 10 are the ends of the
    // accepted range. The corner 0.1175 is 0.47 / 4.
    const std::vector<int> orders{1, 2, 3, 9, 10};
    const std::vector<double> corners{0.01, 0.1175, 0.47};
    const std::vector<double> freqs{0.001, 0.009, 0.05, 0.1, 0.1175, 0.15, 0.3, 0.45, 0.49};
    std::string designs, points;
    for (int order : orders)
        for (double fc : corners)
            designs += (designs.empty() ? "" : ",") + std::to_string(order) + ":" + toString(fc);
    for (double f : freqs)
        points += " " + toString(f);
    // The designs are joined by commas as order:corner and followed by the frequencies, separated
    // by spaces. The answer is one flat list in dB, with frequency changing fastest, then corner,
    // then order: 5 * 3 * 9 = 135 values.
    const std::vector<double> want = test::runOracleNumbers("iir_rate_changer.py", "sosgain " + designs + points);
    ASSERT_EQ(want.size(), orders.size() * corners.size() * freqs.size());
    std::size_t at = 0;
    for (int order : orders)
        for (double fc : corners) {
            SCOPED_TRACE("order " + std::to_string(order) + " fc " + toString(fc));
            const std::vector<FilterDesign::Section> sections = FilterDesign::designButterworthSections(order, fc);
            // An odd order rounds up for its first-order section: orders 9 and 10 both give five
            // sections.
            ASSERT_EQ(sections.size(), static_cast<std::size_t>((order + 1) / 2));
            double previousRadius = 0.0;
            for (std::size_t s = 0; s < sections.size(); ++s) {
                const auto& [a, b] = sections[s];
                const std::vector<float> A(a.begin(), a.end()), B(b.begin(), b.end());
                EXPECT_NEAR(std::abs(response(B, A, 1.0)), 1.0, 1e-5);
                // The pole radius grows with Q (a2 is its square; a first-order section has none).
                const double radius = a[1] != 0.0f ? std::sqrt(double(a[1])) : std::fabs(double(a[0]));
                // The small allowance absorbs float rounding in a1 and a2. Starting from 0, the
                // first section always passes.
                EXPECT_GE(radius, previousRadius - 1e-6) << "section " << s;
                previousRadius = radius;
                // For an odd order the section with the single real pole must come first; a second
                // coefficient of 0 marks it.
                if (order % 2 == 1 && s == 0) {
                    EXPECT_EQ(a[1], 0.0f);
                }
            }
            for (double f : freqs) {
                // Sections run in series, so their responses multiply.
                std::complex<double> h = 1.0;
                for (const auto& [a, b] : sections)
                    h *= response(std::vector<float>(b.begin(), b.end()), std::vector<float>(a.begin(), a.end()),
                                  std::polar(1.0, 2.0 * M_PI * f));
                // The index runs on across all three loops, so they must nest exactly as the
                // oracle orders its answers.
                const double expected = want[at++];
                // Deep in the stop band the two factorisations' float roundings part.
                EXPECT_NEAR(20.0 * std::log10(std::abs(h)), expected, expected > -60.0 ? 0.01 : 1.0) << "f " << f;
            }
        }

    // The orders just outside the accepted range of 1 to 10, each with a valid corner, so that the
    // order check is what refuses them.
    for (auto [order, fc] : {std::pair<int, double>{0, 0.1}, {11, 0.1}}) {
        const Failure f = failureOf([&] { FilterDesign::designButterworthSections(order, fc); });
        EXPECT_EQ(f.type, &typeid(std::out_of_range));
        EXPECT_EQ(f.message, "filter order out of range");
    }
    // Both ends of the range are excluded, and NaN must be refused too. The expected text formats
    // the corner with toString, so it has to match the formatting used in the message.
    for (double fc : {0.0, 0.5, NaN})
        EXPECT_EQ(failureOf([&] { FilterDesign::designButterworthSections(4, fc); }).message,
                  "FilterDesign: corner must be in (0, 0.5). fc=" + toString(fc));
}
