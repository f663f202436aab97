/*
 * Converts one channel of doubles between two sample rates, block by block, through a libsoxr
 * stream. The constructor checks its arguments in turn; the first bad one leaves a message and a
 * null handle, which valid(), process() and clear() then test. process() feeds a block to the
 * stream and gathers the output in a buffer that the object owns and reuses. The stream keeps its
 * state between blocks until clear().
 */
#include "resample/Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace vkr {
namespace resample {

namespace {

bool positiveFinite(double x) { return x > 0.0 && std::isfinite(x); }

// Precision in bits for a stop-band attenuation: the highest quality, or more if asked.
double precisionFor(double attenuation) {
    // One bit is worth about 6.02 dB. 120 dB gives 19.9 bits and is raised to 32, 196 dB gives
    // about 32.6 and is kept, 220 dB gives 36.5 and is capped at 33.
    const double bits = attenuation / (20.0 * std::log10(2.0));
    return std::min(33.0, std::max(32.0, bits));
}

} // namespace

Resampler::Resampler(double sourceRate, double targetRate, int maxInputLength,
                     double transitionBand, double stopBandAttenuation) {
    if (!positiveFinite(sourceRate) || !positiveFinite(targetRate)) {
        message = "rates must be positive and finite";
        return;
    }
    const double ratio = targetRate / sourceRate;
    // Extreme rates can make the quotient overflow to infinity or underflow to 0; both fail this
    // test too.
    if (!(ratio <= maxRatio && ratio >= 1.0 / maxRatio)) {
        message = "rates are more than a factor of 256 apart";
        return;
    }
    if (maxInputLength < 1) {
        message = "the input block must hold at least one sample";
        return;
    }
    if (!(transitionBand > 0.0 && transitionBand < 100.0)) {
        message = "the transition band must lie between 0 and 100 percent";
        return;
    }
    if (!positiveFinite(stopBandAttenuation)) {
        message = "the stop-band attenuation must be positive and finite";
        return;
    }
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_32_BITQ, SOXR_LINEAR_PHASE);
    quality.precision = precisionFor(stopBandAttenuation);
    quality.passband_end = 1.0 - transitionBand / 100.0;
    quality.stopband_begin = 1.0;
    quality.flags |= SOXR_HI_PREC_CLOCK;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    handle = soxr_create(sourceRate, targetRate, 1, &error, &io, &quality, &runtime);
    if (error || !handle) {
        if (handle)
            soxr_delete(handle);
        handle = nullptr;
        message = error ? error : "the resampler cannot be created";
        return;
    }
    maxInput = maxInputLength;
    // Room for a block's expected output plus a margin: 512 samples from 44100 to 48000 Hz give
    // 558 + 64 = 622. process() enlarges it when that is not enough.
    produced.resize(static_cast<std::size_t>(std::ceil(maxInputLength * ratio)) + 64);
}

Resampler::~Resampler() {
    if (handle)
        soxr_delete(handle);
}

int Resampler::process(const double* input, int length, double*& output) {
    // libsoxr takes a null input as the end of the signal, so it must not get through here.
    if (!handle || !input || length < 0 || length > maxInput)
        return -1;
    std::size_t consumed = 0;
    std::size_t count = 0;
    for (;;) {
        std::size_t used = 0;
        std::size_t made = 0;
        const std::size_t room = produced.size() - count;
        soxr_error_t error = soxr_process(handle, input + consumed,
                                          static_cast<std::size_t>(length) - consumed, &used,
                                          produced.data() + count, room, &made);
        if (error)
            return -1;
        consumed += used;
        count += made;
        // Done once the whole block is in and the library had room to spare for its output.
        if (consumed == static_cast<std::size_t>(length) && made < room)
            break;
        // Doubling keeps the samples made so far and gives the next turn room again.
        if (count == produced.size())
            produced.resize(2 * produced.size());
    }
    // Taken after the loop because a resize may move the storage.
    output = produced.data();
    return static_cast<int>(count);
}

void Resampler::clear() {
    if (handle)
        soxr_clear(handle);
}

} // namespace resample
} // namespace vkr
