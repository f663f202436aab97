#ifndef VKR_DSP_PLUGINDSPELEMENTFACTORY_H
#define VKR_DSP_PLUGINDSPELEMENTFACTORY_H

#include <string>

namespace vkr {

class Filter;

// Extension point of the element factory: makes element types the built-in table lacks.
class PluginDSPElementFactory {
public:
    // A new, uninitialised element of a type for which canCreateFilter said true.
    virtual Filter* createFilter(const std::string& type) = 0;
    virtual ~PluginDSPElementFactory() = default;
    virtual bool canCreateFilter(const std::string& type) = 0;
};

} // namespace vkr

#endif
