/*
 * Tests numbers for being finite or within a fixed upper bound, and turns a failed test into an
 * exception whose text names the field at fault. The checks share no state and none calls another,
 * so their order is up to the caller. None of them clamps or corrects a value: it is accepted as
 * it stands or refused.
 */
#include "core/Limits.h"

#include <cmath>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

void Limits::finite(float value, const char* className, const char* key,
                    const std::string& name) {
    // isfinite is false for NaN as well as for both infinities, so one test covers them all.
    if (std::isfinite(value))
        return;
    throw InvalidArgumentException(std::string(className) + ": " + key +
                                   " must be a finite number. " + key + "=" +
                                   toString<float>(value) + " " + className + " name=" + name);
}

void Limits::finiteComponent(float value, const char* className, const char* key,
                             const std::string& name) {
    if (std::isfinite(value))
        return;
    throw InvalidArgumentException(std::string(key) + " must be a finite number. " + className +
                                   " name=" + name + ", value=" + toString<float>(value));
}

void Limits::finiteList(const float* values, std::size_t count, const char* className,
                        const char* key, const std::string& name) {
    // Stops at the first bad value; the message gives neither its index nor the value. A count of
    // 0 passes without values being read.
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            throw InvalidArgumentException(std::string(className) + ": " + key +
                                           " values must be finite numbers. " + className +
                                           " name=" + name);
}

void Limits::atMost(long long value, long long max, const char* className, const char* key,
                    const std::string& name) {
    // The bound itself is allowed and there is no lower bound: with max 1024, the values 1024, 0
    // and -5 pass and 1025 throws.
    if (value <= max)
        return;
    throw InvalidArgumentException(std::string(className) + ": " + key +
                                   " must not be greater than " + toString(max) + ". " + key +
                                   "=" + toString(value) + " " + className + " name=" + name);
}

void Limits::blockSize(long long n, const char* className) {
    // maxBlockSamples is 1 << 22, so 4194304 passes and 4194305 throws.
    if (n <= maxBlockSamples)
        return;
    throw InvalidArgumentException(std::string(className) + ": maxBlockSize must not be greater than " +
                                   toString(maxBlockSamples) + ". maxBlockSize=" + toString(n));
}

void Limits::listLength(std::size_t count, const char* className, const char* key,
                        const std::string& name) {
    if (count <= maxTableSize)
        return;
    throw InvalidArgumentException(std::string(className) + ": " + key +
                                   " must not hold more than " + toString(maxTableSize) +
                                   " values. Values: " + toString(count) + " " + className +
                                   " name=" + name);
}

} // namespace vkr
