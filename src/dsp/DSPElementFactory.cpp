/*
 * Turns an element type name into a new filter. The built-in table is static and so shared by
 * every factory object, while plug-in factories belong to the object they were added to, and
 * create falls back on them when the table has no entry.
 */
#include "dsp/DSPElementFactory.h"

#include "core/VKRException.h"
#include "dsp/BiQuad.h"
#include "dsp/Convolver.h"
#include "dsp/DifferentialFilter.h"
#include "dsp/Filter.h"
#include "dsp/Fir.h"
#include "dsp/FirstOrderIIR.h"
#include "dsp/Gain.h"
#include "dsp/Iir.h"
#include "dsp/IirDecimator.h"
#include "dsp/IirInterpolator.h"
#include "dsp/LookupTableFilter.h"
#include "dsp/Mixer.h"
#include "dsp/PolyphaseDownsampler.h"
#include "dsp/PolyphaseUpsampler.h"
#include "dsp/Relaxation.h"
#include "dsp/ResamplingDecimator.h"
#include "dsp/ResamplingUpsampler.h"
#include "dsp/Switch.h"
#include "dsp/ThirdOrderIIR.h"
#include "dsp/WaveConvolver.h"

namespace vkr {

// The built-in element types, in the order they are entered. A new type is one entry here
// (and its header above).
std::unordered_map<std::string, std::function<Filter*()>> DSPElementFactory::filtersMap = {
    {"BiQuad", make<BiQuad>},
    {"ThirdOrderIIR", make<ThirdOrderIIR>},
    {"Fir", make<Fir>},
    {"PolyphaseDownsampler", make<PolyphaseDownsampler>},
    {"PolyphaseUpsampler", make<PolyphaseUpsampler>},
    {"FirstOrderIIR", make<FirstOrderIIR>},
    {"LookupTableFilter", make<LookupTableFilter>},
    {"ResamplingUpsampler", make<ResamplingUpsampler>},
    {"ResamplingDecimator", make<ResamplingDecimator>},
    {"Gain", make<Gain>},
    {"Mixer", make<Mixer>},
    {"DifferentialFilter", make<DifferentialFilter>},
    {"Convolver", make<Convolver>},
    {"Iir", make<Iir>},
    {"Relaxation", make<Relaxation>},
    {"IirInterpolator", make<IirInterpolator>},
    {"IirDecimator", make<IirDecimator>},
    {"WaveConvolver", make<WaveConvolver>},
    {"Switch", make<Switch>},
};

void DSPElementFactory::addPluginFactory(std::shared_ptr<PluginDSPElementFactory>& factory) {
    if (!factory)
        throw InvalidArgumentException("DSPElementFactory: Cannot add an empty plug-in factory.");
    // The shared pointer is copied, so the plug-in factory lives at least as long as this object.
    pluginFactories.push_back(factory);
}

Filter* DSPElementFactory::create(const std::string& type) {
    // A built-in name wins: a plug-in that also offers "Gain" is not asked for it.
    auto it = filtersMap.find(type);
    if (it != filtersMap.end())
        return it->second();
    // The first plug-in that accepts the name supplies the element, so the order of
    // addPluginFactory calls decides between two that offer the same type.
    for (const std::shared_ptr<PluginDSPElementFactory>& factory : pluginFactories)
        if (factory->canCreateFilter(type))
            return factory->createFilter(type);
    throw VKRException("Unknown element type: " + type);
}

} // namespace vkr
