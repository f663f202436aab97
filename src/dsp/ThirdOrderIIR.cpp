/*
 * Runs a third-order recursive filter by block, by single sample, or by repeated iteration within
 * one sample. The three paths share the same input and output history, so a block can follow
 * single samples without a break. In the iterative path the history stands still until
 * endIteration, which must be called once per sample.
 */
#include "dsp/ThirdOrderIIR.h"

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> ThirdOrderIIR::meta = std::make_shared<BasicFilterMeta>();

// The base is constructed before these coefficients are initialised, so at this point it can keep
// their addresses but not usefully write through them.
ThirdOrderIIR::ThirdOrderIIR()
    : FixedOrderFilter("ThirdOrderIIR", {&a1, &a2, &a3}, {&b0, &b1, &b2, &b3}) {
    reset();
}

ThirdOrderIIR::~ThirdOrderIIR() = default;

void ThirdOrderIIR::init(const std::string& elementName,
                         const std::unordered_map<std::string, std::string>& elementProperties,
                         std::shared_ptr<DSPContext>& dspContext) {
    FixedOrderFilter::init(elementName, elementProperties, dspContext);
    auto it = properties.find("InputIndex");
    if (it == properties.end())
        throw InvalidArgumentException("InputIndex is not defined. ThirdOrderIIR name=" + name);
    const int index = Util::atoiC(it->second.c_str());
    if (index < 0)
        throw InvalidArgumentException("Invalid InputIndex (" + it->second +
                                       "). Expected 0 or more. ThirdOrderIIR name=" + name);
    inputIndex = index;
}

void ThirdOrderIIR::process(const float* input, float* output, unsigned long n) {
    if (n == 0 || !input || !output)
        return;
    // History in locals: the same result as reading it back from the buffers, and safe
    // when input and output are the same buffer.
    float h1 = x1, h2 = x2, h3 = x3, g1 = y1, g2 = y2, g3 = y3;
    for (unsigned long k = 0; k < n; ++k) {
        const float in = input[k];
        // The order of the terms affects float rounding; keep it equal to the single-sample
        // version so both give the same output.
        const float y = b1 * h1 + b0 * in + b2 * h2 + b3 * h3 - a1 * g1 - a2 * g2 - a3 * g3;
        output[k] = y;
        // Oldest first: moving h1 before h2 has been passed on would lose a sample.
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

float ThirdOrderIIR::process(float input) {
    x = input;
    const float y = b1 * x1 + b0 * x + b2 * x2 + b3 * x3 - a1 * y1 - a2 * y2 - a3 * y3;
    advance(y);
    return y;
}

void ThirdOrderIIR::advance(float y) {
    x3 = x2;
    x2 = x1;
    x1 = x;
    y3 = y2;
    y2 = y1;
    y1 = y;
}

void ThirdOrderIIR::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long,
                              int iter) {
    x = firstInput(inputs);
    // This part depends only on the history, so it is worked out once per sample, and iteration 0
    // must come first. With a remainder of 0.2 and b0 = 0.5, an input of 1 gives 0.7 and a revised
    // input of 2 gives 1.2.
    if (iter == 0)
        iterationRemainder = b1 * x1 + b2 * x2 + b3 * x3 - a1 * y1 - a2 * y2 - a3 * y3;
    lastIterationResults[0] = b0 * x + iterationRemainder;
}

void ThirdOrderIIR::endIteration(int sample) {
    // Takes the input of the last iteration, still in x, into the history. This happens even when
    // the sample lies outside the output buffer and is not stored.
    advance(lastIterationResults[0]);
    storeIterationResult(sample);
}

void ThirdOrderIIR::reset() {
    x = x1 = x2 = x3 = 0.0f;
    y1 = y2 = y3 = 0.0f;
}

} // namespace vkr
