#ifndef VKR_DSP_BIQUAD_H
#define VKR_DSP_BIQUAD_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/Filter.h"

namespace vkr {

// Second-order recursive filter:
//   y = b0*x + b1*x1 + b2*x2 - a1*y1 - a2*y2
// summed left to right in single precision. "A" holds a1|a2 (the leading 1 of the
// denominator is implied), "B" holds b0|b1|b2. An attached properties handler that is
// sample-in-out dependent may push new coefficients before every sample.
class BiQuad : public Filter {
public:
    BiQuad();
    ~BiQuad() override;

    // "A" (2 values) or "B" (3 values); the filter state is kept.
    void propertyChanged(const std::string& name,
                         std::shared_ptr<std::vector<float>>& values) override;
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
    std::vector<float>& getLastIterationResults() override { return lastIterationResults; }
    void endIteration(int sample) override;

    void setBlockSize(long n) override;
    float* getResult(int index) override;
    std::vector<float*>& getResults() override { return results; }
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override;

    // a points at a1, a2; b at b0, b1, b2. Both are checked before anything is stored.
    virtual void setCoefficients(const float* a, const float* b);

    static std::shared_ptr<BasicFilterMeta> meta;

protected:
    float a1 = 0.0f, a2 = 0.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    std::vector<float> lastIterationResults;
    float x = 0.0f;
    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;
    float* outputBuffer = nullptr;
    std::vector<float*> results;
    float iterationRemainder = 0.0f;

private:
    void sizeVectors();
    void clearState();
};

} // namespace vkr

#endif
