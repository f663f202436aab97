#ifndef VKR_LOADER_CONTROLSPARSER_H
#define VKR_LOADER_CONTROLSPARSER_H

#include <memory>
#include <vector>

#include <pugixml.hpp>

namespace vkr {

class Control;

// Builds the model's controls from its Controls element.
class ControlsParser {
public:
    virtual ~ControlsParser() = default;

    // One control per Control child in document order, control i with id i, each marked
    // updated with its starting value copied into its properties; an empty pointer when
    // there is no Control child. Throws VKRException at the first fault.
    static std::shared_ptr<std::vector<std::shared_ptr<Control>>> parse(
        const pugi::xml_node& controlsNode);
};

} // namespace vkr

#endif
