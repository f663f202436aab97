/*
 * Turns each Control child of a Controls element into a Control object, throwing at the first
 * fault. The list stays local until it is returned, so a fault leaves the caller no partial
 * result. Numbers go through NumberReader, layout attributes through NewParser and the control's
 * properties through PropertiesParser.
 */
#include "loader/ControlsParser.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <unordered_map>

#include "core/Control.h"
#include "core/VKRException.h"
#include "loader/NewParser.h"
#include "loader/NumberReader.h"
#include "loader/PropertiesParser.h"

namespace vkr {

std::shared_ptr<std::vector<std::shared_ptr<Control>>> ControlsParser::parse(
    const pugi::xml_node& controlsNode) {
    pugi::xpath_node_set nodes = controlsNode.select_nodes("./Control");
    if (nodes.empty())
        return nullptr;
    // Ids are given by position, so the set must be in document order, which select_nodes does not
    // promise.
    nodes.sort();
    auto controls = std::make_shared<std::vector<std::shared_ptr<Control>>>();
    controls->reserve(nodes.size());
    std::unordered_map<std::string, std::string> layout;
    for (const pugi::xpath_node& entry : nodes) {
        pugi::xml_node node = entry.node();
        pugi::xml_attribute nameAttribute = node.attribute("Name");
        if (!nameAttribute)
            throw VKRException("Control without a name.");
        std::string name = nameAttribute.value();
        pugi::xml_attribute displayNameAttribute = node.attribute("DisplayName");
        if (!displayNameAttribute)
            throw VKRException("Control without a display name. Control name: " + name);
        pugi::xml_attribute valueAttribute = node.attribute("Value");
        if (!valueAttribute)
            throw VKRException("Control without a Value. Control name: " + name);
        // A value that is not finite as a float would reach every property it drives.
        double value = NumberReader::readDouble(valueAttribute.value());
        // 1e39 is finite as a double but lies above FLT_MAX, about 3.4e38, so it is refused before
        // the cast to float below.
        if (!std::isfinite(value) || std::fabs(value) > FLT_MAX)
            throw VKRException("Invalid Control Value. Control name: " + name +
                               " Value: " + valueAttribute.value());
        auto control = std::make_shared<Control>(name, displayNameAttribute.value(), -1,
                                                 static_cast<float>(value));

        // parseProperties empties layout first, so a control without UIProperties does not inherit
        // the previous control's.
        NewParser::parseProperties(node.select_node("./UIProperties"), layout);
        if (!layout.empty())
            control->setUiProperties(layout);

        pugi::xpath_node propertiesNode = node.select_node("./Properties");
        if (!propertiesNode)
            throw VKRException("Control without properties. Control name: " + name);
        control->setProperties(PropertiesParser::parse(propertiesNode.node()));

        controls->push_back(control);
        // The size already counts this control: the first sees 1 and gets id 0, replacing the -1
        // given at construction.
        control->setId(static_cast<int>(controls->size()) - 1);
    }
    return controls;
}

} // namespace vkr
