#include "dsp/ThirdOrderIIR.h"

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/CoefficientList.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> ThirdOrderIIR::meta = std::make_shared<BasicFilterMeta>();

// The vectors get their one entry here already, so no call order can index them empty.
ThirdOrderIIR::ThirdOrderIIR() {
    sizeVectors();
    reset();
}

ThirdOrderIIR::~ThirdOrderIIR() { delete[] outputBuffer; }

void ThirdOrderIIR::sizeVectors() {
    results.resize(1, nullptr);
    lastIterationResults.resize(1, 0.0f);
}

void ThirdOrderIIR::init(const std::string& elementName,
                         const std::unordered_map<std::string, std::string>& elementProperties,
                         std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    std::vector<float> a = readCoefficientList(properties, "A", 3, "", "ThirdOrderIIR", name);
    std::vector<float> b = readCoefficientList(properties, "B", 4, "", "ThirdOrderIIR", name);
    setCoefficients(a.data(), b.data());
    auto it = properties.find("InputIndex");
    if (it == properties.end())
        throw InvalidArgumentException("InputIndex is not defined. ThirdOrderIIR name=" + name);
    const int index = Util::atoiC(it->second.c_str());
    if (index < 0)
        throw InvalidArgumentException("Invalid InputIndex (" + it->second +
                                       "). Expected 0 or more. ThirdOrderIIR name=" + name);
    inputIndex = index;
    sizeVectors();
}

void ThirdOrderIIR::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    sizeVectors();
}

void ThirdOrderIIR::setCoefficients(const float* a, const float* b) {
    // Both arrays are checked before either is stored, so a refusal changes nothing.
    if (!a)
        throw VKRException("ThirdOrderIIR: a cannot be null");
    if (!b)
        throw VKRException("ThirdOrderIIR: b cannot be null");
    a1 = a[0];
    a2 = a[1];
    a3 = a[2];
    b0 = b[0];
    b1 = b[1];
    b2 = b[2];
    b3 = b[3];
}

void ThirdOrderIIR::propertyChanged(const std::string& propertyName,
                                    std::shared_ptr<std::vector<float>>& values) {
    const std::size_t count = values ? values->size() : 0;
    if (propertyName == "A") {
        if (count != 3)
            throw InvalidArgumentException("ThirdOrderIIR: Invalid number of A values " +
                                           toString(count));
        a1 = (*values)[0];
        a2 = (*values)[1];
        a3 = (*values)[2];
    } else if (propertyName == "B") {
        if (count != 4)
            throw InvalidArgumentException("ThirdOrderIIR: Invalid number of B values " +
                                           toString(count));
        b0 = (*values)[0];
        b1 = (*values)[1];
        b2 = (*values)[2];
        b3 = (*values)[3];
    } else {
        throw InvalidArgumentException("ThirdOrderIIR: Unknown property " + propertyName);
    }
}

void ThirdOrderIIR::setBlockSize(long n) {
    if (n <= 0)
        throw VKRException("ThirdOrderIIR: Invalid maxBlockSize" + toString(n));
    if (n <= maxBlockSize)
        return;
    float* grown = new float[n];
    delete[] outputBuffer;
    outputBuffer = grown;
    maxBlockSize = n;
    results[0] = outputBuffer;
}

float* ThirdOrderIIR::getResult(int index) {
    if (index != 0)
        throw InvalidArgumentException("ThirdOrderIIR: Invalid output index: " + toString(index));
    return outputBuffer;
}

void ThirdOrderIIR::process(const float* input, float* output, unsigned long n) {
    if (n == 0 || !input || !output)
        return;
    // History in locals: the same result as reading it back from the buffers, and safe
    // when input and output are the same buffer.
    float h1 = x1, h2 = x2, h3 = x3, g1 = y1, g2 = y2, g3 = y3;
    for (unsigned long k = 0; k < n; ++k) {
        const float in = input[k];
        const float y = b1 * h1 + b0 * in + b2 * h2 + b3 * h3 - a1 * g1 - a2 * g2 - a3 * g3;
        output[k] = y;
        h3 = h2;
        h2 = h1;
        h1 = in;
        g3 = g2;
        g2 = g1;
        g1 = y;
    }
    x1 = h1;
    x2 = h2;
    x3 = h3;
    y1 = g1;
    y2 = g2;
    y3 = g3;
}

float* ThirdOrderIIR::process(float* input, unsigned long n) {
    process(static_cast<const float*>(input), outputBuffer, n);
    return outputBuffer;
}

void ThirdOrderIIR::process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                            unsigned long n) {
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

void ThirdOrderIIR::process(std::vector<float*>& inputs, unsigned long n) {
    process(inputs, results, n);
}

float ThirdOrderIIR::process(float input) {
    x = input;
    const float y = b1 * x1 + b0 * x + b2 * x2 + b3 * x3 - a1 * y1 - a2 * y2 - a3 * y3;
    x3 = x2;
    x2 = x1;
    x1 = x;
    y3 = y2;
    y2 = y1;
    y1 = y;
    return y;
}

void ThirdOrderIIR::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long,
                              int iter) {
    if (!inputs || inputs->empty())
        throw InvalidArgumentException("ThirdOrderIIR: Invalid number of inputs: 0");
    if (iter == 0)
        iterationRemainder = b1 * x1 + b2 * x2 + b3 * x3 - a1 * y1 - a2 * y2 - a3 * y3;
    x = (*inputs)[0];
    lastIterationResults[0] = b0 * x + iterationRemainder;
}

void ThirdOrderIIR::endIteration(int sample) {
    const float y = lastIterationResults[0];
    x3 = x2;
    x2 = x1;
    x1 = x;
    y3 = y2;
    y2 = y1;
    y1 = y;
    if (outputBuffer)
        outputBuffer[sample] = y;
}

void ThirdOrderIIR::reset() {
    x = x1 = x2 = x3 = 0.0f;
    y1 = y2 = y3 = 0.0f;
}

} // namespace vkr
