#ifndef VKR_DSP_SWITCH_H
#define VKR_DSP_SWITCH_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/SingleOutputFilter.h"
#include "dsp/SwitchMeta.h"

namespace vkr {

// Copies one of its "NumberOfInputs" inputs, chosen by "Position", to its output.
class Switch : public SingleOutputFilter {
public:
    Switch();
    ~Switch() override;

    // "NumberOfInputs" and "Position"; a refused map leaves the switch as it was.
    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    // "Position", rounded half up.
    void propertyChanged(const std::string& name, float value) override;
    using Filter::propertyChanged;
    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;
    void process(const float* input, float* output, unsigned long n) override;
    float* process(float* input, unsigned long n) override;
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    void process(std::vector<float*>& inputs, unsigned long n) override;
    float process(float input) override;
    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override {}

    int getNumberOfInputs() const { return numberOfInputs; }
    int getPosition() const { return position; }

private:
    // Refuses a number of inputs and position that do not fit together.
    void validate(int numberOfInputs, int position) const;
    // The selected input into output; silence when that input has no buffer.
    void copySelected(const std::vector<float*>& inputs, float* output, unsigned long n) const;

    std::shared_ptr<SwitchMeta> meta;
    int numberOfInputs = -1;
    int position = 0;
};

} // namespace vkr

#endif
