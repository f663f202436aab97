#ifndef VKR_DSP_DIFFERENTIALFILTERMETA_H
#define VKR_DSP_DIFFERENTIALFILTERMETA_H

#include <string>

#include "dsp/ElementMeta.h"

namespace vkr {

// Ports of the differential filter: inputs "plus" = 0 and "minus" = 1, output "out".
class DifferentialFilterMeta : public ElementMeta {
public:
    ~DifferentialFilterMeta() override = default;

    int getInputIndex(const std::string& port) override;
    int getNumberOfInputs() override { return numberOfInputs; }
    int getOutputIndex(const std::string& port) override;
    int getNumberOfOutputs() override { return 1; }

private:
    int numberOfInputs = 2;
};

} // namespace vkr

#endif
