#include "dsp/BiQuad.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> BiQuad::meta = std::make_shared<BasicFilterMeta>();

BiQuad::BiQuad() : FixedOrderFilter("BiQuad", {&a1, &a2}, {&b0, &b1, &b2}) {}

BiQuad::~BiQuad() = default;

void BiQuad::clearState() {
    x = x1 = x2 = 0.0f;
    y1 = y2 = 0.0f;
}

void BiQuad::init(const std::string& elementName,
                  const std::unordered_map<std::string, std::string>& elementProperties,
                  std::shared_ptr<DSPContext>& dspContext) {
    FixedOrderFilter::init(elementName, elementProperties, dspContext);
    clearState();
}

void BiQuad::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    FixedOrderFilter::init(elementName, dspContext);
    clearState();
    iterationRemainder = 0.0f;
}

// The history is stored back after the loop, so a signal split over several calls gives the same
// output as one long block. With b0 = 1, a1 = -0.5 and the other coefficients 0, a cleared filter
// turns 1, 0, 0 into 1, 0.5, 0.25.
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

float BiQuad::process(float input) {
    x = input;
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    advance(y);
    return y;
}

// The older slot is filled first; in the reverse order both slots would end up with the newest
// value.
inline void BiQuad::advance(float y) {
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
}

void BiQuad::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long, int iter) {
    x = firstInput(inputs);
    // All terms but b0 * x depend on the history, which stays fixed until endIteration, so pass 0
    // computes them once and later passes reuse them. A sample-in-out dependent handler may change
    // the coefficients from the previous pass's output, so the remainder is then computed anew
    // each time.
    if (propertiesHandler && propertiesHandler->isSampleInOutDependent()) {
        propertiesHandler->calculate(x, lastIterationResults[0], iter);
        iterationRemainder = b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    } else if (iter == 0) {
        iterationRemainder = b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    }
    lastIterationResults[0] = b0 * x + iterationRemainder;
}

// Called once per sample after its last iteration: a second call would shift the same sample into
// the history twice.
void BiQuad::endIteration(int sample) {
    advance(lastIterationResults[0]);
    storeIterationResult(sample);
}

void BiQuad::reset() {
    clearState();
    if (propertiesHandler)
        propertiesHandler->reset();
}

template <std::size_t C>
void BiQuad::runCascade(BiQuad* const* sections, const float* input, unsigned long n) {
    float b0s[C], b1s[C], b2s[C], a1s[C], a2s[C], h1[C], h2[C], g1[C], g2[C];
    float* out[C];
    for (std::size_t c = 0; c < C; ++c) {
        const BiQuad& s = *sections[c];
        b0s[c] = s.b0;
        b1s[c] = s.b1;
        b2s[c] = s.b2;
        a1s[c] = s.a1;
        a2s[c] = s.a2;
        h1[c] = s.x1;
        h2[c] = s.x2;
        g1[c] = s.y1;
        g2[c] = s.y2;
        out[c] = s.outputBuffer.data();
    }
    for (unsigned long k = 0; k < n; ++k) {
        float v = input[k];
        // Unrolled, so that the sections' state stays in registers.
#pragma GCC unroll 8
        for (std::size_t c = 0; c < C; ++c) {
            const float y = b0s[c] * v + b1s[c] * h1[c] + b2s[c] * h2[c] - a1s[c] * g1[c] - a2s[c] * g2[c];
            out[c][k] = y;
            h2[c] = h1[c];
            h1[c] = v;
            g2[c] = g1[c];
            g1[c] = y;
            // The output of this section is the input of the next one for the same sample k.
            v = y;
        }
    }
    for (std::size_t c = 0; c < C; ++c) {
        BiQuad& s = *sections[c];
        s.x1 = h1[c];
        s.x2 = h2[c];
        s.y1 = g1[c];
        s.y2 = g2[c];
    }
}

// One section's state in vector lanes: lanes 0 and 1 hold the first and the second cascade's
// latest value, lanes 2 and 3 the values before (x1 x1' x2 x2', and y1 y1' y2 y2'), so that the
// five sections' state fits in registers. Each of lanes 0 and 1 does the scalar form's
// operations in its order:
//   y = b0 v + b1 x1   (lanes 0, 1 of b0 v + [b1 x1, b2 x2])
//     + b2 x2          (lanes 2, 3 moved down)
//     - a1 y1 - a2 y2  (likewise)
// (Vector registers of four: SSE on x86-64. A lone cascade runs as fast in scalar registers.)
template <std::size_t C>
void BiQuad::runCascadePair(BiQuad* const* sections, BiQuad* const* twins, const float* input,
                            const float* twinInput, unsigned long n) {
    using Lanes = float __attribute__((vector_size(16)));
    Lanes b0s[C], b12[C], a12[C], x[C], y[C];
    float* out[C];
    float* twinOut[C];
    for (std::size_t c = 0; c < C; ++c) {
        const BiQuad& s = *sections[c];
        const BiQuad& t = *twins[c];
        b0s[c] = Lanes{s.b0, t.b0, 0.0f, 0.0f};
        b12[c] = Lanes{s.b1, t.b1, s.b2, t.b2};
        a12[c] = Lanes{s.a1, t.a1, s.a2, t.a2};
        x[c] = Lanes{s.x1, t.x1, s.x2, t.x2};
        y[c] = Lanes{s.y1, t.y1, s.y2, t.y2};
        out[c] = s.outputBuffer.data();
        twinOut[c] = t.outputBuffer.data();
    }
    for (unsigned long k = 0; k < n; ++k) {
        Lanes v = {input[k], twinInput[k], 0.0f, 0.0f};
#pragma GCC unroll 8
        for (std::size_t c = 0; c < C; ++c) {
            const Lanes bx = b12[c] * x[c];
            const Lanes ay = a12[c] * y[c];
            Lanes r = b0s[c] * v + bx;
            r = r + __builtin_shufflevector(bx, bx, 2, 3, 2, 3);
            r = r - ay;
            r = r - __builtin_shufflevector(ay, ay, 2, 3, 2, 3);
            out[c][k] = r[0];
            twinOut[c][k] = r[1];
            x[c] = __builtin_shufflevector(v, x[c], 0, 1, 4, 5);
            y[c] = __builtin_shufflevector(r, y[c], 0, 1, 4, 5);
            v = r;
        }
    }
    for (std::size_t c = 0; c < C; ++c) {
        BiQuad* both[2] = {sections[c], twins[c]};
        for (int lane = 0; lane < 2; ++lane) {
            both[lane]->x1 = x[c][lane];
            both[lane]->x2 = x[c][lane + 2];
            both[lane]->y1 = y[c][lane];
            both[lane]->y2 = y[c][lane + 2];
        }
    }
}

bool BiQuad::cascadeRuns(BiQuad* const* sections, std::size_t count, const float* input,
                         unsigned long n) {
    if (count == 0 || count > maxCascade || !input)
        return false;
    for (std::size_t c = 0; c < count; ++c)
        if (!sections[c] || sections[c]->propertiesHandler || sections[c]->outputBuffer.size() < n)
            return false;
    return true;
}

bool BiQuad::processCascade(BiQuad* const* sections, std::size_t count, const float* input,
                            unsigned long n) {
    if (!cascadeRuns(sections, count, input, n))
        return false;
    if (n == 0)
        return true;
    using Run = void (*)(BiQuad* const*, const float*, unsigned long);
    static constexpr Run runs[maxCascade] = {&runCascade<1>, &runCascade<2>, &runCascade<3>,
                                             &runCascade<4>, &runCascade<5>, &runCascade<6>,
                                             &runCascade<7>, &runCascade<8>};
    runs[count - 1](sections, input, n);
    return true;
}

bool BiQuad::processCascadePair(BiQuad* const* sections, BiQuad* const* twins, std::size_t count,
                                const float* input, const float* twinInput, unsigned long n) {
    if (!cascadeRuns(sections, count, input, n) || !cascadeRuns(twins, count, twinInput, n))
        return false;
    // One section in both cascades would have its state written twice.
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t d = 0; d < count; ++d)
            if (sections[c] == twins[d])
                return false;
    if (n == 0)
        return true;
    using Run = void (*)(BiQuad* const*, BiQuad* const*, const float*, const float*, unsigned long);
    static constexpr Run runs[maxCascade] = {&runCascadePair<1>, &runCascadePair<2>, &runCascadePair<3>,
                                             &runCascadePair<4>, &runCascadePair<5>, &runCascadePair<6>,
                                             &runCascadePair<7>, &runCascadePair<8>};
    runs[count - 1](sections, twins, input, twinInput, n);
    return true;
}

} // namespace vkr
