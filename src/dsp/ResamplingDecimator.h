#ifndef VKR_DSP_RESAMPLINGDECIMATOR_H
#define VKR_DSP_RESAMPLINGDECIMATOR_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/PolyphaseDownsampler.h"
#include "dsp/ResamplerSettings.h"

namespace vkr {

// Polyphase decimator that designs its own taps: a Kaiser-windowed ideal low-pass of
// "Order" taps with unit DC gain, from "RelativeCornerFrequency" (relative to the output
// rate, designed once at init) or "AbsoluteCornerFrequency" in Hz (designed again at every
// sampling rate, which is the element's input rate), "Factor" and "Attenuation" in dB.
// init writes the order rounded up to a multiple of the factor back into the caller's map.
class ResamplingDecimator : public PolyphaseDownsampler {
public:
    ResamplingDecimator();
    ~ResamplingDecimator() override;

    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    using PolyphaseDownsampler::init;

    // Absolute mode: clears the history and designs the taps for the rate. A rate that is
    // not positive (none set yet) designs nothing.
    void setSamplingRate(float rate) override;

    void calculateCoefficients();

    const ResamplerSettings& getSettings() const { return settings; }
    // The corner of the last design in cycles per input sample.
    float getCornerFrequency() const { return settings.relativeCornerFrequency; }

private:
    ResamplerSettings settings;
    std::weak_ptr<DSPContext> dspContext;
};

} // namespace vkr

#endif
