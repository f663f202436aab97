/*
 * Runs an FIR filter over a linear history buffer, four taps at a time. setCoefficients packs the
 * taps into blocks, and their number fixes where new samples enter the history, so a tap change
 * must also shift the kept samples. A block is copied in behind the history, outputAt computes
 * each sample, and advance moves the newest samples down for the next call. The iteration protocol
 * uses the same steps but advances only in endIteration.
 */
#include "dsp/Fir.h"

#include <algorithm>
#include <cstring>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> Fir::meta = std::make_shared<BasicFilterMeta>();

Fir::Fir() : Fir("Fir") {}

Fir::Fir(const char* name) : SingleOutputFilter("Fir"), typeName(name) { sizeVectors(); }

Fir::~Fir() = default;

void Fir::init(const std::string& elementName,
               const std::unordered_map<std::string, std::string>& elementProperties,
               std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    // Filling all 64 blocks reserves the largest capacity, so the resize in setCoefficients does
    // not allocate for any permitted number of taps.
    coefficientBlocks.assign(maxTaps / 4, Float4{0.0f, 0.0f, 0.0f, 0.0f});
    setProperties(properties);
    sizeVectors();
}

void Fir::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    coefficientBlocks.assign(maxTaps / 4, Float4{0.0f, 0.0f, 0.0f, 0.0f});
    sizeVectors();
}

void Fir::setProperties(const std::unordered_map<std::string, std::string>& map) {
    auto it = map.find("Coefficients");
    if (it == map.end())
        return;
    std::shared_ptr<std::vector<float>> values;
    Util::splitStringIntoScalarVector(it->second, "|", values);
    setCoefficients(values->data(), static_cast<unsigned long>(values->size()));
}

// Every check comes before the first write, which is what keeps the old taps after a refusal. An
// empty list with a valid pointer is accepted and makes the filter silent.
void Fir::setCoefficients(const float* b, unsigned long n) {
    if (n > maxTaps)
        throw VKRException("Maximum filter order is " + toString(maxTaps - 1) +
                           ". You requested: " + toString(n - 1));
    if (!b)
        throw VKRException("Fir: b cannot be null");
    Limits::finiteList(b, n, typeName, "Coefficients", name);
    const std::size_t previousTaps = tapCount;
    const std::size_t previousBlocks = blockCount;
    // Clearing the whole array pads the last block with zeros: 5 taps give 2 blocks, the second
    // holding tap 4 and three zeros.
    std::fill(taps, taps + maxTaps, 0.0f);
    std::copy(b, b + n, taps);
    tapCount = n;
    blockCount = (n + 3) / 4;
    coefficientBlocks.resize(blockCount);
    for (std::size_t j = 0; j < blockCount; ++j)
        coefficientBlocks[j] = Float4{taps[4 * j], taps[4 * j + 1], taps[4 * j + 2], taps[4 * j + 3]};
    keepHistory(previousTaps, previousBlocks);
}

// Moves the samples that both tap counts need to just below the new base and clears what lies
// under them. Going from 4 taps to 6 moves the base from 4 to 8: positions 0..2 go to 4..6 and
// 0..3 become zero. Coming from no taps, nothing is kept.
void Fir::keepHistory(std::size_t previousTaps, std::size_t previousBlocks) {
    if (!history.data() || tapCount == 0)
        return;
    float* const samples = history.data();
    const std::size_t before = 4 * previousBlocks;
    const std::size_t after = historyBase();
    const std::size_t kept = previousTaps ? std::min(previousTaps, tapCount) - 1 : 0;
    if (kept > 0 && before != after)
        std::memmove(samples + after - 1 - kept, samples + before - 1 - kept, kept * sizeof(float));
    std::fill(samples, samples + (after - 1 - kept), 0.0f);
}

void Fir::propertyChanged(const std::string& propertyName,
                          std::shared_ptr<std::vector<float>>& values) {
    if (propertyName != "Coefficients")
        throw InvalidArgumentException("Fir: Invalid property name " + propertyName);
    if (!values) {
        // A null list meets the null refusal in setCoefficients and does not clear the taps.
        setCoefficients(nullptr, 0);
        return;
    }
    setCoefficients(values->data(), static_cast<unsigned long>(values->size()));
}

void Fir::setBlockSize(long n) {
    if (!blockSizeGrows(n))
        return;
    const std::size_t size = static_cast<std::size_t>(n);
    // The last sample of a block lands at Lb - 2 + n, so n + 256 positions suffice even with 256
    // taps. Both buffers are allocated before either is adopted, so a failed allocation changes
    // nothing. The old history is not carried over.
    SampleBuffer grownHistory(size + maxTaps);
    SampleBuffer grownOutput(size);
    history.swap(grownHistory);
    historySize = size;
    adoptOutput(grownOutput, n);
}

void Fir::reset() {
    if (history.data())
        std::fill(history.data(), history.data() + historySize + maxTaps, 0.0f);
}

int Fir::readFactor(const std::unordered_map<std::string, std::string>& map, const char* kind,
                    const std::string& elementName) {
    auto it = map.find("Factor");
    if (it == map.end())
        throw InvalidArgumentException(std::string("Factor is not defined. ") + kind +
                                       " name=" + elementName);
    const int value = Util::atoiC(it->second.c_str());
    if (value <= 0)
        throw InvalidArgumentException("Factor must be greater than 0. " + toString(value) + " " +
                                       kind + " name=" + elementName);
    Limits::atMost(value, Limits::maxFactor, kind, "Factor", elementName);
    return value;
}

void Fir::checkBlock(unsigned long n, unsigned long capacity) const {
    if (n > capacity || !history.data())
        throw VKRException(std::string(typeName) + ": Block of " + toString(n) +
                           " samples exceeds maxBlockSize " + toString(capacity) + ". " +
                           typeName + " name=" + name);
}

// Needs at least one tap, since with no blocks the base is 0 and the offset would wrap.
void Fir::copyIn(const float* input, unsigned long n) {
    std::memmove(history.data() + historyBase() - 1, input, n * sizeof(float));
}

// Block j reads positions p - 4j down to p - 4j - 3, newest first to match the tap order. p must
// be at least Lb - 1, or the last block would read in front of the buffer.
float Fir::outputAt(std::size_t p) const {
    Float4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
    const float* x = history.data() + p;
    for (std::size_t j = 0; j < blockCount; ++j, x -= 4) {
        const Float4 v = {x[0], x[-1], x[-2], x[-3]};
        acc += coefficientBlocks[j] * v;
    }
    // Float addition is not associative, so another grouping could change the last bits of the
    // output.
    return (acc[1] + acc[3]) + (acc[0] + acc[2]);
}

// With 6 taps (base 8) and n = 4, the five samples at 6..10 move to 2..6. The ranges may overlap,
// hence memmove. A single tap needs no past samples.
void Fir::advance(unsigned long n) {
    if (tapCount < 2)
        return;
    const std::size_t low = historyBase() - tapCount;
    float* const samples = history.data();
    std::memmove(samples + low, samples + low + n, (tapCount - 1) * sizeof(float));
}

void Fir::process(const float* input, float* output, unsigned long n) {
    if (n == 0 || !input || !output)
        return;
    // Checked before the silent case, so an oversized block is refused even without taps.
    checkBlock(n, static_cast<unsigned long>(maxBlockSize));
    if (tapCount == 0) {
        std::fill(output, output + n, 0.0f);
        return;
    }
    // The input is copied before any output is written, so both may be the same buffer.
    copyIn(input, n);
    const std::size_t base = historyBase() - 1;
    for (unsigned long i = 0; i < n; ++i)
        output[i] = outputAt(base + i);
    advance(n);
}

float* Fir::ownOutput(unsigned long n) const {
    // A capacity of 0 makes this call throw; otherwise the null output would make process return
    // silently.
    if (n > 0 && !outputBuffer.data())
        checkBlock(n, 0);
    return outputBuffer.data();
}

float* Fir::process(float* input, unsigned long n) {
    process(static_cast<const float*>(input), ownOutput(n), n);
    return outputBuffer.data();
}

void Fir::process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) {
    if (inputs.empty() || outputs.empty())
        return;
    process(static_cast<const float*>(inputs[0]), outputs[0], n);
}

void Fir::process(std::vector<float*>& inputs, unsigned long n) {
    float* output = ownOutput(n);
    if (inputs.empty())
        return;
    process(static_cast<const float*>(inputs[0]), output, n);
}

float Fir::process(float input) {
    // Unlike the block form, a missing buffer yields silence here, not an exception.
    if (!history.data() || tapCount == 0)
        return 0.0f;
    history.data()[historyBase() - 1] = input;
    const float y = outputAt(historyBase() - 1);
    advance(1);
    return y;
}

void Fir::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long, int) {
    const float input = firstInput(inputs);
    if (!history.data() || tapCount == 0) {
        lastIterationResults[0] = 0.0f;
        return;
    }
    // Each trial overwrites the same slot and leaves the history in place, so a sample can be
    // tried repeatedly.
    history.data()[historyBase() - 1] = input;
    lastIterationResults[0] = outputAt(historyBase() - 1);
}

void Fir::endIteration(int sample) {
    // The input of the last trial now becomes history, once per sample.
    if (history.data() && tapCount > 0)
        advance(1);
    storeIterationResult(sample);
}

} // namespace vkr
