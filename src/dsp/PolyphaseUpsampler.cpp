/*
 * Raises the sample rate by an integer factor, computing each output from only the taps that meet
 * a real input sample. setCoefficients rearranges the taps into per-phase groups of four-lane
 * blocks, and process builds one window of past inputs per sample and multiplies it with each
 * phase in turn. Both sides must use the same lane order, newest sample against lowest tap. The
 * factor has to be known first, since it fixes the layout, the buffer sizes and the block limit.
 */
#include "dsp/PolyphaseUpsampler.h"

#include <algorithm>
#include <climits>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> PolyphaseUpsampler::meta = std::make_shared<BasicFilterMeta>();

PolyphaseUpsampler::PolyphaseUpsampler() : Fir("PolyphaseUpsampler") {}

PolyphaseUpsampler::PolyphaseUpsampler(const char* typeName) : Fir(typeName) {}

PolyphaseUpsampler::~PolyphaseUpsampler() = default;

void PolyphaseUpsampler::init(const std::string& elementName,
                              const std::unordered_map<std::string, std::string>& elementProperties,
                              std::shared_ptr<DSPContext>& dspContext) {
    blocksPerPhase = 0;
    factor =
        static_cast<std::size_t>(readFactor(elementProperties, "PolyphaseUpsampler", elementName));
    // Room for the longest tap set this factor allows, so that taps replaced while the
    // system runs never allocate.
    const std::size_t longestPhase = (maxTaps / factor + 3) / 4;
    // Rounding each phase up to whole blocks can need more than maxTaps / 4 blocks. If maxTaps
    // were 1000 and the factor 3, a phase would have 333 taps in 84 blocks, so 252 blocks in all
    // against 250.
    coefficientBlocks.reserve(std::max(maxTaps / 4, factor * longestPhase));
    window.reserve(longestPhase);
    Fir::init(elementName, elementProperties, dspContext);
}

// All checks come before the first member is changed, so a refused tap set leaves the current one
// working.
void PolyphaseUpsampler::setCoefficients(const float* b, unsigned long n) {
    if (n == 0)
        throw VKRException(
            "PolyphaseUpsampler: Size of filter coefficients must be greater than zero.");
    if (!b)
        throw VKRException("PolyphaseUpsampler: b cannot be null");
    Limits::finiteList(b, n, typeName, "Coefficients", name);
    if (factor == 0)
        throw VKRException("Factor is not defined. PolyphaseUpsampler name=" + name);
    const unsigned long f = static_cast<unsigned long>(factor);
    // Rounds n up to a multiple of the factor: 10 taps with factor 4 become 12, or 3 per phase.
    // The limit below applies to this padded length, so a count within maxTaps can still be
    // refused.
    const unsigned long length = (n / f + (n % f != 0)) * f;
    if (length > maxTaps)
        throw VKRException("PolyphaseUpsampler: Maximum filter order is " + toString(maxTaps - 1) +
                           ". You requested: " + toString(length - 1));

    // The old sizes are saved before being overwritten because keepHistory needs them at the end.
    const std::size_t previousTaps = tapCount;
    const std::size_t previousBlocks = blockCount;
    tapCount = length;
    // This counts blocks for the undivided tap list, not the entries of coefficientBlocks. With 12
    // taps and factor 4 it is 3, while four phases of one block each take 4 entries.
    blockCount = (length + 3) / 4;
    const std::size_t perPhase = length / factor;
    blocksPerPhase = (perPhase + 3) / 4;
    coefficientBlocks.resize(factor * blocksPerPhase);
    window.resize(blocksPerPhase);
    for (std::size_t p = 0; p < factor; ++p) {
        for (std::size_t l = 0; l < blocksPerPhase; ++l) {
            Float4 block = {0.0f, 0.0f, 0.0f, 0.0f};
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t tap = 4 * l + k;
                const std::size_t index = p + factor * tap;
                // The first test zeroes lanes past the phase length, the second those past the
                // supplied taps. With n = 10 and factor 4, phase 2 gets b[2], b[6], 0, 0: index 10
                // is past the input and lane 3 is past the phase.
                if (tap < perPhase && index < n)
                    block[k] = b[index];
            }
            coefficientBlocks[p * blocksPerPhase + l] = block;
        }
    }
    keepHistory(previousTaps, previousBlocks);
}

void PolyphaseUpsampler::setBlockSize(long n) {
    if (factor == 0)
        throw VKRException("Factor is not defined. PolyphaseUpsampler name=" + name);
    // Dividing the limits avoids overflow in n * f. A negative n whose product would overflow is
    // handed on unscaled.
    const long f = static_cast<long>(factor);
    if (n > LONG_MAX / f)
        throw VKRException("PolyphaseUpsampler: Invalid maxBlockSize" + toString(n));
    // The output buffer holds F samples per input sample.
    Fir::setBlockSize(n < LONG_MIN / f ? n : n * f);
}

void PolyphaseUpsampler::process(const float* input, float* output, unsigned long n) {
    if (n == 0 || !input || !output)
        return;
    if (factor == 0)
        throw VKRException("Factor is not defined. PolyphaseUpsampler name=" + name);
    // The block size was set in output samples, so dividing by the factor gives the limit in input
    // samples: 256 / 4 = 64.
    checkBlock(n, static_cast<unsigned long>(maxBlockSize) / factor);
    if (tapCount == 0) {
        std::fill(output, output + n * factor, 0.0f);
        return;
    }
    copyIn(input, n);
    const std::size_t perPhase = tapCount / factor;
    // x points at the newest sample for the current m; older samples lie at negative offsets,
    // reaching into the history of earlier blocks.
    const float* x = history.data() + historyBase() - 1;
    Float4* w = window.data();
    const Float4* coefficients = coefficientBlocks.data();
    const std::size_t fullBlocks = perPhase / 4;
    for (unsigned long m = 0; m < n; ++m, ++x) {
        // The window: x[m - 4l - k] in lane k of block l, 0 past the phase length.
        const float* past = x;
        for (std::size_t l = 0; l < fullBlocks; ++l, past -= 4)
            w[l] = Float4{past[0], past[-1], past[-2], past[-3]};
        // Runs only when the phase length is not a multiple of 4. A phase of 6 taps has one full
        // block, then 2 lanes read from the history and 2 left at zero.
        if (fullBlocks < blocksPerPhase) {
            Float4 lanes = {0.0f, 0.0f, 0.0f, 0.0f};
            for (std::size_t k = 0; k < perPhase % 4; ++k)
                lanes[k] = past[-static_cast<std::ptrdiff_t>(k)];
            w[fullBlocks] = lanes;
        }
        float* y = output + m * factor;
        // Every phase reuses the same window, so the past samples are gathered once per input
        // rather than once per output.
        for (std::size_t p = 0; p < factor; ++p) {
            const Float4* c = coefficients + p * blocksPerPhase;
            Float4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
            for (std::size_t l = 0; l < blocksPerPhase; ++l)
                acc += w[l] * c[l];
            // Adds the four lanes to one sample. Float addition is not associative, so another
            // grouping can change the last bits of the result.
            y[p] = (acc[1] + acc[3]) + (acc[0] + acc[2]);
        }
    }
    advance(n);
}

float PolyphaseUpsampler::process(float) { throw OperationNotSupportedException(); }

void PolyphaseUpsampler::iteration(std::shared_ptr<std::vector<float>>&, unsigned long, int) {
    throw OperationNotSupportedException("PolyphaseUpsampler: Iteration is not supported.");
}

std::vector<float>& PolyphaseUpsampler::getLastIterationResults() {
    throw OperationNotSupportedException(
        "PolyphaseUpsampler: getLastIterationResults is not supported.");
}

void PolyphaseUpsampler::endIteration(int) {
    throw OperationNotSupportedException("PolyphaseUpsampler: endIteration is not supported.");
}

} // namespace vkr
