#ifndef VKR_DSP_CONVOLVER_H
#define VKR_DSP_CONVOLVER_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dsp/AlignedAllocator.h"
#include "dsp/BasicFilterMeta.h"
#include "dsp/Buffer.h"
#include "dsp/Filter.h"
#include "fft/Fft.h"

namespace vkr {

// Fast convolution of the single input with an impulse response ("ImpulseResponse", a vector
// property), by overlap-save with one partition: each block is one forward FFT of the newest
// N input samples, one spectrum product and one inverse FFT, of which the last n samples are
// the linear convolution (N >= block size + IR size - 1).
//
// N = 64 * getNewFftLength(ceil((B + L - 1) / 64)) for the block size B and the IR size L (the
// given length cut to "MaxIRSize"). Preparation (arrays, FFT plan, IR spectrum) runs when both
// are known, in whichever order they come, and again on every new IR and every larger block
// size; an IR or block size the FFT cannot serve is refused before anything changes, and the
// element goes on convolving as it did. The input history survives it: a new IR goes on from
// the same input.
//
// Before preparation process emits silence. Process allocates nothing and takes no lock.
class Convolver : public Filter {
public:
    static std::shared_ptr<BasicFilterMeta> meta;
    static const std::size_t powersOfTwo[32];
    // "MaxIRSize" above this is refused: 87 s at 48 kHz.
    static constexpr std::size_t maxImpulseResponseSize = std::size_t(1) << 22;
    // A block size that needs a longer FFT is refused.
    static constexpr std::size_t maxFftLength = std::size_t(1) << 25;
    // An IR sample of larger magnitude is refused: with it, the spectra stay far below float
    // overflow for every FFT length allowed and any input of audio level.
    static constexpr float maxSampleMagnitude = 1.0e6f;

    Convolver();
    ~Convolver() override;

    // "ImpulseResponse": copied whole, L = min("MaxIRSize", length), then prepared when a
    // block size is known. Empty, null, or holding a value that is not finite or above
    // maxSampleMagnitude, is refused.
    void propertyChanged(const std::string& name,
                         std::shared_ptr<std::vector<float>>& values) override;
    using Filter::propertyChanged;

    // Requires "MaxIRSize" (1 .. maxImpulseResponseSize).
    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    using Filter::init;

    void process(const float* input, float* output, unsigned long n) override;
    float* process(float* input, unsigned long n) override;
    // Output into outputs[0] as well.
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    // A block longer than the block size is refused; a missing input gives silence.
    void process(std::vector<float*>& inputs, unsigned long n) override;
    float process(float input) override;

    // Clears the history; the rate itself is not used.
    void setSamplingRate(float rate) override;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    std::vector<float>& getLastIterationResults() override;
    void endIteration(int sample) override;

    // Grows only; n <= 0 is refused.
    void setBlockSize(long n) override;
    float* getResult(int index) override;
    std::vector<float*>& getResults() override { return results; }
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    // Clears the history to zeros.
    void reset() override;

    // The smallest power of two not below n and its exponent; n above 2^31 is refused.
    static std::pair<std::size_t, int> getPowerOfTwo(std::size_t n);
    // A length not below m whose only prime factors are 2, 3 and 5 (not always the smallest).
    static std::size_t getNewFftLength(std::size_t m);

    std::size_t getMaxIRSize() const { return maxIRSize; }
    std::size_t getImpulseResponseSize() const { return irSize; }
    std::size_t getFftLength() const { return fftLength; }
    std::size_t getCapacity() const { return capacity; }
    const std::vector<float>& getImpulseResponse() const { return impulseResponse; }

private:
    using AlignedFloats = std::vector<float, AlignedAllocator<float, 64>>;
    struct SetupRelease {
        void operator()(fft::Setup* setup) const { fft::destroySetup(setup); }
    };

    // n zeros on a 64-byte boundary; refuses storage that cannot be had.
    AlignedFloats allocate(std::size_t n) const;
    std::size_t fftLengthFor(std::size_t blockSize, std::size_t irLength) const;
    // Arrays, plan and IR spectrum for a block size and the first length samples of ir.
    void prepare(std::size_t blockSize, const float* ir, std::size_t length);
    // The preparation's steps for an FFT of length n, each growing one part while the
    // capacity is below n (contents not kept unless said): the history, its old content
    // landing at its end; the IR spectrum, whose first n values are then cleared in any case;
    // the output array (while it holds fewer than n samples) with the results entry; the
    // time buffer with the product spectrum and the transforms' work area.
    void adjustBuffer(std::size_t n);
    void resetIrFft(std::size_t n);
    void adjustOutput(std::size_t n);
    void resetFftBuffer(std::size_t n);

    std::size_t maxIRSize = 0;
    std::size_t irSize = 0;
    std::size_t fftLength = 0;
    std::size_t capacity = 0;
    AlignedFloats irSpectrum;
    AlignedFloats timeBuffer;
    AlignedFloats productSpectrum;
    AlignedFloats workArea;
    std::unique_ptr<Buffer> history;
    std::unique_ptr<fft::Setup, SetupRelease> setup;
    AlignedFloats output;
    std::vector<float> impulseResponse;
    std::vector<float*> results;
};

} // namespace vkr

#endif
