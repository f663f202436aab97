#ifndef VKR_PLATFORM_RESAMPLE_RESAMPLER_H
#define VKR_PLATFORM_RESAMPLE_RESAMPLER_H

// Offline sample-rate conversion of one channel, block by block, with the call the wave
// convolver makes: source and target rate, the longest input block, the transition band (in
// percent of the lower rate's Nyquist band), the stop-band attenuation (dB), linear phase.
// Over libsoxr at its highest quality (32-bit precision, about 192 dB; more when a higher
// attenuation is asked for, up to the library's 33 bits), passband up to 100 - transition
// band percent of the lower Nyquist frequency, stop band from that frequency on.
//
// The output is aligned with the input's start: the first output sample is the resampled
// signal at the time of the first input sample (the filter's delay is not in the output).
// Outputs come out later than the inputs that make them, so a caller that wants the whole
// signal feeds zeros after its input until it has all the outputs it expects. DC passes with
// gain 1.
//
// Nothing throws: a refused configuration leaves the resampler invalid (error() says why)
// and process then answers -1.

#include <string>
#include <vector>

struct soxr;

namespace vkr {
namespace resample {

class Resampler {
public:
    // Rates further apart than this factor are refused: the filters grow with the factor and
    // no sampled impulse response comes near it.
    static constexpr double maxRatio = 256.0;

    Resampler(double sourceRate, double targetRate, int maxInputLength, double transitionBand,
              double stopBandAttenuation);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool valid() const { return handle != nullptr; }
    // Empty while valid.
    const std::string& error() const { return message; }

    // Takes length (0 .. maxInputLength) input samples and points output at the outputs
    // that are ready after them (valid until the next call). Returns their count, possibly 0;
    // -1 for an invalid resampler, a bad length, a null input or a library error.
    int process(const double* input, int length, double*& output);
    // Back to the start: the next input is again the first.
    void clear();

private:
    soxr* handle = nullptr;
    std::string message;
    int maxInput = 0;
    std::vector<double> produced;
};

} // namespace resample
} // namespace vkr

#endif
