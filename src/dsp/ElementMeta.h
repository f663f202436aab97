#ifndef VKR_DSP_ELEMENTMETA_H
#define VKR_DSP_ELEMENTMETA_H

#include <string>

namespace vkr {

// Port description of a DSP element type: port names to indices and the port counts.
// Port indices run from 0 to the count minus one.
class ElementMeta {
public:
    virtual ~ElementMeta() = default;

    virtual int getInputIndex(const std::string& port) = 0;
    virtual int getNumberOfInputs() = 0;
    virtual int getOutputIndex(const std::string& port) = 0;
    virtual int getNumberOfOutputs() = 0;
};

} // namespace vkr

#endif
