#ifndef VKR_CIRCUIT_PLUGINCOMPONENTFACTORY_H
#define VKR_CIRCUIT_PLUGINCOMPONENTFACTORY_H

#include <string>

namespace vkr {

class Component;

// Component types a plug-in adds to the component factory.
class PluginComponentFactory {
public:
    // A new component of that type; the caller owns it.
    virtual Component* createComponent(const std::string& type) = 0;
    virtual ~PluginComponentFactory() = default;
    virtual bool canCreateComponent(const std::string& type) = 0;
};

} // namespace vkr

#endif
