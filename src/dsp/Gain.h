/*
 * Scales samples by a single stored number and keeps no past samples, so blocks and iterations can
 * come in any order. The number is written by init and propertyChanged and only read by the
 * processing methods. The buffer-to-buffer form does the arithmetic for blocks, the vector forms
 * pass to it, and the single-sample and buffer-returning forms throw.
 */
#ifndef VKR_DSP_GAIN_H
#define VKR_DSP_GAIN_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/SingleOutputFilter.h"

namespace vkr {

// Multiplies its input by a constant ("Gain").
class Gain : public SingleOutputFilter {
public:
    static std::shared_ptr<BasicFilterMeta> meta;

    Gain();
    ~Gain() override;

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
    // No past input or output is stored, so there is nothing to clear; the gain stays.
    void reset() override {}

    float getGain() const { return gain; }

private:
    // Output is zero until init or a property change sets another value.
    float gain = 0.0f;
};

} // namespace vkr

#endif
