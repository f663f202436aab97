/*
 * Maps the port names "in" and "out" to index 0 and refuses any other name with an
 * InvalidArgumentException. The virtual lookups forward to the static checks, which other metas
 * can call without an instance.
 */
#include "dsp/BasicFilterMeta.h"

#include "core/VKRException.h"

namespace vkr {

int BasicFilterMeta::singleInputIndex(const std::string& port) {
    if (port == "in")
        return 0;
    throw InvalidArgumentException("Invalid input port name: " + port + ". Expected \"in\".");
}

int BasicFilterMeta::singleOutputIndex(const std::string& port) {
    if (port == "out")
        return 0;
    throw InvalidArgumentException("Invalid output port name: " + port + ". Expected \"out\".");
}

int BasicFilterMeta::getInputIndex(const std::string& port) { return singleInputIndex(port); }

int BasicFilterMeta::getOutputIndex(const std::string& port) { return singleOutputIndex(port); }

} // namespace vkr
