/*
 * Resolves mixer port names through the single-input and single-output lookups of BasicFilterMeta,
 * keeping no state.
 */
#include "dsp/MixerMeta.h"

#include "dsp/BasicFilterMeta.h"

namespace vkr {

int MixerMeta::getInputIndex(const std::string& port) {
    return BasicFilterMeta::singleInputIndex(port);
}

int MixerMeta::getOutputIndex(const std::string& port) {
    return BasicFilterMeta::singleOutputIndex(port);
}

} // namespace vkr
