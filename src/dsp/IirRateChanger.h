#ifndef VKR_DSP_IIRRATECHANGER_H
#define VKR_DSP_IIRRATECHANGER_H

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dsp/DesignContext.h"
#include "dsp/Filter.h"
#include "dsp/SampleBuffer.h"

namespace vkr {

class BiQuad;

// What the IIR interpolator and decimator share: the model properties, a cascade of
// identical low-pass sections (BiQuad for second order, Iir otherwise) designed from the
// element's sampling rate, and the run-time "Factor" that changes the owning graph's rate
// multiplier.
//
// Until a first design loads coefficients, every section passes its input through. A
// sampling rate that is not a positive finite number designs nothing.
//
// "Form" "SecondOrderSections" (Butterworth only; the default "Direct" is the one section
// per cascade stage above) realises each of the "Cascade" stages of the given order as
// ceil(order / 2) BiQuad sections, one per pole pair, with the same response: high orders
// then keep their poles in single precision.
class IirRateChanger : public Filter {
public:
    // Bounds on what a model may ask for; the built-in chain uses order 2, four sections.
    // Every section holds a buffer of the element's block size.
    static constexpr int maxOrder = 64;
    static constexpr int maxCascade = 16;

    ~IirRateChanger() override;

    // "Factor": the new rate factor, rounded to the nearest integer; the owning graph's
    // internal multiplier follows it and the driver is told. The sections are redesigned by
    // the next setSamplingRate. A value that rounds below 1 is refused before anything
    // changes.
    void propertyChanged(const std::string& name, float value) override;
    using Filter::propertyChanged;

    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    // Refused: the element needs its properties.
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;

    void process(const float* input, float* output, unsigned long n) override;
    float* process(float* input, unsigned long n) override;
    float process(float input) override;
    using Filter::process;

    // The element's input rate; computes the design corner and redesigns the sections.
    void setSamplingRate(float rate) override;

    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    std::vector<float>& getLastIterationResults() override;
    void endIteration(int sample) override;

    // Clears the state of every section; coefficients, factor and buffers stay.
    void reset() override;

    filterdesign::Options getType() const { return type; }
    int getOrder() const { return order; }
    int getFactor() const { return factor; }
    int getCascade() const { return cascade; }
    float getNormalisedCorner() const { return normalisedCorner; }
    const std::vector<std::shared_ptr<Filter>>& getSections() const { return sections; }
    bool isSecondOrderSections() const { return secondOrderSections; }
    // For tests and benchmarks: true runs the sections one after the other over the block
    // even where they can run together (BiQuad::processCascade, the same results to the bit).
    void forceGeneralPath(bool value) { generalPathForced = value; }

    // Twins (see Filter): a rate changer of the same class. Whether a block runs side by
    // side is decided per block (the factors must match).
    bool canRunWith(const Filter& twin) const override;

protected:
    IirRateChanger(const char* className, const char* sectionPrefix);

    // The design corner as a fraction of the rate the cascade runs at, for a given
    // corner frequency in Hz and element input rate.
    virtual float absoluteCorner(float cornerHz, float rate) const = 0;
    // The owning graph's internal multiplier for a rate factor.
    virtual double graphMultiplier(int rateFactor) const = 0;
    // One designed section: its denominator (a1 ...) and numerator (b0 ...).
    struct SectionDesign {
        std::shared_ptr<std::vector<float>> a, b;
    };
    // Loads one design into the sections: section i gets entry i modulo the design's count.
    virtual void loadDesign(const std::vector<SectionDesign>& design);

    // A block size of size samples for every section, then buffer grown to it. A section's
    // refusal leaves buffer and the element's block size as they were.
    void growBuffers(long size, SampleBuffer& buffer);
    // The input of an n-sample block, each input sample taking samplesPerInput samples of
    // the block size; nullptr for an empty block. Refuses a factor below 1, a block too long
    // for the block size and a block without an input buffer.
    float* blockInput(std::vector<float*>& inputs, unsigned long n,
                      unsigned long samplesPerInput) const;
    // Runs the cascade over n samples starting from input; returns the last section's output.
    float* runCascade(float* input, unsigned long n);
    // other as this block's twin: a rate changer of this class at this factor; else nullptr.
    IirRateChanger* twinFor(Filter& other) const;
    // This cascade over input and twin's over twinInput, n samples each: side by side where
    // both run as biquad cascades (BiQuad::processCascadePair), else one after the other.
    // Returns what runCascade returns for each.
    std::pair<float*, float*> runCascadeWith(IirRateChanger& twin, float* input, float* twinInput,
                                             unsigned long n);
    // "<class>: " for messages.
    std::string prefix() const;

    filterdesign::Options type = filterdesign::BIQUAD;
    int order = 0;
    int factor = 1;
    float cornerFrequency = -1.0f;
    float normalisedCorner = 0.0f;
    float relativeCornerFrequency = 0.0f;
    bool cornerFrequencyGiven = true;
    int cascade = 1;
    bool secondOrderSections = false;
    std::vector<std::shared_ptr<Filter>> sections;
    std::vector<float*> sectionInput;
    // The sections as biquads, when they are (empty otherwise).
    std::vector<BiQuad*> biquadSections;
    bool generalPathForced = false;

private:
    // One design of the cascade's section, by the normalised corner it was made for.
    struct Design {
        float corner = 0.0f;
        std::vector<SectionDesign> sections;
    };
    // Designs kept for the corners met so far, so that a factor or rate changing back and forth
    // on the audio thread loads stored coefficients instead of designing (which allocates).
    static constexpr std::size_t designsKept = 8;

    void createCascade(std::shared_ptr<DSPContext>& context);
    void design();
    // Designs for the corner, or the stored design; nullptr where there is none (no sections,
    // a corner at or above half the rate).
    const Design* designFor(float corner);
    // Stores the designs of the factors up to the model's own, for a corner given relative to
    // the rate (the corner then follows from the factor alone): every setting the factor's
    // control can reach from there runs without designing.
    void designAhead();

    std::array<Design, designsKept> designs;
    std::size_t designCount = 0;
    std::size_t nextDesign = 0;
    // The corner and factor of the coefficients the sections hold (NaN before the first
    // design; the interpolator's gain follows the factor).
    float loadedCorner = std::numeric_limits<float>::quiet_NaN();
    int loadedFactor = 0;

    const char* className;
    const char* sectionPrefix;
};

} // namespace vkr

#endif
