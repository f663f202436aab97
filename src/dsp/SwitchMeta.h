#ifndef VKR_DSP_SWITCHMETA_H
#define VKR_DSP_SWITCHMETA_H

#include <string>

#include "dsp/ElementMeta.h"

namespace vkr {

// Ports of a switch: inputs "in_0" … "in_<n-1>", output "out". One meta object per switch;
// the switch keeps the number of inputs up to date.
class SwitchMeta : public ElementMeta {
public:
    ~SwitchMeta() override = default;

    int getInputIndex(const std::string& port) override;
    int getNumberOfInputs() override { return numberOfInputs; }
    int getOutputIndex(const std::string& port) override;
    int getNumberOfOutputs() override { return 1; }
    // Stored unchecked; the owning switch validates it.
    virtual void setNumberOfInputs(int n) { numberOfInputs = n; }

protected:
    int numberOfInputs = 0;
};

} // namespace vkr

#endif
