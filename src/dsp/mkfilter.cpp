/*
 * Designs recursive filters by placing poles and zeros and multiplying them out into
 * difference-equation coefficients. design() copies the request into a heap record, checks it and
 * takes one of three routes to the z-plane: compute_bpres for a resonator, a fixed pole and zero
 * for the proportional integrator, or a prototype that is prewarped, transformed and mapped by
 * zTransform. Stages read the counts left by earlier ones, so their order is fixed. The routes
 * meet at expand and evaluate, which give coefficients and gains. The caller's record is written
 * after the last step that can throw, so a failed design leaves it unchanged.
 */
#include "dsp/mkfilter.h"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace mkfilter {

namespace {
constexpr double PI = 3.14159265358979323846;
}

complex operator*(complex x, complex y) {
    return {x.re * y.re - x.im * y.im, x.im * y.re + x.re * y.im};
}

complex operator/(complex x, complex y) {
    double m = y.re * y.re + y.im * y.im;
    return {(x.re * y.re + x.im * y.im) / m, (x.im * y.re - x.re * y.im) / m};
}

complex operator+(complex x, complex y) { return {x.re + y.re, x.im + y.im}; }
complex operator-(complex x, complex y) { return {x.re - y.re, x.im - y.im}; }
complex operator-(complex x) { return {-x.re, -x.im}; }
complex operator*(double s, complex x) { return {s * x.re, s * x.im}; }
complex operator*(complex x, double s) { return {x.re * s, x.im * s}; }
complex operator/(complex x, double s) { return {x.re / s, x.im / s}; }

complex expj(double theta) { return {std::cos(theta), std::sin(theta)}; }

complex cexp(complex z) {
    double r = std::exp(z.re);
    return {r * std::cos(z.im), r * std::sin(z.im)};
}

// Principal square root from the magnitude r: the real part is sqrt((r + re) / 2), and the
// imaginary part is sqrt((r - re) / 2) with the sign of the input's imaginary part. For 3 - 4i, r
// is 5, u is 4 and v is 1, which gives 2 - i.
complex csqrt(complex z) {
    double r = std::hypot(z.re, z.im);
    double u = (r + z.re) * 0.5;
    double v = (r - z.re) * 0.5;
    // If rounding pushed u or v just below zero, sqrt would return NaN and spoil the poles built
    // from it.
    complex result{u < 0.0 ? 0.0 : std::sqrt(u), v < 0.0 ? 0.0 : std::sqrt(v)};
    if (z.im < 0.0)
        result.im = -result.im;
    return result;
}

double hypot(complex z) { return std::hypot(z.re, z.im); }

const complex bessel_poles[30] = {
    {-1.0, 0.0},
    {-1.10160133059, 0.636009824757},
    {-1.32267579991, 0.0},
    {-1.04740916101, 0.999264436281},
    {-1.37006783055, 0.410249717494},
    {-0.99520876435, 1.25710573945},
    {-1.50231627145, 0.0},
    {-1.38087732586, 0.717909587627},
    {-0.957676548563, 1.47112432073},
    {-1.57149040362, 0.320896374223},
    {-1.3818580976, 0.971471890712},
    {-0.930656522947, 1.66186326894},
    {-1.68436817927, 0.0},
    {-1.61203876623, 0.589244506931},
    {-1.3789032168, 1.1915667778},
    {-0.909867780623, 1.83645135304},
    {-1.7574084004, 0.272867575102},
    {-1.63693941813, 0.82279562514},
    {-1.37384121764, 1.38835657588},
    {-0.892869718847, 1.99832584364},
    {-1.85660050123, 0.0},
    {-1.80717053496, 0.512383730575},
    {-1.65239648458, 1.03138956698},
    {-1.36758830979, 1.56773371224},
    {-0.878399276161, 2.14980052431},
    {-1.92761969145, 0.241623471082},
    {-1.84219624443, 0.727257597722},
    {-1.6618102414, 1.22110021857},
    {-1.36069227838, 1.73350574267},
    {-0.865756901707, 2.29260483098},
};

namespace {

int bitCount(std::uint32_t v) {
    int n = 0;
    // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 0x28 becomes 0x20,
    // then 0, and counts 2.
    for (; v; v &= v - 1)
        ++n;
    return n;
}

void checkOptions(const context& c) {
    const std::uint32_t o = c.options;
    // The low five bits name the design method. None and several fail alike, so later branches can
    // test one method bit and rely on the others being clear.
    if (bitCount(o & 0x1F) != 1)
        throw std::invalid_argument("missing filter design method");
    if (o & OPT_RESONATOR) {
        if (bitCount(o & (OPT_BAND_PASS | OPT_BAND_STOP | OPT_ALL_PASS)) != 1)
            throw std::invalid_argument("missing resonator type");
        if (o & (OPT_LOW_PASS | OPT_HIGH_PASS | OPT_ORDER | OPT_POLE_MASK | OPT_NO_PREWARP |
                 OPT_MATCHED_Z))
            throw std::invalid_argument("options incompatible with 2-pole resonator filter");
    } else if (o & OPT_PROPORTIONAL_INTEGRAL) {
        // 0x3E0 covers the five response bits; this section has one fixed shape and accepts none
        // of them.
        if (o & 0x3E0)
            throw std::invalid_argument("options incompatible with proportional integrator");
        if (!(o & OPT_ORDER) || c.order != 1)
            throw std::out_of_range("proportional integrator allows only order of 1");
    } else {
        // Exactly one response among all five, so that an all-pass request is named as such.
        if (bitCount(o & 0x3E0) != 1)
            throw std::invalid_argument("missing filter type");
        if (o & OPT_ALL_PASS)
            throw std::invalid_argument(
                "allpass characteristic avaialable only with 2-pole resonator");
        if (!(o & OPT_ORDER))
            throw std::invalid_argument("missing filter order");
        // Keeps the Bessel table index in range and, in the next check, the shift below the width
        // of the mask.
        if (c.order < 1 || c.order > MAX_ORDER)
            throw std::out_of_range("filter order out of range");
        // Bits at or above the order would select poles that do not exist. At order 4, mask 0xF
        // passes, while 0x10 leaves 1 after the shift and is refused.
        if ((o & OPT_POLE_MASK) && (c.poleMask >> c.order) != 0)
            throw std::out_of_range("selected poles out of range");
    }
    if (!(o & OPT_CORNER))
        throw std::invalid_argument("missing normalized corner frequency");
}

// Keeps the candidate when bit 0 of the working mask is set; every candidate consumes a bit.
void candidatePole(context& c, complex s) {
    if (c.poleMask & 1u)
        c.sPoles[c.numSPoles++] = s;
    c.poleMask >>= 1;
}

// Fills sPoles with the left-half-plane poles of a prototype normalised to 1 rad/s, minus those
// the mask drops. A mask has to keep or drop both poles of a conjugate pair, because expand throws
// when a complex pole is left without its partner.
void prototypePoles(context& c) {
    c.numSPoles = 0;
    if (c.options & OPT_BESSEL) {
        // Order 5 starts at index 6 with its real pole, then reads entries 7 and 8 and mirrors
        // each into a pair.
        int p = (c.order * c.order) / 4;
        if (c.order & 1)
            candidatePole(c, bessel_poles[p++]);
        for (int i = 0; i < c.order / 2; ++i) {
            complex pole = bessel_poles[p++];
            candidatePole(c, pole);
            candidatePole(c, complex{pole.re, -pole.im});
        }
        return;
    }
    // Walks 2n evenly spaced points of the unit circle. Those on the right would be unstable and
    // are skipped without consuming a mask bit. The angle grows, so the partners of a pair sit at
    // opposite ends of the mask: at order 3, bits 0 and 2 are a pair and bit 1 is the real pole.
    for (int i = 0; i < 2 * c.order; ++i) {
        double theta = (c.order & 1) ? (i * PI) / c.order : ((i + 0.5) * PI) / c.order;
        complex s = expj(theta);
        if (s.re < 0.0)
            candidatePole(c, s);
    }
    if (c.options & OPT_CHEBYSHEV) {
        // The negated test refuses NaN as well. A negative ripple makes the power exceed 1, so eps
        // is real: -3 gives about 0.998 and, at order 2, a y of about 0.44.
        if (!(c.ripple < 0.0))
            throw std::domain_error("Chebyshev ripple must be < 0");
        double eps = std::sqrt(std::pow(10.0, -0.1 * c.ripple) - 1.0);
        double y = std::log(1.0 / eps + std::sqrt(1.0 / (eps * eps) + 1.0)) / c.order;
        // A ripple so large that eps overflows to infinity makes y zero, which would move the
        // poles onto the imaginary axis.
        if (!(y > 0.0))
            throw std::domain_error("Chebyshev y must be > 0");
        double sh = std::sinh(y);
        double ch = std::cosh(y);
        // Turns the Butterworth circle into an ellipse: sinh(y) scales the distance from the
        // imaginary axis, cosh(y) the height.
        for (int i = 0; i < c.numSPoles; ++i) {
            c.sPoles[i].re *= sh;
            c.sPoles[i].im *= ch;
        }
    }
}

// Bends the corner so that the bilinear transform puts it back where it was asked for. For fc1 of
// 0.25 the result is 1/pi, transformPoles makes that w1 = 2, and s = 2i maps to (2 + 2i) / (2 -
// 2i) = i, a quarter of the sampling rate. The matched z-transform maps frequencies by exp and
// needs no correction.
void prewarp(context& c) {
    if (c.options & (OPT_NO_PREWARP | OPT_MATCHED_Z)) {
        c.warpedAlpha1 = c.fc1;
        c.warpedAlpha2 = c.fc2;
    } else {
        c.warpedAlpha1 = std::tan(PI * c.fc1) / PI;
        c.warpedAlpha2 = std::tan(PI * c.fc2) / PI;
    }
}

// Moves the prototype to the wanted corners. The band responses double the pole count, writing the
// second root to n + i, above the entries still to be read.
void transformPoles(context& c) {
    const double w1 = 2.0 * PI * c.warpedAlpha1;
    const double w2 = 2.0 * PI * c.warpedAlpha2;
    const double w0 = std::sqrt(w1 * w2);
    const double bw = w2 - w1;
    const int n = c.numSPoles;
    c.numSZeros = 0;
    if (c.options & OPT_LOW_PASS) {
        for (int i = 0; i < n; ++i)
            c.sPoles[i] = c.sPoles[i] * w1;
    } else if (c.options & OPT_HIGH_PASS) {
        for (int i = 0; i < n; ++i)
            c.sPoles[i] = complex{w1, 0.0} / c.sPoles[i];
        for (int i = 0; i < n; ++i)
            c.sZeros[i] = complex{0.0, 0.0};
        c.numSZeros = n;
    } else if (c.options & OPT_BAND_PASS) {
        // Splits a prototype pole p into the two roots of s*s - p*bw*s + w0*w0. For p = -1, w1 = 1
        // and w2 = 4, w0 is 2, bw is 3 and h is -1.5; the roots are about -1.5 +/- 1.32i, whose
        // product is w0 squared.
        for (int i = 0; i < n; ++i) {
            complex h = (c.sPoles[i] * bw) * 0.5;
            complex r = complex{w0, 0.0} / h;
            complex t = csqrt(complex{1.0, 0.0} - r * r);
            c.sPoles[i] = h * (complex{1.0, 0.0} + t);
            c.sPoles[n + i] = h * (complex{1.0, 0.0} - t);
        }
        for (int i = 0; i < n; ++i)
            c.sZeros[i] = complex{0.0, 0.0};
        c.numSPoles = 2 * n;
        c.numSZeros = n;
    } else if (c.options & OPT_BAND_STOP) {
        for (int i = 0; i < n; ++i) {
            complex h = (complex{bw, 0.0} / c.sPoles[i]) * 0.5;
            complex r = complex{w0, 0.0} / h;
            complex t = csqrt(complex{1.0, 0.0} - r * r);
            c.sPoles[i] = h * (complex{1.0, 0.0} + t);
            c.sPoles[n + i] = h * (complex{1.0, 0.0} - t);
        }
        // Zeros at +/- i*w0 null the response at the geometric mean of the two warped corners.
        for (int i = 0; i < n; ++i) {
            c.sZeros[i] = complex{0.0, w0};
            c.sZeros[n + i] = complex{0.0, -w0};
        }
        c.numSPoles = 2 * n;
        c.numSZeros = 2 * n;
    }
}

// Maps the s-plane to the z-plane for a sampling period of 1, which is why the corners are
// fractions of the rate.
void zTransform(context& c) {
    c.numZPoles = c.numSPoles;
    c.numZZeros = c.numSZeros;
    if (c.options & OPT_MATCHED_Z) {
        for (int i = 0; i < c.numZPoles; ++i)
            c.zPoles[i] = cexp(c.sPoles[i]);
        for (int i = 0; i < c.numZZeros; ++i)
            c.zZeros[i] = cexp(c.sZeros[i]);
        return;
    }
    const complex two{2.0, 0.0};
    for (int i = 0; i < c.numZPoles; ++i)
        c.zPoles[i] = (two + c.sPoles[i]) / (two - c.sPoles[i]);
    for (int i = 0; i < c.numZZeros; ++i)
        c.zZeros[i] = (two + c.sZeros[i]) / (two - c.sZeros[i]);
    // Zeros missing in the s-plane lie at infinity, which the bilinear transform maps to z = -1.
    // An order 4 low-pass thus gets four zeros at Nyquist. The matched z-transform has returned
    // before this point and gets no such zeros.
    while (c.numZZeros < c.numZPoles)
        c.zZeros[c.numZZeros++] = complex{-1.0, 0.0};
}

void addZeroPair(context& c) {
    if (c.numZZeros + 2 > MAX_PZ)
        throw std::runtime_error("too many zeros");
    complex z = expj(2.0 * PI * c.zeroFrequency);
    c.zZeros[c.numZZeros++] = z;
    c.zZeros[c.numZZeros++] = complex{z.re, -z.im};
    // Poles at the origin have distance 1 from every point of the unit circle, so they even out
    // the counts without changing the magnitude response.
    while (c.numZPoles < c.numZZeros)
        c.zPoles[c.numZPoles++] = complex{0.0, 0.0};
}

} // namespace

// Horner's scheme from the highest power down; top and bottom must hold nTop + 1 and nBottom + 1
// entries.
complex evaluate(const complex* top, int nTop, const complex* bottom, int nBottom, complex z) {
    complex t = top[nTop];
    for (int i = nTop - 1; i >= 0; --i)
        t = t * z + top[i];
    complex b = bottom[nBottom];
    for (int i = nBottom - 1; i >= 0; --i)
        b = b * z + bottom[i];
    return t / b;
}

void expand(const complex* roots, int n, complex* coefficients) {
    coefficients[0] = complex{1.0, 0.0};
    for (int i = 1; i <= n; ++i)
        coefficients[i] = complex{0.0, 0.0};
    for (int k = 0; k < n; ++k) {
        complex w = -roots[k];
        // Multiplies by (z + w) in place. Going down keeps coefficients[i - 1] at its value from
        // the previous round. Roots 1 and -1 give {-1, 1, 0} and then {-1, 0, 1}, that is z*z - 1.
        for (int i = n; i >= 1; --i)
            coefficients[i] = w * coefficients[i] + coefficients[i - 1];
        coefficients[0] = w * coefficients[0];
    }
    for (int i = 0; i <= n; ++i)
        if (std::fabs(coefficients[i].im) > 1e-10)
            throw std::runtime_error("poles/zeros not complex conjugates");
}

// Zeros at 1 and -1 silence DC and Nyquist. The pole radius follows from q, and the pole angle is
// found by bisection so that the phase at fc1 is zero, because a pole placed exactly at fc1
// generally leaves some phase there.
void compute_bpres(context& c) {
    c.numZZeros = 2;
    c.zZeros[0] = complex{1.0, 0.0};
    c.zZeros[1] = complex{-1.0, 0.0};
    c.numZPoles = 2;
    const double theta = 2.0 * PI * c.fc1;
    if (c.oscillator) {
        c.zPoles[0] = expj(theta);
        c.zPoles[1] = complex{c.zPoles[0].re, -c.zPoles[0].im};
        return;
    }
    complex top[3];
    complex bottom[3];
    expand(c.zZeros, 2, top);
    const double r = std::exp(theta / (-2.0 * c.q));
    const complex at = expj(theta);
    double lo = 0.0;
    double hi = PI;
    double angle = theta;
    for (int iteration = 0; iteration < 50; ++iteration) {
        c.zPoles[0] = r * expj(angle);
        c.zPoles[1] = complex{c.zPoles[0].re, -c.zPoles[0].im};
        expand(c.zPoles, 2, bottom);
        complex g = evaluate(top, 2, bottom, 2, at);
        double phi = g.im / g.re;
        // phi is the tangent of the phase at fc1. A positive value means the pole angle is too
        // high, so it becomes the upper bound. At fc1 of 0.25 and q of 1, the starting angle is
        // already right and the first round returns.
        if (phi > 0.0)
            hi = angle;
        else
            lo = angle;
        if (std::fabs(phi) < 1e-10)
            return;
        angle = 0.5 * (lo + hi);
    }
    throw std::runtime_error("failed to converge");
}

void design(inout& io) {
    auto record = std::make_unique<context>();
    context& c = *record;
    c.order = io.order;
    c.fc1 = io.fc1;
    c.fc2 = io.fc2;
    c.zeroFrequency = io.zeroFrequency;
    c.options = io.options;
    c.poleMask = io.poleMask;
    c.ripple = io.ripple;
    c.q = io.q;
    c.oscillator = io.oscillator;

    checkOptions(c);

    if (!(c.options & OPT_POLE_MASK))
        c.poleMask = ~0u;
    if (!(c.options & (OPT_BAND_PASS | OPT_BAND_STOP)))
        c.fc2 = c.fc1;

    if (c.options & OPT_RESONATOR) {
        compute_bpres(c);
        // Replaces the zeros that served the search and keeps the poles. Band-stop puts them on
        // the unit circle at fc1 for a full null there.
        if (c.options & OPT_BAND_STOP) {
            c.zZeros[0] = expj(2.0 * PI * c.fc1);
            c.zZeros[1] = complex{c.zZeros[0].re, -c.zZeros[0].im};
        } else if (c.options & OPT_ALL_PASS) {
            // Mirrors each pole across the unit circle at the same angle, so a radius of 0.5
            // becomes 2 and the magnitude response is flat.
            for (int i = 0; i < 2; ++i) {
                double m = hypot(c.zPoles[i]);
                c.zZeros[i] = c.zPoles[i] / (m * m);
            }
        }
    } else {
        if (c.options & OPT_PROPORTIONAL_INTEGRAL) {
            prewarp(c);
            c.numSPoles = 1;
            // A pole at s = 0 maps to z = 1, which makes the section integrate.
            c.sPoles[0] = complex{0.0, 0.0};
            c.numSZeros = 1;
            c.sZeros[0] = complex{-2.0 * PI * c.warpedAlpha1, 0.0};
        } else {
            prototypePoles(c);
            prewarp(c);
            transformPoles(c);
        }
        zTransform(c);
    }

    if (c.options & OPT_ZERO_PAIR)
        addZeroPair(c);

    complex top[MAX_COEFFS];
    complex bottom[MAX_COEFFS];
    const int nz = c.numZZeros;
    const int np = c.numZPoles;
    expand(c.zZeros, nz, top);
    expand(c.zPoles, np, bottom);
    c.dcGain = evaluate(top, nz, bottom, np, complex{1.0, 0.0});
    c.centreGain = evaluate(top, nz, bottom, np, expj(PI * (c.fc1 + c.fc2)));
    c.nyquistGain = evaluate(top, nz, bottom, np, complex{-1.0, 0.0});

    const double lead = bottom[np].re;
    for (int i = 0; i <= nz; ++i)
        c.xCoeffs[i] = top[i].re / lead;
    // Negated so that the recurrence adds its feedback terms, as in the header's formula for H(z).
    for (int i = 0; i <= np; ++i)
        c.yCoeffs[i] = -(bottom[i].re / lead);

    io.order = c.order;
    io.fc1 = c.fc1;
    io.fc2 = c.fc2;
    io.zeroFrequency = c.zeroFrequency;
    io.options = c.options;
    io.poleMask = c.poleMask;
    io.ripple = c.ripple;
    io.q = c.q;
    io.oscillator = c.oscillator;
    io.gain = hypot(c.dcGain);
    io.centreGain = hypot(c.centreGain);
    io.nyquistGain = hypot(c.nyquistGain);
    // expand orders coefficients by rising power of z, while b and a start at the newest sample,
    // so both are reversed. A denominator z*z - 1.5z + 0.7 gives a[0] = 1.5 and a[1] = -0.7; the
    // leading term is left out. Entries past these counts keep what the caller had.
    for (int k = 0; k <= nz; ++k)
        io.b[k] = c.xCoeffs[nz - k];
    for (int k = 0; k < np; ++k)
        io.a[k] = c.yCoeffs[np - 1 - k];
}

} // namespace mkfilter
