#ifndef VKR_PLUGIN_VKRDSPELEMENTFACTORY_H
#define VKR_PLUGIN_VKRDSPELEMENTFACTORY_H

#include <functional>
#include <string>
#include <unordered_map>

#include "dsp/PluginDSPElementFactory.h"

namespace vkr {
class Filter;
}

// The plug-in's DSP element types, asked by the engine's element factory after its own
// table. The plug-in adds no DSP element type: the table is empty.
class VkrDSPElementFactory : public vkr::PluginDSPElementFactory {
public:
    // "Unknown element type: " for a type the table does not hold.
    vkr::Filter* createFilter(const std::string& type) override;
    ~VkrDSPElementFactory() override;
    bool canCreateFilter(const std::string& type) override;

    static const std::unordered_map<std::string, std::function<vkr::Filter*()>> filtersMap;
};

#endif
