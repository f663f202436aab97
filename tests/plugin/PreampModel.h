#ifndef VKR_TESTS_PLUGIN_PREAMPMODEL_H
#define VKR_TESTS_PLUGIN_PREAMPMODEL_H

// The built-in model loaded as the plug-in loads it: engine factories with the plug-in's
// factories registered, the text handed whole to the driver; and assembled as the plug-in
// assembles it: the volume-control handlers on the biquads, tube tables (stand-ins) in the
// lookup elements and source admittances, the controls' transfer functions bound.

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "BuiltInModel.h"
#include "SyntheticTubeTables.h"
#include "TransferFunctions.h"
#include "VkrComponentFactory.h"
#include "VkrDSPElementFactory.h"
#include "VolCtrlPropertiesHandler.h"
#include "circuit/Circuit.h"
#include "circuit/ComponentFactory.h"
#include "core/Context.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/Graph.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/IirRateChanger.h"
#include "dsp/Filter.h"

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

// The stand-in tube tables, shared as the plug-in shares the real ones.
struct TubeTables {
    std::vector<float> t1 = syntheticT1(), t2 = syntheticT2(), t3 = syntheticT3(),
                       t4 = syntheticT4();
};

// Handlers, tables and transfer functions, as the plug-in attaches them after loading.
inline void assembleBuiltInModel(Driver& driver, const TubeTables& tables) {
    for (const auto& [graph, name] : {std::pair<const char*, const char*>{"V2-DSP", "VC"},
                                      {"V2-DSPS", "VCS"}}) {
        auto& biquad = dynamic_cast<Filter&>(elementOf(driver, graph, name));
        std::shared_ptr<PropertiesHandler> handler =
            std::make_shared<VolCtrlPropertiesHandler>(biquad, tables.t3, tables.t4);
        biquad.setPropertiesHandler(handler);
    }

    auto shared = [](const std::vector<float>& table) {
        return std::make_shared<std::vector<float>>(table);
    };
    auto first = shared(tables.t1), second = shared(tables.t2), grid = shared(tables.t3),
         admittance = shared(tables.t4);
    const std::unordered_map<std::string, std::string> range1 = {
        {"VinMin", "-2"}, {"VinMax", "4"}, {"DeltaV", "0.002"}};
    const std::unordered_map<std::string, std::string> range2 = {
        {"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}};
    const std::unordered_map<std::string, std::string> range4 = {
        {"VinMin", "52"}, {"VinMax", "155"}, {"DeltaV", "1"}};
    for (const char* graph : {"V1", "V1S"}) {
        elementOf(driver, graph, "V1").propertyChanged("Vout", first);
        elementOf(driver, graph, "V1").propertiesChanged(range1);
    }
    for (const char* graph : {"Triodes", "TriodesS"}) {
        elementOf(driver, graph, "V2").propertyChanged("Vout", second);
        elementOf(driver, graph, "V2").propertyChanged("Iin", grid);
    }
    for (const char* graph : {"V2-DSP", "V2-DSPS"}) {
        elementOf(driver, graph, "V2").propertyChanged("Vout", second);
        elementOf(driver, graph, "V2").propertiesChanged(range2);
    }
    for (const char* graph : {"Triodes", "TriodesS"}) {
        elementOf(driver, graph, "Rp").propertyChanged("out", admittance);
        elementOf(driver, graph, "Rp").propertiesChanged(range4);
    }

    struct Binding {
        const char* control;
        std::vector<size_t> positions;
        float (*function)(float);
    };
    const Binding bindings[] = {
        {"Input", {0, 1}, transfer::inputGain},
        {"Gain", {0, 1, 2, 3}, transfer::gainTaper},
        {"Vol", {0, 1}, transfer::outputVolume},
        {"Oversampling", {0, 1, 2, 3}, transfer::oversamplingFactor},
        {"CPU", {2, 5}, transfer::inverseSwitch},
        {"EQ_Position", {4, 5, 6, 7}, transfer::inverseSwitch},
    };
    for (const Binding& b : bindings) {
        Control& c = controlOf(driver, b.control);
        for (size_t position : b.positions)
            c.setPropertyCalcFunction(c.getProperties()->at(position), b.function);
    }
}

} // namespace vkr::test

#endif
