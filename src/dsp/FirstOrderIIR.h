#ifndef VKR_DSP_FIRSTORDERIIR_H
#define VKR_DSP_FIRSTORDERIIR_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/FixedOrderFilter.h"

namespace vkr {

// First-order recursive filter:
//   y = b1*x1 + b0*x - a1*y1
// summed left to right in single precision. "A" holds a1, "B" holds b0|b1. The DC blocker
// of the output stage is one (A -0.9995, B 1|-1).
class FirstOrderIIR : public FixedOrderFilter {
public:
    FirstOrderIIR();
    ~FirstOrderIIR() override;

    void process(const float* input, float* output, unsigned long n) override;
    float process(float input) override;
    using FixedOrderFilter::process;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    void endIteration(int sample) override;

    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override;

    static std::shared_ptr<BasicFilterMeta> meta;

protected:
    float a1 = 0.0f;
    float b0 = 0.0f, b1 = 0.0f;
    float x1 = 0.0f;

private:
    // The input in x and the output y enter the history.
    void advance(float y);
};

} // namespace vkr

#endif
