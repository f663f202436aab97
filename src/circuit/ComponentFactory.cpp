/*
 * Creates circuit components from their type names. Built-in types are looked up first, then the
 * plug-in factories are asked in the order they were added; a plug-in therefore cannot replace a
 * built-in type, and the first factory that accepts a name wins.
 */
#include "circuit/ComponentFactory.h"

#include "circuit/Battery.h"
#include "circuit/Capacitor.h"
#include "circuit/IdealAmplifier.h"
#include "circuit/IdealDifferentialAmplifier.h"
#include "circuit/LookupTableAmp.h"
#include "circuit/OpAmp.h"
#include "circuit/Pentode.h"
#include "circuit/Potentiometer.h"
#include "circuit/Resistor.h"
#include "circuit/Triode.h"
#include "circuit/VoltageInputSource.h"
#include "core/VKRException.h"

namespace vkr {

// Names must match exactly, including case. Each call returns a new object that has not been
// initialised: the caller owns the raw pointer and must still call init with the name, properties,
// nodes and context.
const std::unordered_map<std::string, std::function<Component*()>> ComponentFactory::creatorsMap = {
    {"Resistor", [] { return static_cast<Component*>(new Resistor()); }},
    {"Capacitor", [] { return static_cast<Component*>(new Capacitor()); }},
    {"Battery", [] { return static_cast<Component*>(new Battery()); }},
    {"VoltageInputSource", [] { return static_cast<Component*>(new VoltageInputSource()); }},
    {"Pentode", [] { return static_cast<Component*>(new Pentode()); }},
    {"Triode", [] { return static_cast<Component*>(new Triode()); }},
    {"Potentiometer", [] { return static_cast<Component*>(new Potentiometer()); }},
    {"IdealAmplifier", [] { return static_cast<Component*>(new IdealAmplifier()); }},
    {"IdealDifferentialAmplifier",
     [] { return static_cast<Component*>(new IdealDifferentialAmplifier()); }},
    {"OpAmp", [] { return static_cast<Component*>(new OpAmp()); }},
    {"LookupTableAmp", [] { return static_cast<Component*>(new LookupTableAmp()); }},
};

void ComponentFactory::addPluginfactory(std::shared_ptr<PluginComponentFactory>& factory) {
    // Refused here because createComponent calls every stored factory without testing for null.
    if (!factory)
        throw InvalidArgumentException("ComponentFactory: plug-in factory is null");
    pluginFactories.push_back(factory);
}

Component* ComponentFactory::createComponent(const std::string& type) {
    auto it = creatorsMap.find(type);
    if (it != creatorsMap.end())
        return it->second();
    for (auto& factory : pluginFactories)
        if (factory->canCreateComponent(type))
            return factory->createComponent(type);
    // Reached only when neither the table nor a plug-in knows the type, so an unknown name is not
    // reported as a null pointer.
    throw VKRException("Unknown element type: " + type);
}

} // namespace vkr
