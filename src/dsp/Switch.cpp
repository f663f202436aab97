/*
 * Routes one of several input buffers to a single output and can blend over a number of samples
 * when the selection changes at run time. Property calls validate first and then set the position
 * and the fade counters, which both multi-input process forms consume through copySelected. The
 * fade is counted in samples across blocks, so its progress survives from one call to the next.
 * The per-sample iteration path reads only the position and leaves the fade counters alone.
 */
#include "dsp/Switch.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

Switch::Switch() : SingleOutputFilter("Switch"), meta(std::make_shared<SwitchMeta>()) {}

Switch::~Switch() = default;

void Switch::validate(int inputs, int selected) const {
    // The count starts at -1, so a count never given is reported here as unspecified, before the
    // check for too few.
    if (inputs < 0)
        throw InvalidArgumentException("Switch: Number of inputs must be specified");
    if (inputs < 2)
        throw InvalidArgumentException("Switch: NumberOfInputs must be greater than 1.");
    // Each input is a port the loader sizes tables by.
    Limits::atMost(inputs, Limits::maxInputs, "Switch", "NumberOfInputs", name);
    if (selected < 0 || selected >= inputs)
        throw InvalidArgumentException("Switch: Invalid position " + toString(selected) +
                                       ". NumberOfInputs=" + toString(inputs));
}

void Switch::init(const std::string& elementName,
                  const std::unordered_map<std::string, std::string>& elementProperties,
                  std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    // Reads the inherited properties member, not the parameter, so the base init has to run first.
    propertiesChanged(properties);
    sizeVectors();
}

void Switch::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    sizeVectors();
}

void Switch::propertiesChanged(const std::unordered_map<std::string, std::string>& map) {
    // Everything is parsed into locals and checked before any member is written, so an exception
    // leaves the old state intact.
    int inputs = numberOfInputs;
    int selected = position;
    float time = crossfadeTime;
    std::function<int(const std::string&)> readInt = strToNumber<int>;
    parseProperty(map, "NumberOfInputs", inputs, readInt);
    parseProperty(map, "Position", selected, readInt);
    parseProperty(map, "CrossfadeTime", time, Util::strToScalar);
    validate(inputs, selected);
    if (!(time >= 0.0f && time <= maxCrossfadeTime))
        throw InvalidArgumentException("Switch: CrossfadeTime must be from 0 to " + toString(maxCrossfadeTime) +
                                       " seconds. CrossfadeTime=" + toString(time) + " Switch name=" + name);
    numberOfInputs = inputs;
    meta->setNumberOfInputs(inputs);
    position = selected;
    crossfadeTime = time;
    // Ends a running fade; its source index might not exist under the new input count.
    fadeLength = fadeDone = 0;
}

void Switch::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "Position")
        throw InvalidArgumentException("Switch: Unknown property " + propertyName);
    // Rounds 1.5 to 2 and -0.5 to 0, while -0.6 becomes -1, which validate refuses.
    double rounded = std::floor(static_cast<double>(value) + 0.5);
    // NaN and values beyond int are refused before any conversion.
    if (!(rounded >= INT_MIN && rounded <= INT_MAX))
        throw InvalidArgumentException("Switch: Invalid position " + toString<float>(value) +
                                       ". NumberOfInputs=" + toString(numberOfInputs));
    int selected = static_cast<int>(rounded);
    validate(numberOfInputs, selected);
    // Selecting the current position again returns before the counters are touched, so a running
    // fade continues undisturbed.
    if (selected == position)
        return;
    // For example, 0.01 s at 48000 Hz gives 480 samples; a zero time or an unknown rate gives 0,
    // an immediate jump.
    const double samples = std::floor(static_cast<double>(crossfadeTime) * static_cast<double>(rate) + 0.5);
    if (samples >= 1.0) {
        // A change during a fade starts a new one from the input selected until now.
        from = position;
        fadeLength = static_cast<unsigned long>(samples);
        fadeDone = 0;
    } else {
        fadeLength = fadeDone = 0;
    }
    position = selected;
}

void Switch::setSamplingRate(float samplingRate) {
    Filter::setSamplingRate(samplingRate);
    rate = samplingRate > 0.0f && std::isfinite(samplingRate) ? samplingRate : 0.0f;
}

void Switch::process(const float*, float*, unsigned long) {
    throw OperationNotSupportedException();
}

float* Switch::process(float*, unsigned long) { throw OperationNotSupportedException(); }

float Switch::process(float) { throw OperationNotSupportedException(); }

void Switch::copySelected(const std::vector<float*>& inputs, float* output, unsigned long n) {
    auto at = [&](int index) -> const float* {
        return index >= 0 && static_cast<size_t>(index) < inputs.size() ? inputs[static_cast<size_t>(index)] : nullptr;
    };
    const float* input = at(position);
    unsigned long k = 0;
    if (fadeDone < fadeLength) {
        // Both inputs are read before the output is written: the output may be either one.
        const float* old = at(from);
        const float length = static_cast<float>(fadeLength);
        for (; k < n && fadeDone < fadeLength; ++k) {
            // Counting before blending makes the last faded sample reach x = 1, the new input
            // alone. With a length of 4 the weights are 0.15625, 0.5, 0.84375 and 1.
            ++fadeDone;
            const float x = static_cast<float>(fadeDone) / length;
            const float w = x * x * (3.0f - 2.0f * x);
            const float a = old ? old[k] : 0.0f;
            const float b = input ? input[k] : 0.0f;
            output[k] = a + (b - a) * w;
        }
    }
    // Copies what the fade left of the block: with 2 fade samples remaining and n = 8, the last 6.
    // memmove is needed because output may be the selected input's own buffer.
    if (input)
        std::memmove(output + k, input + k, (n - k) * sizeof(float));
    else
        std::fill(output + k, output + n, 0.0f);
}

void Switch::process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) {
    if (outputs.empty() || !outputs[0] || n == 0)
        return;
    copySelected(inputs, outputs[0], n);
}

void Switch::process(std::vector<float*>& inputs, unsigned long n) {
    checkBlockLength(n);
    if (n == 0)
        return;
    copySelected(inputs, outputBuffer.data(), n);
}

void Switch::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long, int) {
    bool present = inputs && position >= 0 && static_cast<size_t>(position) < inputs->size();
    lastIterationResults[0] = present ? (*inputs)[static_cast<size_t>(position)] : 0.0f;
}

} // namespace vkr
