#ifndef VKR_DSP_DSPELEMENTFACTORY_H
#define VKR_DSP_DSPELEMENTFACTORY_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/PluginDSPElementFactory.h"

namespace vkr {

class Filter;

// Creates DSP elements by type name: from the built-in table first, then by asking the
// registered plug-in factories in registration order.
class DSPElementFactory {
public:
    DSPElementFactory() = default;
    ~DSPElementFactory() = default;

    void addPluginFactory(std::shared_ptr<PluginDSPElementFactory>& factory);
    // A new, uninitialised element owned by the caller.
    Filter* create(const std::string& type);

    // Built-in types: type name to a creator of a default-constructed element.
    static std::unordered_map<std::string, std::function<Filter*()>> filtersMap;

    template <typename T>
    static Filter* make() {
        return new T();
    }

private:
    std::vector<std::shared_ptr<PluginDSPElementFactory>> pluginFactories;
};

} // namespace vkr

#endif
