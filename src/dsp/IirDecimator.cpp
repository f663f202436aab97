#include "dsp/IirDecimator.h"

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> IirDecimator::meta = std::make_shared<BasicFilterMeta>();

IirDecimator::IirDecimator() : IirRateChanger("IirDecimator", "decimation filter "), results(1, nullptr) {}

IirDecimator::~IirDecimator() { delete[] outputBuffer; }

void IirDecimator::setBlockSize(long n) {
    if (n <= 0)
        throw VKRException(prefix() + "Invalid maxBlockSize" + toString(n));
    if (n <= maxBlockSize)
        return;
    float* grown = new float[static_cast<std::size_t>(n)]();
    try {
        for (auto& section : sections)
            section->setBlockSize(n);
    } catch (...) {
        delete[] grown;
        throw;
    }
    delete[] outputBuffer;
    outputBuffer = grown;
    maxBlockSize = n;
    results[0] = outputBuffer;
}

float* IirDecimator::getResult(int index) {
    if (index != 0)
        throw InvalidArgumentException(prefix() + "Invalid output index: " + toString(index));
    return outputBuffer;
}

void IirDecimator::process(std::vector<float*>& inputs, unsigned long n) {
    if (factor < 1)
        throw VKRException(prefix() + "Invalid factor " + toString(factor));
    if (n > static_cast<unsigned long>(maxBlockSize))
        throw InvalidArgumentException(prefix() + "framesPerBuffer (" + toString(n) +
                                       ") is greater than maxBlockSize (" + toString(maxBlockSize) +
                                       ").");
    if (n == 0)
        return;
    if (inputs.empty() || !inputs[0])
        throw InvalidArgumentException(prefix() + "No input buffer.");
    const float* filtered = runCascade(inputs[0], n);
    // The phase restarts with every block: blocks that are multiples of F keep the spacing.
    const unsigned long step = static_cast<unsigned long>(factor);
    float* out = outputBuffer;
    for (unsigned long k = 0; k < n; k += step)
        *out++ = filtered[k];
}

void IirDecimator::process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) {
    process(inputs, n);
    if (outputs.empty() || !outputs[0])
        return;
    const unsigned long count = n / static_cast<unsigned long>(factor);
    for (unsigned long k = 0; k < count; ++k)
        outputs[0][k] = outputBuffer[k];
}

} // namespace vkr
