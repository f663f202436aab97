/*
 * Checks the parameters of a filter design at construction and prepares its coefficient storage.
 * The base constructor that takes an order allocates zeroed A and B, and the biquad context uses
 * it with order 2. The IIR context goes through the default base constructor instead, so its
 * vectors start empty, and it records its order only after its checks have passed. The chosen
 * family and response are kept as bits in the option set.
 */
#include "dsp/DesignContext.h"

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {
namespace filterdesign {

DesignContext::DesignContext()
    : A(std::make_shared<std::vector<float>>()), B(std::make_shared<std::vector<float>>()) {}

DesignContext::DesignContext(unsigned long order) {
    if (order == 0)
        throw InvalidArgumentException("DesignContext: Invalid filter order: " + toString(order));
    // The leading 1 of the denominator is not stored, so order 2 gives two A entries but three B
    // entries.
    A = std::make_shared<std::vector<float>>(order, 0.0f);
    B = std::make_shared<std::vector<float>>(order + 1, 0.0f);
    this->order = order;
}

DesignContext::~DesignContext() = default;

IirDesignContext::IirDesignContext(Options family, Options type, unsigned long order, double fc1,
                                   double fc2, double ripple, double unusedValue,
                                   unsigned int unusedFlags)
    : fc1(fc1), fc2(fc2), ripple(ripple), unusedValue(unusedValue), unusedFlags(unusedFlags) {
    // Relies on the enum order: the families are 1 to 3, so BIQUAD (0) and the response values are
    // refused.
    if (family < BESSEL || family > CHEBYSHEV)
        throw InvalidArgumentException(
            "IirDesignContext: family must be one of the following: BESSEL, BUTTERWORTH, "
            "CHEBYSHEV.");
    if (type < LOW_PASS || type > ALLPASS)
        throw InvalidArgumentException(
            "IirDesignContext: type must be one of the following: LOW_PASS, HIGH_PASS, "
            "BAND_PASS, BAND_STOP, ALLPASS.");
    options.set(family);
    options.set(type);
    // The negated comparison also refuses a NaN, which would slip through "ripple >= 0". The other
    // families accept any ripple.
    if (family == CHEBYSHEV && !(ripple < 0.0))
        throw InvalidArgumentException("IirDesignContext: ripple must be less than zero.");
    if (!(fc1 > 0.0 && fc1 < 0.5))
        throw InvalidArgumentException("IirDesignContext: fc1 must be (0, 0.5).");
    const bool band = type == BAND_PASS || type == BAND_STOP;
    if (band && !(fc2 > 0.0 && fc2 < 0.5))
        throw InvalidArgumentException("IirDesignContext: fc2 must be (0, 0.5).");
    // A band with fc2 below fc1 has poles in the right half-plane (unstable), an empty one
    // has no poles at all.
    if (band && !(fc2 > fc1))
        throw InvalidArgumentException("IirDesignContext: fc2 must be greater than fc1.");
    if (order == 0)
        throw InvalidArgumentException("DesignContext: Invalid filter order: " + toString(order));
    this->order = order;
}

IirDesignContext::~IirDesignContext() = default;

BiQuadDesignContext::BiQuadDesignContext(Options type, double gainDb, double bandwidth, double q,
                                         double slope, double frequency)
    : DesignContext(2), gainDb(gainDb), bandwidth(bandwidth), q(q), slope(slope),
      frequency(frequency) {
    // bitset::set throws for a position past its size; a type outside 0 to 14 leaves the option
    // set empty instead.
    if (type >= 0 && type < static_cast<int>(options.size()))
        options.set(type);
}

BiQuadDesignContext::~BiQuadDesignContext() = default;

} // namespace filterdesign
} // namespace vkr
