#ifndef VKR_PLUGIN_VKRCOMPONENTFACTORY_H
#define VKR_PLUGIN_VKRCOMPONENTFACTORY_H

#include <functional>
#include <string>
#include <unordered_map>

#include "circuit/PluginComponentFactory.h"

namespace vkr {
class Component;
}

// The plug-in's circuit component types, asked by the engine's component factory after its
// own table: "SourceAdmittance".
class VkrComponentFactory : public vkr::PluginComponentFactory {
public:
    // A new, uninitialised component; "Unknown component type: " for a type the table does
    // not hold.
    vkr::Component* createComponent(const std::string& type) override;
    ~VkrComponentFactory() override;
    bool canCreateComponent(const std::string& type) override;

    static const std::unordered_map<std::string, std::function<vkr::Component*()>> comopnentsMap;
};

#endif
