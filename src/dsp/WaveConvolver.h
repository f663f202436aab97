#ifndef VKR_DSP_WAVECONVOLVER_H
#define VKR_DSP_WAVECONVOLVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/Convolver.h"
#include "dsp/Filter.h"

namespace vkr {

namespace waveconvolver {
enum Location : std::int32_t { Memory = 0, File = 1, Dll = 2 };
} // namespace waveconvolver

// An impulse response handed in from outside, for the Memory location.
struct Ir {
    std::string name;
    float samplingRate = 0.0f;
    std::shared_ptr<std::vector<float>> samples;
};

// Convolves its input with one impulse response chosen by "Selected" from the list
// "ImpulseResponses": WAV files ("Location" File), WAV resources of the plug-in (Dll) or sample
// vectors handed in with addOrUpdateIr (Memory).
//
// Loading (updateIR) takes the first channel, resamples it to the element's rate, trims the
// silent tail, cuts it to "MaxIRSize", removes its mean when "Scale" is true, multiplies it by
// "Gain", hands it to the owned convolver and clears the convolver's history. It runs on the
// first sampling rate above 0, on every later change of rate and on every new selection; a
// rate that is not above 0 (none known yet) defers it. A failed load throws and changes
// nothing: the convolver keeps its impulse response, and the rate or selection that asked
// for the load is not kept, so asking again tries again.
class WaveConvolver : public Filter {
public:
    static std::shared_ptr<BasicFilterMeta> meta;
    // Samples whose magnitude is at most this count as the silent tail.
    static constexpr float silence = 1e-15f;
    // A resampled impulse response longer than this is refused before it is made.
    static constexpr long long maxResampledLength = 1LL << 24;
    static constexpr int resamplerBlock = 128;

    WaveConvolver();
    ~WaveConvolver() override;

    // Ignored: the impulse response comes from the list.
    void propertyChanged(const std::string& name,
                         std::shared_ptr<std::vector<float>>& values) override;
    // "Selected" (rounded half away from zero; within the list, finite) selects and loads;
    // other names are ignored.
    void propertyChanged(const std::string& name, float value) override;

    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    // Refused: the element needs its properties.
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;

    void process(const float* input, float* output, unsigned long n) override;
    float* process(float* input, unsigned long n) override;
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    void process(std::vector<float*>& inputs, unsigned long n) override;
    float process(float input) override;

    // A new rate above 0 reloads; the same rate again does nothing.
    void setSamplingRate(float rate) override;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    std::vector<float>& getLastIterationResults() override;
    void endIteration(int sample) override;

    void setBlockSize(long n) override;
    float* getResult(int index) override { return convolver.getResult(index); }
    std::vector<float*>& getResults() override { return convolver.getResults(); }
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override { convolver.reset(); }

    // Stores (or replaces) an impulse response for the Memory location; the samples are
    // shared, not copied. A null vector or a rate that is not a finite value above 0 is
    // refused.
    void addOrUpdateIr(const Ir& ir);
    // Loads the selected impulse response into the convolver (see above).
    void updateIR();

    // From sourceRate to targetRate, aligned with the start, each sample scaled by
    // sourceRate / targetRate; (int)(length * targetRate / sourceRate + 0.5) samples.
    static std::vector<float> resample(double sourceRate, double targetRate,
                                       const std::vector<float>& samples);

    const Convolver& getConvolver() const { return convolver; }
    int getSelected() const { return selected; }
    float getSamplingRate() const { return samplingRate; }
    waveconvolver::Location getLocation() const { return location; }

private:
    // The selected impulse response at the element's rate, before trimming.
    std::vector<float> fetch() const;
    std::vector<float> fetchFromMemory(const std::string& irName) const;
    std::vector<float> fetchFromFile(const std::string& irName) const;
    std::string selectionText(const std::string& value) const;

    Convolver convolver;
    bool scale = false;
    waveconvolver::Location location = waveconvolver::Memory;
    int selected = 0;
    float samplingRate = 0.0f;
    float gain = 1.0f;
    std::unordered_map<std::string, float> memoryRates;
    std::unordered_map<std::string, std::shared_ptr<std::vector<float>>> memoryIrs;
    std::shared_ptr<std::vector<std::string>> names;
};

} // namespace vkr

#endif
