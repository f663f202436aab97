/*
 * Translates a switch's port names into indices, checking input numbers against the count the
 * switch last set.
 */
#include "dsp/SwitchMeta.h"

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/BasicFilterMeta.h"
#include "dsp/IntegerPrefix.h"

namespace vkr {

int SwitchMeta::getInputIndex(const std::string& port) {
    static const std::string prefix = "in_";
    // A name shorter than the prefix also fails here, which keeps the substr below in range.
    if (port.compare(0, prefix.size(), prefix) != 0)
        throw InvalidArgumentException(
            "Invalid input port name: " + port +
            ". INput port name must start with \"in_\" followed by a number.");
    // Range-checked as long long before narrowing: with 4 inputs, "in_3" gives 3 and "in_4" is
    // refused.
    long long index = integerPrefix(port.substr(prefix.size()));
    if (index < 0 || index >= numberOfInputs)
        throw InvalidArgumentException("SwitchMeta: Invalid input port " + port +
                                       ", NumberOfInputs=" + toString(numberOfInputs));
    return static_cast<int>(index);
}

int SwitchMeta::getOutputIndex(const std::string& port) {
    return BasicFilterMeta::singleOutputIndex(port);
}

} // namespace vkr
