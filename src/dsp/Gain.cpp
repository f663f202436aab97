/*
 * Copies a block to the output and scales it there in place; the forms taking vectors pass their
 * first buffers to that one routine. The factor is set by init or by a later property change,
 * under the same finite check. Each output depends on the current input alone, so iteration yields
 * its final value at once, but it needs the result vector that init sizes.
 */
#include "dsp/Gain.h"

#include <algorithm>
#include <climits>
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
    parseProperty(properties, "Gain", value, Util::strToScalar,
                  VKRException("Gain is not defined. Gain name=" + name));
    // Checked while the value is still local, so a refused one leaves the stored gain as it was.
    Limits::finite(value, "Gain", "Gain", name);
    gain = value;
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
    gain = value;
}

void Gain::process(const float* input, float* output, unsigned long n) {
    if (!output || n == 0)
        return;
    // A missing input counts as silence; without this the output would keep whatever it held
    // before.
    if (!input) {
        std::fill(output, output + n, 0.0f);
        return;
    }
    // The two buffers may overlap, hence memmove. Equal pointers need no copy, because the scaling
    // works in place.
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
    // The result goes to the element's own buffer instead of one the caller provides, so the
    // length is checked first.
    checkBlockLength(n);
    process(inputs.empty() ? nullptr : inputs[0], outputBuffer.data(), n);
}

void Gain::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long, int) {
    float x = inputs && !inputs->empty() ? (*inputs)[0] : 0.0f;
    lastIterationResults[0] = gain * x;
}

} // namespace vkr
