#ifndef VKR_CORE_UTIL_H
#define VKR_CORE_UTIL_H

#include <functional>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/VKRException.h"

namespace vkr {

using PropertyMap = std::unordered_map<std::string, std::string>;

// Text-to-value converters and list splitters used by every property reader.
// Numbers are read as in the C locale whatever locale the process has set.
class Util {
public:
    Util() = delete;

    static std::function<float(const std::string&)> strToScalar;
    static std::function<int(const std::string&)> strToInt;
    static std::function<bool(const std::string&)> strToBool;
    static std::function<std::string(const std::string&)> strToString;

    // Refills *out (allocating a vector when out is empty) with the non-empty tokens of
    // text, every character of separators being a separator of its own.
    static void splitStringIntoScalarVector(const std::string& text, const std::string& separators,
                                            std::shared_ptr<std::vector<float>>& out);
    static void splitStringIntoStringVector(const std::string& text, const std::string& separators,
                                            std::shared_ptr<std::vector<std::string>>& out);

    // atof/atoi with the C locale's number syntax. atoiC saturates at the int range where
    // atoi's result would be undefined.
    static double atofC(const char* text);
    static int atoiC(const char* text);
    // Decimal integer read the way atoi reads it: leading white space and one sign skipped,
    // digits up to the first other character, 0 when there is no digit. Returns false when
    // the digits do not fit an int; value is then saturated to the nearest int.
    static bool readInt(const char* text, int& value);
};

// Optional scalar: false and target untouched when the key is absent.
template <typename T>
bool parseProperty(const PropertyMap& map, const std::string& key, T& target,
                   const std::function<T(const std::string&)>& converter) {
    auto it = map.find(key);
    if (it == map.end())
        return false;
    std::string text = it->second;
    target = converter(text);
    return true;
}

// Required scalar: a missing key throws the root class with the error's message.
template <typename T>
void parseProperty(const PropertyMap& map, const std::string& key, T& target,
                   const std::function<T(const std::string&)>& converter,
                   const VKRException& error) {
    auto it = map.find(key);
    if (it == map.end())
        throw VKRException(error.getMessage());
    std::string text = it->second;
    target = converter(text);
}

template <typename T>
using Splitter = std::function<void(const std::string&, const std::string&,
                                    std::shared_ptr<std::vector<T>>&)>;

// Optional list.
template <typename T>
bool parseProperty(const PropertyMap& map, const std::string& key,
                   std::shared_ptr<std::vector<T>>& target, const std::string& separators,
                   const Splitter<T>& splitter) {
    auto it = map.find(key);
    if (it == map.end())
        return false;
    std::string text = it->second;
    splitter(text, separators, target);
    return true;
}

// Required list.
template <typename T>
void parseProperty(const PropertyMap& map, const std::string& key,
                   std::shared_ptr<std::vector<T>>& target, const std::string& separators,
                   const Splitter<T>& splitter, const VKRException& error) {
    auto it = map.find(key);
    if (it == map.end())
        throw VKRException(error.getMessage());
    std::string text = it->second;
    splitter(text, separators, target);
}

// Formatted stream extraction of one number; 0 when the text does not start with one.
template <typename T>
T strToNumber(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    T value{};
    stream >> value;
    return value;
}

// Default stream formatting (6 significant digits for floating point).
template <typename T>
std::string toString(T value) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

} // namespace vkr

#endif
