#include "dsp/ResamplingDecimator.h"

#include <cmath>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

ResamplingDecimator::ResamplingDecimator() : PolyphaseDownsampler("ResamplingDecimator") {}

ResamplingDecimator::~ResamplingDecimator() = default;

void ResamplingDecimator::init(const std::string& elementName,
                               const std::unordered_map<std::string, std::string>& elementProperties,
                               std::shared_ptr<DSPContext>& dspContext_) {
    dspContext = dspContext_;
    factor = settings.read("ResamplingDecimator: ", elementProperties);
    const unsigned long length = ResamplerSettings::roundedOrder(settings.order, static_cast<int>(factor));
    // The caller sees the rounded order in its own map.
    const_cast<std::unordered_map<std::string, std::string>&>(elementProperties)["Order"] =
        toString<unsigned long>(length);
    // Refused here rather than at the first design, before any storage is sized by it.
    if (static_cast<unsigned long>(settings.order) > maxTaps)
        throw VKRException("Maximum filter order is " + toString(maxTaps - 1) +
                           ". You requested: " + toString(settings.order - 1));
    settings.coefficients = std::make_shared<std::vector<float>>(length, 0.0f);
    PolyphaseDownsampler::init(elementName, elementProperties, dspContext_);
    if (settings.absoluteMode)
        return;
    settings.relativeCornerFrequency = settings.relativeCornerFrequency / static_cast<float>(factor);
    calculateCoefficients();
    setCoefficients(settings.coefficients->data(), static_cast<unsigned long>(settings.order));
}

void ResamplingDecimator::setSamplingRate(float rate) {
    if (!settings.absoluteMode || !settings.coefficients)
        return;
    if (!(rate > 0.0f) || std::isinf(rate))
        return;
    reset();
    // The element runs at its input rate, which is the rate it is given.
    settings.relativeCornerFrequency = settings.absoluteCornerFrequency / rate;
    calculateCoefficients();
    setCoefficients(settings.coefficients->data(), static_cast<unsigned long>(settings.order));
}

void ResamplingDecimator::calculateCoefficients() { settings.design(static_cast<long>(factor)); }

} // namespace vkr
