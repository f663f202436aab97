/*
 * Computes single-precision coefficients for recursive filters, either from a design context or
 * from an order and a corner. designIir translates the context's option bits into a request for
 * the pole-zero designer, then rescales the answer so that the gain at a reference frequency
 * suited to the response becomes one. designButterworthSections and designBiQuad work from closed
 * formulas and do not call that designer. The two context-based methods hand their result back
 * through A and B: designIir installs new vectors there, designBiQuad writes into the ones it
 * finds. No state is kept between calls, and refusals are thrown.
 */
#include "dsp/FilterDesign.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/mkfilter.h"

namespace vkr {
namespace filterdesign {

void FilterDesign::designIir(std::shared_ptr<IirDesignContext>& context) {
    if (!context)
        throw std::invalid_argument("FilterDesign::designIir(): no design context");
    IirDesignContext& ctx = *context;
    auto io = std::make_unique<mkfilter::inout>();

    if (ctx.options.test(BESSEL)) {
        io->options |= mkfilter::OPT_BESSEL;
    } else if (ctx.options.test(CHEBYSHEV)) {
        io->options |= mkfilter::OPT_CHEBYSHEV;
        io->ripple = ctx.ripple;
    } else if (ctx.options.test(BUTTERWORTH)) {
        io->options |= mkfilter::OPT_BUTTERWORTH;
    }

    // The number of poles, which is also the length of A. The reference is chosen together with
    // the response, because the gain has to be read at a frequency which that response lets
    // through.
    unsigned long count = 0;
    enum { NONE, DC, NYQUIST, CENTRE } reference = NONE;
    if (ctx.options.test(LOW_PASS) || ctx.options.test(HIGH_PASS)) {
        if (ctx.options.test(LOW_PASS)) {
            io->options |= mkfilter::OPT_LOW_PASS;
            reference = DC;
        }
        if (ctx.options.test(HIGH_PASS)) {
            io->options |= mkfilter::OPT_HIGH_PASS;
            reference = NYQUIST;
        }
        io->options |= mkfilter::OPT_CORNER;
        io->fc1 = ctx.fc1;
        count = ctx.order;
    } else if (ctx.options.test(BAND_PASS) || ctx.options.test(BAND_STOP)) {
        if (ctx.options.test(BAND_PASS)) {
            io->options |= mkfilter::OPT_BAND_PASS;
            reference = CENTRE;
        }
        if (ctx.options.test(BAND_STOP)) {
            io->options |= mkfilter::OPT_BAND_STOP;
            reference = DC;
        }
        io->options |= mkfilter::OPT_CORNER;
        io->fc1 = ctx.fc1;
        io->fc2 = ctx.fc2;
        // The band transform turns each prototype pole into two: order 3 gives 6 poles, so 6
        // values in A and 7 in B.
        count = 2 * ctx.order;
    } else if (ctx.options.test(ALLPASS)) {
        io->options |= mkfilter::OPT_ALL_PASS | mkfilter::OPT_CORNER;
        io->fc1 = ctx.fc1;
        count = ctx.order;
    }

    if (ctx.options.test(NO_PREWARP))
        io->options |= mkfilter::OPT_NO_PREWARP;
    if (ctx.options.test(MATCHED_Z))
        io->options |= mkfilter::OPT_MATCHED_Z;
    // Saturated so that an absurd order is refused by the designer instead of wrapping into a
    // small one.
    io->order = ctx.order > static_cast<unsigned long>(INT_MAX) ? INT_MAX
                                                                : static_cast<int>(ctx.order);
    io->options |= mkfilter::OPT_ORDER;

    // The designer holds at most MAX_PZ poles: refuse before allocating for more.
    if (count > static_cast<unsigned long>(mkfilter::MAX_PZ))
        throw std::out_of_range("filter order out of range");
    // Installed before the designer runs, so a refusal further down leaves zeros of the new length
    // in the context. Code that still holds the previous vectors keeps the previous coefficients.
    ctx.A = std::make_shared<std::vector<float>>(count, 0.0f);
    ctx.B = std::make_shared<std::vector<float>>(count + 1, 0.0f);

    mkfilter::design(*io);

    // High-pass and band-pass designs have zeros at z = 1, so they are scaled at the Nyquist
    // frequency or at the band's centre instead of DC.
    double gain = io->gain;
    if (reference == NYQUIST)
        gain = io->nyquistGain;
    else if (reference == CENTRE)
        gain = io->centreGain;
    // The negated comparison also catches NaN, which would otherwise spread into every value of B.
    if (!(gain > 0.0) || !std::isfinite(gain))
        throw InvalidArgumentException("FilterDesign::designIir(): reference gain is zero or not finite");

    std::vector<float>& A = *ctx.A;
    std::vector<float>& B = *ctx.B;
    // Only the numerator is divided, which sets the level without moving a pole. The division is
    // done in double and rounded once.
    for (unsigned long i = 0; i <= count; ++i)
        B.at(i) = static_cast<float>(io->b[i] / gain);
    // The sign is turned so that A reads as the denominator 1 + a1 z^-1 + ..., the form Section
    // uses too: a feedback value of 0.9 is stored as -0.9.
    for (unsigned long j = 0; j < count; ++j)
        A.at(j) = -static_cast<float>(io->a[j]);
}

std::vector<FilterDesign::Section> FilterDesign::designButterworthSections(int order, double fc) {
    if (order < 1 || order > mkfilter::MAX_ORDER)
        throw std::out_of_range("filter order out of range");
    // NaN fails this form of the test as well. Both ends are excluded because the tangent below is
    // 0 at one and grows without bound towards the other.
    if (!(fc > 0.0 && fc < 0.5))
        throw InvalidArgumentException("FilterDesign: corner must be in (0, 0.5). fc=" + toString(fc));
    // The prewarped corner of the bilinear transform: fc = 0.25 gives k = 1.
    const double k = std::tan(M_PI * fc);
    std::vector<Section> sections;
    sections.reserve(static_cast<std::size_t>((order + 1) / 2));
    // The numerators are taken from the rounded denominators, so that every section keeps
    // unit gain at DC in single precision too (1 + a1 + a2 is small for a low corner).
    if (order % 2 == 1) {
        // With k = 1 this gives a1 = 0 and b = 0.5, the mean of two neighbouring samples. Gain at
        // DC is 2b / (1 + a1) = 1.
        const float a1 = static_cast<float>((k - 1.0) / (1.0 + k));
        const float b = static_cast<float>((1.0 + static_cast<double>(a1)) / 2.0);
        sections.push_back({{a1, 0.0f}, {b, b, 0.0f}});
    }
    // The prototype's pole pairs at angles (2i + 1) pi / (2 order) from the imaginary axis,
    // Q = 1 / (2 sin angle): the last pair has the smallest angle and the highest Q.
    for (int i = order / 2 - 1; i >= 0; --i) {
        // For order 4, i = 1 gives Q of about 0.54 and i = 0 about 1.31, so counting down yields
        // the rising order.
        const double q = 1.0 / (2.0 * std::sin(M_PI * (2.0 * i + 1.0) / (2.0 * order)));
        const double norm = 1.0 / (1.0 + k / q + k * k);
        const float a1 = static_cast<float>(2.0 * (k * k - 1.0) * norm);
        const float a2 = static_cast<float>((1.0 - k / q + k * k) * norm);
        // The numerator is b0 (1 + z^-1)^2, whose coefficients sum to 4 b0, hence the quarter.
        // Order 2 at fc = 0.25 gives a1 = 0, a2 = 0.1716 and b0 = 0.2929.
        const double b0 = (1.0 + static_cast<double>(a1) + static_cast<double>(a2)) / 4.0;
        sections.push_back({{a1, a2}, {static_cast<float>(b0), static_cast<float>(2.0 * b0), static_cast<float>(b0)}});
    }
    return sections;
}

void FilterDesign::designBiQuad(std::shared_ptr<BiQuadDesignContext>& context) {
    if (!context)
        throw std::invalid_argument("dsp::biquad_design(): no design context");
    BiQuadDesignContext& ctx = *context;
    const std::bitset<15>& o = ctx.options;

    // The frequency is a fraction of the sampling rate, so w0 is in radians per sample.
    const double w0 = 2.0 * 3.14159265358979323846 * ctx.frequency;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    const bool shelfOrPeak = o.test(LOW_SHELF) || o.test(HIGH_SHELF) || o.test(PEAKING);
    double G = 1.0;
    // G is the square root of the amplitude gain, since the formulas below apply it twice. 6 dB
    // gives G of about 1.41 and a gain of about 2 at the peak or on the shelf.
    if (shelfOrPeak)
        G = std::pow(10.0, 0.025 * ctx.gainDb);

    // Zero means not given, and the first value given wins: q, then bandwidth, then slope. Slope
    // counts for shelves and peaking only, as its formula needs G; at slope 1 the term with G
    // vanishes.
    double alpha;
    if (ctx.q != 0.0)
        alpha = s / (2.0 * ctx.q);
    else if (ctx.bandwidth != 0.0)
        alpha = s * std::sinh(0.34657359027997264 * ctx.bandwidth * w0 / s);
    else if (shelfOrPeak && ctx.slope != 0.0)
        alpha = (s / 2.0) * std::sqrt((1.0 / ctx.slope - 1.0) * (G + 1.0 / G) + 2.0);
    else
        throw std::invalid_argument("dsp::biquad_design(): q, bw, s not specified");

    // The first response found in this order is used if several bits are set. These values are not
    // normalised yet: a0 is divided out at the end.
    double b0, b1, b2, a0, a1, a2;
    if (o.test(LOW_PASS)) {
        b0 = (1.0 - c) / 2.0;
        b1 = 1.0 - c;
        b2 = (1.0 - c) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
    } else if (o.test(HIGH_PASS)) {
        b0 = (1.0 + c) / 2.0;
        b1 = -(1.0 + c);
        b2 = (1.0 + c) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
    } else if (o.test(BAND_PASS)) {
        // The numerator equals alpha (1 - z^-2), which blocks DC and Nyquist and gives unit gain
        // at the centre frequency.
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
    } else if (o.test(NOTCH)) {
        b0 = 1.0;
        b1 = -2.0 * c;
        b2 = 1.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
    } else if (o.test(ALLPASS)) {
        // The numerator is the denominator in reverse order, which keeps the magnitude at one for
        // every frequency and changes only the phase.
        b0 = 1.0 - alpha;
        b1 = -2.0 * c;
        b2 = 1.0 + alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
    } else if (o.test(PEAKING)) {
        // At G = 1 numerator and denominator are equal, so 0 dB passes the signal unchanged.
        b0 = 1.0 + alpha * G;
        b1 = -2.0 * c;
        b2 = 1.0 - alpha * G;
        a0 = 1.0 + alpha / G;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha / G;
    } else if (o.test(LOW_SHELF)) {
        // This shelf has gain G * G at DC and 1 at Nyquist. The high shelf below swaps the two
        // ends.
        const double k = 2.0 * std::sqrt(G) * alpha;
        b0 = G * ((G + 1.0) - (G - 1.0) * c + k);
        b1 = 2.0 * G * ((G - 1.0) - (G + 1.0) * c);
        b2 = G * ((G + 1.0) - (G - 1.0) * c - k);
        a0 = (G + 1.0) + (G - 1.0) * c + k;
        a1 = -2.0 * ((G - 1.0) + (G + 1.0) * c);
        a2 = (G + 1.0) + (G - 1.0) * c - k;
    } else if (o.test(HIGH_SHELF)) {
        const double k = 2.0 * std::sqrt(G) * alpha;
        b0 = G * ((G + 1.0) + (G - 1.0) * c + k);
        b1 = -2.0 * G * ((G - 1.0) + (G + 1.0) * c);
        b2 = G * ((G + 1.0) + (G - 1.0) * c - k);
        a0 = (G + 1.0) - (G - 1.0) * c + k;
        a1 = 2.0 * ((G - 1.0) - (G + 1.0) * c);
        a2 = (G + 1.0) - (G - 1.0) * c - k;
    } else {
        throw std::invalid_argument("dsp::biquad_design(): response type not specified");
    }

    // Checked before the first write, so a refused design leaves both vectors as they were.
    if (!ctx.A || !ctx.B || ctx.A->size() < 2 || ctx.B->size() < 3)
        throw std::out_of_range("dsp::biquad_design(): A needs 2 and B 3 elements");
    std::vector<float>& B = *ctx.B;
    std::vector<float>& A = *ctx.A;
    // Dividing by a0 makes the leading denominator coefficient 1, which is why A stores two values
    // and not three.
    B[0] = static_cast<float>(b0 / a0);
    B[1] = static_cast<float>(b1 / a0);
    B[2] = static_cast<float>(b2 / a0);
    A[0] = static_cast<float>(a1 / a0);
    A[1] = static_cast<float>(a2 / a0);
}

} // namespace filterdesign
} // namespace vkr
