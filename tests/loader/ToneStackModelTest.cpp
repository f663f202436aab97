// The op-amp Baxandall tone stack written as a model text, loaded and run by the driver:
// its wipers on controls, its response against ngspice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "circuit/Circuit.h"
#include "circuit/MNAContext.h"
#include "circuit/Potentiometer.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/Graph.h"
#include "loader/LoaderTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/Oracle.h"

namespace vkr {
namespace {

const double pi = 3.14159265358979323846;
const float fs = 48000.0f;
const size_t blockSize = 512;

std::string modelPath() { return std::string(VKR_TEST_DATA_DIR) + "/loader/tonestack.xml"; }

std::shared_ptr<Driver> loadToneStack() {
    auto driver = Driver::create();
    std::istringstream text(test::readFile(modelPath()));
    driver->init(text);
    driver->setBlockSize(static_cast<long>(blockSize));
    driver->setSamplingRate(fs);
    return driver;
}

Control& control(Driver& driver, const std::string& name) {
    for (auto& c : *driver.getControls())
        if (c->getName() == name)
            return *c;
    throw std::runtime_error("no control " + name);
}

Potentiometer& potentiometer(Driver& driver, const std::string& name) {
    auto circuit = std::dynamic_pointer_cast<Circuit>(driver.getGraph("Baxandall"));
    return dynamic_cast<Potentiometer&>(*circuit->getMNAContext()->getElementByName(name));
}

// Runs the input through the driver block by block and returns system output 0.
std::vector<float> run(Driver& driver, std::vector<float> input) {
    std::vector<float> output;
    output.reserve(input.size());
    for (size_t start = 0; start < input.size(); start += blockSize) {
        size_t n = std::min(blockSize, input.size() - start);
        std::vector<float*> io = {input.data() + start};
        driver.process(io, n);
        const float* result = (*driver.getResults())[0];
        output.insert(output.end(), result, result + n);
    }
    return output;
}

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = uniform(generator);
    return x;
}

// DFT of an impulse response at f, by a rotating phasor.
std::complex<double> dft(const std::vector<float>& h, double f) {
    const std::complex<double> step = std::polar(1.0, -2.0 * pi * f / fs);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (float v : h) {
        sum += static_cast<double>(v) * phasor;
        phasor *= step;
    }
    return sum;
}

std::vector<float> impulse(size_t length) {
    std::vector<float> x(length, 0.0f);
    x[0] = 1.0f;
    return x;
}

// Largest |out + in|: zero for a pure inversion.
float inversionError(const std::vector<float>& in, const std::vector<float>& out) {
    float worst = 0.0f;
    for (size_t k = 0; k < in.size(); ++k)
        worst = std::max(worst, std::abs(out[k] + in[k]));
    return worst;
}

TEST(ToneStackModel, WithBothWipersCentredTheOutputIsTheNegatedInput) {
    auto driver = loadToneStack();
    EXPECT_EQ(driver->getGraph("Baxandall")->getGraphType(), MNA);
    std::vector<float> in = noise(4 * blockSize + 100, 1);
    std::vector<float> out = run(*driver, in);
    EXPECT_LT(inversionError(in, out), 2e-6f);
}

// A control moved between blocks reaches its potentiometer at the start of the next block:
// the output is the one of a circuit whose wipers were set directly at that point.
TEST(ToneStackModel, WipersFollowTheirControlsBetweenBlocks) {
    auto byControls = loadToneStack();
    auto direct = loadToneStack();
    std::vector<float> first = noise(blockSize, 2);
    std::vector<float> out = run(*byControls, first);
    EXPECT_LT(inversionError(first, out), 2e-6f);
    EXPECT_EQ(run(*direct, first), out);

    control(*byControls, "Bass").setValue(1.0f);
    control(*byControls, "Treble").setValue(0.2f);
    EXPECT_EQ(potentiometer(*byControls, "Bass").getWiper(), 0.5f);  // not before the block
    potentiometer(*direct, "Bass").propertyChanged("Wiper", 1.0f);
    potentiometer(*direct, "Treble").propertyChanged("Wiper", 0.2f);

    std::vector<float> second = noise(3 * blockSize, 3);
    out = run(*byControls, second);
    EXPECT_EQ(potentiometer(*byControls, "Bass").getWiper(), Potentiometer::maxWiper);
    EXPECT_EQ(potentiometer(*byControls, "Treble").getWiper(), 0.2f);
    EXPECT_EQ(run(*direct, second), out);
    EXPECT_GT(inversionError(second, out), 0.1f);

    // Back to the centre: an inverter again once the capacitors have settled.
    control(*byControls, "Bass").setValue(0.5f);
    control(*byControls, "Treble").setValue(0.5f);
    run(*byControls, std::vector<float>(48000, 0.0f));
    std::vector<float> third = noise(blockSize, 4);
    EXPECT_LT(inversionError(third, run(*byControls, third)), 2e-6f);

    // Steady state, wiper moves included: the audio path allocates nothing.
    std::vector<float> block = noise(blockSize, 5);
    std::vector<float*> io = {block.data()};
    test::AllocationCounter counter;
    for (int b = 0; b < 8; ++b) {
        control(*byControls, "Bass").setValue(0.1f * static_cast<float>(b));
        byControls->process(io, blockSize);
    }
    EXPECT_EQ(counter.count(), 0);
}

// The controls at the ends of their range lift and cut the bass at 20 Hz by about 18 dB
// and the treble at 5 kHz by about 21 dB; a wiper above 0.5 lifts.
TEST(ToneStackModel, TheEndsOfTheControlsLiftAndCutTheirBands) {
    struct Case {
        float bass, treble;
        double frequency, db;
    };
    const Case cases[] = {{1.0f, 0.5f, 20.0, 18.3},   {0.0f, 0.5f, 20.0, -18.3},
                          {0.5f, 1.0f, 5000.0, 20.8}, {0.5f, 0.0f, 5000.0, -20.8},
                          {1.0f, 0.5f, 5000.0, 0.0},  {0.5f, 0.0f, 20.0, 0.0}};
    auto driver = loadToneStack();
    for (const Case& c : cases) {
        control(*driver, "Bass").setValue(c.bass);
        control(*driver, "Treble").setValue(c.treble);
        double db = 20.0 * std::log10(std::abs(dft(run(*driver, impulse(65536)), c.frequency)));
        EXPECT_NEAR(db, c.db, 0.7) << "Bass " << c.bass << " Treble " << c.treble << " f "
                                   << c.frequency;
    }
}

// Trapezoidal capacitors make the circuit the bilinear transform of the analog network:
// its response at f equals ngspice's at the prewarped frequency (fs/pi) tan(pi f/fs).
TEST(ToneStackModel, ResponseAtTheWiperPositionsMatchesNgspice) {
    struct Position {
        float bass, treble;            // control values
        double spiceBass, spiceTreble; // the wipers they give
    };
    const Position positions[] = {
        {0.001f, 0.001f, 0.001, 0.001}, {0.001f, 0.5f, 0.001, 0.5}, {0.001f, 0.999f, 0.001, 0.999},
        {0.5f, 0.001f, 0.5, 0.001},     {0.5f, 0.999f, 0.5, 0.999}, {0.999f, 0.001f, 0.999, 0.001},
        {0.999f, 0.5f, 0.999, 0.5},     {0.999f, 0.999f, 0.999, 0.999},
        {0.0f, 1.0f, 0.001, 0.999},     {0.3f, 0.8f, 0.3, 0.8}};
    auto prewarp = [](double f) { return fs / pi * std::tan(pi * f / fs); };
    std::ostringstream band;
    band.imbue(std::locale::classic());
    band.precision(12);
    band << prewarp(20.0) << " " << prewarp(20000.0) << " 10";

    auto driver = loadToneStack();
    const std::vector<float> pulse = impulse(65536);
    double worstDb = 0.0, worstDegrees = 0.0;
    for (const Position& p : positions) {
        SCOPED_TRACE("Bass " + std::to_string(p.bass) + " Treble " + std::to_string(p.treble));
        std::ostringstream args;
        args.imbue(std::locale::classic());
        args << "'" << modelPath() << "' Baxandall " << band.str() << " Bass.Wiper=" << p.spiceBass
             << " Treble.Wiper=" << p.spiceTreble;
        std::vector<double> rows = test::runOracleNumbers("model_circuit_ac.py", args.str());
        ASSERT_EQ(rows.size() % 3, 0u);
        ASSERT_GE(rows.size() / 3, 30u);

        control(*driver, "Bass").setValue(p.bass);
        control(*driver, "Treble").setValue(p.treble);
        std::vector<float> h = run(*driver, pulse);
        for (size_t r = 0; r < rows.size(); r += 3) {
            const double f = fs / pi * std::atan(pi * rows[r] / fs);
            const std::complex<double> ratio =
                dft(h, f) / std::complex<double>(rows[r + 1], rows[r + 2]);
            const double db = 20.0 * std::log10(std::abs(ratio));
            const double degrees = std::arg(ratio) * 180.0 / pi;
            worstDb = std::max(worstDb, std::abs(db));
            worstDegrees = std::max(worstDegrees, std::abs(degrees));
            EXPECT_LT(std::abs(db), 0.01) << "f=" << f;
            EXPECT_LT(std::abs(degrees), 0.05) << "f=" << f;
        }
    }
    RecordProperty("worst_dB", std::to_string(worstDb));
    RecordProperty("worst_degrees", std::to_string(worstDegrees));
}

} // namespace
} // namespace vkr
