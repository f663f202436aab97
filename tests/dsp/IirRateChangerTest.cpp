/*
 * These tests drive the IIR decimator and interpolator through their common base class and check
 * their arithmetic, messages and limits. A test builds a property map, usually by editing the
 * built-in one, initialises an element with it, sets a block size and a sampling rate, and pushes
 * a signal through in blocks. The block size has to come before processing, since the maximum
 * starts at 0; the rate is what makes the filter sections get their coefficients. Expected output
 * comes from a scipy script, from arithmetic on the input, or from a second element set up
 * differently. The remaining tests look at refusals, run-time factor changes, reset, heap use and
 * creation by name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/BiQuad.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/DSPGraph.h"
#include "dsp/Iir.h"
#include "dsp/IirDecimator.h"
#include "dsp/IirInterpolator.h"
#include "support/AllocationCounter.h"
#include "support/Oracle.h"
#include "ProbeFilter.h"
#include "RecursiveFilterSupport.h"

using namespace vkr;
using vkr::test::expectClose;
using vkr::test::expectMessage;
using vkr::test::expectSame;

namespace {

// The oversampling settings of the built-in model.
PropertyMap builtIn() {
    // The relative corner is a fraction of the lower of the two rates, so the cascade, which runs
    // at the higher one, sees it divided by Factor: 0.485 / 4 = 0.12125.
    return {{"Type", "Butterworth"}, {"Order", "2"}, {"Cascade", "4"},
            {"RelativeCornerFrequency", "0.485"}, {"Factor", "4"}};
}

// Takes the map by value, so the caller's copy stays as it was and calls can be nested to change
// several keys. An existing key is overwritten, a missing one added.
PropertyMap with(PropertyMap map, const std::string& key, const std::string& value) {
    map[key] = value;
    return map;
}

// Works on a copy like with(); erasing a key that is not there changes nothing.
PropertyMap without(PropertyMap map, const std::string& key) {
    map.erase(key);
    return map;
}

// Owns an element together with the context it was initialised in. If init throws, the exception
// leaves the constructor, so a Made object that exists holds an initialised element named "rc".
template <typename T>
struct Made {
    explicit Made(const PropertyMap& properties) : element(std::make_unique<T>()) {
        element->init("rc", properties, context);
    }
    // Declared before element, so it is constructed first and destroyed last: the context is there
    // for the element's whole life.
    std::shared_ptr<DSPContext> context = std::make_shared<DSPContext>();
    std::unique_ptr<T> element;
    T* operator->() { return element.get(); }
};

// Repeatable noise: the same n and seed give the same samples on each run, so results can be
// compared exactly. The unsigned arithmetic wraps around by definition.
std::vector<float> randomSignal(std::size_t n, unsigned seed) {
    std::vector<float> x(n);
    unsigned state = seed * 2654435761u + 1u;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. 0 maps to -1 and 16777215 /
        // 8388608 - 1 stays just under 1, so samples lie in [-1, 1).
        v = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}

// Runs x through the element in blocks of the pattern (cycled); collects every output.
std::vector<float> run(IirRateChanger& e, const std::vector<float>& x,
                       const std::vector<std::size_t>& pattern, bool interpolator) {
    // A copy, because process() takes pointers to non-const samples while x is const here.
    std::vector<float> in(x), out;
    std::size_t pos = 0, i = 0;
    const std::size_t f = static_cast<std::size_t>(e.getFactor());
    while (pos < in.size()) {
        // The last block is cut to what is left: the pattern {5, 1, 17} over 96 samples makes four
        // rounds of 23, then a block of 4 instead of 5. A pattern needs a non-zero entry, or pos
        // would never advance, and no block may exceed what setBlockSize allowed.
        const std::size_t n = std::min(pattern[i++ % pattern.size()], in.size() - pos);
        std::vector<float*> inputs{in.data() + pos};
        e.process(inputs, n);
        const float* result = e.getResult(0);
        // The decimator restarts its count in each block, so a block of n gives n / F samples
        // rounded up: 10 samples at F = 4 give 3. For block lengths not to matter, a pattern for a
        // decimator must hold multiples of F. The result is copied before the next process() call,
        // which produces new output.
        out.insert(out.end(), result, result + (interpolator ? n * f : (n + f - 1) / f));
        pos += n;
    }
    return out;
}

// One answer of the script. The input comes back with the output so that the element under test is
// fed exactly the samples the script filtered.
struct Reference {
    std::vector<float> b, a, input, output;
};

// One filter run asked of the script. fc is a fraction of the rate the cascade runs at, already
// divided by the factor where that applies, and n counts input samples.
struct Request {
    bool interpolator;
    std::string family;
    int order;
    float fc;
    int cascade, factor;
    std::size_t n;
    int seed;
};

// All requests in one run of the script.
std::vector<Reference> references(const std::vector<Request>& requests) {
    std::string args = "run";
    for (const Request& r : requests) {
        char fcText[32];
        // Nine significant digits are enough to give back the same float when the text is read, so
        // both sides design for the same corner.
        std::snprintf(fcText, sizeof fcText, "%.9g", static_cast<double>(r.fc));
        args += std::string(r.interpolator ? " interpolate " : " decimate ") + r.family + " " +
                std::to_string(r.order) + " " + fcText + " " + std::to_string(r.cascade) + " " +
                std::to_string(r.factor) + " " + std::to_string(r.n) + " " + std::to_string(r.seed);
    }
    std::vector<double> v = test::runOracleNumbers("iir_rate_changer.py", args);
    std::vector<Reference> refs;
    std::size_t pos = 0;
    for (const Request& r : requests) {
        // The script's numbers for a request lie end to end: p + 1 for b, p for a, n inputs, then
        // the outputs. An order 2 interpolator with n = 96 and factor 4 takes 3 + 2 + 96 + 384 =
        // 485 numbers.
        const std::size_t p = static_cast<std::size_t>(r.order);
        const std::size_t f = static_cast<std::size_t>(r.factor);
        const std::size_t outputs = r.interpolator ? r.n * f : (r.n + f - 1) / f;
        // Checked before slicing, so that a short answer ends in a clear error and not in a read
        // past the end of v.
        if (v.size() < pos + 2 * p + 1 + r.n + outputs)
            throw std::runtime_error("iir_rate_changer.py run: output too short");
        Reference ref;
        ref.b = test::toFloats(v, pos, p + 1);
        ref.a = test::toFloats(v, pos + p + 1, p);
        ref.input = test::toFloats(v, pos + 2 * p + 1, r.n);
        ref.output = test::toFloats(v, pos + 2 * p + 1 + r.n, outputs);
        refs.push_back(std::move(ref));
        pos += 2 * p + 1 + r.n + outputs;
    }
    // Numbers left over mean that the script and this reader disagree on the layout, in which case
    // the slices taken above cannot be relied on.
    if (pos != v.size())
        throw std::runtime_error("iir_rate_changer.py run: unexpected output length");
    return refs;
}

} // namespace

// Each case changes one or two properties of a map that init accepts, so the expected message can
// only stem from that change. Both classes run through all cases and must differ only in the class
// name inside the text.
TEST(IirRateChanger, InitChecksEveryPropertyInOrder) {
    struct Case {
        PropertyMap map;
        bool invalidArgument; // else the root class
        std::string message;  // after "<class>: "
    };
    const PropertyMap base = builtIn();
    // Several limits show in the values. The map keeps its relative corner when CornerFrequency is
    // added, and the one in Hz is still checked. A Cascade too large for an int is reported as
    // 2147483647, and 1e39 exceeds the float range and becomes inf. Order 11 is refused only for
    // SecondOrderSections; otherwise the limit is 64.
    const Case cases[] = {
        {without(base, "RelativeCornerFrequency"), false,
         "Either RelativeCornerFrequency or CornerFrequency must be defined"},
        {with(base, "CornerFrequency", "0"), true, "cornerFrequency must be greater than 0. CornerFrequency=0"},
        {with(base, "CornerFrequency", "nan"), true,
         "cornerFrequency must be greater than 0. CornerFrequency=nan"},
        {with(base, "RelativeCornerFrequency", "0.5"), true,
         "Invalid relative corner frequency. RelativeCornerFrequency must be iin (0.0, 0.5). "
         "RelativeCornerFrequency=0.5"},
        {with(base, "RelativeCornerFrequency", "0"), true,
         "Invalid relative corner frequency. RelativeCornerFrequency must be iin (0.0, 0.5). "
         "RelativeCornerFrequency=0"},
        {without(base, "Type"), false, "Type must be specified"},
        {with(base, "Type", "butterworth"), true, "Unknown Type: butterworth"},
        {without(base, "Order"), false, "Order must be specified"},
        {with(base, "Order", "0"), true, "Order must be greater than zero. Order=0"},
        {without(base, "Factor"), false, "Factor must be specified"},
        {with(base, "Factor", "-2"), true, "Factor must be greater than 0. Factor=-2"},
        {with(base, "Cascade", "1"), true, "Cascade must be greater than 1. Cascade=1"},
        {with(base, "Cascade", "17"), true, "Cascade must not be greater than 16. Cascade=17 <class> name=rc"},
        {with(base, "Cascade", "99999999999"), true,
         "Cascade must not be greater than 16. Cascade=2147483647 <class> name=rc"},
        {with(base, "Order", "2000000000"), true, "Order must not be greater than 64. Order=2000000000 <class> name=rc"},
        {with(base, "Factor", "1025"), true, "Factor must not be greater than 1024. Factor=1025 <class> name=rc"},
        {with(base, "CornerFrequency", "1e39"), true,
         "CornerFrequency must be a finite number. CornerFrequency=inf <class> name=rc"},
        {with(base, "Form", "Sections"), true, "Unknown Form: Sections"},
        {with(with(base, "Form", "SecondOrderSections"), "Type", "Bessel"), true,
         "Form SecondOrderSections needs Type Butterworth. <class> name=rc"},
        {with(with(base, "Form", "SecondOrderSections"), "Order", "11"), true,
         "Order must not be greater than 10 for Form SecondOrderSections. Order=11"},
        // The corner is checked before the type: the first fault found is reported.
        {with(with(base, "Type", "x"), "RelativeCornerFrequency", "0.7"), true,
         "Invalid relative corner frequency. RelativeCornerFrequency must be iin (0.0, 0.5). "
         "RelativeCornerFrequency=0.7"},
    };
    for (const Case& c : cases) {
        for (const std::string cls : {"IirDecimator", "IirInterpolator"}) {
            std::string message = c.message;
            // Some messages name the class a second time at their end. The placeholder is 7
            // characters long and occurs at most once in a message, so one replacement is enough.
            const std::size_t at = message.find("<class>");
            if (at != std::string::npos)
                message.replace(at, 7, cls);
            SCOPED_TRACE(cls + ": " + message);
            std::unique_ptr<Filter> e;
            if (cls == "IirDecimator")
                e = std::make_unique<IirDecimator>();
            else
                e = std::make_unique<IirInterpolator>();
            // Made anew for each attempt, so that nothing a refused init may have left in a
            // context reaches the next case.
            auto context = std::make_shared<DSPContext>();
            if (c.invalidArgument)
                expectMessage<InvalidArgumentException>([&] { e->init("rc", c.map, context); },
                                                        cls + ": " + message);
            else
                expectMessage<VKRException>([&] { e->init("rc", c.map, context); }, cls + ": " + message);
        }
    }

    // A corner frequency in Hz makes the relative one unnecessary; "Order" is not read for
    // the BiQuad type.
    Made<IirDecimator> hz(with(without(base, "RelativeCornerFrequency"), "CornerFrequency", "20000"));
    EXPECT_EQ(hz->getName(), "rc");
    EXPECT_EQ(hz->getProperties().at("CornerFrequency"), "20000");
    Made<IirInterpolator> biquad(with(with(base, "Type", "BiQuad"), "Order", "0"));
    EXPECT_EQ(biquad->getType(), filterdesign::BIQUAD);

    // The init form without a property map is refused by both classes, and the text names the
    // class it was called on.
    auto context = std::make_shared<DSPContext>();
    IirDecimator d;
    expectMessage<OperationNotSupportedException>(
        [&] { d.init("d", context); },
        "IirDecimator: init(const std::string &name, std::shared_ptr<DSPContext> &context) is not supported.");
    IirInterpolator i;
    expectMessage<OperationNotSupportedException>(
        [&] { i.init("i", context); },
        "IirInterpolator: init(const std::string &name, std::shared_ptr<DSPContext> &context) is not supported.");
}

// The number of sections is stages times sections per stage. Order 2 gives a BiQuad whatever the
// type, and other orders give one Iir per stage, unless the type is BiQuad or the form is
// SecondOrderSections. Order 3 in that form needs two biquads, so four stages make 8.
TEST(IirRateChanger, CascadeSectionsFollowTypeOrderAndCount) {
    struct Case {
        PropertyMap map;
        std::size_t count;
        int iirOrder; // 0: BiQuad sections
    };
    const Case cases[] = {
        {builtIn(), 4, 0},
        {without(builtIn(), "Cascade"), 1, 0},
        {with(with(builtIn(), "Type", "Bessel"), "Order", "3"), 4, 3},
        {with(builtIn(), "Type", "Bessel"), 4, 0},
        {with(with(builtIn(), "Order", "1"), "Cascade", "2"), 2, 1},
        {with(with(builtIn(), "Type", "BiQuad"), "Order", "5"), 4, 0},
        // One biquad per pole pair (and one for the real pole of an odd order) per stage.
        {with(with(without(builtIn(), "Cascade"), "Order", "10"), "Form", "SecondOrderSections"), 5, 0},
        {with(with(builtIn(), "Order", "3"), "Form", "SecondOrderSections"), 8, 0},
        {with(with(builtIn(), "Order", "2"), "Form", "Direct"), 4, 0},
    };
    for (const Case& c : cases) {
        Made<IirInterpolator> up(c.map);
        Made<IirDecimator> down(c.map);
        EXPECT_EQ(up->isSecondOrderSections(), c.map.count("Form") && c.map.at("Form") == "SecondOrderSections");
        // make_pair turns both string literals into const char*, so the two pairs have one type
        // although the literals differ in length; the braced list needs that.
        for (auto [sections, prefix] : {std::make_pair(&up->getSections(), "interpolation filter "),
                                        std::make_pair(&down->getSections(), "decimation filter ")}) {
            // An ASSERT leaves the test at once, so the loop below never indexes past the end of a
            // shorter cascade.
            ASSERT_EQ(sections->size(), c.count);
            for (std::size_t i = 0; i < c.count; ++i) {
                const Filter* section = (*sections)[i].get();
                // The number in the name runs through the whole cascade and does not restart with
                // each stage.
                EXPECT_EQ(section->getName(), prefix + std::to_string(i));
                if (c.iirOrder == 0) {
                    EXPECT_NE(dynamic_cast<const BiQuad*>(section), nullptr);
                } else {
                    auto* iir = dynamic_cast<const Iir*>(section);
                    ASSERT_NE(iir, nullptr);
                    EXPECT_EQ(iir->getOrder(), c.iirOrder);
                }
            }
        }
    }
}

// The cascades against scipy: Butterworth through the bilinear transform, Bessel through
// the matched z-transform, zero-stuffing before the interpolator's cascade and every F-th
// sample after the decimator's, over blocks of several lengths.
TEST(IirRateChanger, MatchesScipyCascades) {
    struct Case {
        bool interpolator;
        std::string family;
        int order, cascade, factor;
        float relative; // 0: the corner is given in Hz
        float hz, rate;
        std::vector<std::size_t> pattern;
    };
    const Case cases[] = {
        {true, "butter", 2, 4, 4, 0.485f, 0, 48000, {5, 1, 17}},
        {true, "butter", 2, 4, 2, 0.485f, 0, 48000, {96}},
        {true, "butter", 2, 4, 1, 0.485f, 0, 48000, {3, 2}},
        {false, "butter", 2, 4, 4, 0.485f, 0, 192000, {12, 4, 32}},
        {false, "butter", 3, 2, 2, 0, 8000, 96000, {2, 10}},
        {true, "bessel", 3, 1, 3, 0, 5000, 44100, {7, 1}},
        {false, "bessel", 2, 2, 2, 0.3f, 0, 96000, {6, 2}},
        {true, "butter", 1, 2, 2, 0.4f, 0, 48000, {4}},
        {false, "bessel", 5, 3, 4, 0.45f, 0, 192000, {8, 4}},
        {true, "butter", 8, 1, 2, 0, 9000, 48000, {96}},
    };
    // The corner as a fraction of the cascade's rate: the decimator is given that rate,
    // the interpolator the F times lower rate of its input.
    auto cornerOf = [](const Case& c) {
        const float f = static_cast<float>(c.factor);
        return c.relative > 0 ? c.relative / f : (c.interpolator ? c.hz / (f * c.rate) : c.hz / c.rate);
    };
    const std::size_t n = 96;
    std::vector<Request> requests;
    int seed = 1;
    for (const Case& c : cases)
        requests.push_back({c.interpolator, c.family, c.order, cornerOf(c), c.cascade, c.factor, n, seed++});
    const std::vector<Reference> refs = references(requests);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.interpolator ? "interpolator " : "decimator ") + c.family + " order " +
                     std::to_string(c.order) + " factor " + std::to_string(c.factor));
        PropertyMap map{{"Type", c.family == "butter" ? "Butterworth" : "Bessel"},
                        {"Order", std::to_string(c.order)},
                        {"Factor", std::to_string(c.factor)}};
        // A single stage is expressed by leaving the property out, since init refuses a Cascade of
        // 1.
        if (c.cascade > 1)
            map["Cascade"] = std::to_string(c.cascade);
        if (c.relative > 0)
            map["RelativeCornerFrequency"] = vkr::toString(c.relative);
        else
            map["CornerFrequency"] = vkr::toString(c.hz);

        std::unique_ptr<IirRateChanger> e;
        if (c.interpolator)
            e = std::make_unique<IirInterpolator>();
        else
            e = std::make_unique<IirDecimator>();
        auto context = std::make_shared<DSPContext>();
        e->init("rc", map, context);
        // The largest block of the pattern sets the maximum; run() sends no longer one.
        e->setBlockSize(static_cast<long>(*std::max_element(c.pattern.begin(), c.pattern.end())));
        e->setSamplingRate(c.rate);
        EXPECT_EQ(e->getNormalisedCorner(), cornerOf(c));
        // A direct-form section of high order sums with more rounding in single precision.
        const double tolerance = c.order > 5 ? 2e-4 : 2e-5;
        expectClose(run(*e, refs[i].input, c.pattern, c.interpolator), refs[i].output, tolerance,
                    "cascade output");
    }
}

// Until a usable rate arrives, the sections act as a wire, so the output shows the rate change
// alone: zeros put in between or samples left out.
TEST(IirRateChanger, UndesignedSectionsPassTheirInputThrough) {
    const std::vector<float> x{0.5f, -1.0f, 0.25f};
    // No rate yet (the driver passes -1), a rate of 0 and NaN design nothing, with a corner
    // in Hz too, and throw nothing.
    Made<IirInterpolator> up(with(without(builtIn(), "RelativeCornerFrequency"), "CornerFrequency", "20000"));
    up->setBlockSize(3);
    // An infinite rate belongs in this list because it would turn 20000 Hz into a corner of 0, for
    // which there is no low-pass to design.
    for (float rate : {-1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()})
        EXPECT_NO_THROW(up->setSamplingRate(rate));
    // With factor 4 each input sample is followed by three zeros and keeps its value; no gain is
    // applied in this state.
    expectSame(run(*up.element, x, {3}, true),
               {0.5f, 0, 0, 0, -1.0f, 0, 0, 0, 0.25f, 0, 0, 0}, "zero-stuffed input");

    Made<IirDecimator> down(with(builtIn(), "Factor", "2"));
    down->setBlockSize(64);
    down->setSamplingRate(-1.0f);
    const std::vector<float> y = randomSignal(64, 3);
    std::vector<float> every2;
    for (std::size_t k = 0; k < y.size(); k += 2)
        every2.push_back(y[k]);
    expectSame(run(*down.element, y, {64}, false), every2, "every second input sample");

    // A corner at or above half the cascade's rate designs nothing either.
    Made<IirInterpolator> high(with(with(without(builtIn(), "RelativeCornerFrequency"),
                                            "CornerFrequency", "30000"), "Factor", "1"));
    high->setBlockSize(64);
    high->setSamplingRate(48000.0f);
    EXPECT_FLOAT_EQ(high->getNormalisedCorner(), 0.625f);
    expectSame(run(*high.element, y, {64}, true), y, "input");

    // The first valid rate designs.
    down->setSamplingRate(96000.0f);
    // Starts the designed filter from a cleared state. The input is the same y as before, so a
    // different result can only come from the new coefficients.
    down->reset();
    std::vector<float> filtered = run(*down.element, y, {64}, false);
    EXPECT_NE(filtered, every2);
}

// The same 20 kHz must come to the same fraction, 0.10417, in both classes: the decimator is told
// the 192 kHz it runs at, the interpolator only its 48 kHz input rate, which it multiplies by 4.
TEST(IirRateChanger, CornerInHzIsPlacedForTheRateTheCascadeRunsAt) {
    const PropertyMap hz = with(without(builtIn(), "RelativeCornerFrequency"), "CornerFrequency", "20000");
    Made<IirDecimator> down(hz);
    down->setSamplingRate(4 * 48000.0f);
    EXPECT_EQ(down->getNormalisedCorner(), 20000.0f / 192000.0f);
    Made<IirInterpolator> up(hz);
    up->setSamplingRate(48000.0f);
    EXPECT_EQ(up->getNormalisedCorner(), 20000.0f / (4.0f * 48000.0f));

    // The -3 dB point of a single Butterworth section lands at 20 kHz of the 192 kHz rate:
    // a sine there comes out at 1/sqrt(2) of its amplitude.
    const PropertyMap single = with(without(hz, "Cascade"), "Factor", "1");
    Made<IirDecimator> one(single);
    const std::size_t n = 96 * 200; // 20 kHz at 192 kHz: 10 whole periods in 96 samples
    one->setBlockSize(static_cast<long>(n));
    one->setSamplingRate(192000.0f);
    std::vector<float> x(n);
    for (std::size_t k = 0; k < n; ++k)
        x[k] = static_cast<float>(std::sin(2.0 * M_PI * 20000.0 / 192000.0 * static_cast<double>(k)));
    std::vector<float> y = run(*one.element, x, {n}, false);
    double power = 0;
    // The last 960 samples are 100 whole periods, over which the mean of a squared sine is half
    // the squared amplitude; hence the factor 2 below. The 18240 samples before them let the
    // filter's start-up die away.
    for (std::size_t k = n - 960; k < n; ++k)
        power += static_cast<double>(y[k]) * y[k];
    EXPECT_NEAR(std::sqrt(2.0 * power / 960.0), std::sqrt(0.5), 1e-3);
}

// The maximum grows but never shrinks, and the interpolator counts it in output samples.
TEST(IirRateChanger, BlocksAreCheckedAgainstTheMaximum) {
    Made<IirDecimator> down(builtIn());
    std::vector<float> buffer(256, 0.0f);
    std::vector<float*> in{buffer.data()};
    // Before the first setBlockSize the maximum is 0, so even a single frame is refused.
    expectMessage<InvalidArgumentException>([&] { down->process(in, 1); },
                                            "IirDecimator: framesPerBuffer (1) is greater than maxBlockSize (0).");
    expectMessage<VKRException>([&] { down->setBlockSize(0); }, "IirDecimator: Invalid maxBlockSize0");
    down->setBlockSize(64);
    down->setBlockSize(32); // buffers only grow
    EXPECT_EQ(down->getMaxBlockSize(), 64);
    EXPECT_NO_THROW(down->process(in, 64));
    expectMessage<InvalidArgumentException>([&] { down->process(in, 65); },
                                            "IirDecimator: framesPerBuffer (65) is greater than maxBlockSize (64).");

    Made<IirInterpolator> up(builtIn());
    expectMessage<VKRException>([&] { up->setBlockSize(-1); }, "IirInterpolator: Invalid maxBlockSize-1");
    up->setBlockSize(16);
    // 16 input frames times factor 4. The sections are sized for 64 too, because they run on the
    // signal after the zeros are put in.
    EXPECT_EQ(up->getMaxBlockSize(), 64);
    for (const auto& section : up->getSections())
        EXPECT_EQ(section->getMaxBlockSize(), 64);
    EXPECT_NO_THROW(up->process(in, 16));
    // The message gives input frames against a maximum in output frames: 17 is refused because 17
    // * 4 = 68 exceeds 64.
    expectMessage<InvalidArgumentException>([&] { up->process(in, 17); },
                                            "IirInterpolator: framesPerBuffer (17) is greater than maxBlockSize (64).");
    // An empty block is accepted and is no error.
    EXPECT_NO_THROW(up->process(in, 0));

    // The two-vector forms copy floor(n / F) decimated and n * F interpolated samples.
    down->setSamplingRate(192000.0f);
    std::vector<float> x = randomSignal(10, 5);
    // -7 lies far outside the input range of [-1, 1), so an element that still holds it was not
    // written.
    std::vector<float> copy(8, -7.0f);
    std::vector<float*> xin{x.data()}, out{copy.data()};
    down->process(xin, out, 10);
    EXPECT_EQ(copy[0], down->getResult(0)[0]);
    EXPECT_EQ(copy[1], down->getResult(0)[1]);
    // 10 / 4 rounds down to 2 copied samples, although getResult holds three for this block (0, 4
    // and 8). The caller's buffer thus needs room only for whole groups of F.
    EXPECT_EQ(copy[2], -7.0f);
    std::vector<float> wide(16, -7.0f);
    std::vector<float*> wideOut{wide.data()};
    up->setSamplingRate(48000.0f);
    up->process(xin, wideOut, 3);
    expectSame(std::vector<float>(wide.begin(), wide.begin() + 12),
               std::vector<float>(up->getResult(0), up->getResult(0) + 12), "copied output");
    // 3 * 4 = 12 samples are copied, so index 12 is the first that must stay untouched.
    EXPECT_EQ(wide[12], -7.0f);
}

TEST(IirRateChanger, DecimatedSamplesAreTheFilteredSamplesZeroFourAndEight) {
    // The corner in Hz at the decimator's own rate does not depend on F: both cascades get
    // the same coefficients.
    const PropertyMap hz = with(without(builtIn(), "RelativeCornerFrequency"), "CornerFrequency", "10000");
    Made<IirDecimator> by4(hz);
    Made<IirDecimator> by1(with(hz, "Factor", "1"));
    for (auto* e : {by4.element.get(), by1.element.get()}) {
        e->setBlockSize(10);
        e->setSamplingRate(96000.0f);
    }
    std::vector<float> x = randomSignal(10, 9);
    std::vector<float> all = run(*by1.element, x, {10}, false);
    expectSame(run(*by4.element, x, {10}, false), {all[0], all[4], all[8]}, "samples 0, 4, 8");
}

// Both classes must refuse the same calls with the same text after their own name, and have one
// input, "in", and one output, "out".
TEST(IirRateChanger, UnofferedFormsAndPortsAreRefused) {
    Made<IirDecimator> down(builtIn());
    Made<IirInterpolator> up(builtIn());
    // The list type is spelled out because the two pointers have different types, from which no
    // common one can be deduced.
    for (IirRateChanger* e : std::initializer_list<IirRateChanger*>{down.element.get(), up.element.get()}) {
        const std::string p = e == down.element.get() ? "IirDecimator: " : "IirInterpolator: ";
        float sample = 0.0f;
        auto values = std::make_shared<std::vector<float>>(1, 0.0f);
        expectMessage<OperationNotSupportedException>(
            [&] { e->process(&sample, &sample, 1); },
            p + "process(const scalar* in, scalar* out, size_t framesPerBuffer) is not supported.");
        expectMessage<OperationNotSupportedException>(
            [&] { e->process(&sample, 1); }, p + "process(scalar* in, size_t framesPerBuffer) is not supported.");
        expectMessage<OperationNotSupportedException>([&] { e->process(0.0f); },
                                                      p + "process(scalar in) is not supported.");
        expectMessage<OperationNotSupportedException>([&] { e->iteration(values, 0, 0); },
                                                      p + "Iteration is not supported.");
        expectMessage<OperationNotSupportedException>([&] { e->getLastIterationResults(); },
                                                      p + "getLastIterationResults is not supported.");
        expectMessage<OperationNotSupportedException>([&] { e->endIteration(0); },
                                                      p + "endIteration is not supported.");
        expectMessage<InvalidArgumentException>([&] { e->getResult(1); }, p + "Invalid output index: 1");
        expectMessage<InvalidArgumentException>([&] { e->propertyChanged("Gain", 1.0f); },
                                                p + "Unknown property Gain");
        EXPECT_THROW(e->propertyChanged("A", values), OperationNotSupportedException);
        // Even an empty map is refused: it is the call that is not offered, whatever it holds.
        EXPECT_THROW(e->propertiesChanged(PropertyMap{}), OperationNotSupportedException);
        EXPECT_EQ(e->getMeta()->getInputIndex("in"), 0);
        EXPECT_EQ(e->getMeta()->getOutputIndex("out"), 0);
    }
    // getMeta returns the description held by the class itself, not one made per element.
    EXPECT_EQ(down->getMeta(), IirDecimator::meta);
    EXPECT_EQ(up->getMeta(), IirInterpolator::meta);
    EXPECT_EQ(up->getResults().size(), 1u);
    EXPECT_EQ(down->getResults().size(), 1u);
}

// "Factor" at run time sets the rounded factor and the owning graph's multiplier from it;
// a value that rounds below 1 is refused before anything changes.
TEST(IirRateChanger, FactorChangesTheGraphMultiplierOrIsRefusedWhole) {
    for (bool interpolator : {true, false}) {
        test::GraphBuilder builder;
        // Without the cast the two branches would have unrelated pointer types; with one of them
        // cast to the base, the other converts to it.
        IirRateChanger* e = interpolator
                                ? static_cast<IirRateChanger*>(builder.add(new IirInterpolator, "rc", builtIn()))
                                : builder.add(new IirDecimator, "rc", builtIn());
        const std::string p = interpolator ? "IirInterpolator: " : "IirDecimator: ";
        // The interpolator raises the rate inside the graph and the decimator lowers it, so factor
        // 4 stands for 4 or 0.25.
        auto multiplier = [&](double f) { return interpolator ? f : 1.0 / f; };
        builder.graph->setInternalMultiplier(multiplier(4));

        // 2.4 is rounded to 2, and the multiplier follows the rounded value, not the one passed
        // in.
        e->propertyChanged("Factor", 2.4f);
        EXPECT_EQ(e->getFactor(), 2);
        EXPECT_EQ(builder.graph->getInternalMultiplier(), multiplier(2));
        e->propertyChanged("Factor", 0.5f); // rounds to 1
        EXPECT_EQ(e->getFactor(), 1);
        EXPECT_EQ(builder.graph->getInternalMultiplier(), 1.0);
        // Back to 4, so that the refusals below have a value other than 1 to leave untouched.
        e->propertyChanged("Factor", 4.0f);

        struct Refusal {
            float value;
            std::string message;
        };
        // The limits apply after rounding, but the message shows the value as passed: 0.49 rounds
        // to 0, and 1024.5 to 1025, one above the maximum. NaN and 3e9 have no int equivalent, so
        // they must be turned away before a conversion. The substr drops the ": " from the prefix
        // to get the bare class name.
        const Refusal refusals[] = {
            {0.49f, p + "Factor must be greater than 0. Factor=0.49"},
            {0.0f, p + "Factor must be greater than 0. Factor=0"},
            {-2.0f, p + "Factor must be greater than 0. Factor=-2"},
            {std::numeric_limits<float>::quiet_NaN(), p + "Factor must be greater than 0. Factor=nan"},
            {1024.5f, p + "Factor must not be greater than 1024. Factor=1024.5 " + p.substr(0, p.size() - 2) +
                          " name=rc"},
            {3e9f, p + "Factor must not be greater than 1024. Factor=3e+09 " + p.substr(0, p.size() - 2) +
                       " name=rc"},
        };
        for (const Refusal& r : refusals) {
            expectMessage<InvalidArgumentException>([&] { e->propertyChanged("Factor", r.value); }, r.message);
            EXPECT_EQ(e->getFactor(), 4);
            EXPECT_EQ(builder.graph->getInternalMultiplier(), multiplier(4));
        }

        // The next rate designs for the new factor; relative corners follow it.
        e->propertyChanged("Factor", 2.0f);
        e->setSamplingRate(interpolator ? 48000.0f : 96000.0f);
        // The relative corner is divided by the new factor: 0.485 / 2 = 0.2425, with no second
        // init.
        EXPECT_EQ(e->getNormalisedCorner(), 0.485f / 2.0f);
    }

    // Without a context graph or driver the factor still changes.
    Made<IirInterpolator> alone(builtIn());
    alone->propertyChanged("Factor", 1.0f);
    EXPECT_EQ(alone->getFactor(), 1);
}

// Order 11 is within init's limit of 64, so it is the design, run by setSamplingRate, that refuses
// it. The exception arrives as std::out_of_range, without the class name in front.
TEST(IirRateChanger, DesignErrorsPassThroughAsTheyAre) {
    Made<IirDecimator> tooHigh(with(with(builtIn(), "Order", "11"), "Factor", "1"));
    tooHigh->setBlockSize(16);
    try {
        tooHigh->setSamplingRate(48000.0f);
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test by itself.
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "filter order out of range");
    }
    // The sections keep what they had: they still pass their input through.
    std::vector<float> x = randomSignal(16, 2);
    expectSame(run(*tooHigh.element, x, {16}, false), x, "input");

    // Init accepts the BiQuad type, and its sections can be made; only the design at the first
    // valid rate is refused.
    Made<IirInterpolator> biquad(with(builtIn(), "Type", "BiQuad"));
    expectMessage<InvalidArgumentException>([&] { biquad->setSamplingRate(48000.0f); },
                                            "IirInterpolator: BiQuads are not yet supported!");
}

// The interpolator's output feeds the decimator, which runs at 4 * 48000 = 192000 Hz. Putting in
// three zeros per sample cuts the mean to a quarter, so a level of 1 also shows that the
// interpolator makes up for this with a gain of 4.
TEST(IirRateChanger, DcSettlesToUnityAndResetClearsTheState) {
    Made<IirInterpolator> up(builtIn());
    Made<IirDecimator> down(builtIn());
    up->setBlockSize(64);
    up->setSamplingRate(48000.0f);
    down->setBlockSize(256);
    down->setSamplingRate(192000.0f);
    std::vector<float> ones(64, 1.0f);
    std::vector<float> y, z;
    // There is no reset between blocks, so the filter state carries over and the level can settle.
    for (int block = 0; block < 20; ++block) {
        y = run(*up.element, ones, {64}, true);
        z = run(*down.element, y, {256}, false);
    }
    // The interpolated output keeps a trace of the images at multiples of the input rate:
    // its mean over one input period is the DC level.
    EXPECT_NEAR((y[252] + y[253] + y[254] + y[255]) / 4.0f, 1.0f, 1e-5f);
    // A single sample may lie off the mean by the remaining images, hence the wider tolerance. The
    // decimator's cascade filters them once more, so its output is held to 1e-5 again.
    EXPECT_NEAR(y.back(), 1.0f, 2e-3f);
    EXPECT_NEAR(z.back(), 1.0f, 1e-5f);

    std::vector<float> x = randomSignal(64, 4);
    for (IirRateChanger* e : std::initializer_list<IirRateChanger*>{up.element.get(), down.element.get()}) {
        const bool interpolator = e == up.element.get();
        e->reset();
        std::vector<float> first = run(*e, x, {64}, interpolator);
        // This run only leaves the filters in another state. If reset missed any of it, the next
        // run would differ from first.
        run(*e, x, {64}, interpolator);
        e->reset();
        expectSame(run(*e, x, {64}, interpolator), first, "after reset");
    }
}

// Order 2 Butterworth gives BiQuad sections and order 3 Bessel gives Iir sections, so both kinds
// are watched.
TEST(IirRateChanger, SteadyStateProcessingAllocatesNothing) {
    Made<IirInterpolator> up(builtIn());
    Made<IirDecimator> down(with(with(builtIn(), "Type", "Bessel"), "Order", "3"));
    up->setBlockSize(64);
    up->setSamplingRate(48000.0f);
    down->setBlockSize(256);
    down->setSamplingRate(192000.0f);
    std::vector<float> x = randomSignal(64, 6), wide(256), narrow(64);
    std::vector<float*> in{x.data()}, upOut{wide.data()}, downOut{narrow.data()};
    // One pass before counting, so that anything set up on the first call stays out of the count.
    // The vectors are also created before the counter, as they allocate themselves.
    up->process(in, 64);
    std::vector<float*> mid{up->getResult(0)};
    down->process(mid, 256);

    test::AllocationCounter counter;
    for (int block = 0; block < 50; ++block) {
        up->process(in, 64);
        // The pointer is fetched again after each call, so the test does not rely on the result
        // staying in one place.
        mid[0] = up->getResult(0);
        down->process(mid, 256);
        // The two-vector forms are covered too. The buffers fit exactly: 64 * 4 = 256 wide samples
        // and 256 / 4 = 64 narrow ones.
        up->process(in, upOut, 64);
        down->process(upOut, downOut, 256);
    }
    EXPECT_EQ(counter.count(), 0);
}

// The names must match the class names letter for letter. create() hands over a new object, which
// the unique_ptr takes charge of; the casts then check the actual type behind the Filter pointer.
TEST(IirRateChanger, TheFactoryMakesBothTypes) {
    DSPElementFactory factory;
    std::unique_ptr<Filter> up(factory.create("IirInterpolator"));
    std::unique_ptr<Filter> down(factory.create("IirDecimator"));
    EXPECT_NE(dynamic_cast<IirInterpolator*>(up.get()), nullptr);
    EXPECT_NE(dynamic_cast<IirDecimator*>(down.get()), nullptr);
}
