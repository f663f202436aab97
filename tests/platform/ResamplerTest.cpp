/*
 * Drives the resampler the way a block-based caller would and checks both the signal it produces
 * and the settings it turns down. A helper pushes fixed blocks through one instance and collects
 * outputs until a wanted count is reached, so the signal checks can compare samples by absolute
 * index. Those indexes only hold while the instance starts from a cleared state, so it is cleared
 * between signals. The refusal checks expect an invalid instance to carry an error text and to
 * answer processing with -1.
 */
#include "resample/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using vkr::resample::Resampler;

namespace {

// The whole output for input, fed in blocks of 128 with zeros after it until count outputs
// have come, as the wave convolver does.
std::vector<double> resampled(Resampler& r, const std::vector<double>& input, std::size_t count) {
    std::vector<double> out;
    std::vector<double> block(128);
    std::size_t next = 0;
    // A call may yield no samples while the filter fills, so the loop counts outputs, not blocks;
    // guard ends it if they never come.
    for (int guard = 0; out.size() < count && guard < 100000; ++guard) {
        for (double& v : block)
            v = next < input.size() ? input[next++] : 0.0;
        double* made = nullptr;
        const int n = r.process(block.data(), 128, made);
        EXPECT_GE(n, 0);
        out.insert(out.end(), made, made + n);
    }
    // The last block usually overshoots count; the surplus is cut here so that callers can index
    // by count alone.
    out.resize(count);
    return out;
}

Resampler make(double from, double to) { return Resampler(from, to, 128, 2.0, 180.15); }

std::vector<double> tone(double frequency, double rate, std::size_t n) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate);
    return x;
}

} // namespace

// Output aligned with the input's start and symmetric about an impulse (linear phase), DC
// at gain 1, a passband tone kept, a tone above the target's Nyquist frequency removed.
TEST(Resampler, AlignmentPhaseGainPassbandAndStopBand) {
    Resampler up = make(44100.0, 48000.0);
    ASSERT_TRUE(up.valid()) << up.error();
    // Input sample 441 at 44100 Hz lies at 10 ms, which is output sample 480 at 48000 Hz, a whole
    // number, so the peak falls exactly on a sample.
    std::vector<double> impulse(882, 0.0);
    impulse[441] = 1.0;
    std::vector<double> y = resampled(up, impulse, 960);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (std::fabs(y[i]) > std::fabs(y[peak]))
            peak = i;
    EXPECT_EQ(peak, 480u);
    for (std::size_t k = 1; k < 200; ++k)
        ASSERT_NEAR(y[480 - k], y[480 + k], 1e-9) << k;

    up.clear();
    y = resampled(up, std::vector<double>(44100, 1.0), 48000);
    // The checked range stays well inside the 48000 outputs, away from the filter's ringing where
    // the signal starts and stops.
    for (std::size_t i = 10000; i < 38000; i += 997)
        ASSERT_NEAR(y[i], 1.0, 1e-8) << i;

    up.clear();
    y = resampled(up, tone(10000.0, 44100.0, 44100), 48000);
    const std::vector<double> expected = tone(10000.0, 48000.0, 48000);
    for (std::size_t i = 10000; i < 38000; i += 101)
        ASSERT_NEAR(y[i], expected[i], 1e-7) << i;

    // 23000 Hz can be represented at 48000 Hz but lies above 22050 Hz, half the target rate, so it
    // would alias if it were not removed.
    Resampler down = make(48000.0, 44100.0);
    y = resampled(down, tone(23000.0, 48000.0, 48000), 44100);
    for (std::size_t i = 10000; i < 34000; ++i)
        ASSERT_LT(std::fabs(y[i]), 1e-7) << i;
}

TEST(Resampler, RefusesWhatItCannotDo) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double from, to;
        int block;
        double band, attenuation;
        std::string error;
    };
    // The ratio cases sit just past the limit in both directions: 25700 / 100 is 257.
    const std::vector<Case> cases = {
        {0.0, 48000.0, 128, 2.0, 180.15, "rates must be positive and finite"},
        {48000.0, nan, 128, 2.0, 180.15, "rates must be positive and finite"},
        {inf, 48000.0, 128, 2.0, 180.15, "rates must be positive and finite"},
        {100.0, 25700.0, 128, 2.0, 180.15, "rates are more than a factor of 256 apart"},
        {25700.0, 100.0, 128, 2.0, 180.15, "rates are more than a factor of 256 apart"},
        {44100.0, 48000.0, 0, 2.0, 180.15, "the input block must hold at least one sample"},
        {44100.0, 48000.0, 128, 0.0, 180.15, "the transition band must lie between 0 and 100 percent"},
        {44100.0, 48000.0, 128, nan, 180.15, "the transition band must lie between 0 and 100 percent"},
        {44100.0, 48000.0, 128, 2.0, -1.0, "the stop-band attenuation must be positive and finite"},
    };
    double block[128] = {};
    for (const Case& c : cases) {
        Resampler r(c.from, c.to, c.block, c.band, c.attenuation);
        EXPECT_FALSE(r.valid());
        EXPECT_EQ(r.error(), c.error);
        double* out = nullptr;
        EXPECT_EQ(r.process(block, 1, out), -1);
    }
    // 25600 / 100 is exactly 256, so the limit itself is still accepted.
    Resampler ok = make(100.0, 25600.0);
    ASSERT_TRUE(ok.valid()) << ok.error();
    double* out = nullptr;
    // One sample more than the 128 given at construction is refused, as is a null input; the full
    // block afterwards shows that neither refusal spoils the instance.
    EXPECT_EQ(ok.process(block, 129, out), -1);
    EXPECT_EQ(ok.process(nullptr, 1, out), -1);
    EXPECT_GE(ok.process(block, 128, out), 0);
}
