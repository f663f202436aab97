#ifndef VKR_DSP_BASICFILTERMETA_H
#define VKR_DSP_BASICFILTERMETA_H

#include <string>

#include "dsp/ElementMeta.h"

namespace vkr {

// Ports of a single-input, single-output element: "in" and "out".
class BasicFilterMeta : public ElementMeta {
public:
    ~BasicFilterMeta() override = default;

    int getInputIndex(const std::string& port) override;
    int getNumberOfInputs() override { return 1; }
    int getOutputIndex(const std::string& port) override;
    int getNumberOfOutputs() override { return 1; }

    // The checks shared by the metas whose only ports are "in" and "out".
    static int singleInputIndex(const std::string& port);
    static int singleOutputIndex(const std::string& port);
};

} // namespace vkr

#endif
