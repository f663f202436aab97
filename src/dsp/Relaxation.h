#ifndef VKR_DSP_RELAXATION_H
#define VKR_DSP_RELAXATION_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/Filter.h"

namespace vkr {

// Damps the fixed-point iteration of an iterative graph: each iteration step blends the
// input into a running value by the factor "Relaxation"; at the end of a sample the running
// value is extrapolated linearly to give the start of the next one ("Extrapolate").
// Works only in the iteration protocol: every block form is refused.
class Relaxation : public Filter {
public:
    static std::shared_ptr<BasicFilterMeta> meta;

    Relaxation() = default;
    ~Relaxation() override = default;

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
    void setBlockSize(long) override {}
    float* getResult(int index) override;
    std::vector<float*>& getResults() override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override { relaxedValue = 0.0f; }
    virtual void setRelaxation(float factor) { relaxation = factor; }

    float getRelaxation() const { return relaxation; }
    float getRelaxedValue() const { return relaxedValue; }
    float getPreviousValue() const { return previousValue; }
    bool getExtrapolate() const { return extrapolate; }

private:
    [[noreturn]] void refuseBlockMode();

    float relaxation = 0.0f;
    float relaxedValue = 0.0f;
    float previousValue = 0.0f;
    bool extrapolate = true;
    std::vector<float> lastIterationResults;
};

} // namespace vkr

#endif
