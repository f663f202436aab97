#ifndef VKR_DSP_THIRDORDERIIR_H
#define VKR_DSP_THIRDORDERIIR_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/Filter.h"

namespace vkr {

// Third-order recursive filter:
//   y = b1*x1 + b0*x + b2*x2 + b3*x3 - a1*y1 - a2*y2 - a3*y3
// summed left to right in single precision. "A" holds a1|a2|a3, "B" holds b0|b1|b2|b3;
// "InputIndex" (>= 0) is required and kept, processing always reads the first input.
class ThirdOrderIIR : public Filter {
public:
    ThirdOrderIIR();
    ~ThirdOrderIIR() override;

    // "A" (3 values) or "B" (4 values); the filter state is kept.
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

    // a points at a1, a2, a3; b at b0 ... b3. Both are checked before anything is stored.
    virtual void setCoefficients(const float* a, const float* b);

    int getInputIndex() const { return inputIndex; }

    static std::shared_ptr<BasicFilterMeta> meta;

protected:
    int inputIndex = 0;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, b3 = 0.0f;
    float iterationRemainder = 0.0f;
    float x = 0.0f, x1 = 0.0f, x2 = 0.0f, x3 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;
    float* outputBuffer = nullptr;
    std::vector<float*> results;
    std::vector<float> lastIterationResults;

private:
    void sizeVectors();
};

} // namespace vkr

#endif
