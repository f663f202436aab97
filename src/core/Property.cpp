/*
 * Builds a property from its names and type; id stays -1, element and graph unbound.
 */
#include "core/Property.h"

namespace vkr {

Property::Property(const std::string& name, property::PropertyType type,
                   const std::string& graphName, const std::string& elementName)
    : name(name), type(type), graphName(graphName), elementName(elementName) {}

} // namespace vkr
