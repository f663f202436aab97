/*
 * Looks type names up in one constant table of maker functions, so creating a component and
 * answering whether it can be created cannot disagree.
 */
#include "VkrComponentFactory.h"

#include "SourceAdmittance.h"
#include "core/VKRException.h"

const std::unordered_map<std::string, std::function<vkr::Component*()>>
    VkrComponentFactory::comopnentsMap = {
        {"SourceAdmittance", [] { return static_cast<vkr::Component*>(new SourceAdmittance()); }},
};

VkrComponentFactory::~VkrComponentFactory() = default;

vkr::Component* VkrComponentFactory::createComponent(const std::string& type) {
    auto it = comopnentsMap.find(type);
    if (it == comopnentsMap.end())
        throw vkr::VKRException("Unknown component type: " + type);
    // The maker returns a bare new object, which the caller has to take over.
    return it->second();
}

bool VkrComponentFactory::canCreateComponent(const std::string& type) {
    return comopnentsMap.find(type) != comopnentsMap.end();
}
