#ifndef VKR_DSP_THIRDORDERIIR_H
#define VKR_DSP_THIRDORDERIIR_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/FixedOrderFilter.h"

namespace vkr {

// Third-order recursive filter:
//   y = b1*x1 + b0*x + b2*x2 + b3*x3 - a1*y1 - a2*y2 - a3*y3
// summed left to right in single precision. "A" holds a1|a2|a3, "B" holds b0|b1|b2|b3;
// "InputIndex" (>= 0) is required and kept, processing always reads the first input.
class ThirdOrderIIR : public FixedOrderFilter {
public:
    ThirdOrderIIR();
    ~ThirdOrderIIR() override;

    // "A", "B" and "InputIndex" are required.
    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    using FixedOrderFilter::init;

    void process(const float* input, float* output, unsigned long n) override;
    float process(float input) override;
    using FixedOrderFilter::process;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    void endIteration(int sample) override;

    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override;

    int getInputIndex() const { return inputIndex; }

    static std::shared_ptr<BasicFilterMeta> meta;

protected:
    int inputIndex = 0;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, b3 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, x3 = 0.0f;
    float y2 = 0.0f, y3 = 0.0f;

private:
    // The input in x and the output y enter the history.
    void advance(float y);
};

} // namespace vkr

#endif
