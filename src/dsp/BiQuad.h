#ifndef VKR_DSP_BIQUAD_H
#define VKR_DSP_BIQUAD_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/FixedOrderFilter.h"

namespace vkr {

// Second-order recursive filter:
//   y = b0*x + b1*x1 + b2*x2 - a1*y1 - a2*y2
// summed left to right in single precision. "A" holds a1|a2 (the leading 1 of the
// denominator is implied), "B" holds b0|b1|b2. An attached properties handler that is
// sample-in-out dependent may push new coefficients before every sample.
class BiQuad : public FixedOrderFilter {
public:
    BiQuad();
    ~BiQuad() override;

    // Both forms also clear the filter state.
    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;

    void process(const float* input, float* output, unsigned long n) override;
    float process(float input) override;
    using FixedOrderFilter::process;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    void endIteration(int sample) override;

    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override;

    // Runs n samples of input through sections[0] to sections[count - 1] in turn, sample by
    // sample, each section into its own output buffer: every section's block-form arithmetic,
    // with the sections' recursions overlapping instead of running one after the other.
    // False, with nothing run, for more than maxCascade sections, a section with a properties
    // handler, or a buffer shorter than n.
    static bool processCascade(BiQuad* const* sections, std::size_t count, const float* input,
                               unsigned long n);
    // Two cascades of count sections each over n samples side by side, the first (sections,
    // input) and the second (twins, twinInput) in the two lanes of SSE registers: each lane
    // does exactly the operations processCascade does for its cascade, so the results are
    // the same to the bit. False, with nothing run, where processCascade would refuse either.
    static bool processCascadePair(BiQuad* const* sections, BiQuad* const* twins, std::size_t count,
                                   const float* input, const float* twinInput, unsigned long n);
    static constexpr std::size_t maxCascade = 8;

    static std::shared_ptr<BasicFilterMeta> meta;

protected:
    float a1 = 0.0f, a2 = 0.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f;
    float y2 = 0.0f;

private:
    template <std::size_t C>
    static void runCascade(BiQuad* const* sections, const float* input, unsigned long n);
    template <std::size_t C>
    static void runCascadePair(BiQuad* const* sections, BiQuad* const* twins, const float* input,
                               const float* twinInput, unsigned long n);
    // Whether processCascade can run sections over n samples.
    static bool cascadeRuns(BiQuad* const* sections, std::size_t count, const float* input,
                            unsigned long n);
    void clearState();
    // The input in x and the output y enter the history.
    void advance(float y);
};

} // namespace vkr

#endif
