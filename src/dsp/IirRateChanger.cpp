/*
 * Holds the work common to the decimator and the interpolator: reading the parameters, building a
 * chain of low-pass sections, designing their coefficients and running blocks through them. init
 * builds the chain with pass-through coefficients; setSamplingRate then works out the normalised
 * corner, and design loads the coefficients for it. Designs are kept in a ring keyed by corner, so
 * a return to a recent factor can reuse one. A new Factor is passed on to the graph and the
 * driver, while coefficients follow in setSamplingRate. Block processing goes through blockInput
 * first, then runCascade or runCascadeWith.
 */
#include "dsp/IirRateChanger.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "core/Driver.h"
#include "core/Graph.h"
#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/BiQuad.h"
#include "dsp/DSPContext.h"
#include "dsp/FilterDesign.h"
#include "dsp/Iir.h"
#include "dsp/mkfilter.h"

namespace vkr {

using filterdesign::Options;

IirRateChanger::IirRateChanger(const char* className, const char* sectionPrefix)
    : sectionInput(1, nullptr), className(className), sectionPrefix(sectionPrefix) {}

IirRateChanger::~IirRateChanger() = default;

std::string IirRateChanger::prefix() const { return std::string(className) + ": "; }

// Checks a block and returns its input pointer; null means an empty block and nothing else, since
// a missing input throws. samplesPerInput is the number of samples the sections see for each input
// sample: 1 when decimating, F when interpolating. With maxBlockSize 1000 and F = 3 the limit is
// 333 input samples, as 334 would become 1002.
float* IirRateChanger::blockInput(std::vector<float*>& inputs, unsigned long n,
                                  unsigned long samplesPerInput) const {
    // Comes before the division below, because the interpolator passes the factor as the divisor.
    if (factor < 1)
        throw VKRException(prefix() + "Invalid factor " + toString(factor));
    // n * samplesPerInput > maximum, without overflowing.
    if (n > static_cast<unsigned long>(maxBlockSize) / samplesPerInput)
        throw InvalidArgumentException(prefix() + "framesPerBuffer (" + toString(n) +
                                       ") is greater than maxBlockSize (" + toString(maxBlockSize) +
                                       ").");
    if (n == 0)
        return nullptr;
    if (inputs.empty() || !inputs[0])
        throw InvalidArgumentException(prefix() + "No input buffer.");
    return inputs[0];
}

// size is counted at the rate the sections run at, the higher of the two rates. The new buffer is
// allocated and the sections are resized before anything is swapped, and maxBlockSize is raised
// last. If one of these steps throws, the old buffer and the old limit still belong together.
void IirRateChanger::growBuffers(long size, SampleBuffer& buffer) {
    Limits::blockSize(size, className);
    SampleBuffer grown(static_cast<std::size_t>(size));
    for (auto& section : sections)
        section->setBlockSize(size);
    buffer.swap(grown);
    maxBlockSize = size;
}

void IirRateChanger::init(const std::string& elementName,
                          const std::unordered_map<std::string, std::string>& elementProperties,
                          std::shared_ptr<DSPContext>& dspContext) {
    context = dspContext;
    const std::string p = prefix();

    // Everything is read and checked before anything is stored.
    float corner = -1.0f;
    // An absolute corner takes precedence: when CornerFrequency is present,
    // RelativeCornerFrequency is not even read. The negated comparison also turns away NaN.
    const bool cornerGiven =
        parseProperty(elementProperties, "CornerFrequency", corner, Util::strToScalar);
    if (cornerGiven && !(corner > 0.0f))
        throw InvalidArgumentException(p + "cornerFrequency must be greater than 0. CornerFrequency=" +
                                       toString(corner));
    if (cornerGiven)
        Limits::finite(corner, className, "CornerFrequency", elementName);
    float relative = relativeCornerFrequency;
    if (!cornerGiven) {
        parseProperty(elementProperties, "RelativeCornerFrequency", relative, Util::strToScalar,
                      VKRException(p + "Either RelativeCornerFrequency or CornerFrequency must be defined"));
        // The relative corner is a fraction of the lower of the two rates, so it has to stay below
        // half of it.
        if (!(relative > 0.0f && relative < 0.5f))
            throw InvalidArgumentException(
                p + "Invalid relative corner frequency. RelativeCornerFrequency must be iin (0.0, 0.5). "
                    "RelativeCornerFrequency=" +
                toString(relative));
    }

    const std::function<Options(const std::string&)> toType = [&p](const std::string& text) {
        if (text == "BiQuad")
            return filterdesign::BIQUAD;
        if (text == "Bessel")
            return filterdesign::BESSEL;
        if (text == "Butterworth")
            return filterdesign::BUTTERWORTH;
        throw InvalidArgumentException(p + "Unknown Type: " + text);
    };
    Options newType = filterdesign::BIQUAD;
    parseProperty(elementProperties, "Type", newType, toType, VKRException(p + "Type must be specified"));

    // Order is read for Bessel and Butterworth alone; with BiQuad the member keeps its earlier
    // value.
    int newOrder = order;
    if (newType == filterdesign::BESSEL || newType == filterdesign::BUTTERWORTH) {
        parseProperty(elementProperties, "Order", newOrder, Util::strToInt,
                      VKRException(p + "Order must be specified"));
        if (newOrder <= 0)
            throw InvalidArgumentException(p + "Order must be greater than zero. Order=" +
                                           toString(newOrder));
        // Each section allocates histories of its order: bound what a model can ask for.
        Limits::atMost(newOrder, maxOrder, className, "Order", elementName);
    }

    int newFactor = 0;
    parseProperty(elementProperties, "Factor", newFactor, Util::strToInt,
                  VKRException(p + "Factor must be specified"));
    if (newFactor <= 0)
        throw InvalidArgumentException(p + "Factor must be greater than 0. Factor=" + toString(newFactor));
    Limits::atMost(newFactor, Limits::maxFactor, className, "Factor", elementName);

    // Leaving Cascade out means one pass through the filter. Given explicitly it must be at least
    // 2, so even a written 1 is refused.
    int newCascade = 1;
    if (parseProperty(elementProperties, "Cascade", newCascade, Util::strToInt) && newCascade < 2)
        throw InvalidArgumentException(p + "Cascade must be greater than 1. Cascade=" +
                                       toString(newCascade));
    Limits::atMost(newCascade, maxCascade, className, "Cascade", elementName);

    std::string form = "Direct";
    parseProperty(elementProperties, "Form", form, Util::strToString);
    if (form != "Direct" && form != "SecondOrderSections")
        throw InvalidArgumentException(p + "Unknown Form: " + form);
    const bool sectioned = form == "SecondOrderSections";
    if (sectioned && newType != filterdesign::BUTTERWORTH)
        throw InvalidArgumentException(p + "Form SecondOrderSections needs Type Butterworth. " +
                                       className + " name=" + elementName);
    if (sectioned && newOrder > mkfilter::MAX_ORDER)
        throw InvalidArgumentException(p + "Order must not be greater than " + toString(mkfilter::MAX_ORDER) +
                                       " for Form SecondOrderSections. Order=" + toString(newOrder));

    type = newType;
    order = newOrder;
    factor = newFactor;
    cornerFrequencyGiven = cornerGiven;
    if (cornerGiven) {
        cornerFrequency = corner;
    } else {
        relativeCornerFrequency = relative;
        // Converts from the lower rate to the higher one, where the filter runs: 0.4 at F = 4
        // becomes 0.1. An absolute corner has to wait for setSamplingRate.
        normalisedCorner = relative / static_cast<float>(factor);
    }
    cascade = newCascade;
    secondOrderSections = sectioned;
    // Must come before designAhead, because designFor makes nothing while there are no sections.
    createCascade(dspContext);
    // Kept designs are found by corner alone, so those made for an earlier type, order or form
    // must be forgotten here.
    designCount = 0;
    nextDesign = 0;
    // NaN compares unequal to every value, so the next call of design loads the new sections even
    // if the corner is the same as before.
    loadedCorner = std::numeric_limits<float>::quiet_NaN();
    designAhead();
    Filter::init(elementName, elementProperties, dspContext);
}

void IirRateChanger::init(const std::string&, std::shared_ptr<DSPContext>&) {
    throw OperationNotSupportedException(
        prefix() + "init(const std::string &name, std::shared_ptr<DSPContext> &context) is not supported.");
}

// Builds the sections and replaces the old chain only once all are ready, so a failure on the way
// leaves the previous sections in place. Order 2 uses BiQuad in the direct form too, which opens
// the faster joint path in runCascade; other orders take one Iir per pass.
void IirRateChanger::createCascade(std::shared_ptr<DSPContext>& dspContext) {
    const bool biquads = type == filterdesign::BIQUAD || order == 2 || secondOrderSections;
    const std::size_t aCount = biquads ? 2 : static_cast<std::size_t>(order);
    // Second-order sections need half the order, rounded up, for each pass: order 5 with Cascade 2
    // gives 2 * 3 = 6 sections.
    const int count = secondOrderSections ? cascade * ((order + 1) / 2) : cascade;
    // Until the first design each section passes its input through.
    auto a = std::make_shared<std::vector<float>>(aCount, 0.0f);
    auto b = std::make_shared<std::vector<float>>(aCount + 1, 0.0f);
    (*b)[0] = 1.0f;

    std::vector<std::shared_ptr<Filter>> built(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<Filter> section;
        if (biquads) {
            section = std::make_shared<BiQuad>();
        } else {
            section = std::make_shared<Iir>();
            // The order has to be set before "A" and "B", since Iir needs both lists again after a
            // change of order.
            section->propertyChanged("Order", static_cast<float>(order));
        }
        section->init(sectionPrefix + toString(i), dspContext);
        section->propertyChanged("A", a);
        section->propertyChanged("B", b);
        // A cascade built again after a block size was set gets its buffers at once.
        if (maxBlockSize > 0)
            section->setBlockSize(maxBlockSize);
        built[static_cast<std::size_t>(i)] = std::move(section);
    }
    sections.swap(built);
    // These are plain pointers into sections, in the same order, and own nothing. They have to be
    // rebuilt whenever sections is replaced, or they would point at destroyed filters.
    biquadSections.clear();
    if (biquads)
        for (auto& section : sections)
            biquadSections.push_back(static_cast<BiQuad*>(section.get()));
}

// Changes the factor while running. The value is rounded to the nearest integer, so 2.5 becomes 3
// and 0.4 becomes 0 and is refused. Nothing is designed here: coefficients for the new factor are
// loaded by setSamplingRate.
void IirRateChanger::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "Factor")
        throw InvalidArgumentException(prefix() + "Unknown property " + propertyName);
    // Refused before anything changes: NaN, and anything that rounds below 1, or beyond int.
    const double rounded = std::floor(static_cast<double>(value) + 0.5);
    if (!(rounded >= 1.0))
        throw InvalidArgumentException(prefix() + "Factor must be greater than 0. Factor=" +
                                       toString(value));
    if (!(rounded <= static_cast<double>(Limits::maxFactor)))
        throw InvalidArgumentException(prefix() + "Factor must not be greater than " +
                                       toString(Limits::maxFactor) + ". Factor=" + toString(value) +
                                       " " + className + " name=" + name);
    factor = static_cast<int>(rounded);

    // The graph's rate follows the factor the element actually applies, so the samples it
    // produces always match the frame counts the driver gives the graphs around it.
    std::shared_ptr<DSPContext> dspContext = getContext();
    // Without a context there is no graph or driver to tell, and the factor is simply stored.
    if (!dspContext)
        return;
    // The graph gets its multiplier first, so that it is already in place when the driver hears of
    // the change.
    if (std::shared_ptr<Graph> graph = dspContext->getGraph())
        graph->setInternalMultiplier(graphMultiplier(factor));
    if (std::shared_ptr<Driver> driver = dspContext->getDriver())
        driver->multiplierChanged();
}

void IirRateChanger::setSamplingRate(float rate) {
    // No rate yet (the driver passes -1 before the host sets one): nothing to design for.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    // An absolute corner depends on the rate: 1000 Hz at 48000 Hz and F = 4 is about 0.0208 for
    // the decimator and 0.0052 for the interpolator, which filters at 192000 Hz. A relative corner
    // depends on the factor alone.
    normalisedCorner = cornerFrequencyGiven ? absoluteCorner(cornerFrequency, rate)
                                            : relativeCornerFrequency / static_cast<float>(factor);
    design();
}

void IirRateChanger::design() {
    // The factor is compared as well because the interpolator scales its first section by it. F =
    // 2 at 48000 Hz and F = 4 at 24000 Hz give the same corner but need different gains.
    if (normalisedCorner == loadedCorner && factor == loadedFactor)
        return;
    // When there is no design for the corner, the sections keep their coefficients and the loaded
    // values stay as they are, so the next call tries again.
    if (const Design* made = designFor(normalisedCorner)) {
        // The sections keep their state: a redesign only changes coefficients between blocks.
        loadDesign(made->sections);
        loadedCorner = normalisedCorner;
        loadedFactor = factor;
    }
}

// Returns the kept design for a corner, making it first if necessary. The pointer leads into the
// ring and is good only until its slot is reused, so callers use it at once. Null means that there
// are no sections yet or that the corner is NaN or not below half the sampling rate.
const IirRateChanger::Design* IirRateChanger::designFor(float corner) {
    if (sections.empty() || !(corner < 0.5f))
        return nullptr;
    // Exact comparison of floats works here because designAhead and setSamplingRate compute a
    // relative corner with the same expression. Changing one of them alone could make the lookup
    // miss.
    for (std::size_t i = 0; i < designCount; ++i)
        if (designs[i].corner == corner)
            return &designs[i];
    if (type == filterdesign::BIQUAD)
        throw InvalidArgumentException(prefix() + "BiQuads are not yet supported!");
    // The designer's own refusal, made before anything is allocated for the design.
    if (order < 1 || order > mkfilter::MAX_ORDER)
        throw std::out_of_range("filter order out of range");
    // The design is completed in a local list before a slot is touched, so a designer that throws
    // leaves the ring as it was.
    std::vector<SectionDesign> made;
    if (secondOrderSections) {
        for (const auto& section : filterdesign::FilterDesign::designButterworthSections(order, corner))
            made.push_back({std::make_shared<std::vector<float>>(section.a.begin(), section.a.end()),
                            std::make_shared<std::vector<float>>(section.b.begin(), section.b.end())});
    } else {
        auto designContext = std::make_shared<filterdesign::IirDesignContext>(
            type, filterdesign::LOW_PASS, static_cast<unsigned long>(order),
            static_cast<double>(corner), 0.0, 0.0, 0.0, 0u);
        if (type == filterdesign::BESSEL)
            designContext->options.set(filterdesign::MATCHED_Z);
        filterdesign::FilterDesign::designIir(designContext);
        made.push_back({designContext->A, designContext->B});
    }
    // Overwrites the oldest slot once the ring is full. With four slots nextDesign would run 1, 2,
    // 3, 0 and designCount 1, 2, 3, 4; after that the maximum holds the count at 4 while
    // nextDesign goes round again.
    Design& kept = designs[nextDesign];
    nextDesign = (nextDesign + 1) % designsKept;
    designCount = std::max(designCount, nextDesign == 0 ? designsKept : nextDesign);
    kept.corner = corner;
    kept.sections = std::move(made);
    return &kept;
}

// Fills the ring during init for the factors from 1 up to the present one, so that lowering the
// factor later finds its design ready. Absolute corners are left out because they need a sampling
// rate, and BiQuad because designFor refuses it.
void IirRateChanger::designAhead() {
    if (cornerFrequencyGiven || type == filterdesign::BIQUAD)
        return;
    // More designs than slots would push out the first ones. A factor beyond the number of slots
    // is therefore designed when setSamplingRate first needs it.
    const int last = std::min(factor, static_cast<int>(designsKept));
    for (int f = 1; f <= last; ++f) {
        try {
            designFor(relativeCornerFrequency / static_cast<float>(f));
        } catch (const VKRException&) {
            // A corner the designer refuses is refused again, with its message, if the factor
            // ever asks for it.
        } catch (const std::exception&) {
        }
    }
}

// Hands out the design in rotation. Order 4 in second-order sections with Cascade 2 has two
// designs for four sections, which get 0, 1, 0, 1; a direct design has one entry, and every
// section receives it.
void IirRateChanger::loadDesign(const std::vector<SectionDesign>& design) {
    if (design.empty())
        return;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // propertyChanged takes a reference to a non-const pointer, so the pointers are copied;
        // the coefficient vectors themselves remain shared with the kept design.
        SectionDesign section = design[i % design.size()];
        sections[i]->propertyChanged("A", section.a);
        sections[i]->propertyChanged("B", section.b);
    }
}

// Tries to run all BiQuads in one call and otherwise runs the sections one by one. The result is
// the last section's own buffer, valid until that section runs again; without sections it is the
// input itself.
float* IirRateChanger::runCascade(float* input, unsigned long n) {
    // A false result must mean that no section has advanced, because the loop below filters the
    // whole block from its start.
    if (!generalPathForced && !biquadSections.empty() &&
        BiQuad::processCascade(biquadSections.data(), biquadSections.size(), input, n))
        return sections.back()->getResult(0);
    sectionInput[0] = input;
    // Each section reads the buffer the one before it has just filled, so the order is fixed.
    for (auto& section : sections) {
        section->process(sectionInput, n);
        sectionInput[0] = section->getResult(0);
    }
    return sectionInput[0];
}

// An element cannot be its own twin, as its histories would advance twice for one block. The exact
// type must match too, because the subclasses cast the twin to their own class.
bool IirRateChanger::canRunWith(const Filter& twin) const {
    return &twin != this && typeid(twin) == typeid(*this);
}

// The factors have to agree because both cascades are run with a single sample count. Null tells
// processWith to return false before it touches either input.
IirRateChanger* IirRateChanger::twinFor(Filter& other) const {
    auto* twin = dynamic_cast<IirRateChanger*>(&other);
    return twin && canRunWith(*twin) && twin->factor == factor ? twin : nullptr;
}

std::pair<float*, float*> IirRateChanger::runCascadeWith(IirRateChanger& twin, float* input,
                                                         float* twinInput, unsigned long n) {
    // The joint path needs BiQuads on both sides and chains of equal length, since the sections
    // are passed in as pairs with one count.
    const bool paired = !generalPathForced && !twin.generalPathForced && !biquadSections.empty() &&
                        biquadSections.size() == twin.biquadSections.size();
    if (paired && BiQuad::processCascadePair(biquadSections.data(), twin.biquadSections.data(),
                                             biquadSections.size(), input, twinInput, n))
        return {sections.back()->getResult(0), twin.sections.back()->getResult(0)};
    // Running one after the other is sound because each element has its own sections, so the
    // second run does not overwrite the first result.
    float* result = runCascade(input, n);
    return {result, twin.runCascade(twinInput, n)};
}

// Only the sections are reset. The kept designs and the record of what is loaded stay, so no new
// design is needed afterwards.
void IirRateChanger::reset() {
    for (auto& section : sections)
        section->reset();
}

void IirRateChanger::process(const float*, float*, unsigned long) {
    throw OperationNotSupportedException(
        prefix() + "process(const scalar* in, scalar* out, size_t framesPerBuffer) is not supported.");
}

float* IirRateChanger::process(float*, unsigned long) {
    throw OperationNotSupportedException(prefix() +
                                         "process(scalar* in, size_t framesPerBuffer) is not supported.");
}

// One sample in does not correspond to one sample out once F exceeds 1, so the sample-wise calls,
// iteration included, throw.
float IirRateChanger::process(float) {
    throw OperationNotSupportedException(prefix() + "process(scalar in) is not supported.");
}

void IirRateChanger::iteration(std::shared_ptr<std::vector<float>>&, unsigned long, int) {
    throw OperationNotSupportedException(prefix() + "Iteration is not supported.");
}

std::vector<float>& IirRateChanger::getLastIterationResults() {
    throw OperationNotSupportedException(prefix() + "getLastIterationResults is not supported.");
}

void IirRateChanger::endIteration(int) {
    throw OperationNotSupportedException(prefix() + "endIteration is not supported.");
}

} // namespace vkr
