#ifndef VKR_CORE_UIPROPERTIES_H
#define VKR_CORE_UIPROPERTIES_H

#include <string>

namespace vkr {

// Where and how the editor shows one control.
struct UIProperties {
    std::string controlType; // view class, e.g. "CAnimKnob", "CHorizontalSwitch"
    std::string image;       // picture resource name
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int numberOfImages = 0;       // frames of a switch picture
    double heightOfOneImage = 0.0; // pixel height of one frame
};

} // namespace vkr

#endif
