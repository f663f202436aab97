/*
 * Keeps the output buffer, the results vector and the block size in step for elements with one
 * output. Growth goes through blockSizeGrows, an allocation and adoptOutput; per-sample work
 * leaves its value in lastIterationResults until endIteration stores it. sizeVectors must have run
 * before an iteration result is read or stored.
 */
#include "dsp/SingleOutputFilter.h"

#include <string>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

SingleOutputFilter::~SingleOutputFilter() = default;

void SingleOutputFilter::sizeVectors() {
    results.assign(1, outputBuffer.data());
    lastIterationResults.resize(1, 0.0f);
}

bool SingleOutputFilter::blockSizeGrows(long n) const {
    if (n <= 0)
        throw VKRException(std::string(elementType) + ": Invalid maxBlockSize" + toString(n));
    Limits::blockSize(n, elementType);
    return n > maxBlockSize;
}

// After the swap the caller's grown holds the old block and frees it, so results[0] must be
// pointed at the new one. An empty results gets its pointer later, from sizeVectors.
void SingleOutputFilter::adoptOutput(SampleBuffer& grown, long n) {
    outputBuffer.swap(grown);
    maxBlockSize = n;
    if (!results.empty())
        results[0] = outputBuffer.data();
}

void SingleOutputFilter::setBlockSize(long n) {
    if (!blockSizeGrows(n))
        return;
    // Allocated before any member changes, so a throw leaves buffer and block size as they were.
    // Old samples are not carried over.
    SampleBuffer grown(static_cast<std::size_t>(n));
    adoptOutput(grown, n);
}

float* SingleOutputFilter::getResult(int index) {
    if (index != 0)
        throw InvalidArgumentException(std::string(elementType) + ": Invalid output index: " +
                                       toString(index));
    return outputBuffer.data();
}

// The buffer is null until the first growth. With a block size of 512, samples 0 to 511 are
// stored.
void SingleOutputFilter::storeIterationResult(int sample) {
    if (outputBuffer.data() && sample >= 0 && sample < maxBlockSize)
        outputBuffer.data()[sample] = lastIterationResults[0];
}

void SingleOutputFilter::endIteration(int sample) { storeIterationResult(sample); }

void SingleOutputFilter::checkBlockLength(unsigned long n) const {
    if (n > static_cast<unsigned long>(maxBlockSize))
        throw VKRException(std::string(elementType) + ": Block of " + toString(n) +
                           " samples exceeds maxBlockSize " + toString(maxBlockSize) + ". " +
                           elementType + " name=" + name);
}

float SingleOutputFilter::firstInput(const std::shared_ptr<std::vector<float>>& inputs) const {
    if (!inputs || inputs->empty())
        throw InvalidArgumentException(std::string(elementType) +
                                       ": Invalid number of inputs: 0");
    return (*inputs)[0];
}

} // namespace vkr
