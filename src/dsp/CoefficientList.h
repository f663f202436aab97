#ifndef VKR_DSP_COEFFICIENTLIST_H
#define VKR_DSP_COEFFICIENTLIST_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

// Reads the "|"-separated coefficient list under key and checks its length, with the
// messages the recursive filters share:
//   <prefix><key> is not defined. <className> name=<name>
//   <prefix>Invalid number of values for <key> (<text>). Expected <n>. <className> name=<name>
inline std::vector<float> readCoefficientList(
    const std::unordered_map<std::string, std::string>& properties, const std::string& key,
    std::size_t expected, const std::string& prefix, const std::string& className,
    const std::string& name) {
    auto it = properties.find(key);
    if (it == properties.end())
        throw InvalidArgumentException(prefix + key + " is not defined. " + className +
                                       " name=" + name);
    std::shared_ptr<std::vector<float>> values;
    Util::splitStringIntoScalarVector(it->second, "|", values);
    if (!values || values->size() != expected)
        throw InvalidArgumentException(prefix + "Invalid number of values for " + key + " (" +
                                       it->second + "). Expected " + toString(expected) + ". " +
                                       className + " name=" + name);
    return *values;
}

} // namespace vkr

#endif
