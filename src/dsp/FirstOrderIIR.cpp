#include "dsp/FirstOrderIIR.h"

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/CoefficientList.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> FirstOrderIIR::meta = std::make_shared<BasicFilterMeta>();

// The vectors get their one entry here already, so no call order can index them empty.
FirstOrderIIR::FirstOrderIIR() {
    sizeVectors();
    reset();
}

FirstOrderIIR::~FirstOrderIIR() { delete[] outputBuffer; }

void FirstOrderIIR::sizeVectors() {
    results.resize(1, nullptr);
    lastIterationResults.resize(1, 0.0f);
}

void FirstOrderIIR::init(const std::string& elementName,
                         const std::unordered_map<std::string, std::string>& elementProperties,
                         std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    std::vector<float> a = readCoefficientList(properties, "A", 1, "", "FirstOrderIIR", name);
    std::vector<float> b = readCoefficientList(properties, "B", 2, "", "FirstOrderIIR", name);
    setCoefficients(a.data(), b.data());
    sizeVectors();
}

void FirstOrderIIR::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    sizeVectors();
}

void FirstOrderIIR::setCoefficients(const float* a, const float* b) {
    // Both arrays are checked before either is stored, so a refusal changes nothing.
    if (!a)
        throw VKRException("FirstOrderIIR: a cannot be null");
    if (!b)
        throw VKRException("FirstOrderIIR: b cannot be null");
    a1 = a[0];
    b0 = b[0];
    b1 = b[1];
}

void FirstOrderIIR::propertyChanged(const std::string& propertyName,
                                    std::shared_ptr<std::vector<float>>& values) {
    const std::size_t count = values ? values->size() : 0;
    if (propertyName == "A") {
        if (count != 1)
            throw InvalidArgumentException("FirstOrderIIR: Invalid number of A values " +
                                           toString(count));
        a1 = (*values)[0];
    } else if (propertyName == "B") {
        if (count != 2)
            throw InvalidArgumentException("FirstOrderIIR: Invalid number of B values " +
                                           toString(count));
        b0 = (*values)[0];
        b1 = (*values)[1];
    } else {
        throw InvalidArgumentException("FirstOrderIIR: Unknown property " + propertyName);
    }
}

void FirstOrderIIR::setBlockSize(long n) {
    if (n <= 0)
        throw VKRException("FirstOrderIIR: Invalid maxBlockSize" + toString(n));
    if (n <= maxBlockSize)
        return;
    float* grown = new float[n];
    delete[] outputBuffer;
    outputBuffer = grown;
    maxBlockSize = n;
    results[0] = outputBuffer;
}

float* FirstOrderIIR::getResult(int index) {
    if (index != 0)
        throw InvalidArgumentException("FirstOrderIIR: Invalid output index: " + toString(index));
    return outputBuffer;
}

void FirstOrderIIR::process(const float* input, float* output, unsigned long n) {
    if (n == 0 || !input || !output)
        return;
    // History in locals: the same result as reading it back from the buffers, and safe
    // when input and output are the same buffer.
    float h1 = x1, g1 = y1;
    for (unsigned long k = 0; k < n; ++k) {
        const float in = input[k];
        const float y = b1 * h1 + b0 * in - a1 * g1;
        output[k] = y;
        h1 = in;
        g1 = y;
    }
    x1 = h1;
    y1 = g1;
}

float* FirstOrderIIR::process(float* input, unsigned long n) {
    process(static_cast<const float*>(input), outputBuffer, n);
    return outputBuffer;
}

void FirstOrderIIR::process(std::vector<float*>& inputs, std::vector<float*>& outputs,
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

void FirstOrderIIR::process(std::vector<float*>& inputs, unsigned long n) {
    process(inputs, results, n);
}

float FirstOrderIIR::process(float input) {
    x = input;
    const float y = b1 * x1 + b0 * x - a1 * y1;
    x1 = x;
    y1 = y;
    return y;
}

void FirstOrderIIR::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long,
                              int iter) {
    if (!inputs || inputs->empty())
        throw InvalidArgumentException("FirstOrderIIR: Invalid number of inputs: 0");
    if (iter == 0)
        iterationRemainder = b1 * x1 - a1 * y1;
    x = (*inputs)[0];
    lastIterationResults[0] = b0 * x + iterationRemainder;
}

void FirstOrderIIR::endIteration(int sample) {
    const float y = lastIterationResults[0];
    x1 = x;
    y1 = y;
    if (outputBuffer)
        outputBuffer[sample] = y;
}

void FirstOrderIIR::reset() {
    x = x1 = 0.0f;
    y1 = 0.0f;
}

} // namespace vkr
