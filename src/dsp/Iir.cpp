/*
 * Computes a recursive filter with two dot products per sample, one over recent inputs and one
 * over recent outputs. The order comes first, since it sizes the histories and fixes the lengths
 * setA and setB accept; processing throws until both lists fit it. Blocks start in the history
 * buffers, go on in the caller's buffers and leave their last P samples behind for the next call.
 * Single samples and iterations share those histories, so the forms can follow one another on one
 * signal.
 */
#include "dsp/Iir.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/CoefficientList.h"
#include "lapack/Blas.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> Iir::meta = std::make_shared<BasicFilterMeta>();

// The vectors get their one entry here already, so no call order can index them empty.
Iir::Iir() : SingleOutputFilter("Iir") { sizeVectors(); }

Iir::~Iir() = default;

// P old samples plus room for the first samples of a block. At least 2P, so that blocks
// longer than the block size given, and the single-sample forms before any block size,
// stay inside the buffers.
std::size_t Iir::historyLength() const {
    // Callers rule out a count of 0, where this subtraction would wrap around. With P = 4 and a
    // block size of 64 the length is 68; with a block size of 0 it is 8.
    const std::size_t order = coefficientCount - 1;
    return order + std::max<std::size_t>(static_cast<std::size_t>(maxBlockSize), order);
}

void Iir::reallocateHistories() {
    if (coefficientCount == 0)
        return;
    // Both buffers are allocated before either is swapped in, so a failed allocation leaves the
    // old pair whole. Old samples are not carried over: the filter loses its past when the order
    // is set or the block size grows.
    const std::size_t length = historyLength();
    SampleBuffer in(length);
    SampleBuffer out(length);
    inputHistory.swap(in);
    outputHistory.swap(out);
}

void Iir::init(const std::string& elementName,
               const std::unordered_map<std::string, std::string>& elementProperties,
               std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    auto it = properties.find("Order");
    if (it == properties.end())
        throw InvalidArgumentException("Iir: Order is not defined. Iir name=" + name);
    const int order = Util::atoiC(it->second.c_str());
    if (order == 0)
        throw InvalidArgumentException("Iir: Order must be greater than 0. Iir name: " + name +
                                       " Order=" + it->second);
    // Must come before setA and setB, which compare the list lengths with the order. Negative
    // orders get past the test for 0 above and are refused in here.
    setOrder(order);
    const std::size_t p = static_cast<std::size_t>(order);
    std::vector<float> aValues = readCoefficientList(properties, "A", p, "Iir: ", "Iir", name);
    std::vector<float> bValues = readCoefficientList(properties, "B", p + 1, "Iir: ", "Iir", name);
    setA(aValues);
    setB(bValues);
    sizeVectors();
}

void Iir::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    sizeVectors();
}

void Iir::setOrder(int order) {
    if (order <= 0)
        throw VKRException("Iir: Invalid order" + toString(order));
    // The histories hold order samples each beyond the block.
    Limits::atMost(order, Limits::maxOrder, "Iir", "Order", name);
    // historyLength reads the count, so it has to change before the allocation and is put back if
    // that throws. Lists stored for a different order remain, but their lengths no longer fit and
    // checkCoefficients refuses them.
    const std::size_t previous = coefficientCount;
    coefficientCount = static_cast<std::size_t>(order) + 1;
    try {
        reallocateHistories();
    } catch (...) {
        coefficientCount = previous;
        throw;
    }
}

void Iir::setA(std::vector<float>& values) {
    const std::size_t order = coefficientCount ? coefficientCount - 1 : 0;
    if (values.size() != order)
        throw InvalidArgumentException("Iir: Invalid number of \"A\" coefficients. Expected: " +
                                       toString(order) + " got: " + toString(values.size()));
    Limits::finiteList(values.data(), values.size(), "Iir", "A", name);
    // Reversed so that the newest sample, last in the history, meets a1: for P = 2 the list a1, a2
    // is stored as a2, a1.
    a.assign(values.rbegin(), values.rend());
}

void Iir::setB(std::vector<float>& values) {
    const std::size_t order = coefficientCount ? coefficientCount - 1 : 0;
    if (values.size() != order + 1)
        throw InvalidArgumentException("Iir: Invalid number of \"B\" coefficients. Expected: " +
                                       toString(order + 1) + " got: " + toString(values.size()));
    Limits::finiteList(values.data(), values.size(), "Iir", "B", name);
    // For P = 2 the stored order is b2, b1, b0, and b0 meets the current input at history position
    // 2.
    b.assign(values.rbegin(), values.rend());
}

void Iir::propertyChanged(const std::string& propertyName,
                          std::shared_ptr<std::vector<float>>& values) {
    if (propertyName != "A" && propertyName != "B")
        throw InvalidArgumentException("Iir: Unknown property " + propertyName);
    // A null pointer is treated as an empty list, so it meets the same length check as a short
    // one.
    std::vector<float> none;
    std::vector<float>& list = values ? *values : none;
    if (propertyName == "A")
        setA(list);
    else
        setB(list);
}

void Iir::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "Order")
        throw InvalidArgumentException("Iir: Unknown property " + propertyName);
    // Rounded half away from zero; NaN and values beyond int are refused as orders.
    if (!(value > -2147483520.0f && value < 2147483520.0f))
        throw VKRException("Iir: Invalid order" + toString(value));
    // The limits above are the largest float magnitudes below 2 to the power 31, so the cast
    // cannot overflow. A value of 2.5 gives order 3; 0.4 gives 0, which setOrder refuses.
    setOrder(static_cast<int>(std::lround(value)));
}

void Iir::setSamplingRate(float) {}

void Iir::setBlockSize(long n) {
    if (!blockSizeGrows(n))
        return;
    // The output buffer does not depend on the order, so it is there whichever comes first.
    SampleBuffer grown(static_cast<std::size_t>(n));
    // historyLength reads maxBlockSize, so it is raised before the allocation and restored on
    // failure. The output buffer is handed over last, once both allocations have succeeded.
    const long previous = maxBlockSize;
    maxBlockSize = n;
    try {
        reallocateHistories();
    } catch (...) {
        maxBlockSize = previous;
        throw;
    }
    adoptOutput(grown, n);
}

void Iir::checkCoefficients() const {
    // Tested first, because the subtraction below would wrap around for a count of 0.
    if (coefficientCount == 0)
        throw VKRException("Iir: Order is not defined. Iir name=" + name);
    const std::size_t order = coefficientCount - 1;
    if (a.size() != order)
        throw VKRException("Iir: Invalid length of \"a\" coefficients. Expecting: " +
                           toString(order) + ". Got: " + toString(a.size()));
    if (b.size() != order + 1)
        throw VKRException("Iir: Invalid length of \"b\" coefficients. Expecting: " +
                           toString(order + 1) + ". Got: " + toString(b.size()));
}

// Writes the result at position P but does not shift, so it can run repeatedly for one sample:
// each run replaces only the newest output and reads the same past. With P = 1, b0 = 1, b1 = 0 and
// a1 = -0.5, inputs 1 and 0 give 1 and then 0 - (-0.5) = 0.5.
float Iir::filterHistorySample() {
    const int order = static_cast<int>(coefficientCount - 1);
    const float feedForward = lapack::sdot(order + 1, inputHistory.data(), 1, b.data(), 1);
    const float feedback = lapack::sdot(order, outputHistory.data(), 1, a.data(), 1);
    const float y = feedForward - feedback;
    outputHistory.data()[order] = y;
    return y;
}

// Moves positions n to n + P - 1 to the front. The ranges overlap when n is below P, so memmove is
// required.
void Iir::shiftHistories(std::size_t n) {
    const std::size_t order = coefficientCount - 1;
    float* const xHistory = inputHistory.data();
    float* const yHistory = outputHistory.data();
    std::memmove(xHistory, xHistory + n, order * sizeof(float));
    std::memmove(yHistory, yHistory + n, order * sizeof(float));
}

void Iir::process(const float* input, float* output, unsigned long n) {
    if (n == 0 || !input || !output)
        return;
    checkCoefficients();
    const std::size_t order = coefficientCount - 1;
    const int p = static_cast<int>(order);
    // At most P samples pass through the histories, whatever the block length, so the writes end
    // at position 2P - 1.
    const std::size_t m = std::min<std::size_t>(order, n);
    float* const xHistory = inputHistory.data();
    float* const yHistory = outputHistory.data();

    // The first samples: their history reaches into the previous block.
    std::memcpy(xHistory + order, input, m * sizeof(float));
    // Samples must run in order, as each result is a past output for the next. For P = 2, k = 1
    // reads output positions 1 and 2: the last output of the previous block and the first of this
    // one.
    for (std::size_t k = 0; k < m; ++k) {
        const float feedForward = lapack::sdot(p + 1, xHistory + k, 1, b.data(), 1);
        const float feedback = lapack::sdot(p, yHistory + k, 1, a.data(), 1);
        yHistory[order + k] = feedForward - feedback;
    }
    // The loop below reads these outputs back from the caller's buffer, so they have to be there
    // before it starts.
    std::memcpy(output, yHistory + order, m * sizeof(float));

    if (n >= order) {
        // The rest straight from the caller's buffers.
        for (std::size_t k = order; k < n; ++k) {
            // Sample k reads inputs k - P to k and outputs k - P to k - 1. In a shared buffer,
            // output[k] would overwrite an input that the following samples still need.
            const float feedForward = lapack::sdot(p + 1, input + (k - order), 1, b.data(), 1);
            const float feedback = lapack::sdot(p, output + (k - order), 1, a.data(), 1);
            output[k] = feedForward - feedback;
        }
        std::memcpy(xHistory, input + (n - order), order * sizeof(float));
        std::memcpy(yHistory, output + (n - order), order * sizeof(float));
    } else {
        // A block shorter than P replaces only part of the past: with P = 4 and n = 1, three old
        // samples stay and one new sample joins them.
        shiftHistories(n);
    }
}

float* Iir::process(float* input, unsigned long n) {
    process(static_cast<const float*>(input), outputBuffer.data(), n);
    return outputBuffer.data();
}

void Iir::process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) {
    if (inputs.empty() || outputs.empty())
        return;
    process(static_cast<const float*>(inputs[0]), outputs[0], n);
}

void Iir::process(std::vector<float*>& inputs, unsigned long n) { process(inputs, results, n); }

float Iir::process(float input) {
    checkCoefficients();
    inputHistory.data()[coefficientCount - 1] = input;
    const float y = filterHistorySample();
    shiftHistories(1);
    return y;
}

void Iir::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long, int) {
    const float input = firstInput(inputs);
    checkCoefficients();
    // Overwrites the input of the previous iteration; the histories move on only in endIteration,
    // so each iteration starts from the same past.
    inputHistory.data()[coefficientCount - 1] = input;
    lastIterationResults[0] = filterHistorySample();
}

void Iir::endIteration(int sample) {
    storeIterationResult(sample);
    // Without an order there are no histories, and the shift would compute P from a count of 0.
    if (inputHistory.data())
        shiftHistories(1);
}

void Iir::reset() {
    if (!inputHistory.data())
        return;
    // Matches the allocated length, because setting the order or growing the block size
    // reallocates the histories. Coefficients are kept.
    const std::size_t length = historyLength();
    std::fill(inputHistory.data(), inputHistory.data() + length, 0.0f);
    std::fill(outputHistory.data(), outputHistory.data() + length, 0.0f);
}

} // namespace vkr
