#ifndef VKR_DSP_IIRINTERPOLATOR_H
#define VKR_DSP_IIRINTERPOLATOR_H

#include <memory>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/IirRateChanger.h"

namespace vkr {

// Raises the sampling rate by the integer factor F: writes each input sample followed by
// F - 1 zeros and low-pass filters that with the cascade, whose first section has its
// numerator scaled by F to restore the level. The element's rate is its input (the lower)
// rate; the owning graph's internal multiplier is F. The output is the last section's
// buffer; block sizes are given at the input rate and held at F times that.
class IirInterpolator : public IirRateChanger {
public:
    IirInterpolator();
    ~IirInterpolator() override;

    // n input samples into n * F samples in the last section's buffer.
    void process(std::vector<float*>& inputs, unsigned long n) override;
    bool processWith(Filter& twin, std::vector<float*>& inputs, std::vector<float*>& twinInputs,
                     unsigned long n) override;
    // As above, then the n * F samples copied into outputs[0].
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) override;
    using IirRateChanger::process;

    void setBlockSize(long n) override;
    float* getResult(int index) override;
    std::vector<float*>& getResults() override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }

    static std::shared_ptr<BasicFilterMeta> meta;

protected:
    float absoluteCorner(float cornerHz, float rate) const override {
        return cornerHz / (static_cast<float>(factor) * rate);
    }
    double graphMultiplier(int rateFactor) const override { return rateFactor; }
    void loadDesign(const std::vector<SectionDesign>& design) override;

private:
    // n input samples with F - 1 zeros after each into the stuffing buffer; returns n * F.
    unsigned long stuff(const float* in, unsigned long n);
    SampleBuffer stuffingBuffer;
    // The first section's coefficients with the factor's gain; the design itself stays as it
    // was made, since it is kept for later loads.
    std::shared_ptr<std::vector<float>> scaledB = std::make_shared<std::vector<float>>();
    // Stands for the cascade's results before there is a cascade.
    std::vector<float*> noResults;
};

} // namespace vkr

#endif
