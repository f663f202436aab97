#ifndef VKR_PLATFORM_FFT_FFT_H
#define VKR_PLATFORM_FFT_FFT_H

// Real FFT with the calls the convolver makes: a setup per transform length, a forward and an
// unnormalised backward transform, and a multiply-accumulate of two spectra. Over FFTW3f.
//
// Layout: a real signal of length n has a spectrum of spectrumLength(n) = 2 * (n / 2 + 1)
// floats (n + 2 for even n): the bins 0 .. n/2 as interleaved (re, im) pairs, the imaginary
// parts of bin 0 (and of bin n/2 for even n) being 0. backward(forward(x)) = n * x.
//
// Threads: FFTW's planner is not thread-safe, so newSetup and destroySetup take one
// process-wide lock. transform and zconvolveAccumulate take no lock and allocate nothing; any
// number of threads may run them at once, also on one setup.
//
// Arrays: every array passed to transform starts on a boundary of FFTW's SIMD alignment (16
// bytes; the convolver's are 64-byte aligned), input and output do not overlap, and they
// hold n (signal) or spectrumLength(n) (spectrum) floats.

#include <cstddef>

namespace vkr {
namespace fft {

enum class Direction { Forward, Backward };

// Longest transform a setup is made for.
constexpr int maxLength = 1 << 26;

class Setup;

// A real transform of length n (1 .. maxLength); null when n is outside that range or FFTW
// cannot plan it. Plans are made once here (estimated, so the arrays are never touched and
// planning is quick and repeatable); nothing is planned later.
Setup* newSetup(int n);
// Releases a setup; null is ignored.
void destroySetup(Setup* setup);
int length(const Setup* setup);

std::size_t spectrumLength(int n);

// Forward: n real samples of input into a spectrum in output; work is not used.
// Backward: the spectrum in input into n real samples in output, not normalised; work
// (spectrumLength(n) floats) receives a copy of input, which is left as it was.
// False, with nothing touched, for a null setup or array, overlapping input and output, or
// an array that is not aligned.
bool transform(const Setup* setup, const float* input, float* output, float* work,
               Direction direction);

// ab += a * b * scale, bin by bin, over spectra of the setup's length.
void zconvolveAccumulate(const Setup* setup, const float* a, const float* b, float* ab,
                         float scale);

} // namespace fft
} // namespace vkr

#endif
