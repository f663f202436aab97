#ifndef VKR_DSP_IIRDECIMATOR_H
#define VKR_DSP_IIRDECIMATOR_H

#include <memory>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/IirRateChanger.h"

namespace vkr {

// Lowers the sampling rate by the integer factor F: low-pass filters with the cascade and
// keeps samples 0, F, 2F, ... of every block. The element's rate is its input (the higher)
// rate; the owning graph's internal multiplier is 1/F.
class IirDecimator : public IirRateChanger {
public:
    IirDecimator();
    ~IirDecimator() override;

    // Into the output buffer: ceil(n / F) samples.
    void process(std::vector<float*>& inputs, unsigned long n) override;
    bool processWith(Filter& twin, std::vector<float*>& inputs, std::vector<float*>& twinInputs,
                     unsigned long n) override;
    // As above, then floor(n / F) samples copied into outputs[0].
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) override;
    using IirRateChanger::process;

    void setBlockSize(long n) override;
    float* getResult(int index) override;
    std::vector<float*>& getResults() override { return results; }
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }

    static std::shared_ptr<BasicFilterMeta> meta;

protected:
    float absoluteCorner(float cornerHz, float rate) const override { return cornerHz / rate; }
    double graphMultiplier(int rateFactor) const override { return 1.0 / rateFactor; }

private:
    // Samples 0, F, 2F, ... of the n filtered ones into the output buffer.
    void keepEveryFth(const float* filtered, unsigned long n);
    std::vector<float*> results;
    SampleBuffer outputBuffer;
};

} // namespace vkr

#endif
