/*
 * Runs each block through the inherited low-pass cascade at the full input rate, then thins the
 * result into a buffer of its own. blockInput checks the block, runCascade filters it and
 * keepEveryFth picks the samples to keep. processWith does the same for two decimators in one
 * call, and returns false when they cannot be paired. setBlockSize has to come before the first
 * samples, since it allocates the output buffer.
 */
#include "dsp/IirDecimator.h"

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> IirDecimator::meta = std::make_shared<BasicFilterMeta>();

IirDecimator::IirDecimator() : IirRateChanger("IirDecimator", "decimation filter "), results(1, nullptr) {}

IirDecimator::~IirDecimator() = default;

void IirDecimator::setBlockSize(long n) {
    if (n <= 0)
        throw VKRException(prefix() + "Invalid maxBlockSize" + toString(n));
    if (n <= maxBlockSize)
        return;
    growBuffers(n, outputBuffer);
    // growBuffers swaps in new storage, so the pointer that getResults hands out must be taken
    // afresh.
    results[0] = outputBuffer.data();
}

float* IirDecimator::getResult(int index) {
    if (index != 0)
        throw InvalidArgumentException(prefix() + "Invalid output index: " + toString(index));
    return outputBuffer.data();
}

void IirDecimator::keepEveryFth(const float* filtered, unsigned long n) {
    // The phase restarts with every block: blocks that are multiples of F keep the spacing.
    const unsigned long step = static_cast<unsigned long>(factor);
    float* out = outputBuffer.data();
    for (unsigned long k = 0; k < n; k += step)
        *out++ = filtered[k];
}

void IirDecimator::process(std::vector<float*>& inputs, unsigned long n) {
    float* input = blockInput(inputs, n, 1);
    if (!input)
        return;
    keepEveryFth(runCascade(input, n), n);
}

bool IirDecimator::processWith(Filter& other, std::vector<float*>& inputs,
                               std::vector<float*>& twinInputs, unsigned long n) {
    // twinFor has matched the exact type, which makes the static cast valid.
    auto* twin = static_cast<IirDecimator*>(twinFor(other));
    if (!twin)
        return false;
    float* input = blockInput(inputs, n, 1);
    float* twinInput = twin->blockInput(twinInputs, n, 1);
    if (!input || !twinInput)
        return true;  // an empty block
    const auto [filtered, twinFiltered] = runCascadeWith(*twin, input, twinInput, n);
    keepEveryFth(filtered, n);
    twin->keepEveryFth(twinFiltered, n);
    return true;
}

void IirDecimator::process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) {
    process(inputs, n);
    if (outputs.empty() || !outputs[0])
        return;
    // Rounds down, while keepEveryFth rounds up: 10 samples at F = 4 put samples 0, 4 and 8 into
    // the buffer, and the first two are copied.
    const unsigned long count = n / static_cast<unsigned long>(factor);
    const float* decimated = outputBuffer.data();
    for (unsigned long k = 0; k < count; ++k)
        outputs[0][k] = decimated[k];
}

} // namespace vkr
