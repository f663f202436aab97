/*
 * Checks the decimator and upsampler that change the sampling rate by a whole factor behind a
 * Kaiser-windowed low-pass. The window and beta are compared with reference values from a script,
 * then the designed taps, the refusals and the gains measured on sine tones. A relative corner
 * gives taps at init, while an absolute corner in Hz has none until setSamplingRate supplies a
 * usable rate. The last tests run both elements in a driver, up by 4 and down by 4, to see that
 * corners in Hz land where they should and that running allocates nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "ElementTestSupport.h"
#include "FirTestSupport.h"
#include "ProbeFilter.h"
#include "core/Driver.h"
#include "core/VKRException.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/DSPGraph.h"
#include "dsp/Kaiser.h"
#include "dsp/ResamplingDecimator.h"
#include "dsp/ResamplingUpsampler.h"
#include "support/AllocationCounter.h"

using namespace vkr;
using namespace vkr::test;

namespace {

const double pi = 3.14159265358979323846;

// Seventeen significant digits let a double be read back unchanged, and the classic locale keeps
// the decimal point a point, so the script works on the same numbers as the C++ code.
std::string exact(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(17) << v;
    return out.str();
}

// Passes args on as they stand, for a single request whose values come back as one flat list;
// designs quotes its requests instead.
std::vector<double> design(const std::string& args) {
    return runOracleNumbers("kaiser_design.py", args);
}

// Several requests in one run of the oracle, one line of values each.
std::vector<std::vector<double>> designs(const std::vector<std::string>& requests) {
    std::string args;
    // The quotes keep the words of one request together as one argument.
    for (const std::string& r : requests)
        args += "'" + r + "' ";
    auto lines = oracleLines("kaiser_design.py", args);
    // Callers pair line k with request k, so a missing or extra line would compare taps with the
    // wrong reference.
    if (lines.size() != requests.size())
        throw std::runtime_error("kaiser_design.py: unexpected output");
    return lines;
}

// The corner and attenuation stay text so that the tests can pass "nan", "inf" or a value just
// inside a bound exactly as a model would spell it.
PropertyMap relative(const std::string& corner, int order, int factor, const std::string& attenuation) {
    return {{"RelativeCornerFrequency", corner},
            {"Order", std::to_string(order)},
            {"Factor", std::to_string(factor)},
            {"Attenuation", attenuation}};
}

PropertyMap absolute(const std::string& corner, int order, int factor, const std::string& attenuation) {
    return {{"AbsoluteCornerFrequency", corner},
            {"Order", std::to_string(order)},
            {"Factor", std::to_string(factor)},
            {"Attenuation", attenuation}};
}

// Takes the map by reference because init writes the rounded order back into it; tests that look
// at "Order" afterwards need this overload.
template <typename T>
void initWith(T& f, PropertyMap& properties) {
    auto context = firContext();
    f.init("r", properties, context);
}

// For temporaries: the copy is a named object, so the call below picks the reference overload
// instead of calling itself, and the rounded order is dropped with the copy.
template <typename T>
void initWith(T& f, PropertyMap&& properties) {
    PropertyMap copy = properties;
    initWith(f, copy);
}

// The class of the engine exception f throws, and its message.
template <typename F>
std::string failureOf(F&& f) {
    // The narrower class has to be caught first, or the handler for VKRException would take it too
    // and the "invalid" prefix would never appear.
    try {
        f();
    } catch (const InvalidArgumentException& e) {
        return "invalid: " + e.getMessage();
    } catch (const VKRException& e) {
        return "root: " + e.getMessage();
    }
    return "<no exception>";
}

// Takes the taps of the requested order and leaves out the zeros that pad the list to a multiple
// of the factor: order 5 with factor 4 stores 8 coefficients, of which 5 are returned.
std::vector<float> designed(const ResamplerSettings& s) {
    return std::vector<float>(s.coefficients->begin(), s.coefficients->begin() + s.order);
}

// The start value 0.0 makes the sum run in double; an integer 0 would cut off the fraction at
// every step.
double sum(const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Least-squares amplitude of a sine of f cycles per sample in y, whose first sample is
// sample `start` of the sine.
double amplitude(const float* y, std::size_t n, double f, std::size_t start) {
    // Sums for the normal equations of fitting a * sin + b * cos to y. Using both terms makes the
    // result independent of the phase shift that the filters add.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = std::sin(2 * pi * f * double(start + i)), c = std::cos(2 * pi * f * double(start + i));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    // The determinant vanishes when one of the two terms is zero at every sample, as the sine is
    // for f = 0 or f = 0.5, so f must stay away from multiples of one half.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return std::hypot(a, b);
}

std::vector<float> sine(double f, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(2 * pi * f * double(i)));
    return x;
}

} // namespace

TEST(Kaiser, WindowMatchesNumpyKaiser) {
    struct Case {
        int n;
        double beta;
    };
    // The first two betas are those of 60 dB and 30 dB, worked out in the beta test below; 0 gives
    // a flat window.
    const std::vector<Case> cases = {{9, 5.653}, {31, 2.1166}, {63, 8.96}, {101, 12.0}, {5, 0.0}, {3, 1.0}};
    std::vector<std::string> requests;
    for (Case c : cases)
        requests.push_back("window " + std::to_string(c.n) + " " + exact(c.beta));
    const auto windows = designs(requests);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case c = cases[k];
        SCOPED_TRACE("N " + std::to_string(c.n) + " beta " + exact(c.beta));
        const std::vector<double>& w = windows[k];
        ASSERT_EQ(w.size(), static_cast<std::size_t>(c.n));
        // The script counts taps from 0 while kaiser takes the distance from the centre: with 9
        // taps, index 0 is distance -4 and index 8 is distance 4.
        const int half = (c.n - 1) / 2;
        for (int i = 0; i < c.n; ++i)
            EXPECT_NEAR(kaiser(c.n, i - half, c.beta), w[i], 1e-6 * std::max(1.0, w[i])) << i;
        // At the outermost tap the window is I0(0) / I0(beta), and I0(0) is 1.
        EXPECT_FLOAT_EQ(kaiser(c.n, half, c.beta), static_cast<float>(1.0 / besselI0(c.beta)));
        EXPECT_EQ(kaiser(c.n, half + 1, c.beta), 0.0f); // outside the window
        EXPECT_EQ(kaiser(c.n, 0, c.beta), 1.0f);
    }
    // One tap: the centre of the window, not 0 / 0.
    EXPECT_EQ(kaiser(1, 0, 5.0), 1.0f);
    EXPECT_EQ(kaiser(1, 1, 5.0), 0.0f);
    // A beta beyond the range of I0 still gives a window.
    EXPECT_EQ(kaiser(9, 0, 2000.0), 1.0f);
    // I0(2000) is far above the largest double, so dividing two such values would not give a
    // number. Next to the centre of 2001 taps the window is still about 0.999, which is why it
    // must lie strictly between 0 and 1.
    EXPECT_GT(kaiser(2001, 1, 2000.0), 0.0f);
    EXPECT_LT(kaiser(2001, 1, 2000.0), 1.0f);
    // The edge value is 1 / I0(2000), too small for a float, so it comes out as exactly 0.
    EXPECT_EQ(kaiser(9, 4, 2000.0), 0.0f);
}

TEST(Kaiser, BetaFollowsTheAttenuation) {
    // The values surround the places where the formula changes: 21 is the last with beta 0, and 50
    // and 50.5 fall on either side of the switch to the linear form.
    const std::vector<float> attenuations = {1.5f, 10.0f, 21.0f, 30.0f, 50.0f, 50.5f, 60.0f, 80.0f, 120.0f};
    std::vector<std::string> requests;
    for (float a : attenuations)
        requests.push_back("beta " + exact(a));
    const auto scipy = designs(requests);
    for (std::size_t k = 0; k < attenuations.size(); ++k) {
        ASSERT_EQ(scipy[k].size(), 1u);
        EXPECT_NEAR(kaiserBeta(attenuations[k]), scipy[k][0], 1e-12) << attenuations[k];
    }
    // The linear form gives 0.1102 * 51.3, about 5.653; the middle form in the next line gives
    // about 2.1166 for 30 dB.
    EXPECT_DOUBLE_EQ(kaiserBeta(60.0f), 0.1102 * (60.0 - 8.7));
    EXPECT_DOUBLE_EQ(kaiserBeta(30.0f), 0.5842 * std::pow(9.0, 0.4) + 0.07886 * 9.0);
    EXPECT_EQ(kaiserBeta(21.0f), 0.0);
    EXPECT_EQ(kaiserBeta(20.0f), 0.0);
}

TEST(ResamplingDesign, TapsMatchFirwinAndTheWholeDistanceDesign) {
    struct Case {
        int order;
        const char* corner;
        int factor;
        float attenuation;
    };
    const Case cases[] = {{31, "0.9", 2, 60}, {63, "0.5", 4, 80},  {15, "0.3", 1, 30},
                          {9, "0.4", 3, 10},  {101, "0.95", 2, 100}, {16, "0.5", 2, 60},
                          {8, "0.25", 4, 40}, {24, "0.9", 3, 70}};
    std::vector<std::string> requests;
    for (const Case& c : cases) {
        // The relative corner refers to the lower of the two rates, while the filter runs at the
        // higher one, hence the division: "0.5" with factor 4 is 0.125 cycles per sample. It is
        // done in float, and the same fc goes to the script.
        const float fc = std::strtof(c.corner, nullptr) / static_cast<float>(c.factor);
        // Odd orders are compared with firwin. Even orders have no middle tap and are compared
        // with the script's separate "integer" design.
        const std::string kind = c.order % 2 ? "firwin " : "integer ";
        requests.push_back(kind + std::to_string(c.order) + " " + exact(fc) + " " +
                           exact(kaiserBeta(c.attenuation)));
    }
    const auto references = designs(requests);
    for (std::size_t k = 0; k < requests.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(requests[k]);
        const float fc = std::strtof(c.corner, nullptr) / static_cast<float>(c.factor);
        const std::vector<double>& want = references[k];
        ResamplingDecimator d;
        initWith(d, relative(c.corner, c.order, c.factor, toString(c.attenuation)));
        EXPECT_FLOAT_EQ(d.getCornerFrequency(), fc);
        const std::vector<float> taps = designed(d.getSettings());
        expectNear(taps, want, 3e-6, "decimator");
        EXPECT_NEAR(sum(taps), 1.0, 1e-5);
        ASSERT_EQ(d.getTapCount(), static_cast<std::size_t>(c.order));
        // The taps loaded into the running filter must equal the designed ones exactly, without
        // the padding.
        for (int i = 0; i < c.order; ++i)
            ASSERT_EQ(d.getTaps()[i], taps[i]);

        ResamplingUpsampler u;
        initWith(u, relative(c.corner, c.order, c.factor, toString(c.attenuation)));
        // The upsampler's taps are the same design times the factor. Its output has that many
        // times more samples for the same input, so its DC gain must be the factor to keep the
        // level; the tolerances grow with it.
        std::vector<double> scaled = want;
        for (double& v : scaled)
            v *= c.factor;
        const std::vector<float> upTaps = designed(u.getSettings());
        expectNear(upTaps, scaled, 3e-6 * c.factor, "upsampler");
        EXPECT_NEAR(sum(upTaps), c.factor, 1e-5 * c.factor);
        // The upsampler does load the padding, so that its taps divide evenly among the factor's
        // phases.
        EXPECT_EQ(u.getTapCount() % static_cast<std::size_t>(c.factor), 0u);
    }
}

TEST(ResamplingDesign, TheOrderIsRoundedUpToAMultipleOfTheFactorInTheCallersMap) {
    for (int order : {5, 4}) {
        // With factor 4, order 5 goes up to 8, while 4 is already a multiple and stays.
        const std::string rounded = order == 5 ? "8" : "4";
        PropertyMap dm = relative("0.5", order, 4, "60");
        ResamplingDecimator d;
        initWith(d, dm);
        EXPECT_EQ(dm.at("Order"), rounded);
        EXPECT_EQ(d.getProperties().at("Order"), rounded);
        ASSERT_EQ(d.getSettings().coefficients->size(), std::stoul(rounded));
        // The decimator runs on the 5 requested taps although its settings hold 8, whereas the
        // upsampler below runs on all 8.
        EXPECT_EQ(d.getTapCount(), static_cast<std::size_t>(order));

        PropertyMap um = relative("0.5", order, 4, "60");
        ResamplingUpsampler u;
        initWith(u, um);
        EXPECT_EQ(um.at("Order"), rounded);
        EXPECT_EQ(u.getTapCount(), std::stoul(rounded));
        // Whatever lies past the requested order is padding and has to be zero, or it would alter
        // the response. For order 4 there is nothing to look at.
        for (const auto* s : {&d.getSettings(), &u.getSettings()})
            for (std::size_t i = static_cast<std::size_t>(order); i < s->coefficients->size(); ++i)
                EXPECT_EQ((*s->coefficients)[i], 0.0f);
    }
}

TEST(ResamplingDesign, InitChecksEverySettingInOrder) {
    struct Case {
        PropertyMap properties;
        std::string failure; // after the class name
    };
    const std::string both =
        "invalid: RelativeCornerFrequency and AbsoluteCornerFrequency are defined. Only one is allowed.";
    // The cases follow the order of the checks, with later settings left out or wrong once an
    // earlier one fails. A corner of 1.5 beside an absolute corner reports the range, so the range
    // is checked before the rule that one corner is allowed.
    const Case cases[] = {
        {{{"Order", "5"}, {"Factor", "2"}, {"Attenuation", "60"}},
         "root: Either RelativeCornerFrequency or AbsoluteCornerFrequency must be specified."},
        {relative("1", 5, 2, "60"),
         "invalid: RelativeCornerFrequency must be between 0 and 1. RelativeCornerFrequency=1"},
        {relative("-0.1", 5, 2, "60"),
         "invalid: RelativeCornerFrequency must be between 0 and 1. RelativeCornerFrequency=-0.1"},
        {relative("nan", 5, 2, "60"),
         "invalid: RelativeCornerFrequency must be between 0 and 1. RelativeCornerFrequency=nan"},
        {{{"RelativeCornerFrequency", "1.5"}, {"AbsoluteCornerFrequency", "100"}},
         "invalid: RelativeCornerFrequency must be between 0 and 1. RelativeCornerFrequency=1.5"},
        {{{"RelativeCornerFrequency", "0.5"}, {"AbsoluteCornerFrequency", "100"}}, both},
        {absolute("0", 5, 2, "60"),
         "invalid: AbsoluteCornerFrequency must be greater than 0. AbsoluteCornerFrequency=0"},
        {absolute("nan", 5, 2, "60"),
         "invalid: AbsoluteCornerFrequency must be greater than 0. AbsoluteCornerFrequency=nan"},
        {{{"RelativeCornerFrequency", "0.5"}}, "root: Order must be specified"},
        {relative("0.5", 0, 2, "60"), "invalid: Order must be greater than zero. Order=0"},
        {{{"RelativeCornerFrequency", "0.5"}, {"Order", "3"}}, "root: Factor must be specified"},
        {relative("0.5", 5, -1, "60"), "invalid: Factor must be greater than 0. Factor=-1"},
        {{{"RelativeCornerFrequency", "0.5"}, {"Order", "3"}, {"Factor", "2"}},
         "root: Attenuation must be specified"},
        {relative("0.5", 5, 2, "1"), "invalid: Attenuation must be greater than 1. Attenuation=1"},
        {relative("0.5", 5, 2, "nan"), "invalid: Attenuation must be greater than 1. Attenuation=nan"},
        {relative("0.5", 5, 2, "inf"), "invalid: Attenuation must be greater than 1. Attenuation=inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        ResamplingDecimator d;
        ResamplingUpsampler u;
        // Puts the class name after the prefix by splitting at the first space: "root: Order must
        // be specified" becomes "root: ResamplingDecimator: Order must be specified".
        EXPECT_EQ(failureOf([&] { initWith(d, PropertyMap(c.properties)); }),
                  c.failure.substr(0, c.failure.find(' ') + 1) + "ResamplingDecimator: " +
                      c.failure.substr(c.failure.find(' ') + 1));
        EXPECT_EQ(failureOf([&] { initWith(u, PropertyMap(c.properties)); }),
                  c.failure.substr(0, c.failure.find(' ') + 1) + "ResamplingUpsampler: " +
                      c.failure.substr(c.failure.find(' ') + 1));
    }
    // The relative range includes 0 and ends just below 1, unlike the absolute corner, for which 0
    // is refused above.
    for (const char* corner : {"0.999", "0"}) {
        ResamplingDecimator d;
        EXPECT_EQ(failureOf([&] { initWith(d, relative(corner, 5, 2, "60")); }), "<no exception>");
    }

    // The FIR holds at most 256 taps; refused at init in both corner modes, with the
    // rounded order already in the map.
    for (bool absoluteMode : {false, true}) {
        auto settings = [&](int order, int factor) {
            return absoluteMode ? absolute("1000", order, factor, "60") : relative("0.5", order, factor, "60");
        };
        ResamplingDecimator d;
        // The text counts order as taps minus one, so 257 taps are reported as 256 against a limit
        // of 255.
        EXPECT_EQ(failureOf([&] { initWith(d, settings(257, 1)); }),
                  "root: Maximum filter order is 255. You requested: 256");
        ResamplingDecimator fits;
        // The decimator is measured by the requested 256 taps, which fit, although the order is
        // rounded to 258 in its map.
        EXPECT_EQ(failureOf([&] { initWith(fits, settings(256, 3)); }), "<no exception>");
        ResamplingUpsampler u;
        PropertyMap map = settings(256, 3);
        // The upsampler is measured after rounding: 256 goes up to 258 for factor 3, reported as
        // 257. The 255 with factor 2 further down becomes 256 and just fits.
        EXPECT_EQ(failureOf([&] { initWith(u, map); }),
                  "root: PolyphaseUpsampler: Maximum filter order is 255. You requested: 257");
        EXPECT_EQ(map.at("Order"), "258");
        ResamplingUpsampler longest;
        EXPECT_EQ(failureOf([&] { initWith(longest, settings(255, 2)); }), "<no exception>");
    }
}

TEST(ResamplingDesign, DegenerateDesignsStayFiniteWithTheirDcGain) {
    // One tap: a single tap carrying the DC gain.
    ResamplingDecimator one;
    initWith(one, relative("0.5", 1, 2, "60"));
    EXPECT_EQ(designed(one.getSettings()), std::vector<float>{1.0f});
    ResamplingUpsampler up;
    initWith(up, relative("0.5", 1, 3, "60"));
    // One tap carries the whole gain of 3, followed by two zeros that pad the order to the factor.
    EXPECT_EQ(*up.getSettings().coefficients, (std::vector<float>{3.0f, 0.0f, 0.0f}));

    // A corner of 0: the limit of the design, the window normalised to the DC gain.
    ResamplingDecimator zero;
    initWith(zero, relative("0", 21, 2, "60"));
    std::vector<double> window = design("window 21 " + exact(kaiserBeta(60.0f)));
    const double total = std::accumulate(window.begin(), window.end(), 0.0);
    for (double& w : window)
        w /= total;
    expectNear(designed(zero.getSettings()), window, 1e-6, "corner 0");
    ResamplingUpsampler zeroUp;
    initWith(zeroUp, relative("0", 20, 4, "60"));
    EXPECT_NEAR(sum(designed(zeroUp.getSettings())), 4.0, 1e-5);

    // An attenuation so high that only the middle of the window is left.
    ResamplingDecimator steep;
    initWith(steep, relative("0.3", 9, 2, "1e30"));
    EXPECT_EQ(designed(steep.getSettings()), (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
    ResamplingDecimator steepEven;
    // With 8 taps the middle falls between taps 3 and 4, so they share the DC gain of 1 equally.
    initWith(steepEven, relative("0.3", 8, 2, "1e30"));
    EXPECT_EQ(designed(steepEven.getSettings()), (std::vector<float>{0, 0, 0, 0.5f, 0.5f, 0, 0, 0}));
}

TEST(ResamplingDesign, AbsoluteCornersAreDesignedForEachSamplingRate) {
    ResamplingDecimator d;
    initWith(d, absolute("20000", 63, 4, "60"));
    ResamplingUpsampler u;
    initWith(u, absolute("20000", 63, 4, "60"));
    // An absolute corner cannot be placed without a rate, so init succeeds but leaves both filters
    // with no taps.
    EXPECT_TRUE(d.getSettings().absoluteMode);
    EXPECT_EQ(d.getTapCount(), 0u);
    EXPECT_EQ(u.getTapCount(), 0u);
    std::vector<float> four(4, 1.0f);
    std::vector<float*> inputs{four.data()};
    // Until setBlockSize is called the largest allowed block is 0, so any samples are refused.
    EXPECT_EQ(messageOf([&] { d.process(inputs, 4); }),
              "ResamplingDecimator: Block of 4 samples exceeds maxBlockSize 0. ResamplingDecimator name=r");
    EXPECT_EQ(messageOf([&] { u.process(inputs, 4); }),
              "ResamplingUpsampler: Block of 4 samples exceeds maxBlockSize 0. ResamplingUpsampler name=r");
    d.setBlockSize(64);
    u.setBlockSize(16);
    // The output starts at 5 so that the zeros checked below must have been written by process.
    // Without taps the decimator still delivers its 64 / 4 = 16 samples, as silence.
    std::vector<float> ones(64, 1.0f), out(64, 5.0f);
    d.process(ones.data(), out.data(), 64);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 16), std::vector<float>(16, 0.0f));

    // No usable rate yet: nothing is designed, nothing fails.
    for (float rate : {-4.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()}) {
        EXPECT_NO_THROW(d.setSamplingRate(rate));
        EXPECT_NO_THROW(u.setSamplingRate(rate));
    }
    EXPECT_EQ(d.getTapCount(), 0u);
    EXPECT_EQ(u.getTapCount(), 0u);

    // The decimator runs at the rate it is given (its input rate); the upsampler's filter
    // runs at the factor times its input rate.
    d.setSamplingRate(192000.0f);
    // The two rates are chosen so that both filters run at 192000 Hz: the decimator's input rate,
    // and 4 * 48000 for the upsampler. Both corners are then 20000 / 192000, about 0.104, and one
    // firwin design serves as reference for both.
    u.setSamplingRate(48000.0f);
    EXPECT_FLOAT_EQ(d.getCornerFrequency(), 20000.0f / 192000.0f);
    EXPECT_FLOAT_EQ(u.getCornerFrequency(), 20000.0f / (4.0f * 48000.0f));
    const std::vector<double> want =
        design("firwin 63 " + exact(20000.0f / 192000.0f) + " " + exact(kaiserBeta(60.0f)));
    expectNear(designed(d.getSettings()), want, 3e-6, "decimator");
    std::vector<double> scaled = want;
    for (double& v : scaled)
        v *= 4;
    expectNear(designed(u.getSettings()), scaled, 1.2e-5, "upsampler");
    // The decimator runs on the 63 requested taps, the upsampler on 64 after rounding to a
    // multiple of 4.
    EXPECT_EQ(d.getTapCount(), 63u);
    EXPECT_EQ(u.getTapCount(), 64u);

    // A new rate clears the history: the element then behaves as a fresh one.
    d.process(ones.data(), out.data(), 64);
    // The block of ones before this call fills the history. If any of it survived the change, it
    // would add to the impulse response below and differ from the fresh element.
    d.setSamplingRate(96000.0f);
    ResamplingDecimator fresh;
    initWith(fresh, absolute("20000", 63, 4, "60"));
    fresh.setBlockSize(64);
    fresh.setSamplingRate(96000.0f);
    std::vector<float> impulse(64, 0.0f), y(16), z(16);
    impulse[0] = 1.0f;
    d.process(impulse.data(), y.data(), 64);
    fresh.process(impulse.data(), z.data(), 64);
    expectBitsEqual(y, z, "after the rate change");
}

TEST(ResamplingDesign, RelativeDesignsIgnoreTheSamplingRate) {
    const std::vector<float> x = sine(0.01, 128);
    ResamplingDecimator a, b;
    initWith(a, relative("0.4", 31, 2, "60"));
    initWith(b, relative("0.4", 31, 2, "60"));
    a.setBlockSize(64);
    b.setBlockSize(64);
    // Tells runBlocks how many output samples a block yields: 64 in, 32 out for factor 2.
    auto half = [](std::size_t n) { return n / 2; };
    std::vector<float> first(x.begin(), x.begin() + 64), second(x.begin() + 64, x.end());
    // Gives both decimators the same history, so that the rate change made on one of them is the
    // sole difference before the second half.
    runBlocks(a, first, {64}, half);
    runBlocks(b, first, {64}, half);
    a.setSamplingRate(44100.0f);
    EXPECT_FALSE(a.getSettings().absoluteMode);
    // The corner is still 0.4 / 2 = 0.2; a relative design depends on the factor, not on the rate.
    EXPECT_FLOAT_EQ(a.getCornerFrequency(), 0.2f);
    expectBitsEqual(runBlocks(a, second, {64}, half), runBlocks(b, second, {64}, half), "history kept");
}

TEST(ResamplingDesign, RelativeCornersSitAtTheLowerRateAndStopBandsHold) {
    // Decimator by 4 with its corner at 0.4 of the output rate: 0.1 cycles per input sample.
    ResamplingDecimator d;
    initWith(d, relative("0.4", 255, 4, "80"));
    d.setBlockSize(4096);
    struct Tone {
        double f, gain, tolerance;
    };
    // The tones lie below, at and above the corner of 0.1. At the corner a windowed design passes
    // half the amplitude. The tone at 0.3 would fold to a lower frequency if it got through, so
    // almost nothing may be left.
    for (Tone t : {Tone{0.05, 1.0, 2e-3}, Tone{0.1, 0.5, 5e-3}, Tone{0.3, 0.0, 3e-4}}) {
        // Clears the previous tone from the history, which would otherwise run into this one.
        d.reset();
        const std::vector<float> x = sine(t.f, 4096);
        std::vector<float> y(1024);
        d.process(x.data(), y.data(), 4096);
        // Past the filter's delay, in output samples 128 onwards (input sample 512).
        EXPECT_NEAR(amplitude(y.data() + 128, 896, 4 * t.f, 128), t.gain, t.tolerance) << t.f;
    }
    // Upsampler by 4 with its corner at 0.4 of the input rate.
    ResamplingUpsampler u;
    initWith(u, relative("0.4", 255, 4, "80"));
    u.setBlockSize(1024);
    // Here f counts cycles per input sample. The output has four samples for each, so the tone is
    // looked for at f / 4: 0.4 in becomes 0.1 out. The first 512 output samples are skipped
    // because the 255-tap filter is still filling.
    for (Tone t : {Tone{0.2, 1.0, 2e-3}, Tone{0.4, 0.5, 5e-3}}) {
        u.reset();
        const std::vector<float> x = sine(t.f, 1024);
        std::vector<float> y(4096);
        u.process(x.data(), y.data(), 1024);
        EXPECT_NEAR(amplitude(y.data() + 512, 3584, t.f / 4, 512), t.gain, t.tolerance) << t.f;
    }
}

namespace {

// Two graphs run by a driver: a resampling upsampler by 4 (graph multiplier 4) feeding a
// resampling decimator by 4 (multiplier 0.25), both with absolute corners.
struct Chain {
    std::shared_ptr<Driver> driver = Driver::create();
    GraphBuilder up, down;

    Chain(const std::string& upCorner, const std::string& downCorner) {
        up.graph->setName("Up");
        down.graph->setName("Down");
        PropertyMap u = absolute(upCorner, 255, 4, "80"), d = absolute(downCorner, 255, 4, "80");
        up.add(new ResamplingUpsampler, "up", u);
        down.add(new ResamplingDecimator, "down", d);
        for (GraphBuilder* g : {&up, &down}) {
            // A source of -1 with index 0 feeds the element from input 0 of its graph, and the
            // output is port 0 of element 0.
            g->row({{-1, 0}});
            g->outputs({{0, 0}});
            g->graph->setNumberOfInputs(1);
        }
        // The multipliers tell the driver how each graph changes the rate: 48000 Hz becomes 192000
        // Hz between the graphs and 48000 Hz again, and a block of 480 becomes 1920 and then 480.
        up.graph->setInternalMultiplier(4.0);
        down.graph->setInternalMultiplier(0.25);
        driver->setGraphs(std::make_shared<Driver::GraphList>(
            Driver::GraphList{up.graph, down.graph}));
        auto row = [](int v) { return std::make_shared<std::vector<int>>(1, v); };
        // The first graph reads the driver's input, marked by -1, and the second reads graph 0;
        // the driver's own output is then taken from graph 1.
        driver->setInputGraphs(std::make_shared<Driver::IndexTable>(Driver::IndexTable{row(-1), row(0)}));
        driver->setInputIndices(std::make_shared<Driver::IndexTable>(Driver::IndexTable{row(0), row(0)}));
        driver->setOutputGraphs(std::make_shared<std::vector<int>>(1, 1));
        driver->setOutputIndices(std::make_shared<std::vector<int>>(1, 0));
        driver->setBlockSize(480);
        driver->init();
        // Both corners are absolute, so it is the sampling rate that gives the filters their taps;
        // without this call the chain would output silence.
        driver->setSamplingRate(48000.0f);
    }

    // Amplitude of a tone of f Hz in the last of six blocks.
    double gainAt(double f) {
        // One unbroken tone across the six blocks. The first five let both filters fill, and the
        // last starts at sample 2400, which is the start handed to amplitude.
        const std::vector<float> x = sine(f / 48000.0, 6 * 480);
        std::vector<float> block(480);
        const float* y = nullptr;
        for (std::size_t b = 0; b < 6; ++b) {
            std::copy(x.begin() + static_cast<long>(b * 480), x.begin() + static_cast<long>(b * 480 + 480),
                      block.begin());
            std::vector<float*> io{block.data()};
            driver->process(io, 480);
            // Points into the driver's result, so it is fetched again after each block and read
            // once the last block is done.
            y = (*driver->getResults())[0];
        }
        return amplitude(y, 480, f / 48000.0, 5 * 480);
    }
};

} // namespace

TEST(ResamplingChain, CornersInHzLandAtTheirFrequencyInADriver) {
    {
        // With both corners at 20 kHz, tones up to 15 kHz must pass within 0.1 dB, which is
        // roughly one percent of the amplitude.
        Chain wide("20000", "20000");
        for (double f : {1000.0, 15000.0})
            EXPECT_LT(std::fabs(20 * std::log10(wide.gainAt(f))), 0.1) << f;
    }
    // One filter at 10 kHz, the other far above it: -6 dB at 10 kHz, wherever it sits.
    for (bool decimatorAtTenKilohertz : {true, false}) {
        SCOPED_TRACE(decimatorAtTenKilohertz ? "decimator corner" : "upsampler corner");
        // The filter not under test sits at 23 kHz, where it leaves 5 to 15 kHz alone, so the half
        // amplitude at 10 kHz belongs to the other one. A filter designed for a rate wrong by the
        // factor would move its corner by four times.
        Chain chain(decimatorAtTenKilohertz ? "23000" : "10000", decimatorAtTenKilohertz ? "10000" : "23000");
        EXPECT_NEAR(chain.gainAt(5000.0), 1.0, 2e-3);
        EXPECT_NEAR(chain.gainAt(10000.0), 0.5, 5e-3);
        EXPECT_LT(chain.gainAt(15000.0), 1e-3);
    }
}

TEST(ResamplingChain, BlocksAllocateNothing) {
    Chain chain("20000", "20000");
    std::vector<float> block = sine(0.01, 480);
    std::vector<float*> io{block.data()};
    // One block runs before the counter exists, so that anything set up on first use is not
    // counted.
    chain.driver->process(io, 480);
    AllocationCounter counter;
    for (int i = 0; i < 4; ++i)
        chain.driver->process(io, 480);
    auto* d = dynamic_cast<ResamplingDecimator*>(chain.down.context->getFilters()[0]);
    ASSERT_NE(d, nullptr);
    // With an absolute corner the new rate computes new taps, and this too has to work in memory
    // that is already held.
    d->setSamplingRate(96000.0f); // a redesign
    EXPECT_EQ(counter.count(), 0);
}

TEST(ResamplingChain, FactoryCreatesBothResamplers) {
    DSPElementFactory factory;
    // The factory hands over a raw pointer that the caller must delete, which the unique_ptr does
    // here.
    std::unique_ptr<Filter> d(factory.create("ResamplingDecimator"));
    std::unique_ptr<Filter> u(factory.create("ResamplingUpsampler"));
    EXPECT_NE(dynamic_cast<ResamplingDecimator*>(d.get()), nullptr);
    EXPECT_NE(dynamic_cast<ResamplingUpsampler*>(u.get()), nullptr);
}
