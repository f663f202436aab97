/*
 * Spreads each block out with zeros in a stuffing buffer and lets the inherited cascade smooth it,
 * so filtering runs at the output rate. There is no output buffer here: the result stays in the
 * last section, and getResult and getResults point there. setBlockSize must come before the first
 * samples, as it sizes the stuffing buffer and the sections together.
 */
#include "dsp/IirInterpolator.h"

#include <algorithm>
#include <climits>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> IirInterpolator::meta = std::make_shared<BasicFilterMeta>();

IirInterpolator::IirInterpolator()
    : IirRateChanger("IirInterpolator", "interpolation filter "), noResults(1, nullptr) {}

IirInterpolator::~IirInterpolator() = default;

void IirInterpolator::setBlockSize(long n) {
    // Dividing the limit, rather than multiplying n, keeps the check itself from overflowing.
    if (n <= 0 || n > LONG_MAX / factor)
        throw VKRException(prefix() + "Invalid maxBlockSize" + toString(n));
    const long size = n * factor;
    // maxBlockSize counts samples at the output rate, so 256 input samples at F = 4 need 1024.
    // Buffers grow but do not shrink.
    if (size <= maxBlockSize)
        return;
    growBuffers(size, stuffingBuffer);
}

float* IirInterpolator::getResult(int index) {
    if (index != 0)
        throw InvalidArgumentException(prefix() + "Invalid output index: " + toString(index));
    return sections.empty() ? nullptr : sections.back()->getResult(0);
}

std::vector<float*>& IirInterpolator::getResults() {
    return sections.empty() ? noResults : sections.back()->getResults();
}

// The base class loads the design unscaled into all sections; the first one then gets its
// numerator a second time, multiplied by F. At F = 4 a constant 1 becomes 1, 0, 0, 0 with mean
// 0.25, and the gain of 4 brings it back to 1.
void IirInterpolator::loadDesign(const std::vector<SectionDesign>& design) {
    IirRateChanger::loadDesign(design);
    if (design.empty() || sections.empty())
        return;
    // Zero-stuffing leaves 1/F of the level: the first section's gain of F restores it.
    const float gain = static_cast<float>(factor);
    const std::vector<float>& b = *design.front().b;
    scaledB->assign(b.begin(), b.end());
    for (float& value : *scaledB)
        value *= gain;
    sections.front()->propertyChanged("B", scaledB);
}

unsigned long IirInterpolator::stuff(const float* in, unsigned long n) {
    const unsigned long step = static_cast<unsigned long>(factor);
    const unsigned long size = n * step;
    float* stuffed = stuffingBuffer.data();
    // The buffer still holds the previous block, so the gaps have to be cleared each time.
    std::fill(stuffed, stuffed + size, 0.0f);
    for (unsigned long k = 0; k < n; ++k)
        stuffed[k * step] = in[k];
    return size;
}

void IirInterpolator::process(std::vector<float*>& inputs, unsigned long n) {
    const float* in = blockInput(inputs, n, static_cast<unsigned long>(factor));
    if (!in)
        return;
    // stuff does not reallocate the buffer, so the data pointer holds whichever argument is
    // evaluated first.
    runCascade(stuffingBuffer.data(), stuff(in, n));
}

bool IirInterpolator::processWith(Filter& other, std::vector<float*>& inputs,
                                  std::vector<float*>& twinInputs, unsigned long n) {
    auto* twin = static_cast<IirInterpolator*>(twinFor(other));
    if (!twin)
        return false;
    const float* in = blockInput(inputs, n, static_cast<unsigned long>(factor));
    const float* twinIn = twin->blockInput(twinInputs, n, static_cast<unsigned long>(factor));
    if (!in || !twinIn)
        return true;  // an empty block
    const unsigned long size = stuff(in, n);
    // twinFor has checked that both factors are equal, so the twin's block has the same size.
    twin->stuff(twinIn, n);
    runCascadeWith(*twin, stuffingBuffer.data(), twin->stuffingBuffer.data(), size);
    return true;
}

void IirInterpolator::process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                              unsigned long n) {
    process(inputs, n);
    if (outputs.empty() || !outputs[0] || n == 0)
        return;
    const float* result = getResult(0);
    std::copy(result, result + n * static_cast<unsigned long>(factor), outputs[0]);
}

} // namespace vkr
