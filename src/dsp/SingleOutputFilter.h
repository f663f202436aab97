#ifndef VKR_DSP_SINGLEOUTPUTFILTER_H
#define VKR_DSP_SINGLEOUTPUTFILTER_H

#include <memory>
#include <vector>

#include "dsp/Filter.h"
#include "dsp/SampleBuffer.h"

namespace vkr {

// Base of the elements with one output port: owns the port's buffer (zero-filled, grown by
// setBlockSize, never shrunk), the results vector that points at it and the one last
// iteration result. elementType starts the messages of the members below.
//
// The vectors are sized by sizeVectors: an element calls it where its vectors get their
// entry (its constructor or its init).
class SingleOutputFilter : public Filter {
public:
    ~SingleOutputFilter() override;

    std::vector<float>& getLastIterationResults() override { return lastIterationResults; }
    // Stores the last iteration result as output sample `sample`.
    void endIteration(int sample) override;
    // Grows the output buffer to n samples; n <= 0 is refused.
    void setBlockSize(long n) override;
    float* getResult(int index) override;
    std::vector<float*>& getResults() override { return results; }

protected:
    explicit SingleOutputFilter(const char* elementType) : elementType(elementType) {}

    // One entry each: the output buffer and a zero.
    void sizeVectors();
    // Refuses n <= 0; false when the block size is already n or more.
    bool blockSizeGrows(long n) const;
    // Swaps in grown, a buffer of n samples, as the output buffer.
    void adoptOutput(SampleBuffer& grown, long n);
    // The last iteration result into the output buffer; a sample outside it is dropped.
    void storeIterationResult(int sample);
    // Refuses a block longer than the block size.
    void checkBlockLength(unsigned long n) const;
    // The first input of an iteration; refuses an iteration without inputs.
    float firstInput(const std::shared_ptr<std::vector<float>>& inputs) const;

    const char* elementType;
    SampleBuffer outputBuffer;
    std::vector<float*> results;
    std::vector<float> lastIterationResults;
};

} // namespace vkr

#endif
