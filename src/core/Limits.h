#ifndef VKR_CORE_LIMITS_H
#define VKR_CORE_LIMITS_H

#include <cstddef>
#include <string>

namespace vkr {

// Bounds on what a model may ask for, far above any real model and far below what would
// exhaust memory or time, and the checks that elements and components make of the numbers
// they read from a model or are given at run time. Every refusal is an
// InvalidArgumentException; its message is built only when the check fails, so a check on a
// per-sample path allocates nothing.
class Limits {
public:
    Limits() = delete;

    // Order of a recursive filter (the built-in model uses 2).
    static constexpr int maxOrder = 1024;
    // Integer rate factor of a resampler (the built-in model uses 4); the driver's range of
    // rate multipliers has the same bound.
    static constexpr int maxFactor = 1024;
    // Iterations per sample of a solver or an iterative graph (the built-in model uses 20).
    static constexpr int maxIterations = 1024;
    // Input ports of one element, and weights of a mixer.
    static constexpr int maxInputs = 1024;
    // Entries of one lookup table (the built-in tables hold 9001).
    static constexpr std::size_t maxTableSize = std::size_t(1) << 20;
    // Samples one buffer may hold: a graph's block at its rate, or an element's block
    // times its rate factor (the built-in model at the largest host block needs 2^22).
    static constexpr long maxBlockSamples = 1L << 22;

    // DSP element wording:
    //   "<Class>: <Key> must be a finite number. <Key>=<value> <Class> name=<name>"
    static void finite(float value, const char* className, const char* key,
                       const std::string& name);
    // Circuit component wording:
    //   "<Key> must be a finite number. <Class> name=<name>, value=<value>"
    static void finiteComponent(float value, const char* className, const char* key,
                                const std::string& name);
    // Every value of a list:
    //   "<Class>: <Key> values must be finite numbers. <Class> name=<name>"
    static void finiteList(const float* values, std::size_t count, const char* className,
                           const char* key, const std::string& name);
    // "<Class>: <Key> must not be greater than <max>. <Key>=<value> <Class> name=<name>"
    static void atMost(long long value, long long max, const char* className, const char* key,
                       const std::string& name);
    // A block longer than maxBlockSamples:
    //   "<Class>: maxBlockSize must not be greater than <max>. maxBlockSize=<n>"
    static void blockSize(long long n, const char* className);
    // A list of more than maxTableSize values:
    //   "<Class>: <Key> must not hold more than <max> values. Values: <count> <Class> name=<name>"
    static void listLength(std::size_t count, const char* className, const char* key,
                           const std::string& name);
};

} // namespace vkr

#endif
