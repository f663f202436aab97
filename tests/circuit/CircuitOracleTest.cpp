// Circuits against independent references: ngspice for operating points and frequency
// responses, scipy for the discretised RC filter.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CircuitBuilder.h"
#include "circuit/Potentiometer.h"
#include "support/Oracle.h"

using namespace vkr;
using namespace vkr::test;

namespace {

const double pi = 3.14159265358979323846;
// The build must define VKR_TEST_DATA_DIR as a string; the netlists are taken from its circuit
// folder.
const std::string dataDir = std::string(VKR_TEST_DATA_DIR) + "/circuit/";

// Keeps an argument with blanks, such as a sweep command, in one piece. The text itself must not
// contain a single quote.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// Rows of an ngspice run: the scale, then one value per expression.
std::vector<std::vector<double>> ngspice(const std::string& netlist, const std::string& analysis,
                                         const std::vector<std::string>& params,
                                         const std::vector<std::string>& expressions) {
    std::string args = quote(dataDir + netlist) + " " + quote(analysis);
    for (const auto& p : params)
        args += " " + quote(p);
    // The bare -- marks where parameters end and expressions begin, which is needed because the
    // parameter list may be empty.
    args += " --";
    for (const auto& e : expressions)
        args += " " + quote(e);
    std::vector<double> flat = runOracleNumbers("ngspice_run.py", args);
    // The numbers arrive as one flat list. Two expressions make rows of three, so 210 numbers
    // become 70 rows.
    const size_t width = expressions.size() + 1;
    EXPECT_EQ(flat.size() % width, 0u);
    std::vector<std::vector<double>> rows;
    // The bound leaves out an incomplete last row, so a wrong count fails the check above without
    // a read past the end.
    for (size_t i = 0; i + width <= flat.size(); i += width)
        rows.emplace_back(flat.begin() + static_cast<long>(i), flat.begin() + static_cast<long>(i + width));
    return rows;
}

// Solves a DC circuit for a few samples (ideal amplifiers follow one sample late with the
// linear solver) and returns the final solution.
Eigen::VectorXf solveDC(Circuit& circuit, int samples) {
    // The circuits solved here are driven by batteries and have no inputs, so an empty list
    // matches. samples must fit the circuit's block size.
    std::vector<float*> none;
    circuit.process(none, static_cast<size_t>(samples));
    return circuit.getMNAContext()->getSolutionVector();
}

double voltage(Circuit& c, const Eigen::VectorXf& x, const std::string& node) {
    int index = c.getMNAContext()->getNodeIndex(node);
    EXPECT_GE(index, 0) << node;
    // NAN makes the caller's comparison fail as well, instead of reading the vector at a negative
    // index.
    return index >= 0 ? x(index) : NAN;
}

// Frequency response of a one-input circuit from its impulse response.
std::vector<std::complex<double>> response(Circuit& circuit, const std::vector<double>& frequencies,
                                           double fs, size_t length = 32768) {
    // A unit impulse excites all frequencies equally, so the output describes the whole circuit,
    // provided it is linear, starts at rest and has settled within length samples.
    std::vector<float> impulse(length, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> h = runCircuit(circuit, impulse);
    std::vector<std::complex<double>> result;
    for (double f : frequencies) {
        // w is in radians per sample: 12 kHz at a rate of 48 kHz gives pi / 2. The Fourier sum is
        // taken directly because the wanted frequencies need not fall on the grid of an FFT.
        const double w = 2.0 * pi * f / fs;
        std::complex<double> sum = 0.0;
        for (size_t n = 0; n < h.size(); ++n)
            sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
        result.push_back(sum);
    }
    return result;
}

// The trapezoidal rule is the bilinear transform: the circuit at digital frequency f
// matches the analog network at (fs/pi) tan(pi f / fs). Sweeps ngspice over the prewarped
// band of 20 Hz - 20 kHz and compares each point with the circuit at the matching f.
void compareWithAc(Circuit& circuit, const std::string& netlist, const std::vector<std::string>& params,
                   double fs, double maxDb, double maxDegrees) {
    // At 48 kHz the warping is negligible at 20 Hz, but 20 kHz maps to about 57 kHz, so the analog
    // sweep has to run that far.
    auto prewarp = [fs](double f) { return fs / pi * std::tan(pi * f / fs); };
    std::ostringstream analysis;
    // The classic locale guarantees a decimal point and no digit grouping, whatever the global
    // locale is.
    analysis.imbue(std::locale::classic());
    analysis.precision(10);
    analysis << "ac dec 20 " << prewarp(20.0) << " " << prewarp(20000.0);
    auto rows = ngspice(netlist, analysis.str(), params, {"real(v(out))", "imag(v(out))"});
    // Twenty points per decade over roughly 3.5 decades give about 70 rows, so 60 or fewer mean an
    // incomplete sweep. ASSERT leaves only this helper; the calling test goes on.
    ASSERT_GT(rows.size(), 60u);
    // The inverse of prewarp: the row near 57 kHz is compared with the circuit at 20 kHz.
    std::vector<double> digital;
    for (const auto& row : rows)
        digital.push_back(fs / pi * std::atan(pi * row[0] / fs));
    auto h = response(circuit, digital, fs);
    double worstDb = 0.0, worstDeg = 0.0;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::complex<double> reference(rows[i][1], rows[i][2]);
        // One complex ratio holds both errors, magnitude as gain and angle as phase. Subtracting
        // two separate angles could wrap: 179 and -179 degrees would seem 358 apart instead of 2.
        std::complex<double> ratio = h[i] / reference;
        double db = 20.0 * std::log10(std::abs(ratio));
        double deg = std::arg(ratio) * 180.0 / pi;
        worstDb = std::max(worstDb, std::abs(db));
        worstDeg = std::max(worstDeg, std::abs(deg));
        EXPECT_LT(std::abs(db), maxDb) << "f=" << digital[i];
        EXPECT_LT(std::abs(deg), maxDegrees) << "f=" << digital[i];
    }
    ::testing::Test::RecordProperty("worst_dB", std::to_string(worstDb));
    ::testing::Test::RecordProperty("worst_degrees", std::to_string(worstDeg));
}

// Node names and V2 must agree with divider.cir, because the test asks ngspice for them by name.
// Both "0" and "GND" mean ground.
CircuitPlan dividerPlan() {
    CircuitPlan plan;
    plan.name = "divider";
    plan.components = {
        {"Battery", "V1", {{"Voltage", "9"}}, {"in", "GND"}},
        {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "mid"}},
        {"Resistor", "R2", {{"Resistance", "2000"}}, {"mid", "0"}},
        // Between two non-ground nodes: the branch-current form.
        {"Battery", "V2", {{"Voltage", "1.5"}}, {"mid", "x"}},
        {"Resistor", "R3", {{"Resistance", "3000"}}, {"x", "GND"}},
        {"Resistor", "R4", {{"Resistance", "500"}}, {"x", "y"}},
        {"Resistor", "R5", {{"Resistance", "1200"}}, {"y", "GND"}},
    };
    plan.outputs = {"mid"};
    return plan;
}

CircuitPlan rcPlan(const std::string& scheme, const std::string& r = "1000", const std::string& c = "1e-6") {
    CircuitPlan plan;
    plan.name = "rc";
    PropertyMap cap{{"Capacitance", c}};
    // An empty scheme leaves the property out, so the capacitor uses its default.
    if (!scheme.empty())
        cap["IntegrationScheme"] = scheme;
    plan.components = {
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
        {"Resistor", "R", {{"Resistance", r}}, {"in", "out"}},
        {"Capacitor", "C", cap, {"out", "GND"}},
    };
    plan.outputs = {"out"};
    plan.inputs = 1;
    return plan;
}

} // namespace

TEST(CircuitOracle, DividerOperatingPoint) {
    CircuitPlan plan = dividerPlan();
    plan.analysisType = DC;
    auto circuit = readyCircuit(plan, 48000.0f, 16);
    // One sample is enough, as the network has neither capacitors nor amplifiers that would need
    // time to settle.
    Eigen::VectorXf x = solveDC(*circuit, 1);
    auto rows = ngspice("divider.cir", "op", {}, {"v(in)", "v(mid)", "v(x)", "v(y)", "i(V2)"});
    ASSERT_EQ(rows.size(), 1u);
    const char* nodes[] = {"in", "mid", "x", "y"};
    // Column 0 of a row is the scale, so node i is found in column 1 + i. The tolerance is 18
    // microvolts, 2e-6 of the 9 V battery, since the solution is held in single precision.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(voltage(*circuit, x, nodes[i]), rows[0][1 + i], 2e-6 * 9) << nodes[i];
    // V2 lies between two free nodes and so has a current of its own in the solution. It is
    // compared with its sign, so both sides must count it in the same direction.
    int current = circuit->getMNAContext()->getFirstCurrentIndex("V2");
    ASSERT_GE(current, 0);
    EXPECT_NEAR(x(current), rows[0][5], 1e-8);
}

TEST(CircuitOracle, OpAmpsAndIdealAmplifiers) {
    CircuitPlan plan;
    plan.name = "amps";
    // U1 inverts with a gain of -4.7, which puts o1 at -3.76 V. U2 does not invert: p2 is 0.8 *
    // 0.75 = 0.6 V and the gain is 3.2, so o2 is 1.92 V, from which A3 makes 4.8 V at o3.
    plan.components = {
        {"Battery", "V1", {{"Voltage", "0.8"}}, {"in", "GND"}},
        {"Resistor", "R1", {{"Resistance", "10000"}}, {"in", "n1"}},
        {"Resistor", "Rf", {{"Resistance", "47000"}}, {"n1", "o1"}},
        {"Resistor", "Rl", {{"Resistance", "1000"}}, {"o1", "GND"}},
        {"OpAmp", "U1", {}, {"GND", "o1", "n1"}},
        {"Resistor", "Ra", {{"Resistance", "10000"}}, {"in", "p2"}},
        {"Resistor", "Rb", {{"Resistance", "30000"}}, {"p2", "GND"}},
        {"Resistor", "Rg", {{"Resistance", "10000"}}, {"n2", "GND"}},
        {"Resistor", "Rf2", {{"Resistance", "22000"}}, {"n2", "o2"}},
        {"OpAmp", "U2", {}, {"p2", "o2", "n2"}},
        {"IdealAmplifier", "A3", {{"Gain", "2.5"}}, {"o2", "o3"}},
        {"IdealDifferentialAmplifier", "A4", {{"Gain", "4"}}, {"o2", "in", "o4"}},
        {"Resistor", "R6", {{"Resistance", "2000"}}, {"o3", "o4"}},
    };
    plan.outputs = {"o1"};
    plan.analysisType = DC;
    auto circuit = readyCircuit(plan, 48000.0f, 16);
    // A3 and A4 both take o2 as an input, so their outputs are right only after a further sample;
    // four leave a margin.
    Eigen::VectorXf x = solveDC(*circuit, 4);
    std::vector<std::string> nodes = {"n1", "o1", "p2", "n2", "o2", "o3", "o4"};
    std::vector<std::string> expressions;
    for (const auto& n : nodes)
        expressions.push_back("v(" + n + ")");
    auto rows = ngspice("opamp.cir", "op", {}, expressions);
    ASSERT_EQ(rows.size(), 1u);
    for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_NEAR(voltage(*circuit, x, nodes[i]), rows[0][1 + i], 5e-6) << nodes[i];
}

// The RC low-pass against the discretised filter, sample by sample, for both schemes.
TEST(CircuitOracle, RCLowPassAgainstScipy) {
    const size_t n = 4800;
    for (std::string scheme : {"Trapezoidal", "BackwardEuler"}) {
        auto values = runOracleNumbers("rc_lowpass.py", "1000 1e-6 48000 " + scheme + " " +
                                                            std::to_string(n) + " 7");
        // The script returns the input signal first and the filtered signal after it, n numbers
        // each, so sample i of the reference is at n + i.
        ASSERT_EQ(values.size(), 2 * n);
        std::vector<float> input(values.begin(), values.begin() + static_cast<long>(n));
        // The trapezoidal case passes no scheme at all, which also checks that it is the
        // capacitor's default.
        auto circuit = readyCircuit(rcPlan(scheme == "Trapezoidal" ? "" : scheme));
        std::vector<float> out = runCircuit(*circuit, input);
        double worst = 0.0;
        for (size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(out[i] - values[n + i]));
        // With 2 * R * C * fs = 96 the trapezoidal pole is 95 / 97, so rounding errors fade slowly
        // and add up.
        EXPECT_LT(worst, 3e-5) << scheme; // single precision, pole at 0.98
    }
}

TEST(CircuitOracle, RCLowPassFrequencyResponse) {
    // The corner frequency is 1 / (2 * pi * R * C), about 1.54 kHz, well inside the sweep. The
    // values must equal the parameters given to ngspice.
    auto circuit = readyCircuit(rcPlan("", "2200", "47e-9"));
    compareWithAc(*circuit, "rc.cir", {"r=2200", "c=47e-9"}, 48000.0, 0.005, 0.05);
}

// With both wipers in the middle the tone stack only inverts.
TEST(ToneStack, CentredWipersNegateTheInput) {
    auto circuit = readyCircuit(toneStackPlan());
    // Nine nodes besides ground, namely in, out and 1 to 7, plus one unknown current for the
    // op-amp.
    EXPECT_EQ(circuit->getMNAContext()->getSize(), 10);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::vector<float> input(9600);
    for (float& v : input)
        v = noise(rng);
    std::vector<float> out = runCircuit(*circuit, input);
    double worst = 0.0;
    // The sum is the error, because the output should be the negated input: at 0.5 the input and
    // feedback branches have equal values, which makes the gain -1 at each frequency.
    for (size_t i = 0; i < input.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::abs(out[i] + input[i])));
    EXPECT_LT(worst, 2e-5);
}

TEST(ToneStack, ResponseAgainstNgspice) {
    // Near the end stops a little resistance remains: 0.001 of the 1.0e5 ohm bass potentiometer is
    // 100 ohms. The same strings go to the plan and the netlist.
    const char* positions[] = {"0.001", "0.5", "0.999"};
    for (const char* bass : positions)
        for (const char* treble : positions) {
            // Names the wiper pair in failures reported from inside compareWithAc.
            SCOPED_TRACE(std::string("bass ") + bass + " treble " + treble);
            auto circuit = readyCircuit(toneStackPlan(bass, treble));
            compareWithAc(*circuit, "tonestack.cir", {std::string("wb=") + bass, std::string("wt=") + treble},
                          48000.0, 0.005, 0.05);
        }
}

// Wipers moved between blocks, as the controls move them: once the old state has died
// away, the circuit is the network at the new positions.
TEST(ToneStack, WipersMoveBetweenBlocks) {
    auto circuit = readyCircuit(toneStackPlan());
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::sin(0.01f * static_cast<float>(i));
    // The tone charges the capacitors, so that the wipers move in a circuit with a live state.
    runCircuit(*circuit, tone);
    auto context = circuit->getMNAContext();
    context->getElementByName("Bass")->propertyChanged("Wiper", 0.999f);
    context->getElementByName("Treble")->propertyChanged("Wiper", 0.001f);
    // One second of silence lets that state decay; what remained would add to the impulse response
    // measured next.
    runCircuit(*circuit, std::vector<float>(48000, 0.0f));
    compareWithAc(*circuit, "tonestack.cir", {"wb=0.999", "wt=0.001"}, 48000.0, 0.005, 0.05);
    EXPECT_FLOAT_EQ(dynamic_cast<Potentiometer*>(context->getElementByName("Bass"))->getWiper(), 0.999f);
}
