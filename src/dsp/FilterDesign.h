#ifndef VKR_DSP_FILTERDESIGN_H
#define VKR_DSP_FILTERDESIGN_H

#include <memory>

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
};

} // namespace filterdesign
} // namespace vkr

#endif
