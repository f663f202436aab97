#ifndef VKR_DSP_FILTERDESIGN_H
#define VKR_DSP_FILTERDESIGN_H

#include <array>
#include <memory>
#include <vector>

#include "dsp/DesignContext.h"

namespace vkr {
namespace filterdesign {

// Coefficient design for the recursive filters. The designer's errors are standard
// exceptions; a design without a usable reference gain (a corner so low that the poles
// round onto z = 1) is refused with an InvalidArgumentException.
class FilterDesign {
public:
    FilterDesign() = delete;

    // Bessel, Butterworth or Chebyshev design through the pole-zero designer. Replaces the
    // context's A (count values) and B (count + 1), count being the order, or twice the order
    // for band-pass and band-stop. The result has unit gain in its pass band: at DC for
    // low-pass and band-stop, at the Nyquist frequency for high-pass, at the mean of the two
    // corners for band-pass.
    static void designIir(std::shared_ptr<IirDesignContext>& context);

    // One cookbook second-order section into the context's existing A (2) and B (3).
    static void designBiQuad(std::shared_ptr<BiQuadDesignContext>& context);

    // One section of a cascade: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
    struct Section {
        std::array<float, 2> a;
        std::array<float, 3> b;
    };
    // The Butterworth low-pass of the given order (1 to 10) at fc (a fraction of the rate, in
    // (0, 0.5)), by the bilinear transform with prewarping as designIir makes it, factored
    // into sections: one per conjugate pole pair and, for an odd order, a first-order one
    // (a2 = b2 = 0) for the real pole, in the order of rising Q, each with unit gain at DC.
    // The same response as the single section of designIir, in a form that single precision
    // represents well: the coefficients of one high-order section move its poles, outside the
    // unit circle for a corner near half the rate.
    static std::vector<Section> designButterworthSections(int order, double fc);
};

} // namespace filterdesign
} // namespace vkr

#endif
