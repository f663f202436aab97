#ifndef VKR_DSP_MIXERMETA_H
#define VKR_DSP_MIXERMETA_H

#include <string>

#include "dsp/ElementMeta.h"

namespace vkr {

// Ports of a mixer: "in" and "out", one meta object per mixer.
class MixerMeta : public ElementMeta {
public:
    ~MixerMeta() override = default;

    int getInputIndex(const std::string& port) override;
    int getNumberOfInputs() override { return 1; }
    int getOutputIndex(const std::string& port) override;
    int getNumberOfOutputs() override { return 1; }
};

} // namespace vkr

#endif
