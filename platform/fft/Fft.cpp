/*
 * Runs real FFTs through FFTW plans that are made once per length and then reused on whatever
 * arrays the caller brings. newSetup plans both directions on scratch arrays, transform executes
 * one of those plans on new arrays, and destroySetup ends the plans' life. Planning and plan
 * destruction share one process-wide lock, while execution only reads the setup, so a setup must
 * outlive every transform still running on it.
 */
#include "fft/Fft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

namespace vkr {
namespace fft {

class Setup {
public:
    int n = 0;
    fftwf_plan forward = nullptr;
    fftwf_plan backward = nullptr;
};

namespace {

// A function-local static is built on first use, so a setup created during static initialisation
// elsewhere still finds a constructed mutex.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

// The plans were made on arrays FFTW allocated, so new arrays must share their SIMD alignment.
bool aligned(const float* p) { return fftwf_alignment_of(const_cast<float*>(p)) == 0; }

// Ranges are half-open, so arrays that merely touch pass: with a at offset 0, both lengths 4 and b
// at offset 4, the second test is 4 < 4.
bool overlap(const float* a, std::size_t aLength, const float* b, std::size_t bLength) {
    return a < b + bLength && b < a + aLength;
}

// Plans both directions on scratch arrays of the right alignment; FFTW_ESTIMATE reads and
// writes none of them. The caller holds the planner lock.
bool plan(Setup& setup) {
    const std::size_t spectrum = spectrumLength(setup.n);
    float* signal = fftwf_alloc_real(static_cast<std::size_t>(setup.n));
    float* bins = fftwf_alloc_real(spectrum);
    // If either allocation fails, both plans stay null and the result is false; fftwf_free accepts
    // the null pointer.
    if (signal && bins) {
        auto* complexBins = reinterpret_cast<fftwf_complex*>(bins);
        setup.forward = fftwf_plan_dft_r2c_1d(setup.n, signal, complexBins, FFTW_ESTIMATE);
        setup.backward = fftwf_plan_dft_c2r_1d(setup.n, complexBins, signal,
                                               FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    fftwf_free(signal);
    fftwf_free(bins);
    return setup.forward && setup.backward;
}

// Takes no lock, because callers already hold the non-recursive planner lock, and accepts a setup
// with only one direction planned.
void release(Setup& setup) {
    if (setup.forward)
        fftwf_destroy_plan(setup.forward);
    if (setup.backward)
        fftwf_destroy_plan(setup.backward);
}

} // namespace

// Odd lengths round down before the extra bin: n = 7 gives 2 * (3 + 1) = 8 floats, n = 8 gives 10.
std::size_t spectrumLength(int n) { return n > 0 ? 2 * (static_cast<std::size_t>(n) / 2 + 1) : 0; }

int length(const Setup* setup) { return setup ? setup->n : 0; }

Setup* newSetup(int n) {
    if (n < 1 || n > maxLength)
        return nullptr;
    Setup* setup = new Setup();
    // Must precede plan(), which reads the length from the setup.
    setup->n = n;
    std::lock_guard<std::mutex> guard(plannerLock());
    if (!plan(*setup)) {
        release(*setup);
        delete setup;
        return nullptr;
    }
    return setup;
}

void destroySetup(Setup* setup) {
    if (!setup)
        return;
    {
        std::lock_guard<std::mutex> guard(plannerLock());
        release(*setup);
    }
    delete setup;
}

bool transform(const Setup* setup, const float* input, float* output, float* work,
               Direction direction) {
    if (!setup || !input || !output || !aligned(input) || !aligned(output))
        return false;
    const std::size_t n = static_cast<std::size_t>(setup->n);
    const std::size_t spectrum = spectrumLength(setup->n);
    if (direction == Direction::Forward) {
        if (overlap(input, n, output, spectrum))
            return false;
        // Out of place, the real-to-complex transform leaves its input alone.
        fftwf_execute_dft_r2c(setup->forward, const_cast<float*>(input),
                              reinterpret_cast<fftwf_complex*>(output));
        return true;
    }
    if (!work || !aligned(work) || overlap(input, spectrum, output, n) ||
        overlap(work, spectrum, input, spectrum) || overlap(work, spectrum, output, n))
        return false;
    // The complex-to-real transform destroys its input: it runs on the copy in work.
    std::memcpy(work, input, spectrum * sizeof(float));
    fftwf_execute_dft_c2r(setup->backward, reinterpret_cast<fftwf_complex*>(work), output);
    return true;
}

void zconvolveAccumulate(const Setup* setup, const float* a, const float* b, float* ab,
                         float scale) {
    if (!setup || !a || !b || !ab)
        return;
    const std::size_t bins = spectrumLength(setup->n) / 2;
    for (std::size_t k = 0; k < bins; ++k) {
        // Both parts are read before either is written, so ab may be the very same array as a or
        // b. With a = 1+2i, b = 3+4i and scale 0.5, the bin gains -2.5+5i.
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float br = b[2 * k], bi = b[2 * k + 1];
        ab[2 * k] += (ar * br - ai * bi) * scale;
        ab[2 * k + 1] += (ar * bi + ai * br) * scale;
    }
}

} // namespace fft
} // namespace vkr
