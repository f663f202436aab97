#ifndef VKR_DSP_POLYPHASEUPSAMPLER_H
#define VKR_DSP_POLYPHASEUPSAMPLER_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/Fir.h"

namespace vkr {

// Integer-factor interpolator ("Factor"): F outputs per input sample, equal to filtering the
// input with F - 1 zeros inserted after every sample, without the products with the zeros.
//
// The L taps (the count rounded up to a multiple of F, padded with zeros) are split into F
// phases of Q = L / F taps, each P = ceil(Q / 4) blocks long: lane k of block l of phase p
// holds b[p + F * (4l + k)]. Output m*F + p = sum over k < Q of b[p + F*k] * x[m - k].
// No gain is applied: interpolation taps carry the factor themselves. The block size is the
// input block length; the output buffer holds F times as many samples.
class PolyphaseUpsampler : public Fir {
public:
    static std::shared_ptr<BasicFilterMeta> meta;

    PolyphaseUpsampler();
    ~PolyphaseUpsampler() override;

    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    using Fir::init;

    void process(const float* input, float* output, unsigned long n) override;
    using Fir::process;
    float process(float input) override;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    std::vector<float>& getLastIterationResults() override;
    void endIteration(int sample) override;

    void setBlockSize(long n) override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }

    void setCoefficients(const float* b, unsigned long n) override;

    std::size_t getFactor() const { return factor; }
    std::size_t getBlocksPerPhase() const { return blocksPerPhase; }

protected:
    // typeName starts the messages of a derived class.
    explicit PolyphaseUpsampler(const char* typeName);

    std::size_t blocksPerPhase = 0;
    Float4Vector window;
    std::size_t factor = 0;
};

} // namespace vkr

#endif
