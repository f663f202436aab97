/*
 * Turns one user value into the values of all properties attached to it. setProperties attaches
 * the list with default mappings, the two calc-function setters replace a mapping, and setValue
 * runs every property through the mapping for its type. Mappings are matched to properties by
 * position, so entry i of either mapping vector belongs to entry i of the list. The updated mark
 * tells the reader that there is something to deliver.
 */
#include "core/Control.h"

#include <sched.h>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

// Takes the control's lock, yielding the processor while another holder has it, and
// releases it on every exit.
class Control::SpinGuard {
public:
    // exchange returns the previous state, so false means this thread has just taken the lock. The
    // flag is the one behind Control::lock(), and it is not recursive: a mapping that calls
    // setValue on its own control would spin forever.
    explicit SpinGuard(std::atomic<bool>& flag) : flag(flag) {
        while (flag.exchange(true))
            sched_yield();
    }
    ~SpinGuard() { flag.store(false); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic<bool>& flag;
};

Control::Control() = default;

Control::Control(const std::string& name, const std::string& displayName, int id, float value)
    : id(id), name(name), displayName(displayName), value(value) {}

Control::~Control() = default;

void Control::setUiProperties(const std::unordered_map<std::string, std::string>& map) {
    const std::function<int(const std::string&)> toInt = strToNumber<int>;
    const std::function<double(const std::string&)> toDouble = strToNumber<double>;
    parseProperty(map, "Image", uiProperties.image, Util::strToString);
    parseProperty(map, "ControlType", uiProperties.controlType, Util::strToString);
    parseProperty(map, "X", uiProperties.x, toInt);
    parseProperty(map, "Y", uiProperties.y, toInt);
    parseProperty(map, "Width", uiProperties.width, toInt);
    parseProperty(map, "Height", uiProperties.height, toInt);
    parseProperty(map, "NumberOfImages", uiProperties.numberOfImages, toInt);
    parseProperty(map, "HeightOfOneImage", uiProperties.heightOfOneImage, toDouble);
}

// A null list becomes an empty one, so the other methods can dereference it; that too counts as
// set, and a second call throws.
void Control::setProperties(const std::shared_ptr<PropertyList>& list) {
    if (properties)
        throw VKRException("Control: Properties are already set.");
    properties = list ? list : std::make_shared<PropertyList>();
    growMappings();
    const float v = value.load();
    for (auto& p : *properties)
        if (p)
            p->value = v;
    // Marks the starting values as due for delivery, even if setValue is never called.
    isUpdated.exchange(true);
}

// Adds defaults at the end and never shrinks, so mappings already installed survive: when a list
// grows from 2 to 3 entries, only entry 2 gets a default. Both vectors cover every property
// whatever its type, which keeps the positions equal.
void Control::growMappings() {
    const size_t n = properties->size();
    if (scalarMappings.size() < n)
        scalarMappings.resize(n, [](float v) { return v; });
    if (vectorMappings.size() < n)
        vectorMappings.resize(n, [](float) { return std::make_shared<std::vector<float>>(); });
}

long Control::findProperty(int propertyId) const {
    for (size_t i = 0; i < properties->size(); ++i) {
        const auto& p = (*properties)[i];
        if (p && p->id == propertyId)
            return static_cast<long>(i);
    }
    return -1;
}

// The caller's property serves only for its id; the value is written to the entry in the list,
// which may be another object. A null property or an unknown id ends the call without an error and
// without setting the updated mark.
template <typename Mapping, typename Store>
void Control::installMapping(std::shared_ptr<Property>& property, Mapping fn,
                             std::vector<Mapping>& mappings, Store store) {
    if (!properties)
        throw VKRException("Control: Properties are not set.");
    SpinGuard guard(lockFlag);
    growMappings();
    if (!property)
        return;
    const long i = findProperty(property->id);
    if (i < 0)
        return;
    // Compute first so that a throwing function leaves mapping and value as they were.
    auto computed = fn(value.load());
    // fn is moved from here, so it has to be called before this line.
    mappings[static_cast<size_t>(i)] = std::move(fn);
    store(*(*properties)[static_cast<size_t>(i)], std::move(computed));
    isUpdated.exchange(true);
}

// Does not look at the property's type. On a Vector property the function runs once now, but
// setValue will use the vector mapping instead.
void Control::setPropertyCalcFunction(std::shared_ptr<Property>& property, ScalarMapping fn) {
    installMapping(property, std::move(fn), scalarMappings,
                   [](Property& p, float v) { p.value = v; });
}

void Control::setVectorPropertyCalcFunction(std::shared_ptr<Property>& property, VectorMapping fn) {
    installMapping(property, std::move(fn), vectorMappings,
                   [](Property& p, std::shared_ptr<std::vector<float>> v) { p.vectorValue = std::move(v); });
}

void Control::setValue(float v) {
    SpinGuard guard(lockFlag);
    value.store(v);
    if (properties) {
        // Must come before the loop: a property added to the shared list since the last call would
        // otherwise index past the end of the mapping vectors.
        growMappings();
        for (size_t i = 0; i < properties->size(); ++i) {
            Property* p = (*properties)[i].get();
            if (!p)
                continue;
            switch (p->type) {
            case property::Vector:
                p->vectorValue = vectorMappings[i](v);
                break;
            case property::Scalar:
                // With a mapping of v * 10, a control value of 0.5 stores 5 here; the default
                // mapping would store 0.5.
                p->value = scalarMappings[i](v);
                break;
            default:
                throw VKRException("Control: Unknown property type: " +
                                   toString(static_cast<int>(p->type)));
            }
        }
    }
    // Set after the last property and still under the lock, so a reader that gets the lock finds
    // the mark together with a complete set of values.
    isUpdated.exchange(true);
}

} // namespace vkr
