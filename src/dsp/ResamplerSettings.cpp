/*
 * Turns text properties into checked resampler settings and runs the windowed-sinc design from
 * them. read fills the fields and hands the factor back instead of storing it, so the caller
 * passes it on to roundedOrder and design. Between read and design the caller must allocate
 * coefficients and put the design corner into relativeCornerFrequency.
 */
#include "dsp/ResamplerSettings.h"

#include <cmath>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/Kaiser.h"

namespace vkr {

// Fields are stored as they are read, so a throw can leave earlier ones already changed. Exactly
// one of the two corner properties must be present, and absoluteMode records which.
int ResamplerSettings::read(const std::string& prefix,
                            const std::unordered_map<std::string, std::string>& properties) {
    bool relativeRead = false;
    auto it = properties.find("RelativeCornerFrequency");
    if (it != properties.end()) {
        absoluteMode = false;
        relativeRead = true;
        relativeCornerFrequency = static_cast<float>(Util::atofC(it->second.c_str()));
        // Accepts 0 but not 1, and the negated form also refuses NaN.
        if (!(relativeCornerFrequency >= 0.0f && relativeCornerFrequency < 1.0f))
            throw InvalidArgumentException(
                prefix + "RelativeCornerFrequency must be between 0 and 1. RelativeCornerFrequency=" +
                it->second);
    }
    it = properties.find("AbsoluteCornerFrequency");
    if (it != properties.end()) {
        if (relativeRead)
            throw InvalidArgumentException(prefix +
                                           "RelativeCornerFrequency and AbsoluteCornerFrequency are "
                                           "defined. Only one is allowed.");
        // relativeCornerFrequency is not touched in this mode, so it keeps its earlier value, -1
        // in a new object.
        absoluteMode = true;
        absoluteCornerFrequency = static_cast<float>(Util::atofC(it->second.c_str()));
        if (!(absoluteCornerFrequency > 0.0f))
            throw InvalidArgumentException(
                prefix + "AbsoluteCornerFrequency must be greater than 0. AbsoluteCornerFrequency=" +
                it->second);
        // Infinity passes the greater-than-zero test above, so it needs its own refusal.
        if (std::isinf(absoluteCornerFrequency))
            throw InvalidArgumentException(
                prefix + "AbsoluteCornerFrequency must be a finite number. AbsoluteCornerFrequency=" +
                it->second);
    } else if (!relativeRead) {
        throw VKRException(prefix +
                           "Either RelativeCornerFrequency or AbsoluteCornerFrequency must be specified.");
    }

    it = properties.find("Order");
    if (it == properties.end())
        throw VKRException(prefix + "Order must be specified");
    order = Util::atoiC(it->second.c_str());
    if (order <= 0)
        throw InvalidArgumentException(prefix + "Order must be greater than zero. Order=" + it->second);

    it = properties.find("Factor");
    if (it == properties.end())
        throw VKRException(prefix + "Factor must be specified");
    const int factor = Util::atoiC(it->second.c_str());
    if (factor <= 0)
        throw InvalidArgumentException(prefix + "Factor must be greater than 0. Factor=" + it->second);
    // The tap vector is sized by the order rounded up to a multiple of the factor.
    if (factor > Limits::maxFactor)
        throw InvalidArgumentException(prefix + "Factor must not be greater than " +
                                       toString(Limits::maxFactor) + ". Factor=" + it->second);

    it = properties.find("Attenuation");
    if (it == properties.end())
        throw VKRException(prefix + "Attenuation must be specified");
    attenuation = static_cast<float>(Util::atofC(it->second.c_str()));
    // An infinite attenuation has no window.
    if (!(attenuation > 1.0f) || std::isinf(attenuation))
        throw InvalidArgumentException(prefix + "Attenuation must be greater than 1. Attenuation=" +
                                       it->second);
    return factor;
}

// Subtracting 1 first keeps exact multiples unchanged: with factor 4, order 10 gives 4 * (9 / 4 +
// 1) = 12 and order 12 gives 4 * (11 / 4 + 1) = 12. The order must be at least 1, since 0 would
// turn into a huge unsigned value; read enforces this.
unsigned long ResamplerSettings::roundedOrder(int order, int factor) {
    const unsigned long f = static_cast<unsigned long>(factor);
    return f * (static_cast<unsigned long>(order - 1) / f + 1);
}

// coefficients must already point to at least order floats, as neither the pointer nor the size is
// checked here. Taps between order and the rounded order keep what the vector held, so they need
// to be zero beforehand to act as padding.
void ResamplerSettings::design(long factor) {
    designWindowedSinc(coefficients->data(), order, relativeCornerFrequency, factor,
                       kaiserBeta(attenuation));
}

} // namespace vkr
