/*
 * Filters a block and keeps one output per factor input samples, leaving the tap arithmetic and
 * the sample history to Fir. init must supply the factor before a block size can be set or a block
 * processed. The iteration protocol is refused.
 */
#include "dsp/PolyphaseDownsampler.h"

#include <algorithm>

#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> PolyphaseDownsampler::meta = std::make_shared<BasicFilterMeta>();

PolyphaseDownsampler::PolyphaseDownsampler() : Fir("PolyphaseDownsampler") {}

PolyphaseDownsampler::PolyphaseDownsampler(const char* typeName) : Fir(typeName) {}

PolyphaseDownsampler::~PolyphaseDownsampler() = default;

// A factor that readFactor refuses by throwing stops init before the base class is set up.
void PolyphaseDownsampler::init(const std::string& elementName,
                                const std::unordered_map<std::string, std::string>& elementProperties,
                                std::shared_ptr<DSPContext>& dspContext) {
    factor = readFactor(elementProperties, "PolyphaseDownsampler", elementName);
    Fir::init(elementName, elementProperties, dspContext);
}

void PolyphaseDownsampler::setBlockSize(long n) {
    if (factor == 0)
        throw VKRException("Factor is not defined. PolyphaseDownsampler name=" + name);
    Fir::setBlockSize(n);
}

void PolyphaseDownsampler::process(const float* input, float* output, unsigned long n) {
    if (n == 0 || !input || !output)
        return;
    if (factor <= 0)
        throw VKRException("Factor is not defined. PolyphaseDownsampler name=" + name);
    checkBlock(n, static_cast<unsigned long>(maxBlockSize));
    const unsigned long step = static_cast<unsigned long>(factor);
    // Division rounded up without the overflow that n + step - 1 could cause. For n = 10 and step
    // = 4 this is 2 + 1 = 3, matching outputs taken at input positions 0, 4 and 8.
    const unsigned long count = n / step + (n % step != 0);
    // Without taps the output is silence and the history is not advanced.
    if (tapCount == 0) {
        std::fill(output, output + count, 0.0f);
        return;
    }
    copyIn(input, n);
    const std::size_t base = historyBase() - 1;
    // s walks the input and k the output, so kept results are packed without gaps.
    for (unsigned long s = 0, k = 0; s < n; s += step, ++k)
        output[k] = outputAt(base + s);
    // The history moves by all n inputs, not by the number of outputs, because later blocks filter
    // over the skipped positions too.
    advance(n);
}

float PolyphaseDownsampler::process(float) { return 0.0f; }

void PolyphaseDownsampler::iteration(std::shared_ptr<std::vector<float>>&, unsigned long, int) {
    throw OperationNotSupportedException("PolyphaseDownsampler: Iteration is not supported.");
}

std::vector<float>& PolyphaseDownsampler::getLastIterationResults() {
    throw OperationNotSupportedException(
        "PolyphaseDownsampler: getLastIterationResult is not supported.");
}

void PolyphaseDownsampler::endIteration(int) {
    throw OperationNotSupportedException("PolyphaseDownsampler: endIteration is not supported.");
}

} // namespace vkr
