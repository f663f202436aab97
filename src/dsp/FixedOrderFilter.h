#ifndef VKR_DSP_FIXEDORDERFILTER_H
#define VKR_DSP_FIXEDORDERFILTER_H

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/SingleOutputFilter.h"

namespace vkr {

// What the first-, second- and third-order recursive filters share: their "A" (a1 ... aP)
// and "B" (b0 ... bP) coefficient lists, the newest input and output, the part of an
// iteration result that does not depend on the input, and the block forms built on each
// filter's own buffer-to-buffer and single-sample forms.
class FixedOrderFilter : public SingleOutputFilter {
public:
    ~FixedOrderFilter() override;

    // "A" (P values) or "B" (P + 1 values); the filter state is kept.
    void propertyChanged(const std::string& name,
                         std::shared_ptr<std::vector<float>>& values) override;
    using Filter::propertyChanged;

    // "A" and "B" are required.
    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;

    // Filters input into the element's output buffer and returns that buffer.
    float* process(float* input, unsigned long n) override;
    // The first input into the first output. A properties handler that filters blocks
    // itself does so; with a sample-in-out dependent one the handler is called before every
    // sample with that sample and the last output.
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    // The first input into the element's output buffer.
    void process(std::vector<float*>& inputs, unsigned long n) override;
    using SingleOutputFilter::process;

    // a points at a1 ... aP, b at b0 ... bP. Both are checked before anything is stored.
    virtual void setCoefficients(const float* a, const float* b);

protected:
    // a and b are the filter's own coefficients, a1 ... aP and b0 ... bP. The vectors get
    // their one entry here already, so no call order can index them empty.
    FixedOrderFilter(const char* elementType, std::initializer_list<float*> a,
                     std::initializer_list<float*> b);

    float x = 0.0f;
    float y1 = 0.0f;
    float iterationRemainder = 0.0f;

private:
    struct Coefficients {
        explicit Coefficients(std::initializer_list<float*> list);
        // Copies count values into the coefficients.
        void store(const float* values) const;

        std::array<float*, 4> at{};
        std::size_t count = 0;
    };

    const Coefficients aCoefficients;
    const Coefficients bCoefficients;
};

} // namespace vkr

#endif
