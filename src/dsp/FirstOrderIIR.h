#ifndef VKR_DSP_FIRSTORDERIIR_H
#define VKR_DSP_FIRSTORDERIIR_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/Filter.h"

namespace vkr {

// First-order recursive filter:
//   y = b1*x1 + b0*x - a1*y1
// summed left to right in single precision. "A" holds a1, "B" holds b0|b1. The DC blocker
// of the output stage is one (A -0.9995, B 1|-1).
class FirstOrderIIR : public Filter {
public:
    FirstOrderIIR();
    ~FirstOrderIIR() override;

    // "A" (1 value) or "B" (2 values); the filter state is kept.
    void propertyChanged(const std::string& name,
                         std::shared_ptr<std::vector<float>>& values) override;
    using Filter::propertyChanged;

    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;

    void process(const float* input, float* output, unsigned long n) override;
    // Filters input into the element's output buffer and returns that buffer.
    float* process(float* input, unsigned long n) override;
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    void process(std::vector<float*>& inputs, unsigned long n) override;
    float process(float input) override;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    std::vector<float>& getLastIterationResults() override { return lastIterationResults; }
    void endIteration(int sample) override;

    void setBlockSize(long n) override;
    float* getResult(int index) override;
    std::vector<float*>& getResults() override { return results; }
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override;

    // a points at a1, b at b0, b1. Both are checked before anything is stored.
    virtual void setCoefficients(const float* a, const float* b);

    static std::shared_ptr<BasicFilterMeta> meta;

protected:
    float a1 = 0.0f;
    float b0 = 0.0f, b1 = 0.0f;
    float iterationRemainder = 0.0f;
    float x = 0.0f, x1 = 0.0f;
    float y1 = 0.0f;
    float* outputBuffer = nullptr;
    std::vector<float*> results;
    std::vector<float> lastIterationResults;

private:
    void sizeVectors();
};

} // namespace vkr

#endif
