#ifndef VKR_LOADER_PROPERTIESPARSER_H
#define VKR_LOADER_PROPERTIESPARSER_H

#include <memory>
#include <vector>

#include <pugixml.hpp>

namespace vkr {

class Property;

// Builds the property list of one control from its Properties element.
class PropertiesParser {
public:
    virtual ~PropertiesParser() = default;

    // One unbound property record per Property child in document order (id -1, no graph or
    // element bound); an empty list when there is none. Throws VKRException at a fault.
    static std::shared_ptr<std::vector<std::shared_ptr<Property>>> parse(
        const pugi::xml_node& propertiesNode);
};

} // namespace vkr

#endif
