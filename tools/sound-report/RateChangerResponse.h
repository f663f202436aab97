#ifndef VKR_TOOLS_RATECHANGERRESPONSE_H
#define VKR_TOOLS_RATECHANGERRESPONSE_H

// The response of one rate changer of the model, built on its own from its properties: the
// gain of a steady sine through it, for the sound report's probe and the tests.

#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Driver.h"
#include "core/Graph.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/Filter.h"
#include "dsp/IirDecimator.h"
#include "dsp/IirInterpolator.h"

namespace vkr::response {

using PropertyMap = std::unordered_map<std::string, std::string>;

// Amplitude of the component at frequency f of y, sampled at rate, over its whole length.
inline double amplitudeAt(const std::vector<float>& y, double f, double rate) {
    std::complex<double> sum = 0;
    for (std::size_t k = 0; k < y.size(); ++k)
        sum += static_cast<double>(y[k]) * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(k) / rate);
    return 2.0 * std::abs(sum) / static_cast<double>(y.size());
}

inline double dB(double x) { return 20.0 * std::log10(x); }

// The gain in dB of the interpolator from a unit sine at fin (at the host rate) to its
// component at fout (at the oversampled rate), or of the decimator from a unit sine at fin
// (at the oversampled rate) to its component at fout (at the host rate), with the element
// built from properties and set to factor. The last of four blocks of a tenth of a second
// is measured, so the filters have settled.
inline double rateChangerGain(bool interpolator, const PropertyMap& properties, int factor, double rate,
                              double fin, double fout) {
    auto context = std::make_shared<DSPContext>();
    std::unique_ptr<Filter> element;
    if (interpolator)
        element = std::make_unique<IirInterpolator>();
    else
        element = std::make_unique<IirDecimator>();
    element->init("1", properties, context);
    element->propertyChanged("Factor", static_cast<float>(factor));
    const long hostBlock = static_cast<long>(rate / 10.0);
    const double inRate = interpolator ? rate : rate * factor;
    const long n = interpolator ? hostBlock : hostBlock * factor;
    element->setBlockSize(n);
    element->setSamplingRate(static_cast<float>(inRate));
    std::vector<float> x(static_cast<std::size_t>(n)), y;
    long k = 0;
    for (int b = 0; b < 4; ++b) {
        for (float& v : x)
            v = static_cast<float>(std::sin(2.0 * M_PI * fin * static_cast<double>(k++) / inRate));
        std::vector<float*> in{x.data()};
        element->process(in, static_cast<unsigned long>(n));
        const float* out = element->getResult(0);
        const long produced = interpolator ? n * factor : hostBlock;
        if (b == 3)
            y.assign(out, out + produced);
    }
    return dB(amplitudeAt(y, fout, interpolator ? rate * factor : rate));
}

// The properties of a model's rate changer: element "1" of the DSP graph of that name.
inline PropertyMap modelRateChanger(Driver& driver, const std::string& graph) {
    Graph* g = driver.getGraph(graph).get();
    auto* context = g ? dynamic_cast<DSPContext*>(g->getContext().get()) : nullptr;
    if (!context)
        throw VKRException("no DSP graph " + graph);
    return dynamic_cast<Filter&>(*context->getElementByName("1")).getProperties();
}

// The rate changers the model had before its passband was flattened: four alike
// second-order Butterworth sections with their corner at 0.485 of the host rate.
inline PropertyMap earlierRateChanger() {
    return {{"RelativeCornerFrequency", "0.485"}, {"Factor", "4"}, {"Order", "2"},
            {"Type", "Butterworth"}, {"Cascade", "4"}};
}

} // namespace vkr::response

#endif
