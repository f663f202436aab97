// ctest-label: threads
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "dsp/mkfilter.h"
#include "support/Oracle.h"

using namespace mkfilter;

namespace {

const double PI = 3.14159265358979323846;
// Every ordered comparison with NaN is false, so a range check written as "ripple >= 0" would let
// it through; the option table feeds it in as ripple and as q to show that both are refused.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// make_unique value-initialises the record, so fields a test does not set start out defined; the
// tests set only what their design reads or what they want to see replaced.
std::unique_ptr<inout> record(std::uint32_t options, int order, double fc1) {
    auto io = std::make_unique<inout>();
    io->options = options;
    io->order = order;
    io->fc1 = fc1;
    return io;
}

// H(z) in the designer's own form (1 - sum a[k] z^-(k+1)) with nb numerator and na
// denominator terms.
std::complex<double> response(const inout& io, int nb, int na, std::complex<double> z) {
    // Horner's rule in 1/z, from the highest coefficient down: for nb = 3 it forms ((b[2]/z +
    // b[1])/z) + b[0]. z must not be 0.
    std::complex<double> num = 0.0, den = 1.0, zi = 1.0 / z;
    for (int k = nb - 1; k >= 0; --k)
        num = num * zi + io.b[k];
    // Starts at 1/z, not 1, because the leading 1 of the denominator is implied and a[0] belongs
    // to the first delay.
    std::complex<double> p = zi;
    for (int k = 0; k < na; ++k, p *= zi)
        den -= io.a[k] * p;
    return num / den;
}

const std::uint32_t BW_LP = OPT_BUTTERWORTH | OPT_LOW_PASS | OPT_ORDER | OPT_CORNER;

} // namespace

TEST(mkfilter, ComplexHelpers) {
    // (1 + 2i)(3 - i) = 3 - i + 6i + 2 = 5 + 5i; the division below undoes it and must give 1 + 2i
    // again.
    complex p = complex{1, 2} * complex{3, -1};
    EXPECT_EQ(p.re, 5);
    EXPECT_EQ(p.im, 5);
    complex q = complex{5, 5} / complex{3, -1};
    EXPECT_DOUBLE_EQ(q.re, 1);
    EXPECT_DOUBLE_EQ(q.im, 2);
    complex s = csqrt({-4, 0});
    EXPECT_EQ(s.re, 0);
    EXPECT_EQ(s.im, 2);
    // The root with the positive real part is expected: (1 - 2i)^2 = 1 - 4 - 4i = -3 - 4i. The
    // sign of the imaginary part follows the argument's.
    s = csqrt({-3, -4});
    EXPECT_DOUBLE_EQ(s.re, 1);
    EXPECT_DOUBLE_EQ(s.im, -2);
    // e^(ln 2) turned by 90 degrees is 2i. The real part is only near zero because PI / 2 is
    // rounded and its cosine is about 6e-17.
    complex e = cexp({std::log(2.0), PI / 2});
    EXPECT_NEAR(e.re, 0, 1e-15);
    EXPECT_DOUBLE_EQ(e.im, 2);

    // (z - 1)(z - 2) = z^2 - 3z + 2, evaluated over (z + 1) at z = 3
    complex roots[2] = {{1, 0}, {2, 0}};
    // n roots give n + 1 coefficients, constant term first, so the array needs one element more
    // than the roots.
    complex c[3];
    expand(roots, 2, c);
    EXPECT_EQ(c[0].re, 2);
    EXPECT_EQ(c[1].re, -3);
    EXPECT_EQ(c[2].re, 1);
    complex den[2] = {{1, 0}, {1, 0}};
    // evaluate takes degrees, not element counts: 2 for three coefficients, 1 for two. At z = 3
    // that is (9 - 9 + 2) / (3 + 1) = 0.5.
    complex v = evaluate(c, 2, den, 1, {3, 0});
    EXPECT_DOUBLE_EQ(v.re, 0.5);

    // Without its conjugate 0.5 - 0.5i this root gives a polynomial with complex coefficients,
    // which a real filter cannot use, so expand must throw.
    complex lone[1] = {{0.5, 0.5}};
    complex d[2];
    try {
        expand(lone, 1, d);
        FAIL();
    } catch (const std::runtime_error& err) {
        EXPECT_STREQ(err.what(), "poles/zeros not complex conjugates");
    }
}

TEST(mkfilter, BesselTableMatchesScipy) {
    auto ref = vkr::test::runOracleNumbers("iir_design.py", "bessel");
    // Thirty poles as re, im pairs. Orders 1 to 10 store one pole of each conjugate pair plus any
    // real one: 1+1+2+2+3+3+4+4+5+5 = 30, which puts order 10 at index 25. A fatal check, since
    // the loop indexes ref.
    ASSERT_EQ(ref.size(), 60u);
    for (int i = 0; i < 30; ++i) {
        // Twelve significant digits; the order-10 row (from index 25) of the classic table is
        // some 5e-10 off the exact poles.
        const double tolerance = i < 25 ? 1e-11 : 1e-9;
        // The tolerance is relative, so where the reference is exactly 0, as for the imaginary
        // part of a real pole, the table must hold exactly 0 too.
        EXPECT_NEAR(bessel_poles[i].re, ref[2 * i], tolerance * std::fabs(ref[2 * i])) << i;
        EXPECT_NEAR(bessel_poles[i].im, ref[2 * i + 1], tolerance * std::fabs(ref[2 * i + 1]))
            << i;
    }
    // Exact comparisons pin the table's own digits, which the tolerances above would let drift,
    // most of all in the order-10 row.
    EXPECT_EQ(bessel_poles[1].re, -1.10160133059);
    EXPECT_EQ(bessel_poles[25].re, -1.92761969145);
    EXPECT_EQ(bessel_poles[29].im, 2.29260483098);
}

TEST(mkfilter, OptionChecksInOrder) {
    struct Case {
        std::uint32_t options;
        int order;
        std::uint32_t poleMask;
        double ripple, q;
        // type_info cannot be copied, so the case holds a reference; typeid objects live until the
        // program ends.
        const std::type_info& type;
        const char* message;
    };
    const std::uint32_t RES = OPT_RESONATOR | OPT_CORNER;
    const std::uint32_t PI_ = OPT_PROPORTIONAL_INTEGRAL | OPT_CORNER;
    const std::uint32_t BW = OPT_BUTTERWORTH | OPT_CORNER;
    const auto& IA = typeid(std::invalid_argument);
    const auto& OR = typeid(std::out_of_range);
    const auto& DE = typeid(std::domain_error);
    const auto& RE = typeid(std::runtime_error);
    // Several rows break more than one rule, and the expected message fixes which check wins.
    // Order 11 without a corner must report the order, and two design methods without order or
    // corner must report the method. A row moved to another message means the order of the checks
    // changed.
    const Case cases[] = {
        {0, 2, 0, 0, 0, IA, "missing filter design method"},
        {OPT_BESSEL | OPT_BUTTERWORTH | OPT_LOW_PASS, 2, 0, 0, 0, IA,
         "missing filter design method"},
        {RES, 0, 0, 0, 1, IA, "missing resonator type"},
        {RES | OPT_BAND_PASS | OPT_BAND_STOP, 0, 0, 0, 1, IA, "missing resonator type"},
        {RES | OPT_BAND_PASS | OPT_LOW_PASS, 0, 0, 0, 1, IA,
         "options incompatible with 2-pole resonator filter"},
        {RES | OPT_ALL_PASS | OPT_ORDER, 1, 0, 0, 1, IA,
         "options incompatible with 2-pole resonator filter"},
        {RES | OPT_BAND_STOP | OPT_MATCHED_Z, 0, 0, 0, 1, IA,
         "options incompatible with 2-pole resonator filter"},
        {OPT_RESONATOR | OPT_BAND_PASS, 0, 0, 0, 1, IA, "missing normalized corner frequency"},
        {RES | OPT_BAND_PASS, 0, 0, 0, NaN, RE, "failed to converge"},
        {PI_ | OPT_HIGH_PASS | OPT_ORDER, 1, 0, 0, 0, IA,
         "options incompatible with proportional integrator"},
        {PI_, 1, 0, 0, 0, OR, "proportional integrator allows only order of 1"},
        {PI_ | OPT_ORDER, 2, 0, 0, 0, OR, "proportional integrator allows only order of 1"},
        {BW | OPT_ORDER, 2, 0, 0, 0, IA, "missing filter type"},
        {BW | OPT_ORDER | OPT_LOW_PASS | OPT_BAND_STOP, 2, 0, 0, 0, IA, "missing filter type"},
        {BW | OPT_ORDER | OPT_LOW_PASS | OPT_ALL_PASS, 2, 0, 0, 0, IA, "missing filter type"},
        {BW | OPT_ORDER | OPT_ALL_PASS, 2, 0, 0, 0, IA,
         "allpass characteristic avaialable only with 2-pole resonator"},
        {BW | OPT_LOW_PASS, 2, 0, 0, 0, IA, "missing filter order"},
        {BW | OPT_LOW_PASS | OPT_ORDER, 0, 0, 0, 0, OR, "filter order out of range"},
        {BW | OPT_LOW_PASS | OPT_ORDER, 11, 0, 0, 0, OR, "filter order out of range"},
        {OPT_BUTTERWORTH | OPT_LOW_PASS | OPT_ORDER, 11, 0, 0, 0, OR, "filter order out of range"},
        {BW | OPT_LOW_PASS | OPT_ORDER | OPT_POLE_MASK, 3, 0x8, 0, 0, OR,
         "selected poles out of range"},
        {OPT_BUTTERWORTH | OPT_LOW_PASS | OPT_ORDER, 2, 0, 0, 0, IA,
         "missing normalized corner frequency"},
        {OPT_CHEBYSHEV | OPT_CORNER | OPT_HIGH_PASS | OPT_ORDER, 3, 0, 0.0, 0, DE,
         "Chebyshev ripple must be < 0"},
        {OPT_CHEBYSHEV | OPT_CORNER | OPT_HIGH_PASS | OPT_ORDER, 3, 0, NaN, 0, DE,
         "Chebyshev ripple must be < 0"},
        {OPT_CHEBYSHEV | OPT_CORNER | OPT_HIGH_PASS | OPT_ORDER, 3, 0, -1000.0, 0, DE,
         "Chebyshev y must be > 0"},
        {BW | OPT_LOW_PASS | OPT_ORDER | OPT_POLE_MASK, 2, 0x1, 0, 0, RE,
         "poles/zeros not complex conjugates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options) + " order " + std::to_string(c.order));
        // fc1 is valid in each row, so the "missing normalized corner frequency" rows depend on
        // the absent OPT_CORNER bit and not on the value.
        auto io = record(c.options, c.order, 0.1);
        io->poleMask = c.poleMask;
        io->ripple = c.ripple;
        io->q = c.q;
        io->b[0] = 42.0;
        try {
            design(*io);
            // Non-fatal, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            // typeid of a reference to a polymorphic object gives the thrown type itself. A catch
            // by type would not tell a class from one derived from it, and three of these share
            // the base logic_error.
            EXPECT_EQ(typeid(e), c.type);
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(io->b[0], 42.0); // nothing written back
        // A successful design does change the mask, so this shows that a design failing late, as
        // with the lone pole of order 2, has not stored its working copy.
        EXPECT_EQ(io->poleMask, c.poleMask);
    }
    // Order 10 is the inclusive upper limit; 11 is refused in the table above.
    auto ten = record(BW_LP, 10, 0.1);
    EXPECT_NO_THROW(design(*ten));
}

// Results in the designer's own form, and the parameter fields as the design left them.
TEST(mkfilter, WritesBackWorkingValues) {
    auto io = record(BW_LP, 4, 0.1);
    io->fc2 = 0.3;
    // Without OPT_POLE_MASK this value is ignored: the mask starts as all ones and loses one bit
    // per candidate pole, four for order 4.
    io->poleMask = 0x5;
    // The filler shows how far the design writes: order 4 fills b[0] to b[4] and a[0] to a[3], and
    // the next element of each must still be 7.
    for (double& b : io->b)
        b = 7.0;
    for (double& a : io->a)
        a = 7.0;
    design(*io);
    EXPECT_EQ(io->fc2, 0.1);
    EXPECT_EQ(io->poleMask, 0xFFFFFFFFu >> 4);
    // z = 1 is zero frequency. The coefficients are not scaled to unit gain, so the response there
    // is the gain the record reports.
    EXPECT_NEAR(std::abs(response(*io, 5, 4, 1.0)), io->gain, 1e-9 * io->gain);
    EXPECT_EQ(io->b[5], 7.0);
    EXPECT_EQ(io->a[4], 7.0);
    // The leading coefficient is normalised: b is the monic (z + 1)^4, a the negated a1..a4.
    EXPECT_DOUBLE_EQ(io->b[0], 1.0);
    EXPECT_DOUBLE_EQ(io->b[1], 4.0);
    EXPECT_DOUBLE_EQ(io->b[2], 6.0);

    // A band-pass design doubles the order: order 2 has four poles, hence five b and four a terms.
    auto band = record(OPT_BUTTERWORTH | OPT_BAND_PASS | OPT_ORDER | OPT_CORNER, 2, 0.1);
    band->fc2 = 0.2;
    design(*band);
    EXPECT_EQ(band->fc2, 0.2);
    EXPECT_NEAR(std::abs(response(*band, 5, 4, 1.0)), 0.0, 1e-12);
    // The centre is the arithmetic mean of the corners, (0.1 + 0.2) / 2 = 0.15 of the sample rate,
    // an angle of 2 * PI * 0.15 = PI * 0.3.
    EXPECT_NEAR(std::abs(response(*band, 5, 4, std::polar(1.0, PI * 0.3))), band->centreGain,
                1e-9 * band->centreGain);
    EXPECT_NEAR(std::abs(response(*band, 5, 4, -1.0)), band->nyquistGain, 1e-9);
}

// Pole selection: of order 3's candidates (120, 180 and 240 degrees; the others lie in the
// right half-plane and take no mask bit) bit 1 keeps the real pole alone: a first-order
// design, with the rest of b and a as the caller left them.
TEST(mkfilter, PoleSelectionKeepsFewerPoles) {
    auto one = record(BW_LP, 1, 0.1);
    design(*one);
    auto picked = record(BW_LP | OPT_POLE_MASK, 3, 0.1);
    picked->poleMask = 0x2;
    // Marks b[2] to b[7] and a[1] to a[6], the elements just past what a first-order design owns:
    // b[0], b[1] and a[0].
    for (int k = 2; k < 8; ++k)
        picked->b[k] = picked->a[k - 1] = -5.0;
    design(*picked);
    // One bit is shifted out for each of the three candidates, kept or not, so 0x2 ends as 0.
    EXPECT_EQ(picked->poleMask, 0u);
    // The real pole of an order-3 Butterworth prototype lies at s = -1, the same as the single
    // pole of order 1, so both designs must agree.
    EXPECT_DOUBLE_EQ(picked->b[0], one->b[0]);
    EXPECT_DOUBLE_EQ(picked->b[1], one->b[1]);
    EXPECT_DOUBLE_EQ(picked->a[0], one->a[0]);
    EXPECT_DOUBLE_EQ(picked->gain, one->gain);
    EXPECT_EQ(picked->b[2], -5.0);
    EXPECT_EQ(picked->a[1], -5.0);
}

TEST(mkfilter, Resonators) {
    const double fc = 0.05, q = 8.0, theta = 2 * PI * fc;
    const std::uint32_t RES = OPT_RESONATOR | OPT_CORNER;
    const std::complex<double> at = std::polar(1.0, theta);

    auto bp = record(RES | OPT_BAND_PASS, 0, fc);
    bp->q = q;
    design(*bp);
    // zeros at +1 and -1, poles at radius exp(-theta / 2q), zero phase at the centre
    EXPECT_DOUBLE_EQ(bp->b[0], 1.0);
    EXPECT_NEAR(bp->b[1], 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(bp->b[2], -1.0);
    // -a[1] is the product of the two conjugate poles, the radius squared: exp(-theta / 2q)^2 =
    // exp(-0.314 / 8), about 0.9615.
    EXPECT_NEAR(-bp->a[1], std::exp(-theta / q), 1e-14);
    std::complex<double> h = response(*bp, 3, 2, at);
    // The ratio is the tangent of the phase, so the unscaled size of the response does not matter.
    EXPECT_NEAR(h.imag() / h.real(), 0.0, 1e-9);
    EXPECT_EQ(bp->gain, 0.0);

    auto bs = record(RES | OPT_BAND_STOP, 0, fc);
    bs->q = q;
    design(*bs);
    EXPECT_NEAR(std::abs(response(*bs, 3, 2, at)), 0.0, 1e-12);
    // With equal fc and q the band-stop shares its poles with the band-pass; the two differ in
    // their zeros.
    EXPECT_DOUBLE_EQ(bs->a[0], bp->a[0]);

    auto ap = record(RES | OPT_ALL_PASS, 0, fc);
    ap->q = q;
    design(*ap);
    // An all-pass has the same magnitude at each frequency, but not necessarily 1 here, so zero
    // frequency serves as the reference. 0.5 is half the sample rate.
    for (double f : {0.0, 0.01, 0.05, 0.3, 0.5}) {
        std::complex<double> z = std::polar(1.0, 2 * PI * f);
        EXPECT_NEAR(std::abs(response(*ap, 3, 2, z)), std::abs(response(*ap, 3, 2, 1.0)), 1e-9);
    }

    auto osc = record(RES | OPT_BAND_PASS, 0, fc);
    // Puts the poles on the unit circle at angle theta: radius 1 gives a[1] = -1 and a[0] = 2
    // cos(theta), about 1.902.
    osc->oscillator = true;
    design(*osc);
    EXPECT_DOUBLE_EQ(osc->a[0], 2 * std::cos(theta));
    EXPECT_DOUBLE_EQ(osc->a[1], -1.0);

    // An extra zero pair adds a notch and poles at the origin.
    auto zp = record(RES | OPT_BAND_PASS | OPT_ZERO_PAIR, 0, fc);
    zp->q = q;
    zp->zeroFrequency = 0.2;
    design(*zp);
    EXPECT_NEAR(std::abs(response(*zp, 5, 4, std::polar(1.0, 2 * PI * 0.2))), 0.0, 1e-12);
    // Two poles at the origin multiply the denominator by z^2, which in powers of 1/z adds only
    // zero coefficients.
    EXPECT_NEAR(zp->a[2], 0.0, 1e-15);
    EXPECT_NEAR(zp->a[3], 0.0, 1e-15);
}

// One s-plane pole at 0 and one zero at -2*pi*w1 (prewarped): pole at z = 1.
TEST(mkfilter, ProportionalIntegralSection) {
    auto io = record(OPT_PROPORTIONAL_INTEGRAL | OPT_ORDER | OPT_CORNER, 1, 0.1);
    design(*io);
    // The bilinear transform z = (2 + s) / (2 - s) takes the zero at s = -w to (2 - w) / (2 + w).
    // Here w is about 0.650, so b[1] is about -0.510.
    const double w = 2 * std::tan(PI * 0.1);
    EXPECT_DOUBLE_EQ(io->b[0], 1.0);
    EXPECT_DOUBLE_EQ(io->b[1], -(2 - w) / (2 + w));
    EXPECT_DOUBLE_EQ(io->a[0], 1.0);
}

TEST(mkfilter, ConcurrentDesignsAgree) {
    auto run = [](int k, inout& io) {
        // design writes into its parameter fields as well as its results, so a reused record must
        // be reset for each run to start from the same input.
        io = inout{};
        io.options = OPT_CHEBYSHEV | OPT_BAND_PASS | OPT_ORDER | OPT_CORNER;
        // Orders repeat every 10 and upper corners every 7, so the 40 designs all differ and a
        // value leaking from another thread's design would show.
        io.order = 1 + k % 10;
        io.fc1 = 0.05;
        io.fc2 = 0.1 + 0.01 * (k % 7);
        io.ripple = -1.0;
        design(io);
    };
    // Filled before a thread starts and only read afterwards, so the threads share it without a
    // lock.
    std::vector<inout> expected(40);
    for (int k = 0; k < 40; ++k)
        run(k, expected[k]);
    std::vector<std::thread> threads;
    // One counter per thread, written by that thread alone and read after the joins; the
    // expectations then run on the main thread.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            auto io = std::make_unique<inout>();
            for (int round = 0; round < 5; ++round)
                for (int k = 0; k < 40; ++k) {
                    run(k, *io);
                    // Band-pass order n has 2n poles, so b runs to index 2n. The comparison is
                    // exact, since equal input must give identical bits.
                    for (int i = 0; i <= 2 * io->order; ++i)
                        mismatches[t] += io->b[i] != expected[k].b[i] ||
                                         io->a[i] != expected[k].a[i];
                }
        });
    for (auto& th : threads)
        th.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
}
