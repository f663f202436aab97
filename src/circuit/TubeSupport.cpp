/*
 * Holds the parameter checks, the completion of a property map from a built-in type and the error
 * reports that tube code shares. Bad parameters and unknown types raise InvalidArgumentException,
 * while bad results of a current model raise VKRException with the terminal voltages in the text.
 */
#include "circuit/TubeSupport.h"

#include "core/VKRException.h"

namespace vkr {
namespace tube {

namespace {

// One body for both requireFinite overloads, so that toString prints the value in its own
// precision.
template <typename T>
void finite(const char* prefix, const char* key, T value) {
    if (!std::isfinite(value))
        throw InvalidArgumentException(std::string(prefix) + key + " must be a finite number. " +
                                       key + "=" + toString(value));
}

// Takes the grid before the plate, unlike the node order. All three are floats, so swapped
// arguments would compile and mislabel the message.
std::string voltages(float vg, float vp, float vk) {
    return ", vg=" + toString(vg) + ", vp=" + toString(vp) + ", vk=" + toString(vk);
}

} // namespace

void requireFinite(const char* prefix, const char* key, double value) { finite(prefix, key, value); }

void requireFinite(const char* prefix, const char* key, float value) { finite(prefix, key, value); }

void checkNKParameter(const char* key, double value, bool positive) {
    // Must come first: NaN is neither below 0 nor equal to 0 and would pass both tests that
    // follow.
    requireFinite("Triode: ", key, value);
    if (value < 0.0)
        throw InvalidArgumentException(std::string("Triode: ") + key +
                                       " must be greater than or equal to 0. " + key + "=" +
                                       toString(value));
    if (positive && value == 0.0)
        throw InvalidArgumentException(std::string("Triode: ") + key + " must be greater than 0. " +
                                       key + "=" + toString(value));
}

PropertyMap withBuiltInType(const PropertyMap& properties, const TypeTable& types,
                            const std::string& message) {
    PropertyMap completed = properties;
    auto type = properties.find("Type");
    if (type == properties.end())
        return completed;
    auto entry = types.find(type->second);
    if (entry == types.end())
        throw InvalidArgumentException(message + type->second);
    // The table entry is a function, called only for the type that was asked for. If the map
    // already holds a key with value 90 and the type offers 100, 90 stays.
    for (const auto& pair : entry->second())
        completed.insert(pair); // keeps a key the model text gives
    return completed;
}

const std::vector<float>& derivativesOf(const std::shared_ptr<std::vector<float>>& derivatives,
                                        size_t count, const char* message) {
    // A null pointer is refused like a short vector; a longer one is accepted. The returned
    // reference points into the model's own vector, so its values must be read before the model is
    // evaluated again.
    if (!derivatives || derivatives->size() < count)
        throw VKRException(message);
    return *derivatives;
}

void refuseValue(const char* literal, float value, float vg, float vp, float vk) {
    throw VKRException(literal + toString(value) + voltages(vg, vp, vk));
}

void refuseValue(const char* literal, float value, float vg, float vp, float vk, float vs) {
    throw VKRException(literal + toString(value) + voltages(vg, vp, vk) + ", vs=" + toString(vs));
}

} // namespace tube
} // namespace vkr
