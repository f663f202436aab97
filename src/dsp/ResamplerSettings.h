#ifndef VKR_DSP_RESAMPLERSETTINGS_H
#define VKR_DSP_RESAMPLERSETTINGS_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vkr {

// The design settings the two windowed-sinc resamplers read from their model properties:
// a corner frequency (relative to the lower of the two rates, or absolute in Hz), the number
// of taps, the rate factor and the stop-band attenuation in dB.
struct ResamplerSettings {
    // The number of taps the design computes.
    int order = 0;
    // The relative corner as read; a design replaces it with the corner in cycles per
    // filter sample.
    float relativeCornerFrequency = -1.0f;
    float absoluteCornerFrequency = -1.0f;
    float attenuation = 0.0f;
    bool absoluteMode = true;
    // Rounded-order many taps; the design writes the first `order` of them.
    std::shared_ptr<std::vector<float>> coefficients;

    // Reads and checks the settings in their fixed order; every message starts with prefix.
    // Returns the factor.
    int read(const std::string& prefix, const std::unordered_map<std::string, std::string>& properties);

    // The smallest multiple of factor that is not below order.
    static unsigned long roundedOrder(int order, int factor);

    // Designs taps 0 .. order-1 for the corner held in relativeCornerFrequency.
    void design(long factor);
};

} // namespace vkr

#endif
