#ifndef VKR_DSP_MIXER_H
#define VKR_DSP_MIXER_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/SingleOutputFilter.h"
#include "dsp/MixerMeta.h"

namespace vkr {

// Adds its inputs weighted by "Faders", one weight per input. A mixer initialised without
// properties has no faders and refuses to run.
class Mixer : public SingleOutputFilter {
public:
    Mixer();
    ~Mixer() override;

    // The name is a fader index; the value its new weight.
    void propertyChanged(const std::string& name, float value) override;
    using Filter::propertyChanged;
    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    using Filter::init;
    void process(const float* input, float* output, unsigned long n) override;
    float* process(float* input, unsigned long n) override;
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    void process(std::vector<float*>& inputs, unsigned long n) override;
    float process(float input) override;
    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    // Refused without faders.
    void setBlockSize(long n) override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override {}

    const std::shared_ptr<std::vector<float>>& getFaders() const { return faders; }

private:
    // Refuses to run without faders or with more inputs than faders.
    void checkInputs(size_t inputCount);

    std::shared_ptr<MixerMeta> meta;
    std::shared_ptr<std::vector<float>> faders;
};

} // namespace vkr

#endif
