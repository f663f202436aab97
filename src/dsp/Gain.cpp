/*
 * Multiplies a signal by a gain that can glide linearly to a new value instead of jumping. A
 * property change sets the target through moveTo, and advance then moves the gain one step per
 * sample. Block processing applies the ramp sample by sample while it lasts and leaves the
 * constant rest to the BLAS scale routine. In iterative solving, iteration only reads the gain and
 * endIteration takes the step. A rampLength of 0 means that no ramp is running.
 */
#include "dsp/Gain.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "lapack/Blas.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> Gain::meta = std::make_shared<BasicFilterMeta>();

Gain::Gain() : SingleOutputFilter("Gain") {}

Gain::~Gain() = default;

void Gain::init(const std::string& elementName,
                const std::unordered_map<std::string, std::string>& elementProperties,
                std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    float value = 0.0f;
    // Gain must be present, while a missing SmoothingTime leaves 0, which makes later changes
    // immediate.
    parseProperty(properties, "Gain", value, Util::strToScalar,
                  VKRException("Gain is not defined. Gain name=" + name));
    Limits::finite(value, "Gain", "Gain", name);
    float time = 0.0f;
    parseProperty(properties, "SmoothingTime", time, Util::strToScalar);
    // Negated so that NaN is refused too.
    if (!(time >= 0.0f && time <= maxSmoothingTime))
        throw InvalidArgumentException("Gain: SmoothingTime must be from 0 to " + toString(maxSmoothingTime) +
                                       " seconds. SmoothingTime=" + toString(time) + " Gain name=" + name);
    // Written after all checks, and target is set along with gain, so the element starts at its
    // value without a ramp.
    gain = target = value;
    smoothingTime = time;
    rampLength = rampDone = 0;
    sizeVectors();
}

void Gain::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    sizeVectors();
}

void Gain::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "Gain")
        throw InvalidArgumentException("Gain: Invalid property name " + propertyName);
    Limits::finite(value, "Gain", "Gain", name);
    moveTo(value);
}

void Gain::setSamplingRate(float samplingRate) {
    Filter::setSamplingRate(samplingRate);
    // Used when the next ramp starts; one already running keeps its length in samples.
    rate = samplingRate;
}

void Gain::moveTo(float value) {
    // Pushing the same value again must not restart a running ramp, or frequent pushes would keep
    // it from finishing.
    if (value == target)
        return;
    target = value;
    // The ramp's length in samples at the present rate; none before a rate.
    const double samples = std::floor(static_cast<double>(smoothingTime) * static_cast<double>(rate) + 0.5);
    if (!(samples >= 1.0)) {
        gain = value;
        rampLength = rampDone = 0;
        return;
    }
    // Starting from the present gain, not the old target, avoids a jump when the target changes in
    // mid-ramp. At 48000 Hz, 0.01 seconds makes 480 steps.
    rampStart = gain;
    rampLength = static_cast<unsigned long>(samples);
    rampDone = 0;
}

void Gain::advance() {
    if (rampDone >= rampLength)
        return;
    ++rampDone;
    // The last step assigns the target itself, so no rounding error remains.
    if (rampDone >= rampLength) {
        gain = target;
        rampLength = rampDone = 0;
        return;
    }
    // Computed from the start value each time, so errors do not add up. From 0 to 1 in 4 samples
    // the steps are 0.25, 0.5, 0.75 and 1.
    const double fraction = static_cast<double>(rampDone) / static_cast<double>(rampLength);
    gain = static_cast<float>(rampStart + (static_cast<double>(target) - rampStart) * fraction);
}

void Gain::processRamp(const float* input, float* output, unsigned long n) {
    // In place, since the buffers may overlap.
    if (input != output)
        std::memmove(output, input, n * sizeof(float));
    unsigned long k = 0;
    for (; k < n && rampLength > 0; ++k) {
        // Scaled before the step, so the first sample still has the old gain.
        output[k] *= gain;
        advance();
    }
    // Samples are left only once the ramp has ended, so this call takes the constant path and
    // cannot come back here.
    if (k < n)
        process(output + k, output + k, n - k);
}

void Gain::process(const float* input, float* output, unsigned long n) {
    if (!output || n == 0)
        return;
    if (!input) {
        std::fill(output, output + n, 0.0f);
        // Silence still uses up ramp time, so the gain is where it should be when input returns.
        for (; n > 0 && rampLength > 0; --n)
            advance();
        return;
    }
    if (rampLength > 0) {
        processRamp(input, output, n);
        return;
    }
    // The scale routine works in place, and memmove allows overlapping buffers.
    if (input != output)
        std::memmove(output, input, n * sizeof(float));
    // The scale routine counts in 32-bit integers.
    while (n > 0) {
        unsigned long chunk = std::min<unsigned long>(n, INT_MAX);
        lapack::sscal(static_cast<int>(chunk), gain, output, 1);
        output += chunk;
        n -= chunk;
    }
}

float* Gain::process(float*, unsigned long) { throw OperationNotSupportedException(); }

float Gain::process(float) { throw OperationNotSupportedException(); }

void Gain::process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) {
    if (outputs.empty())
        return;
    process(inputs.empty() ? nullptr : inputs[0], outputs[0], n);
}

void Gain::process(std::vector<float*>& inputs, unsigned long n) {
    // Must come before the write, as n has to fit the element's own output buffer.
    checkBlockLength(n);
    process(inputs.empty() ? nullptr : inputs[0], outputBuffer.data(), n);
}

// Leaves the ramp alone, so repeated iterations of one sample all see the same gain.
void Gain::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long, int) {
    float x = inputs && !inputs->empty() ? (*inputs)[0] : 0.0f;
    lastIterationResults[0] = gain * x;
}

void Gain::endIteration(int sample) {
    SingleOutputFilter::endIteration(sample);
    // One step per finished sample, however many iterations it took.
    advance();
}

} // namespace vkr
