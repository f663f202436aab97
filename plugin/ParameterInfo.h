#ifndef VKR_PLUGIN_PARAMETERINFO_H
#define VKR_PLUGIN_PARAMETERINFO_H

// What hosts are told about the effect: its name and identity, and for each parameter its
// LV2 symbol, name, starting value, range, kind and the texts a host shows for a value. The
// names, starting values, order and kinds come from the model's controls (the kind from the
// view the editor makes for a control); the symbols and state names, which the model does not
// hold, are written here once. The VST face's parameter texts and the LV2 bundle's description
// both come from here.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vkr {
class Control;
}

// The plug-in as hosts list it.
struct PluginIdentity {
    static constexpr const char* name = "Twin 12AX7 Tube Preamp";
    static constexpr const char* maker = "Velkor Works";
    // The LV2 plug-in and its window; these never change once released.
    static constexpr const char* uri = "urn:velkorworks:vkr-preamp";
    static constexpr const char* uiUri = "urn:velkorworks:vkr-preamp#ui";
};

enum class ParameterKind {
    Knob,        // continuous, 0 to 1, shown on a 0 to 10 scale
    Enumeration, // a switch of several positions spread evenly over 0 to 1
    Toggle,      // two states, 0 and 1
};

struct ParameterInfo {
    // One position of an enumeration or a toggle.
    struct State {
        std::string text;
        float value;
    };

    std::string symbol;    // LV2 port symbol: lower case letters, digits and '_'
    std::string name;      // the control's display name
    float defaultValue = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    ParameterKind kind = ParameterKind::Knob;
    std::vector<State> states; // enumeration and toggle positions, lowest value first
};

using ControlList = std::vector<std::shared_ptr<vkr::Control>>;

// One entry per control, in control order. A control this file does not name gets a symbol
// made from its name and, when it is a switch, its positions' numbers as state texts.
std::vector<ParameterInfo> describeParameters(const ControlList& controls);
// The same for a model text's controls (without building the model's graphs). Throws
// vkr::VKRException when the text or its controls cannot be read.
std::vector<ParameterInfo> describeParameters(const std::string& modelText);
// The built-in model's parameters.
const std::vector<ParameterInfo>& builtInParameters();

// The text a host shows for a value: a knob on a 0 to 10 scale with one decimal ("5.0"), an
// enumeration or toggle by the name of the state the value selects. Written into text (size
// bytes, at least 1, always zero-terminated; longer texts are cut); no allocation, the same in
// every locale.
void formatParameterValue(const ParameterInfo& parameter, float value, char* text, std::size_t size);
// The state a switch's value selects: the nearest position (halfway rounds up); 0 for a knob.
std::size_t stateIndex(const ParameterInfo& parameter, float value);

#endif
