/*
 * Designs the low-pass taps of a polyphase upsampler and hands them to the base class. In relative
 * mode init designs once; in absolute mode init only sizes the tap storage and each usable
 * setSamplingRate designs again. A design keeps one order: corner in cycles per output sample,
 * calculateCoefficients, applyGain, setCoefficients.
 */
#include "dsp/ResamplingUpsampler.h"

#include <cmath>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

ResamplingUpsampler::ResamplingUpsampler() : PolyphaseUpsampler("ResamplingUpsampler") {}

ResamplingUpsampler::~ResamplingUpsampler() = default;

void ResamplingUpsampler::init(const std::string& elementName,
                               const std::unordered_map<std::string, std::string>& elementProperties,
                               std::shared_ptr<DSPContext>& dspContext_) {
    dspContext = dspContext_;
    const int value = settings.read("ResamplingUpsampler: ", elementProperties);
    factor = static_cast<std::size_t>(value);
    const unsigned long length = ResamplerSettings::roundedOrder(settings.order, value);
    // The caller sees the rounded order in its own map.
    const_cast<std::unordered_map<std::string, std::string>&>(elementProperties)["Order"] =
        toString<unsigned long>(length);
    // Refused here rather than at the first design, before any storage is sized by it.
    if (length > maxTaps)
        throw VKRException("PolyphaseUpsampler: Maximum filter order is " + toString(maxTaps - 1) +
                           ". You requested: " + toString(length - 1));
    settings.coefficients = std::make_shared<std::vector<float>>(length, 0.0f);
    PolyphaseUpsampler::init(elementName, elementProperties, dspContext_);
    if (settings.absoluteMode)
        return;
    // The property counts cycles per input sample, the design cycles per output sample: 0.5 at
    // factor 4 becomes 0.125.
    settings.relativeCornerFrequency = settings.relativeCornerFrequency / static_cast<float>(factor);
    calculateCoefficients();
    applyGain();
    setCoefficients(settings.coefficients->data(), length);
}

void ResamplingUpsampler::setSamplingRate(float rate) {
    if (!settings.absoluteMode || !settings.coefficients)
        return;
    if (!(rate > 0.0f) || std::isinf(rate))
        return;
    reset();
    // Worked from the untouched absolute corner, so repeated calls do not compound: 18000 Hz at
    // factor 4 and 48000 Hz gives 18000 / 192000 = 0.09375.
    settings.relativeCornerFrequency =
        settings.absoluteCornerFrequency / (static_cast<float>(factor) * rate);
    calculateCoefficients();
    applyGain();
    setCoefficients(settings.coefficients->data(), static_cast<unsigned long>(settings.order));
}

void ResamplingUpsampler::calculateCoefficients() { settings.design(static_cast<long>(factor)); }

// Upsampling puts factor - 1 zeros after each input sample, which divides the level by the factor;
// this restores it. The taps are scaled in place, so it must run exactly once per design.
void ResamplingUpsampler::applyGain() {
    const float gain = static_cast<float>(factor);
    std::vector<float>& taps = *settings.coefficients;
    for (int i = 0; i < settings.order; ++i)
        taps[static_cast<size_t>(i)] *= gain;
}

} // namespace vkr
