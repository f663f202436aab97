#include "dsp/BiQuad.h"

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/CoefficientList.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> BiQuad::meta = std::make_shared<BasicFilterMeta>();

// The vectors get their one entry here already, so no call order can index them empty.
BiQuad::BiQuad() { sizeVectors(); }

BiQuad::~BiQuad() { delete[] outputBuffer; }

void BiQuad::sizeVectors() {
    results.resize(1, nullptr);
    lastIterationResults.resize(1, 0.0f);
}

void BiQuad::clearState() {
    x = x1 = x2 = 0.0f;
    y1 = y2 = 0.0f;
}

void BiQuad::init(const std::string& elementName,
                  const std::unordered_map<std::string, std::string>& elementProperties,
                  std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    std::vector<float> a = readCoefficientList(properties, "A", 2, "", "BiQuad", name);
    std::vector<float> b = readCoefficientList(properties, "B", 3, "", "BiQuad", name);
    setCoefficients(a.data(), b.data());
    clearState();
    sizeVectors();
}

void BiQuad::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    sizeVectors();
    clearState();
    iterationRemainder = 0.0f;
}

void BiQuad::setCoefficients(const float* a, const float* b) {
    // Both arrays are checked before either is stored, so a refusal changes nothing.
    if (!a)
        throw VKRException("BiQuad: a cannot be null");
    if (!b)
        throw VKRException("BiQuad: b cannot be null");
    a1 = a[0];
    a2 = a[1];
    b0 = b[0];
    b1 = b[1];
    b2 = b[2];
}

void BiQuad::propertyChanged(const std::string& propertyName,
                             std::shared_ptr<std::vector<float>>& values) {
    const std::size_t count = values ? values->size() : 0;
    if (propertyName == "A") {
        if (count != 2)
            throw InvalidArgumentException("BiQuad: Invalid number of A values " + toString(count));
        a1 = (*values)[0];
        a2 = (*values)[1];
    } else if (propertyName == "B") {
        if (count != 3)
            throw InvalidArgumentException("BiQuad: Invalid number of B values " + toString(count));
        b0 = (*values)[0];
        b1 = (*values)[1];
        b2 = (*values)[2];
    } else {
        throw InvalidArgumentException("BiQuad: Unknown property " + propertyName);
    }
}

void BiQuad::setBlockSize(long n) {
    if (n <= 0)
        throw VKRException("BiQuad: Invalid maxBlockSize" + toString(n));
    if (n <= maxBlockSize)
        return;
    float* grown = new float[n];
    delete[] outputBuffer;
    outputBuffer = grown;
    maxBlockSize = n;
    sizeVectors();
    results[0] = outputBuffer;
}

float* BiQuad::getResult(int index) {
    if (index != 0)
        throw InvalidArgumentException("BiQuad: Invalid output index: " + toString(index));
    return outputBuffer;
}

void BiQuad::process(const float* input, float* output, unsigned long n) {
    if (n == 0 || !input || !output)
        return;
    // The history is kept in locals, which gives the same result as reading it back from
    // input and output, and stays correct when the two buffers are the same.
    float h1 = x1, h2 = x2, g1 = y1, g2 = y2;
    for (unsigned long k = 0; k < n; ++k) {
        const float in = input[k];
        const float y = b0 * in + b1 * h1 + b2 * h2 - a1 * g1 - a2 * g2;
        output[k] = y;
        h2 = h1;
        h1 = in;
        g2 = g1;
        g1 = y;
    }
    x1 = h1;
    x2 = h2;
    y1 = g1;
    y2 = g2;
}

float* BiQuad::process(float* input, unsigned long n) {
    process(static_cast<const float*>(input), outputBuffer, n);
    return outputBuffer;
}

void BiQuad::process(std::vector<float*>& inputs, std::vector<float*>& outputs, unsigned long n) {
    if (inputs.empty() || outputs.empty())
        return;
    const float* in = inputs[0];
    float* out = outputs[0];
    if (propertiesHandler && propertiesHandler->isSampleInOutDependent()) {
        if (!in || !out)
            return;
        for (unsigned long i = 0; i < n; ++i) {
            propertiesHandler->calculate(in[i], y1);
            out[i] = process(in[i]);
        }
        return;
    }
    process(in, out, n);
}

void BiQuad::process(std::vector<float*>& inputs, unsigned long n) { process(inputs, results, n); }

float BiQuad::process(float input) {
    x = input;
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

void BiQuad::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long, int iter) {
    if (!inputs || inputs->empty())
        throw InvalidArgumentException("BiQuad: Invalid number of inputs: 0");
    x = (*inputs)[0];
    if (propertiesHandler && propertiesHandler->isSampleInOutDependent()) {
        propertiesHandler->calculate(x, lastIterationResults[0], iter);
        iterationRemainder = b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    } else if (iter == 0) {
        iterationRemainder = b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    }
    lastIterationResults[0] = b0 * x + iterationRemainder;
}

void BiQuad::endIteration(int sample) {
    const float y = lastIterationResults[0];
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    if (outputBuffer)
        outputBuffer[sample] = y;
}

void BiQuad::reset() { clearState(); }

} // namespace vkr
