#ifndef VKR_DSP_SWITCH_H
#define VKR_DSP_SWITCH_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/SingleOutputFilter.h"
#include "dsp/SwitchMeta.h"

namespace vkr {

// Copies one of its "NumberOfInputs" inputs, chosen by "Position", to its output. With
// "CrossfadeTime" (seconds, optional, 0 to maxCrossfadeTime) a run-time change of "Position"
// fades from the input it leaves to the one it selects over that time at the switch's
// rate, on a smooth curve, instead of jumping; without a rate it jumps.
class Switch : public SingleOutputFilter {
public:
    static constexpr float maxCrossfadeTime = 10.0f;

    Switch();
    ~Switch() override;

    // "NumberOfInputs", "Position" and "CrossfadeTime"; a refused map leaves the switch as it
    // was. A position set here is taken at once.
    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    // "Position", rounded half up; crossfaded when a crossfade time is set.
    void propertyChanged(const std::string& name, float value) override;
    void setSamplingRate(float rate) override;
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
    float getCrossfadeTime() const { return crossfadeTime; }
    // Whether a crossfade is under way.
    bool isFading() const { return fadeDone < fadeLength; }

private:
    // Refuses a number of inputs and position that do not fit together.
    void validate(int numberOfInputs, int position) const;
    // The selected input into output (silence when that input has no buffer), while a
    // crossfade runs blended with the input it leaves.
    void copySelected(const std::vector<float*>& inputs, float* output, unsigned long n);

    std::shared_ptr<SwitchMeta> meta;
    int numberOfInputs = -1;
    int position = 0;
    float crossfadeTime = 0.0f;
    float rate = 0.0f;
    // The crossfade from input `from`: its length and the samples done, in samples.
    int from = 0;
    unsigned long fadeLength = 0, fadeDone = 0;
};

} // namespace vkr

#endif
