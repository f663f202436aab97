/*
 * Turns the Property children of one control into records, checking each child in turn; the first
 * fault throws, so the caller gets the whole list or nothing.
 */
#include "loader/PropertiesParser.h"

#include <string>

#include "core/Property.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<std::vector<std::shared_ptr<Property>>> PropertiesParser::parse(
    const pugi::xml_node& propertiesNode) {
    pugi::xpath_node_set nodes = propertiesNode.select_nodes("./Property");
    // An XPath result set has no promised order until it is sorted into document order.
    nodes.sort();
    auto list = std::make_shared<std::vector<std::shared_ptr<Property>>>();
    list->reserve(nodes.size());
    for (const pugi::xpath_node& entry : nodes) {
        pugi::xml_node node = entry.node();
        pugi::xml_attribute nameAttribute = node.attribute("Name");
        if (!nameAttribute)
            throw VKRException("Property without a name.");
        std::string name = nameAttribute.value();
        pugi::xml_attribute graphAttribute = node.attribute("Graph");
        if (!graphAttribute)
            throw VKRException("Property without a graph. Property name: " + name);
        // A missing Type means Scalar, but a Type that is present must match exactly, so an empty
        // one throws.
        property::PropertyType type = property::Scalar;
        pugi::xml_attribute typeAttribute = node.attribute("Type");
        if (typeAttribute) {
            std::string typeText = typeAttribute.value();
            if (typeText == "Vector")
                type = property::Vector;
            else if (typeText == "Scalar")
                type = property::Scalar;
            else
                throw VKRException("Unknown property type " + typeText);
        }
        // Element is optional, unlike Name and Graph: pugixml returns an empty string for a
        // missing attribute.
        list->push_back(std::make_shared<Property>(name, type, graphAttribute.value(),
                                                   node.attribute("Element").value()));
    }
    return list;
}

} // namespace vkr
