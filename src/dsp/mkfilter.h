#ifndef VKR_DSP_MKFILTER_H
#define VKR_DSP_MKFILTER_H

// Pole-zero designer of recursive filters: analogue prototype poles (Bessel, Butterworth,
// Chebyshev), frequency transformation, bilinear or matched z-transform and polynomial
// expansion, plus a two-pole resonator and a proportional-integral section.
// Double precision throughout. Every call works in its own heap record, so designs may run
// concurrently on any threads. Errors are reported with the standard exception classes.

#include <cstdint>

namespace mkfilter {

struct complex {
    double re;
    double im;
};

complex operator*(complex x, complex y);
complex operator/(complex x, complex y); // no guard against a zero divisor
complex operator+(complex x, complex y);
complex operator-(complex x, complex y);
complex operator-(complex x);
complex operator*(double s, complex x);
complex operator*(complex x, double s);
complex operator/(complex x, double s);
complex expj(double theta);
complex cexp(complex z);
complex csqrt(complex z);
double hypot(complex z);

// Bits of inout::options.
constexpr std::uint32_t OPT_BESSEL = 0x1;
constexpr std::uint32_t OPT_BUTTERWORTH = 0x2;
constexpr std::uint32_t OPT_CHEBYSHEV = 0x4;
constexpr std::uint32_t OPT_RESONATOR = 0x8;
constexpr std::uint32_t OPT_PROPORTIONAL_INTEGRAL = 0x10;
constexpr std::uint32_t OPT_LOW_PASS = 0x20;
constexpr std::uint32_t OPT_HIGH_PASS = 0x40;
constexpr std::uint32_t OPT_BAND_PASS = 0x80;
constexpr std::uint32_t OPT_BAND_STOP = 0x100;
constexpr std::uint32_t OPT_ALL_PASS = 0x200;
constexpr std::uint32_t OPT_CORNER = 0x400;
constexpr std::uint32_t OPT_ORDER = 0x1000;
constexpr std::uint32_t OPT_POLE_MASK = 0x2000;
constexpr std::uint32_t OPT_NO_PREWARP = 0x4000;
constexpr std::uint32_t OPT_MATCHED_Z = 0x8000;
constexpr std::uint32_t OPT_ZERO_PAIR = 0x10000;

constexpr int MAX_PZ = 512;         // capacity in poles and in zeros
constexpr int MAX_COEFFS = MAX_PZ + 1;
constexpr int MAX_ORDER = 10;       // largest prototype order (Bessel, Butterworth, Chebyshev)

// Parameters and results of one design; the caller zeroes it and fills the parameters.
// H(z) = (sum b[k] z^-k) / (1 - sum a[k] z^-(k+1)).
struct inout {
    int order;
    double fc1;           // corner as a fraction of the sampling rate
    double fc2;           // upper corner (band-pass, band-stop)
    double zeroFrequency; // extra zero pair, fraction of the sampling rate
    std::uint32_t options;
    std::uint32_t poleMask;
    double ripple;        // Chebyshev pass-band ripple in dB, negative
    double q;             // resonator quality factor
    bool oscillator;      // resonator poles on the unit circle
    double b[MAX_COEFFS];
    double a[MAX_COEFFS];
    double gain;          // |H(1)|
    double centreGain;    // |H(exp(j*pi*(fc1 + fc2)))|
    double nyquistGain;   // |H(-1)|
};

// Working record of one call to design().
struct context {
    int order;
    double fc1;
    double fc2;
    double zeroFrequency;
    std::uint32_t options;
    std::uint32_t poleMask;
    double ripple;
    double q;
    bool oscillator;

    complex sPoles[MAX_PZ];
    complex sZeros[MAX_PZ];
    int numSPoles;
    int numSZeros;
    complex zPoles[MAX_PZ];
    complex zZeros[MAX_PZ];
    int numZPoles;
    int numZZeros;

    complex dcGain;
    complex centreGain;
    complex nyquistGain;
    double warpedAlpha1;
    double warpedAlpha2;

    double xCoeffs[MAX_COEFFS];
    double yCoeffs[MAX_COEFFS];
};

// Left-half-plane Bessel poles of orders 1 to 10 (unit DC gain, -3 dB at 1 rad/s); order n
// starts at index n*n/4, real pole first for odd n, then one pole of each conjugate pair with
// positive imaginary part, in order of increasing imaginary part.
extern const complex bessel_poles[30];

void design(inout& io);

// top(z)/bottom(z), both polynomials by their coefficients, index = power of z.
complex evaluate(const complex* top, int nTop, const complex* bottom, int nBottom, complex z);

// Coefficients (n + 1) of the product of (z - root) over the n roots; throws
// std::runtime_error when the result is not real.
void expand(const complex* roots, int n, complex* coefficients);

// z-plane poles and zeros of the two-pole resonator.
void compute_bpres(context& c);

} // namespace mkfilter

#endif
