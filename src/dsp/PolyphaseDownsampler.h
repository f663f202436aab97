#ifndef VKR_DSP_POLYPHASEDOWNSAMPLER_H
#define VKR_DSP_POLYPHASEDOWNSAMPLER_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/Fir.h"

namespace vkr {

// Integer-factor decimator ("Factor"): the FIR output at input positions 0, F, 2F, ... of
// every block, so a block of n samples gives ceil(n / F) outputs. The dropped outputs are
// never computed. The phase restarts with every block: blocks whose length is a multiple of
// F keep the spacing across blocks. The block size is the input block length.
class PolyphaseDownsampler : public Fir {
public:
    static std::shared_ptr<BasicFilterMeta> meta;

    PolyphaseDownsampler();
    ~PolyphaseDownsampler() override;

    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    using Fir::init;

    void process(const float* input, float* output, unsigned long n) override;
    using Fir::process;
    // Not a per-sample element: returns 0 and changes nothing.
    float process(float input) override;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    std::vector<float>& getLastIterationResults() override;
    void endIteration(int sample) override;

    void setBlockSize(long n) override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }

    std::int64_t getFactor() const { return factor; }

protected:
    // typeName starts the messages of a derived class.
    explicit PolyphaseDownsampler(const char* typeName);

    std::int64_t factor = 0;
};

} // namespace vkr

#endif
