/*
 * Computes a weighted sum of several input signals, in blocks or one value at a time inside an
 * iterative graph. init parses and checks the weights, and propertyChanged later overwrites single
 * entries of that same vector, so the next block or iteration uses the new weight. The block and
 * iteration forms both pass through checkInputs first, which is what makes dereferencing faders
 * and indexing it by input position valid.
 */
#include "dsp/Mixer.h"

#include <cmath>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/IntegerPrefix.h"

namespace vkr {

Mixer::Mixer() : SingleOutputFilter("Mixer"), meta(std::make_shared<MixerMeta>()) {}

Mixer::~Mixer() = default;

// The parsed list stays in a local until each check has passed, so a throw leaves the previous
// faders in place.
void Mixer::init(const std::string& elementName,
                 const std::unordered_map<std::string, std::string>& elementProperties,
                 std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    auto it = properties.find("Faders");
    if (it == properties.end())
        throw InvalidArgumentException("Faders is not defined. Mixer name=" + name);
    std::shared_ptr<std::vector<float>> values;
    Util::splitStringIntoScalarVector(it->second, "|", values);
    if (values->size() < 2)
        throw InvalidArgumentException("Number of Faders must be at least 2. Number of Faders: " +
                                       toString(values->size()) + " Mixer name=" + name);
    Limits::atMost(static_cast<long long>(values->size()), Limits::maxInputs, "Mixer",
                   "Number of Faders", name);
    // The negated test also rejects NaN, which fails both comparisons.
    for (float value : *values)
        if (!(value >= 0.0f && value <= 1.0f))
            throw InvalidArgumentException("Invalid fader value: " + toString<float>(value));
    faders = values;
    sizeVectors();
}

// The sign is tested before the cast, because a negative index would become a huge size_t. The
// write goes into the shared vector, so holders of the pointer from getFaders see it too.
void Mixer::propertyChanged(const std::string& propertyName, float value) {
    long long index = integerPrefix(propertyName);
    if (!faders || index < 0 || static_cast<size_t>(index) >= faders->size())
        throw InvalidArgumentException("Mixer: Invalid fader index " + propertyName);
    if (!std::isfinite(value))
        throw InvalidArgumentException("Mixer: Invalid fader value " + toString<float>(value) +
                                       " for fader " + propertyName + ". Mixer name=" + name);
    (*faders)[static_cast<size_t>(index)] = value;
}

// Fewer inputs than faders are accepted: with 3 faders and 2 inputs the third weight is unused.
void Mixer::checkInputs(size_t inputCount) {
    if (!faders)
        throw VKRException("Mixer: Faders are not defined. Mixer name=" + name);
    if (inputCount > faders->size())
        throw VKRException("Mixer: Invalid number of inputs " + toString(inputCount) +
                           ". Number of faders: " + toString(faders->size()) +
                           " Mixer name=" + name);
}

void Mixer::process(const float*, float*, unsigned long) { throw OperationNotSupportedException(); }

float* Mixer::process(float*, unsigned long) { throw OperationNotSupportedException(); }

float Mixer::process(float) { throw OperationNotSupportedException(); }

void Mixer::process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) {
    checkInputs(inputs.size());
    if (outputs.empty() || !outputs[0])
        return;
    float* output = outputs[0];
    const std::vector<float>& weights = *faders;
    const size_t count = inputs.size();
    // Sample by sample, so an output that is also one of the inputs is read before it is written.
    for (unsigned long k = 0; k < n; ++k) {
        float sum = 0.0f;
        // Inputs pair with weights by position, so a null input adds nothing and does not shift
        // the others. Weights 0.5 and 0.25 with samples 1.0 and 0.8 give 0.5 + 0.2 = 0.7.
        for (size_t j = 0; j < count; ++j)
            if (inputs[j])
                sum += weights[j] * inputs[j][k];
        output[k] = sum;
    }
}

// The length is checked before the sum is written into this element's own result buffers.
void Mixer::process(std::vector<float*>& inputs, unsigned long n) {
    checkInputs(inputs.size());
    checkBlockLength(n);
    process(inputs, results, n);
}

// A null list counts as zero inputs and yields 0, but faders must still exist.
void Mixer::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long, int) {
    size_t count = inputs ? inputs->size() : 0;
    checkInputs(count);
    const std::vector<float>& weights = *faders;
    float sum = 0.0f;
    for (size_t j = 0; j < count; ++j)
        sum += weights[j] * (*inputs)[j];
    lastIterationResults[0] = sum;
}

// Only a positive size needs faders; zero and negative sizes go straight to the base class.
void Mixer::setBlockSize(long n) {
    if (n > 0 && !faders)
        throw VKRException("Mixer: Faders are not defined. Mixer name=" + name);
    SingleOutputFilter::setBlockSize(n);
}

} // namespace vkr
