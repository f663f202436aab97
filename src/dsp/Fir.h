#ifndef VKR_DSP_FIR_H
#define VKR_DSP_FIR_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/AlignedAllocator.h"
#include "dsp/BasicFilterMeta.h"
#include "dsp/SampleBuffer.h"
#include "dsp/SingleOutputFilter.h"

namespace vkr {

// Four single-precision lanes, added and multiplied lane by lane.
typedef float Float4 __attribute__((vector_size(16)));
using Float4Vector = std::vector<Float4, AlignedAllocator<Float4>>;

// Direct-form FIR filter with up to 256 taps ("Coefficients", separated by "|").
//
// The taps are kept in 4-tap blocks (block j holds taps 4j..4j+3 in lanes 0..3); every output
// is four lane-wise accumulators, block after block, summed as (a1 + a3) + (a0 + a2).
//
// History layout: with Lb = 4 * (number of blocks), input sample x[i] of a block sits at
// history position Lb - 1 + i and the older samples below it, newest first. After a block the
// N - 1 newest samples are moved down to Lb - N .. Lb - 2. The 256 spare positions in front of
// a block hold the longest history, so a block is one copy in and one move out.
//
// Without taps the filter outputs silence. A block longer than the block size given to
// setBlockSize (or any block before it) is refused.
class Fir : public SingleOutputFilter {
public:
    static constexpr std::size_t maxTaps = 256;
    static std::shared_ptr<BasicFilterMeta> meta;

    Fir();
    ~Fir() override;

    // "Coefficients" -> setCoefficients; the vector is not kept.
    void propertyChanged(const std::string& name,
                         std::shared_ptr<std::vector<float>>& values) override;
    using Filter::propertyChanged;

    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;

    void process(const float* input, float* output, unsigned long n) override;
    float* process(float* input, unsigned long n) override;
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    void process(std::vector<float*>& inputs, unsigned long n) override;
    float process(float input) override;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    void endIteration(int sample) override;

    void setBlockSize(long n) override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    // Clears the history; taps and output buffer stay.
    void reset() override;

    // Applies "Coefficients" when the map has it.
    virtual void setProperties(const std::unordered_map<std::string, std::string>& properties);
    // Replaces the taps; the history is kept. A refusal leaves the previous taps.
    virtual void setCoefficients(const float* b, unsigned long n);

    std::size_t getTapCount() const { return tapCount; }
    std::size_t getBlockCount() const { return blockCount; }
    const float* getTaps() const { return taps; }
    const Float4Vector& getCoefficientBlocks() const { return coefficientBlocks; }
    const float* getHistory() const { return history.data(); }
    std::size_t getHistorySize() const { return historySize; }

protected:
    // typeName starts the block and value refusals of a derived class; the other messages
    // name Fir.
    explicit Fir(const char* typeName);

    // The "Factor" of a rate-changing kind: required and greater than 0.
    static int readFactor(const std::unordered_map<std::string, std::string>& properties,
                          const char* kind, const std::string& elementName);
    // Lb: the history position of the first new sample, plus one.
    std::size_t historyBase() const { return 4 * blockCount; }
    // Refuses a block of n samples when only capacity fit (none before setBlockSize).
    void checkBlock(unsigned long n, unsigned long capacity) const;
    // The output buffer for an n-sample block; refuses the block before any setBlockSize.
    float* ownOutput(unsigned long n) const;
    // Copies n input samples behind the kept history.
    void copyIn(const float* input, unsigned long n);
    // The FIR output for the sample at history position p.
    float outputAt(std::size_t p) const;
    // Moves the N - 1 newest samples down after n new ones.
    void advance(unsigned long n);
    // After a change of the tap count: the kept samples move with Lb, older ones are cleared.
    void keepHistory(std::size_t previousTaps, std::size_t previousBlocks);

    const char* typeName;
    std::size_t blockCount = 0;
    std::size_t tapCount = 0;
    float taps[maxTaps] = {};
    Float4Vector coefficientBlocks;
    SampleBuffer history;
    std::size_t historySize = 0;
};

} // namespace vkr

#endif
