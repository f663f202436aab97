/*
 * Answers requests for filter types from an empty constant table, so as it stands createFilter
 * throws for every name; an entry added there would serve both methods.
 */
#include "VkrDSPElementFactory.h"

#include "core/VKRException.h"

const std::unordered_map<std::string, std::function<vkr::Filter*()>> VkrDSPElementFactory::filtersMap;

VkrDSPElementFactory::~VkrDSPElementFactory() = default;

vkr::Filter* VkrDSPElementFactory::createFilter(const std::string& type) {
    auto it = filtersMap.find(type);
    if (it == filtersMap.end())
        throw vkr::VKRException("Unknown element type: " + type);
    return it->second();
}

bool VkrDSPElementFactory::canCreateFilter(const std::string& type) {
    return filtersMap.find(type) != filtersMap.end();
}
