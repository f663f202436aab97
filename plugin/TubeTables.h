#ifndef VKR_PLUGIN_TUBETABLES_H
#define VKR_PLUGIN_TUBETABLES_H

#include <cstddef>

// The four tube tables of the built-in model, constant data written by tools/tubetables.
// Entry k holds the value at first + k * step; readers take the first entry below the
// table and through its first step, interpolate linearly inside and hold the last entry
// beyond the end.
namespace vkr::tubetables {

// Stage-1 plate voltage (V) by its input voltage: -2 V to 4 V in steps of 2 mV.
inline constexpr std::size_t t1Count = 3001;
// Stage-2 plate voltage (V) and the grid current it draws (A) by its grid voltage:
// -8 V to 10 V in steps of 2 mV.
inline constexpr std::size_t t2Count = 9001;
inline constexpr std::size_t t3Count = 9001;
// Stage-1 output admittance (S) by its plate voltage: 52 V to 155 V in steps of 1 V.
inline constexpr std::size_t t4Count = 104;

extern const float t1[t1Count];
extern const float t2[t2Count];
extern const float t3[t3Count];
extern const float t4[t4Count];

} // namespace vkr::tubetables

#endif
