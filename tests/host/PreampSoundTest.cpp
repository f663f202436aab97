// The preamp's two second-stage forms, loaded and driven as the offline host drives them:
// the cheap form (CPU 1) passes what the circuit form (CPU 0, oversampled 4x) passes, and a
// decaying note decays. Telling points where the cheap form once choked: a loud treble note
// into a driven stage, and a burst whose grid bias used to drift.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "HostTestSupport.h"
#include "host/VstPlugin.h"

using namespace vkr::host;

namespace {

constexpr float rate = 48000.0f;
constexpr VstInt32 block = 480;

std::string preampPath() {
    for (const std::string& path : vkr::test::hostTestPlugins())
        if (path.find("vkr-preamp") != std::string::npos)
            return path;
    return {};
}

using Settings = std::vector<std::pair<std::string, float>>;

// Output 0 for the input on both channels, after the effect's own settling.
std::vector<float> render(const Settings& settings, const std::vector<float>& input) {
    VstPlugin plugin(preampPath());
    plugin.open();
    for (const auto& [name, value] : settings)
        plugin.setParameter(plugin.findParameter(name), value);
    plugin.setSampleRate(rate);
    plugin.setBlockSize(block);
    plugin.resume();
    std::vector<float> left = input, right = input, out0(input.size()), out1(input.size());
    for (size_t start = 0; start < input.size(); start += block) {
        const VstInt32 n = static_cast<VstInt32>(std::min<size_t>(block, input.size() - start));
        float* in[] = {left.data() + start, right.data() + start};
        float* out[] = {out0.data() + start, out1.data() + start};
        plugin.processReplacing(in, out, n);
    }
    return out0;
}

std::vector<float> sine(double frequency, double amplitude, double seconds, double decayDbPerSecond = 0.0) {
    std::vector<float> x(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(amplitude * std::pow(10.0, -decayDbPerSecond * t / 20.0) *
                                  std::sin(2.0 * M_PI * frequency * t));
    }
    return x;
}

// The amplitude of the output at the frequency over the second half (Hann window).
double fundamental(const std::vector<float>& y, double frequency) {
    std::complex<double> sum = 0.0;
    double weight = 0.0;
    const size_t begin = y.size() / 2, n = y.size() - begin;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        sum += w * static_cast<double>(y[begin + i]) *
               std::polar(1.0, -2.0 * M_PI * frequency * static_cast<double>(begin + i) / rate);
        weight += w;
    }
    return 2.0 * std::abs(sum) / weight;
}

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

class PreampSoundTest : public testing::Test {
protected:
    void SetUp() override {
        if (preampPath().empty())
            GTEST_SKIP() << "the preamp plug-in is not among the host-test plug-ins";
    }
};

TEST_F(PreampSoundTest, TheCheapFormPassesWhatTheCircuitPasses) {
    struct Case {
        double frequency, amplitude;
        Settings drive;
    };
    const Case cases[] = {
        {3000.0, 0.5, {{"Input", 0.8f}, {"Gain", 0.8f}}},  // once 92 dB down
        {11000.0, 0.5, {}},                                // once silent
        {1000.0, 0.16, {}},
    };
    for (const Case& c : cases) {
        const std::vector<float> x = sine(c.frequency, c.amplitude, 0.5);
        Settings circuit = c.drive;
        circuit.insert(circuit.end(), {{"CPU", 0.0f}, {"Oversampling", 1.0f}});
        const double reference = fundamental(render(circuit, x), c.frequency);
        ASSERT_GT(reference, 1e-3) << c.frequency;
        for (float oversampling : {0.0f, 1.0f}) {
            Settings cheap = c.drive;
            cheap.emplace_back("Oversampling", oversampling);
            const double level = decibels(fundamental(render(cheap, x), c.frequency) / reference);
            // At 1x the circuit form's 4x rate changers dull the top octave: 11 kHz stays
            // within 3 dB all the same.
            EXPECT_LT(std::fabs(level), 3.0) << c.frequency << " Hz at oversampling " << oversampling;
        }
    }
}

TEST_F(PreampSoundTest, ADecayingBurstNeverSwells) {
    const std::vector<float> x = sine(2500.0, 0.5, 2.0, 10.0);
    for (float cpu : {1.0f, 0.0f}) {
        const std::vector<float> y = render({{"Input", 0.7f}, {"Gain", 0.8f}, {"CPU", cpu}}, x);
        // The envelope in 20 ms windows against its lowest point so far, after the attack.
        const size_t window = static_cast<size_t>(0.02 * rate);
        double lowest = 1e9, largestRise = 0.0;
        for (size_t w = 5; (w + 1) * window <= y.size(); ++w) {
            double power = 0.0;
            for (size_t i = w * window; i < (w + 1) * window; ++i)
                power += static_cast<double>(y[i]) * y[i];
            const double level = 10.0 * std::log10(power / static_cast<double>(window) + 1e-30);
            lowest = std::min(lowest, level);
            largestRise = std::max(largestRise, level - lowest);
        }
        EXPECT_LT(largestRise, 1.0) << "CPU " << cpu;
        EXPECT_GT(lowest, -100.0) << "CPU " << cpu << ": the note does not drop out";
    }
}

} // namespace
