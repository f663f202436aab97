#ifndef VKR_DSP_DIFFERENTIALFILTER_H
#define VKR_DSP_DIFFERENTIALFILTER_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/DifferentialFilterMeta.h"
#include "dsp/SingleOutputFilter.h"

namespace vkr {

// out = Gain * (plus - minus). "ConstantValueNode" ("plus" or "minus") replaces that port
// by "ConstantValue", which may then be left unconnected. A port without a buffer reads as
// silence.
class DifferentialFilter : public SingleOutputFilter {
public:
    DifferentialFilter();
    ~DifferentialFilter() override;

    // "Gain".
    void propertyChanged(const std::string& name, float value) override;
    using Filter::propertyChanged;

    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;

    // The single-input forms are refused: the element has two inputs.
    void process(const float* input, float* output, unsigned long n) override;
    float* process(float* input, unsigned long n) override;
    float process(float input) override;
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    void process(std::vector<float*>& inputs, unsigned long n) override;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;

    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override {}

    // The block computation of constant mode.
    void processConstValue(std::vector<float*>& inputs, std::vector<float*>& outputs,
                           unsigned long n);

    float getGain() const { return gain; }
    bool isConstantMode() const { return constantMode; }

    static std::shared_ptr<DifferentialFilterMeta> meta;

protected:
    float gain = 0.0f;
    int plusIndex = 0;
    int minusIndex = 1;
    std::string constantNode;
    int constantNodeIndex = -1;
    float constantValue = 0.0f;
    bool constantMode = false;
};

} // namespace vkr

#endif
