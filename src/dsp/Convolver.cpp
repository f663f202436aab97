/*
 * Filters one input channel with a stored impulse response by multiplying spectra, and keeps the
 * arrays and the FFT plan this needs. After init has set the length limit, propertyChanged and
 * setBlockSize each store their half of the setup and call prepare once the other half is known.
 * prepare fills irSpectrum, which process combines with the input history for each block. Arrays
 * do not shrink, so they can be longer than the current FFT needs, and code must work from
 * fftLength rather than from array sizes.
 */
#include "dsp/Convolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/Util.h"
#include "core/VKRException.h"
#include "lapack/Blas.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> Convolver::meta = std::make_shared<BasicFilterMeta>();

// Entry i holds 2 to the power i, so the index getPowerOfTwo stops at is also the exponent.
const std::size_t Convolver::powersOfTwo[32] = {
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,  1u << 7,
    1u << 8,  1u << 9,  1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15,
    1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23,
    1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28, 1u << 29, 1u << 30, 1u << 31};

// One null entry exists from the start, so a caller that checks port 0 against the size of
// getResults finds it before any output array is allocated.
Convolver::Convolver() : results(1, nullptr) {}

Convolver::~Convolver() = default;

void Convolver::init(const std::string& elementName,
                     const std::unordered_map<std::string, std::string>& elementProperties,
                     std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    int size = 0;
    parseProperty<int>(properties, "MaxIRSize", size, Util::strToInt,
                       VKRException("MaxIRSize is not defined. Convolver name=" + name));
    if (size <= 0 || static_cast<std::size_t>(size) > maxImpulseResponseSize)
        throw InvalidArgumentException("Convolver: MaxIRSize must be between 1 and " +
                                       toString(maxImpulseResponseSize) + ". MaxIRSize=" +
                                       toString(size) + " Convolver name=" + name);
    // A non-zero value here is also how propertyChanged knows that init has succeeded.
    maxIRSize = static_cast<std::size_t>(size);
    results.assign(1, output.empty() ? nullptr : output.data());
}

// Takes the first table entry not below n: 5 gives {8, 3}, and both 0 and 1 give {1, 0}.
std::pair<std::size_t, int> Convolver::getPowerOfTwo(std::size_t n) {
    for (int i = 0; i < 32; ++i)
        if (powersOfTwo[i] >= n)
            return {powersOfTwo[i], i};
    throw VKRException("Couldn't find the nearest power of 2 for " + toString(n));
}

// Divides out factors of 2, 3 and 5; when none fits, it rounds m up to an even number and halves
// that. Each step makes m smaller, so the recursion ends at 1. For 14 it takes 2 times the result
// for 7, which is 2 times the result for 4, and returns 16 although 15 would also qualify.
std::size_t Convolver::getNewFftLength(std::size_t m) {
    if (m <= 1)
        return 1;
    if (m % 2 == 0)
        return 2 * getNewFftLength(m / 2);
    if (m % 3 == 0)
        return 3 * getNewFftLength(m / 3);
    if (m % 5 == 0)
        return 5 * getNewFftLength(m / 5);
    return 2 * getNewFftLength((m + 1) / 2);
}

Convolver::AlignedFloats Convolver::allocate(std::size_t n) const {
    // bad_alloc means no memory and length_error a count beyond the vector's maximum. Both empty
    // handlers fall through to the one throw that names the element.
    try {
        return AlignedFloats(n, 0.0f);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    throw VKRException("Convolver: Cannot allocate " + toString(n) + " samples. Convolver name=" +
                       name);
}

std::size_t Convolver::fftLengthFor(std::size_t blockSize, std::size_t irLength) const {
    // The callers pass at least 1 for both sizes; two zeros would wrap the unsigned subtraction.
    // Block size 512 with 1000 IR samples gives a span of 1511, which rounds up to 24 units of 64
    // and a length of 1536.
    const std::size_t span = blockSize + irLength - 1;
    if (span > maxFftLength)
        throw InvalidArgumentException("Convolver: Block size " + toString(blockSize) +
                                       " with an impulse response of " + toString(irLength) +
                                       " samples needs an FFT longer than " +
                                       toString(maxFftLength) + ". Convolver name=" + name);
    return 64 * getNewFftLength((span + 63) / 64);
}

void Convolver::prepare(std::size_t blockSize, const float* ir, std::size_t length) {
    // What can fail without touching the arrays comes first: the length and the plan.
    const std::size_t n = fftLengthFor(blockSize, length);
    std::unique_ptr<fft::Setup, SetupRelease> plan(fft::newSetup(static_cast<int>(n)));
    if (!plan)
        throw VKRException("Convolver: Cannot prepare an FFT of length " + toString(n) +
                           ". Convolver name=" + name);
    // The arrays grow to n, each on its own; a step that cannot allocate leaves the ones before
    // it larger but holding what they held, and the element convolving as it did. The IR
    // spectrum, which the element convolves with, is cleared last.
    adjustBuffer(n);
    adjustOutput(n);
    resetFftBuffer(n);
    resetIrFft(n);
    // Raised only after the growing steps, because three of them compare n with the old capacity
    // to decide whether to allocate.
    capacity = std::max(capacity, n);
    // The earlier plan moves into the local pointer and is released on return.
    setup.swap(plan);
    fftLength = n;
    irSize = length;
    // The zeros pad the IR to the FFT length. Values left from an earlier transform would
    // otherwise count as IR samples.
    std::fill(timeBuffer.begin(), timeBuffer.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    std::copy(ir, ir + length, timeBuffer.begin());
    fft::transform(setup.get(), timeBuffer.data(), irSpectrum.data(), workArea.data(),
                   fft::Direction::Forward);
}

void Convolver::adjustBuffer(std::size_t n) {
    if (capacity >= n)
        return;
    // The old history lands at the new one's end, zeros before it.
    auto grown = std::make_unique<Buffer>(n, 64);
    if (history)
        grown->insert(history->getData(), history->getSize());
    history.swap(grown);
}

void Convolver::resetIrFft(std::size_t n) {
    if (capacity < n) {
        AlignedFloats spectrum = allocate(fft::spectrumLength(static_cast<int>(n)));
        irSpectrum.swap(spectrum);
    }
    std::fill(irSpectrum.begin(), irSpectrum.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
}

void Convolver::adjustOutput(std::size_t n) {
    if (output.size() >= n)
        return;
    AlignedFloats grown = allocate(n);
    output.swap(grown);
    // The swap changed the array's address, so the published pointer must follow. A pointer taken
    // from getResult before this is stale.
    results.assign(1, output.data());
}

void Convolver::resetFftBuffer(std::size_t n) {
    if (capacity >= n)
        return;
    // timeBuffer also receives the input spectrum in process, so it is sized for a spectrum. All
    // three arrays are allocated before the first swap, so a failure leaves the three as they
    // were.
    const std::size_t floats = fft::spectrumLength(static_cast<int>(n));
    AlignedFloats time = allocate(floats);
    AlignedFloats product = allocate(floats);
    AlignedFloats work = allocate(floats);
    timeBuffer.swap(time);
    productSpectrum.swap(product);
    workArea.swap(work);
}

void Convolver::propertyChanged(const std::string& propertyName,
                                std::shared_ptr<std::vector<float>>& values) {
    if (propertyName != "ImpulseResponse")
        throw InvalidArgumentException("Convolver: Invalid property. Name=" + propertyName);
    if (!values || values->empty())
        throw InvalidArgumentException("Convolver: Invalid impulse response. IR is empty.");
    if (maxIRSize == 0)
        throw VKRException("MaxIRSize is not defined. Convolver name=" + name);
    // The negated comparison also refuses NaN, for which an ordered comparison is false.
    for (float value : *values)
        if (!(std::fabs(value) <= maxSampleMagnitude))
            throw InvalidArgumentException(
                "Convolver: Invalid impulse response. Sample value " + toString(value) +
                " is not a finite number of magnitude up to " + toString(maxSampleMagnitude) +
                ". Convolver name=" + name);
    // The copy is made before prepare and swapped in after it, so a throw leaves the stored IR
    // unchanged. The copy keeps samples beyond the limit: with a MaxIRSize of 4 and 6 samples
    // given, irSize is 4.
    std::vector<float> copy(*values);
    const std::size_t length = std::min(maxIRSize, copy.size());
    if (maxBlockSize > 0)
        prepare(static_cast<std::size_t>(maxBlockSize), copy.data(), length);
    else
        irSize = length;
    impulseResponse.swap(copy);
}

void Convolver::setBlockSize(long n) {
    if (n <= 0)
        throw VKRException("Convolver: Invalid maxBlockSize" + toString(n));
    // A smaller size keeps the larger preparation, since process accepts every n up to
    // maxBlockSize.
    if (n <= maxBlockSize)
        return;
    // The output grows with the FFT, or, before there is one, to the block size, so a block
    // before the preparation finds its silence.
    if (irSize > 0)
        prepare(static_cast<std::size_t>(n), impulseResponse.data(), irSize);
    else
        adjustOutput(static_cast<std::size_t>(n));
    maxBlockSize = n;
}

void Convolver::process(std::vector<float*>& inputs, unsigned long n) {
    if (n > static_cast<unsigned long>(maxBlockSize))
        throw VKRException("Convolver: Block of " + toString(n) + " samples exceeds maxBlockSize " +
                           toString(maxBlockSize) + ". Convolver name=" + name);
    if (n == 0)
        return;
    float* out = output.data();
    // setup is null until the first prepare succeeds, and history exists by then, so this test
    // guards the use of history below as well.
    if (!setup || inputs.empty() || !inputs[0]) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    history->insert(inputs[0], n);
    // The history can be longer than the current FFT, so the window is its newest fftLength
    // samples.
    const float* window = history->getData() + (history->getSize() - fftLength);
    fft::transform(setup.get(), window, timeBuffer.data(), workArea.data(),
                   fft::Direction::Forward);
    // The spectrum product is added to this array, so the previous block's product must be cleared
    // first.
    std::fill(productSpectrum.begin(),
              productSpectrum.begin() +
                  static_cast<std::ptrdiff_t>(fft::spectrumLength(static_cast<int>(fftLength))),
              0.0f);
    fft::zconvolveAccumulate(setup.get(), timeBuffer.data(), irSpectrum.data(),
                             productSpectrum.data(), 1.0f);
    // timeBuffer held the input spectrum up to this point and now takes the time samples.
    fft::transform(setup.get(), productSpectrum.data(), timeBuffer.data(), workArea.data(),
                   fft::Direction::Backward);
    // The first irSize - 1 samples are spoilt by circular wrap-around. With block size 512, 1000
    // IR samples and length 1536 those are the first 999, and a full block is read from sample
    // 1024 on.
    std::memcpy(out, timeBuffer.data() + (fftLength - n), n * sizeof(float));
    // The inverse transform is not normalised.
    lapack::sscal(static_cast<int>(n), 1.0f / static_cast<float>(fftLength), out, 1);
}

void Convolver::process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                        unsigned long n) {
    // The input is in the history before any output is written, so outputs[0] may be the same
    // buffer as inputs[0].
    process(inputs, n);
    if (n > 0 && !outputs.empty() && outputs[0])
        std::memcpy(outputs[0], output.data(), n * sizeof(float));
}

void Convolver::process(const float*, float*, unsigned long) {
    throw OperationNotSupportedException();
}

float* Convolver::process(float*, unsigned long) { throw OperationNotSupportedException(); }

float Convolver::process(float) { throw OperationNotSupportedException(); }

void Convolver::setSamplingRate(float) { reset(); }

void Convolver::iteration(std::shared_ptr<std::vector<float>>&, unsigned long, int) {
    throw OperationNotSupportedException("Convolver: Iteration is not supported.");
}

// DSPGraph asks for these values when it checks ports for its Iterative method, so this throw
// makes its init fail if a convolver feeds another filter there.
std::vector<float>& Convolver::getLastIterationResults() {
    throw OperationNotSupportedException("Convolver: getLastIterationResults is not supported.");
}

void Convolver::endIteration(int) {
    throw OperationNotSupportedException("Convolver: endIteration is not supported.");
}

float* Convolver::getResult(int index) {
    if (index != 0)
        throw InvalidArgumentException("Convolver: Invalid output index: " + toString(index));
    // Null until setBlockSize or prepare has allocated an output array.
    return results[0];
}

void Convolver::reset() {
    if (history)
        history->reset();
}

} // namespace vkr
