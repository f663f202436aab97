/*
 * Maps the port names of the differential filter to the indices it processes by, throwing on an
 * unknown input name and leaving output names to the lookup in BasicFilterMeta.
 */
#include "dsp/DifferentialFilterMeta.h"

#include "core/VKRException.h"
#include "dsp/BasicFilterMeta.h"

namespace vkr {

int DifferentialFilterMeta::getInputIndex(const std::string& port) {
    if (port == "plus")
        return 0;
    if (port == "minus")
        return 1;
    throw InvalidArgumentException("Invalid input port name: " + port +
                                   ". Expected \"plus\" or \"minus\".");
}

int DifferentialFilterMeta::getOutputIndex(const std::string& port) {
    return BasicFilterMeta::singleOutputIndex(port);
}

} // namespace vkr
