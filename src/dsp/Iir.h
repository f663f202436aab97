#ifndef VKR_DSP_IIR_H
#define VKR_DSP_IIR_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/SampleBuffer.h"
#include "dsp/SingleOutputFilter.h"

namespace vkr {

// Recursive filter of any order P >= 1:
//   y(k) = sum_{i=0..P} b_i*x(k-i) - sum_{i=1..P} a_i*y(k-i)
// "B" holds b0 ... bP, "A" holds a1 ... aP (the leading 1 is implied). Both are stored
// reversed, so that each sum is one cblas_sdot over the most recent samples, oldest first.
// The input and output histories are linear buffers: the last P samples followed by room
// for the first samples of a block, whose history reaches into the previous block.
class Iir : public SingleOutputFilter {
public:
    Iir();
    ~Iir() override;

    // "A" -> setA, "B" -> setB.
    void propertyChanged(const std::string& name,
                         std::shared_ptr<std::vector<float>>& values) override;
    // "Order" -> setOrder with the value rounded half away from zero.
    void propertyChanged(const std::string& name, float value) override;

    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;

    // input and output must be distinct buffers.
    void process(const float* input, float* output, unsigned long n) override;
    // Filters input into the element's output buffer and returns that buffer.
    float* process(float* input, unsigned long n) override;
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    void process(std::vector<float*>& inputs, unsigned long n) override;
    // One sample through the histories.
    float process(float input) override;

    // The element has no rate-dependent state.
    void setSamplingRate(float rate) override;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    void endIteration(int sample) override;

    void setBlockSize(long n) override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override;

    // a1 ... a_order.
    virtual void setA(std::vector<float>& a);
    // b0 ... b_order.
    virtual void setB(std::vector<float>& b);
    // A new order clears the histories; both coefficient lists must then be set again.
    virtual void setOrder(int order);

    int getOrder() const { return coefficientCount ? static_cast<int>(coefficientCount - 1) : 0; }

    static std::shared_ptr<BasicFilterMeta> meta;

protected:
    std::size_t coefficientCount = 0;
    std::vector<float> a; // a_order ... a1
    std::vector<float> b; // b_order ... b0
    SampleBuffer inputHistory;
    SampleBuffer outputHistory;

private:
    std::size_t historyLength() const;
    void reallocateHistories();
    // Refuses to filter without an order or with coefficient lists of the wrong length.
    void checkCoefficients() const;
    // y for the input already placed at position P of the input history.
    float filterHistorySample();
    void shiftHistories(std::size_t n);
};

} // namespace vkr

#endif
