#ifndef VKR_CIRCUIT_COMPONENTFACTORY_H
#define VKR_CIRCUIT_COMPONENTFACTORY_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/PluginComponentFactory.h"

namespace vkr {

class Component;

// Creates circuit components by type name: the built-in table first, then the plug-in
// factories in registration order.
class ComponentFactory {
public:
    ComponentFactory() = default;

    void addPluginfactory(std::shared_ptr<PluginComponentFactory>& factory);
    // A new, uninitialised component that the caller owns; "Unknown element type: " when
    // no table or plug-in factory makes the type.
    Component* createComponent(const std::string& type);

    static const std::unordered_map<std::string, std::function<Component*()>> creatorsMap;

private:
    std::vector<std::shared_ptr<PluginComponentFactory>> pluginFactories;
};

} // namespace vkr

#endif
