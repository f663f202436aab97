#ifndef VKR_TESTS_PLUGIN_PREAMPMODEL_H
#define VKR_TESTS_PLUGIN_PREAMPMODEL_H

// The built-in model loaded as the plug-in loads it: engine factories with the plug-in's
// factories registered, the text handed whole to the driver.

#include <memory>
#include <sstream>
#include <string>

#include "BuiltInModel.h"
#include "VkrComponentFactory.h"
#include "VkrDSPElementFactory.h"
#include "circuit/ComponentFactory.h"
#include "core/Driver.h"
#include "dsp/DSPElementFactory.h"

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

} // namespace vkr::test

#endif
