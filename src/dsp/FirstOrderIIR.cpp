/*
 * Computes one difference equation through three paths, per block, per sample and per iteration,
 * which share the history in x1 and y1. Iterations leave that history alone until endIteration
 * commits the last result.
 */
#include "dsp/FirstOrderIIR.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> FirstOrderIIR::meta = std::make_shared<BasicFilterMeta>();

FirstOrderIIR::FirstOrderIIR() : FixedOrderFilter("FirstOrderIIR", {&a1}, {&b0, &b1}) { reset(); }

FirstOrderIIR::~FirstOrderIIR() = default;

void FirstOrderIIR::process(const float* input, float* output, unsigned long n) {
    if (n == 0 || !input || !output)
        return;
    // History in locals: the same result as reading it back from the buffers, and safe
    // when input and output are the same buffer.
    float h1 = x1, g1 = y1;
    for (unsigned long k = 0; k < n; ++k) {
        // For a1 = -0.9995, b0 = 1, b1 = -1 and cleared history, inputs 1, 1 give 1, then -1 + 1 +
        // 0.9995 = 0.9995.
        const float in = input[k];
        const float y = b1 * h1 + b0 * in - a1 * g1;
        output[k] = y;
        h1 = in;
        g1 = y;
    }
    x1 = h1;
    y1 = g1;
}

float FirstOrderIIR::process(float input) {
    x = input;
    const float y = b1 * x1 + b0 * x - a1 * y1;
    advance(y);
    return y;
}

void FirstOrderIIR::advance(float y) {
    x1 = x;
    y1 = y;
}

void FirstOrderIIR::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long,
                              int iter) {
    x = firstInput(inputs);
    // The history terms are the same for every trial of a sample, so they are summed once; each
    // sample must therefore start with iteration 0.
    if (iter == 0)
        iterationRemainder = b1 * x1 - a1 * y1;
    lastIterationResults[0] = b0 * x + iterationRemainder;
}

void FirstOrderIIR::endIteration(int sample) {
    advance(lastIterationResults[0]);
    storeIterationResult(sample);
}

void FirstOrderIIR::reset() {
    x = x1 = 0.0f;
    y1 = 0.0f;
}

} // namespace vkr
