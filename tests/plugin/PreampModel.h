#ifndef VKR_TESTS_PLUGIN_PREAMPMODEL_H
#define VKR_TESTS_PLUGIN_PREAMPMODEL_H

// The built-in model loaded as the plug-in loads it: engine factories with the plug-in's
// factories registered, the text handed whole to the driver; or built whole by the effect.

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuiltInModel.h"
#include "VkrComponentFactory.h"
#include "VkrDSPElementFactory.h"
#include "VkrVST2Effect.h"
#include "circuit/Circuit.h"
#include "circuit/ComponentFactory.h"
#include "core/Context.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/Graph.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/IirRateChanger.h"

namespace vkr::test {

inline std::string builtInModel() { return std::string(builtInModelText, builtInModelLength); }

struct PluginFactories {
    PluginFactories()
        : elements(std::make_shared<DSPElementFactory>()),
          components(std::make_shared<ComponentFactory>()) {
        std::shared_ptr<PluginDSPElementFactory> dsp = std::make_shared<VkrDSPElementFactory>();
        elements->addPluginFactory(dsp);
        std::shared_ptr<PluginComponentFactory> circuit = std::make_shared<VkrComponentFactory>();
        components->addPluginfactory(circuit);
    }

    std::shared_ptr<DSPElementFactory> elements;
    std::shared_ptr<ComponentFactory> components;
};

inline std::shared_ptr<Driver> loadBuiltInModel() {
    PluginFactories factories;
    auto driver = Driver::create();
    driver->setDSPElementFactory(factories.elements);
    driver->setComponentFactory(factories.components);
    std::istringstream stream(builtInModel());
    driver->init(stream);
    return driver;
}

inline Element& elementOf(Driver& driver, const std::string& graph, const std::string& name) {
    return *driver.getGraph(graph)->getContext()->getElementByName(name);
}

inline Control& controlOf(Driver& driver, const std::string& name) {
    for (auto& c : *driver.getControls())
        if (c->getName() == name)
            return *c;
    throw std::runtime_error("no control " + name);
}

// For side-by-side runs: true puts every circuit and oversampling cascade of the model on its
// general path (each circuit solved sample by sample, A built afresh at every reset, the LU
// routines called; the cascade's sections one after the other).
inline void forceGeneralPaths(Driver& driver, bool general) {
    for (auto& graph : *driver.getGraphs()) {
        if (auto* circuit = dynamic_cast<Circuit*>(graph.get())) {
            circuit->forceGeneralPath(general);
        } else if (auto context = std::dynamic_pointer_cast<DSPContext>(graph->getContext())) {
            for (Filter* filter : context->getFilters())
                if (auto* rateChanger = dynamic_cast<IirRateChanger*>(filter))
                    rateChanger->forceGeneralPath(general);
        }
    }
}

// The built-in model built as the effect builds it (handlers, the real tube tables, the
// controls' transfer functions), at the given rate and block size; the effect owns the driver.
inline std::unique_ptr<VkrVST2Effect> builtInEffect(float rate, long blockSize) {
    std::unique_ptr<VkrVST2Effect> effect = VkrVST2Effect::build(nullptr, Driver::create(), builtInModel());
    effect->getDriver()->setSamplingRate(rate);
    effect->getDriver()->setBlockSize(blockSize);
    return effect;
}

} // namespace vkr::test

#endif
