#ifndef VKR_CIRCUIT_TUBESUPPORT_H
#define VKR_CIRCUIT_TUBESUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Util.h"

// Pieces shared by the triode and the pentode and by their current models.
namespace vkr {
namespace tube {

// ln(1 + e^z) and e^z / (1 + e^z), the Norman-Koren E1 term and its slope.
struct Softplus {
    double value;
    double ratio;
};

// log1p(e^z) while e^z is finite; once it overflows z + log1p(e^-z), so a finite result
// never turns into inf. In deep cut-off e^z underflows and the value is exactly 0.
inline Softplus softplus(double z) {
    const double x = std::exp(z);
    if (std::isfinite(x))
        return {std::log1p(x), x / (1.0 + x)};
    if (!(z > 0.0)) // NaN
        return {z, z};
    return {z + std::log1p(std::exp(-z)), 1.0};
}

// Refuses a non-finite value: prefix + key + " must be a finite number. " + key + "=" + value.
void requireFinite(const char* prefix, const char* key, double value);
void requireFinite(const char* prefix, const char* key, float value);

// A Norman-Koren parameter: finite, not negative ("Triode: <key> must be greater than or
// equal to 0. <key>=") and, when positive is set, not 0 either ("Triode: <key> must be
// greater than 0. <key>="): the parameter divides somewhere.
void checkNKParameter(const char* key, double value, bool positive);

// The plate voltage limiter of both tubes: the plate is raised to at least the grid
// voltage, the (clamped) cathode voltage and 0, and from one evaluation to the next it
// changes by at most a factor of two. The previous value lives across iterations and
// samples; it is never reset.
class PlateLimiter {
public:
    float limit(float vp, float vg, float vk) {
        const float clamped = vp >= 0.0f ? vp : 0.0f;
        float v = std::max(std::max(vg, vk), clamped);
        if (previous > 0.0f)
            v = std::min(2.0f * previous, std::max(0.5f * previous, v));
        previous = v;
        return v;
    }
    float getPrevious() const { return previous; }

private:
    float previous = 0.0f;
};

// A table of built-in tube types: type name to the function that returns its parameters.
using TypeTable =
    std::unordered_map<std::string, std::function<const std::unordered_map<std::string, std::string>&()>>;

// The map completed with the parameters of the built-in type its "Type" key names (keys
// the map already has win); unchanged without "Type". A name that is not in the table
// (exact match) throws InvalidArgumentException(message + name).
PropertyMap withBuiltInType(const PropertyMap& properties, const TypeTable& types,
                            const std::string& message);

// The derivative vector a current model returned, refused (VKRException(message)) when it
// holds fewer than count elements.
const std::vector<float>& derivativesOf(const std::shared_ptr<std::vector<float>>& derivatives,
                                        size_t count, const char* message);

// The refusal of a non-finite tube current or derivative: a VKRException with
// literal + value + ", vg=" + vg + ", vp=" + vp + ", vk=" + vk.
[[noreturn]] void refuseValue(const char* literal, float value, float vg, float vp, float vk);
// The same with ", vs=" + vs at the end.
[[noreturn]] void refuseValue(const char* literal, float value, float vg, float vp, float vk,
                              float vs);

} // namespace tube
} // namespace vkr

#endif
