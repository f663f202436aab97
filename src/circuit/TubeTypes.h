#ifndef VKR_CIRCUIT_TUBETYPES_H
#define VKR_CIRCUIT_TUBETYPES_H

#include <string>
#include <unordered_map>

#include "circuit/TubeSupport.h"

// The built-in tube types: each a property map of parameter texts, read by the current
// models like any model text, and per tube kind a table from type name to its map.
namespace vkr {

namespace triode {
// "12AX7", "12AY7".
extern const tube::TypeTable properties;
} // namespace triode
namespace triode_12AX7 {
extern const std::unordered_map<std::string, std::string> properties;
}
namespace triode_12AY7 {
extern const std::unordered_map<std::string, std::string> properties;
}

namespace pentode {
// "JJEL34", "5881", "GE6L6GC", "KT66", "GE6V6GT".
extern const tube::TypeTable properties;
} // namespace pentode
namespace pentode_JJEL34 {
extern const std::unordered_map<std::string, std::string> properties;
}
namespace pentode_5881 {
extern const std::unordered_map<std::string, std::string> properties;
}
namespace pentode_GE6L6GC {
extern const std::unordered_map<std::string, std::string> properties;
}
namespace pentode_KT66 {
extern const std::unordered_map<std::string, std::string> properties;
}
namespace pentode_GE6V6GT {
extern const std::unordered_map<std::string, std::string> properties;
}

} // namespace vkr

#endif
