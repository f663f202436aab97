/*
 * Turns a model's controls into the parameter descriptions a host sees, and a parameter's value
 * into its display text. A model text first goes through controlsOf, which parses just its
 * controls; describe then joins what each control and its layout say with the matching hostNames
 * entry. The built-in model's list is made on first use and shared afterwards. stateIndex and
 * formatParameterValue work on the finished entries alone and count on the even spacing of states
 * that describe sets up.
 */
#include "ParameterInfo.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include <pugixml.hpp>

#include "BuiltInModel.h"
#include "core/Control.h"
#include "core/VKRException.h"
#include "loader/ControlsParser.h"
#include "lv2/Lv2Plugin.h"

namespace {

// What the model does not say about a control: its LV2 symbol and, for a switch, the names of
// its positions as the editor's panel prints them, lowest value first.
struct HostNames {
    const char* control;
    const char* symbol;
    std::vector<const char*> states;
};

const HostNames hostNames[] = {
    {"Input", "input", {}},
    {"Gain", "gain", {}},
    {"Vol", "volume", {}},
    {"Oversampling", "oversampling", {"1x", "2x", "4x"}},
    {"Bass", "bass", {}},
    {"Treble", "treble", {}},
    {"EQ_Position", "eq_position", {"POST", "PRE"}},
    {"Stereo", "stereo", {"STEREO", "MONO"}},
    {"CPU", "cpu", {"HIGH", "LOW"}},
};

// Matches the whole name, case included; a null result makes describe fall back to a derived
// symbol and numbered positions.
const HostNames* namesOf(const std::string& control) {
    for (const HostNames& n : hostNames)
        if (control == n.control)
            return &n;
    return nullptr;
}

// A symbol from a name: letters lower case, anything else '_', never starting with a digit.
std::string symbolFrom(const std::string& name) {
    std::string symbol;
    // The casts to unsigned char matter because the character functions are undefined for negative
    // char values. "2nd Gain" becomes "2nd_gain" here, then "p2nd_gain" below.
    for (char c : name)
        symbol += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '_';
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])))
        symbol.insert(0, "p");
    return symbol;
}

ParameterInfo describe(vkr::Control& control) {
    ParameterInfo p;
    const HostNames* names = namesOf(control.getName());
    p.symbol = names ? names->symbol : symbolFrom(control.getName());
    p.name = control.getDisplayName();
    // The default is whatever the control holds at this moment, so describe a model before its
    // controls are moved.
    p.defaultValue = std::clamp(control.getValue(), 0.0f, 1.0f);
    // The kind follows the view the editor makes: a horizontal switch has NumberOfImages
    // positions, a vertical one two; anything else is a knob.
    const vkr::UIProperties& layout = *control.getUIProperties();
    // Staying at 0 leaves a knob with no states, and formatParameterValue tells knobs from
    // switches by that emptiness, not by kind. A horizontal switch with fewer than two images ends
    // up here too.
    std::size_t positions = 0;
    if (layout.controlType == "CHorizontalSwitch" && layout.numberOfImages > 1) {
        p.kind = ParameterKind::Enumeration;
        positions = static_cast<std::size_t>(std::min(layout.numberOfImages, 64));
    } else if (layout.controlType == "CVerticalSwitch") {
        p.kind = ParameterKind::Toggle;
        positions = 2;
    }
    for (std::size_t i = 0; i < positions; ++i) {
        // Positions beyond the listed names show their number counted from 1. Three positions get
        // the values 0, 0.5 and 1; the divisor is at least 1 because a switch has two or more
        // positions.
        std::string text = names && i < names->states.size() ? names->states[i] : std::to_string(i + 1);
        p.states.push_back({text, static_cast<float>(i) / static_cast<float>(positions - 1)});
    }
    return p;
}

// Copies text into out (size bytes, size >= 1), cut to fit, zero-terminated.
void copyText(const char* text, std::size_t length, char* out, std::size_t size) {
    // A size of 0 would wrap around here, so callers must rule it out first.
    const std::size_t n = std::min(length, size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

} // namespace

std::vector<ParameterInfo> describeParameters(const ControlList& controls) {
    std::vector<ParameterInfo> parameters;
    for (const auto& control : controls)
        parameters.push_back(describe(*control));
    return parameters;
}

namespace {

std::shared_ptr<ControlList> controlsOf(const std::string& modelText) {
    pugi::xml_document document;
    if (!document.load_buffer(modelText.data(), modelText.size()))
        throw vkr::VKRException("ParameterInfo: the model text is not XML.");
    // A model without this node yields an empty list rather than an error; only text that fails to
    // parse throws here.
    pugi::xpath_node node = document.select_node("/System/Controls");
    std::shared_ptr<ControlList> controls;
    if (node)
        controls = vkr::ControlsParser::parse(node.node());
    return controls ? controls : std::make_shared<ControlList>();
}

} // namespace

std::vector<ParameterInfo> describeParameters(const std::string& modelText) {
    return describeParameters(*controlsOf(modelText));
}

const std::vector<ParameterInfo>& builtInParameters() {
    // Initialised once even with several threads calling; if parsing throws, the next call tries
    // again.
    static const std::vector<ParameterInfo> parameters =
        describeParameters(std::string(builtInModelText, builtInModelLength));
    return parameters;
}

std::size_t stateIndex(const ParameterInfo& parameter, float value) {
    const std::size_t count = parameter.states.size();
    // Written as a negated comparison so that NaN also selects state 0 instead of reaching the
    // integer cast.
    if (count < 2 || !(value > 0.0f))
        return 0;
    // With three states, 0.25 gives 0.25 * 2 + 0.5 = 1.0 and selects state 1, while 0.24 gives
    // 0.98 and selects state 0.
    const double position = std::floor(static_cast<double>(std::min(value, 1.0f)) * static_cast<double>(count - 1) + 0.5);
    return std::min(static_cast<std::size_t>(position), count - 1);
}

void formatParameterValue(const ParameterInfo& parameter, float value, char* text, std::size_t size) {
    if (!text || size == 0)
        return;
    if (!parameter.states.empty()) {
        const std::string& state = parameter.states[stateIndex(parameter, value)].text;
        copyText(state.data(), state.size(), text, size);
        return;
    }
    // Kept within the scale; NaN shows as 0.0.
    const float scaled = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f) * 10.0f + 0.0f; // -0 shows as 0
    char digits[16];
    // The longest text is "10.0", well within the buffer. to_chars writes no terminator, so the
    // length comes from the returned pointer and copyText adds the zero.
    const auto result = std::to_chars(digits, digits + sizeof digits, scaled, std::chars_format::fixed, 1);
    copyText(digits, static_cast<std::size_t>(result.ptr - digits), text, size);
}

const char* lv2PluginUri() { return PluginIdentity::uri; }

const char* lv2UiUri() { return PluginIdentity::uiUri; }
