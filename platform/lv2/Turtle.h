#ifndef VKR_PLATFORM_LV2_TURTLE_H
#define VKR_PLATFORM_LV2_TURTLE_H

// The Turtle texts of an LV2 bundle: manifest.ttl, which names the plug-in and its UI, and
// the plug-in's description with its ports. Made at build time from the plug-in's own
// description, never written by hand.

#include <string>
#include <vector>

namespace vkr::lv2 {

struct PortDescription {
    enum class Type { AudioInput, AudioOutput, ControlInput };
    struct ScalePoint {
        std::string label;
        float value;
    };

    Type type = Type::ControlInput;
    std::string symbol;
    std::string name;
    // Control inputs only.
    float defaultValue = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    bool toggled = false;
    bool enumeration = false;
    std::vector<ScalePoint> scalePoints;
};

struct BundleDescription {
    std::string uri;
    std::string name;
    std::string maker;
    std::string license; // a URI
    int minorVersion = 0;
    int microVersion = 0;
    std::string pluginClass = "lv2:Plugin"; // a further class, e.g. "lv2:SimulatorPlugin"
    std::string binary;  // the library's file name in the bundle
    std::string turtle;  // the description's file name in the bundle
    std::string uiUri;   // empty: no UI; else an X11 UI in the same library
    std::vector<PortDescription> ports; // in index order
};

// Throws std::invalid_argument for a description no host could read: an empty or
// duplicate symbol, a symbol other than letters, digits and '_' (not first a digit), a
// default outside its range, a URI or file name that cannot be written in Turtle.
void checkDescription(const BundleDescription& bundle);
std::string manifestTurtle(const BundleDescription& bundle);
std::string pluginTurtle(const BundleDescription& bundle);

} // namespace vkr::lv2

#endif
