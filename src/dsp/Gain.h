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
//
// With "SmoothingTime" (seconds, optional, 0 to maxSmoothingTime) a run-time change of "Gain"
// is not a step: the gain moves from wherever it is to the new value along a straight line of
// that length, one step per sample, however the samples are split into blocks. The same value
// again changes nothing. Without it, or before a sampling rate, the gain jumps.
class Gain : public SingleOutputFilter {
public:
    static std::shared_ptr<BasicFilterMeta> meta;
    static constexpr float maxSmoothingTime = 10.0f;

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
    // Stores the sample, then takes one step of a ramp in progress.
    void endIteration(int sample) override;
    void setSamplingRate(float rate) override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override {}

    // The gain applied to the next sample; the value a ramp moves to.
    float getGain() const { return gain; }
    float getTarget() const { return target; }
    float getSmoothingTime() const { return smoothingTime; }

private:
    // Starts the ramp to value, or jumps there without smoothing.
    void moveTo(float value);
    // One ramp step: the gain for the sample after the present one.
    void advance();
    // n samples while a ramp runs, each with its own gain.
    void processRamp(const float* input, float* output, unsigned long n);

    float gain = 0.0f;
    float target = 0.0f;
    float smoothingTime = 0.0f;
    float rate = 0.0f;
    // The ramp: gain = start + (target - start) * done / length while done < length.
    float rampStart = 0.0f;
    unsigned long rampLength = 0;
    unsigned long rampDone = 0;
};

} // namespace vkr

#endif
