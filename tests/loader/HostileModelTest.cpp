// Model texts written to hurt: numbers that are not finite, orders, factors, tables and
// iteration limits far beyond any real model, numbers that overflow their type. Each must end
// in the engine's own exception with its message, before anything is allocated for it; a
// model just inside the bounds loads and runs; and whatever a model does, the audio that
// leaves the driver is finite.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Context.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/Element.h"
#include "core/Graph.h"
#include "core/Limits.h"
#include "core/VKRException.h"
#include "loader/LoaderTestSupport.h"

namespace vkr {
namespace {

// Wraps short XML fragments into whole models, loads each into a fresh Driver and compares the
// outcome with an exact text. The builders dsp, then and mna put an element or component into a
// minimal graph; run plays the host and reduces what happened to one string, which expectRows
// checks row by row. Tests that need another order of calls, such as a block size set after
// loading, drive the Driver themselves. Since messages are compared whole, rewording one in the
// engine means changing its row here too. kBlock is the block length in samples that run and the
// control test use.
constexpr long kBlock = 64;

// "|"-joined list of count copies of value.
std::string list(std::size_t count, const std::string& value) {
    // A separator goes before each value except the first, so list(3, "0") gives "0|0|0" and a
    // count of zero gives an empty string.
    std::string text;
    // Reserving up front matters for the table rows: Limits::maxTableSize + 1 copies of "0" make a
    // text of about two million characters. The sum counts one separator more than is written.
    text.reserve(count * (value.size() + 1));
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += '|';
        text += value;
    }
    return text;
}

// One DSP element "e" of a type with the given Properties attributes, its first port fed by
// host input 0, in graph "G" whose output is the element's.
std::string dsp(const std::string& type, const std::string& properties,
                const std::string& port = "in", const std::string& graphProperties = "") {
    // The properties are pasted in verbatim as attributes, so callers supply the quotes
    // themselves. The port differs by type: a Switch is fed at "in_0" and a DifferentialFilter at
    // "plus". Anything in graphProperties lands before the element, which is where the iterative
    // rows put the graph's own Properties.
    return test::model(R"(<Graph Name="G" Type="DSP">)" + graphProperties +
                           R"(<Element Type=")" + type + R"(" Name="e"><Properties )" + properties +
                           R"(/><Inputs><Input Port=")" + port +
                           R"(" Element="Graph" Output="0"/></Inputs></Element>
      <Output><Node Name="out" Element="e" Port="out"/></Output>
      <NumberOfInputs>1</NumberOfInputs><Inputs><Input Graph="System" Node="0"/></Inputs></Graph>)",
                       R"(<Outputs><Output Graph="G" Node="out"/></Outputs>)");
}

// text with its first "from" replaced by "to".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The searched text must occur: find would otherwise return npos, and std::string::replace
    // throws std::out_of_range for that position. Later occurrences stay as they are.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The model of dsp(...) with a second element "g" fed by "e", which gives the graph's output.
std::string then(const std::string& text, const std::string& type, const std::string& properties) {
    // The inner call moves the graph's output from "e" to "g"; the outer one puts "g" behind the
    // closing tag of "e", the first one in the text. The new input is written Element="e"
    // Output="out", which differs from the searched Element="e" Port="out", so the link from "e"
    // to "g" is not redirected along with the output.
    return replaced(replaced(text, R"(Element="e" Port="out")", R"(Element="g" Port="out")"), "</Element>",
                    R"(</Element><Element Type=")" + type + R"(" Name="g"><Properties )" + properties +
                        R"(/><Inputs><Input Port="in" Element="e" Output="out"/></Inputs></Element>)");
}

// A circuit driven at node "in" by host input 0 with the given components between "in",
// "out" and "GND", a load from "out" through "tail" to "GND" (so that one node is left free
// whatever the components fix), output "out", solved by the given Solver element.
std::string mna(const std::string& components,
                const std::string& solver = R"(<Solver Type="Linear"/>)") {
    // The source "vin" holds "in" at the input, and the two 1000 ohm resistors form a 2000 ohm
    // path from "out" to "GND". The component under test goes between these fixed parts and the
    // Output node, so its text has to bring its own complete Element tags, as component() does.
    // The solver text replaces the default Linear one as a whole.
    return test::model(R"(<Graph Name="C" Type="MNA">
      <Element Type="VoltageInputSource" Name="vin"><Properties InputNumber="0"/>
        <Node Name="in"/><Node Name="GND"/></Element>
      <Element Type="Resistor" Name="load"><Properties Resistance="1000"/>
        <Node Name="out"/><Node Name="tail"/></Element>
      <Element Type="Resistor" Name="tail"><Properties Resistance="1000"/>
        <Node Name="tail"/><Node Name="GND"/></Element>)" +
                           components +
                           R"(<Output><Node Name="out"/></Output>
      <Analysis Type="AC"><InitialCondition Type="Zero"/>)" +
                           solver + R"(</Analysis>
      <NumberOfInputs>1</NumberOfInputs><Inputs><Input Graph="System" Node="0"/></Inputs></Graph>)",
                       R"(<Outputs><Output Graph="C" Node="out"/></Outputs>)");
}

// A component "x" of a type with its nodes and Properties attributes.
std::string component(const std::string& type, const std::string& properties,
                      const std::string& nodes = R"(<Node Name="in"/><Node Name="out"/>)") {
    // The fixed name "x" is what the expected messages quote and what the run-time test looks up
    // in graph "C". Types with three terminals, such as the Potentiometer, must pass their own
    // node list, and the nodes are read in the order given.
    return R"(<Element Type=")" + type + R"(" Name="x"><Properties )" + properties + "/>" + nodes +
           "</Element>";
}

// Gives the Solver element for mna's second argument. The attributes are passed in full by the
// caller, so a row can spoil one of them and leave the others valid.
std::string newton(const std::string& properties) {
    return R"(<Solver Type="NewtonRaphson"><Properties )" + properties + "/></Solver>";
}

// The phase counts on from block to block: with n = 64, block 1 starts at sample 64, so successive
// blocks join without a jump. The peak is 0.5, and 0.05 radians per sample is about 382 Hz at 48
// kHz. Sample 0 of block 0 is exactly zero.
std::vector<float> input(std::size_t n, int block) {
    std::vector<float> x(n);
    for (std::size_t k = 0; k < n; ++k)
        x[k] = 0.5f * std::sin(0.05f * static_cast<float>(k + n * static_cast<std::size_t>(block)));
    return x;
}

// Expects at least n samples behind each result pointer, so it may be called only after a block of
// that length was processed. A null output counts as a failure, just as NaN or an infinity does;
// with no outputs at all the answer is true.
bool finiteOutputs(Driver& driver, std::size_t n) {
    for (float* out : *driver.getResults())
        for (std::size_t k = 0; k < n; ++k)
            if (!out || !std::isfinite(out[k]))
                return false;
    return true;
}

// Loads the text into a driver and runs it as a host would (block size, rate, a few blocks,
// a rate change). The message of the first refusal; "<std: what>" for a standard exception;
// "<non-finite output>" or "" when everything ran.
std::string run(const std::string& text, const std::function<void(Driver&)>& between = nullptr) {
    // The size limit keeps the rows with tables of a million values and more, which run to
    // megabytes, from being saved.
    if (text.size() < 65536)
        test::saveToCorpus(text);
    // A new driver for each text, so a refusal in one row cannot affect the next. It is created
    // outside the try block: an exception from here would go to the test framework and not be
    // mistaken for the model's outcome.
    std::shared_ptr<Driver> driver = Driver::create();
    try {
        std::istringstream model(text);
        // The block size is set before the model is loaded, so loading already works with a known
        // block length. BlocksBeyondOneBufferAreRefused takes the opposite order to make
        // setBlockSize itself refuse.
        driver->setBlockSize(kBlock);
        driver->init(model);
        // The second rate is set on a driver that has already run three blocks, so the change of
        // rate is covered as well as the first setting. Six blocks run in all, and the input
        // starts again from sample 0 at the second rate.
        for (float rate : {48000.0f, 44100.0f}) {
            driver->setSamplingRate(rate);
            for (int block = 0; block < 3; ++block) {
                // The io vector holds a bare pointer into x, so x has to stay alive and unresized
                // while process runs.
                std::vector<float> x = input(kBlock, block);
                std::vector<float*> io = {x.data()};
                driver->process(io, kBlock);
                if (!finiteOutputs(*driver, kBlock))
                    return "<non-finite output>";
                // Called after the block's output was checked, so a change made here meets an
                // element that has already processed audio, and its effect shows from the next
                // block on. An engine exception that the callback lets out would end the run and
                // become its result.
                if (between)
                    between(*driver);
            }
        }
    } catch (const VKRException& e) {
        // The engine's message comes back bare, whereas a standard exception is wrapped in "<std:
        // ...>". A std::bad_alloc from an oversized allocation therefore cannot match a row that
        // expects a proper refusal.
        return e.getMessage();
    } catch (const std::exception& e) {
        return std::string("<std: ") + e.what() + ">";
    }
    // An empty string means that the model loaded and all six blocks gave finite output. Rows that
    // expect success use "" as their message.
    return "";
}

// One model and the exact result expected from run: a message for a refusal, "" for a model that
// must run. The label appears only in the trace of a failure.
struct Row {
    const char* what;
    std::string text;
    std::string message;
};

// EXPECT_EQ is not fatal, so a failing row is reported under its label and the remaining rows
// still run.
void expectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run(row.text), row.message);
    }
}

// The issue's three cases first, then their relatives for every element type.
TEST(HostileModel, DSPElementsRefuseWhatNoModelNeeds) {
    // Integers too large for their type arrive at the largest int: 99999999999 is reported as
    // 2147483647 and then fails the cap of 1024, so it cannot wrap round to a small, acceptable
    // number. Likewise 1e39 lies beyond a float's maximum of about 3.4e38 and is reported as inf.
    // Filter order is one less than the number of taps: 257 taps request order 256, and a
    // resampler's Order of 2000000000 is reported as 1999999999. The messages name the class that
    // refuses, which for some rows is not the element's own.
    expectRows({
        {"Iir order of 16 GB", dsp("Iir", R"(Order="2000000000" A="0" B="1|0")"),
         "Iir: Order must not be greater than 1024. Order=2000000000 Iir name=e"},
        {"upsampler factor of 10^9", dsp("PolyphaseUpsampler", R"(Factor="1000000000" Coefficients="1")"),
         "PolyphaseUpsampler: Factor must not be greater than 1024. Factor=1000000000 "
         "PolyphaseUpsampler name=e"},
        {"infinite gain", dsp("Gain", R"(Gain="inf")"), "Gain: Gain must be a finite number. Gain=inf Gain name=e"},

        {"NaN gain", dsp("Gain", R"(Gain="nan")"), "Gain: Gain must be a finite number. Gain=nan Gain name=e"},
        {"gain overflowing a float", dsp("Gain", R"(Gain="1e39")"),
         "Gain: Gain must be a finite number. Gain=inf Gain name=e"},
        {"Iir order just past the cap", dsp("Iir", R"(Order="1025" A="0" B="1|0")"),
         "Iir: Order must not be greater than 1024. Order=1025 Iir name=e"},
        {"Iir order overflowing an int", dsp("Iir", R"(Order="99999999999" A="0" B="1|0")"),
         "Iir: Order must not be greater than 1024. Order=2147483647 Iir name=e"},
        {"Iir NaN feedback", dsp("Iir", R"(Order="1" A="nan" B="1|0")"),
         "Iir: A values must be finite numbers. Iir name=e"},
        {"Iir infinite feed-forward", dsp("Iir", R"(Order="1" A="0" B="1|inf")"),
         "Iir: B values must be finite numbers. Iir name=e"},
        {"BiQuad NaN feedback", dsp("BiQuad", R"(A="nan|0" B="1|0|0")"),
         "BiQuad: A values must be finite numbers. BiQuad name=e"},
        {"FirstOrderIIR infinite feed-forward", dsp("FirstOrderIIR", R"(A="0" B="1|-inf")"),
         "FirstOrderIIR: B values must be finite numbers. FirstOrderIIR name=e"},
        {"ThirdOrderIIR overflowing feedback", dsp("ThirdOrderIIR", R"(A="0|0|1e39" B="1|0|0|0" InputIndex="0")"),
         "ThirdOrderIIR: A values must be finite numbers. ThirdOrderIIR name=e"},
        {"Switch with more inputs than ports", dsp("Switch", R"(NumberOfInputs="1025" Position="0")", "in_0"),
         "Switch: NumberOfInputs must not be greater than 1024. NumberOfInputs=1025 Switch name=e"},
        {"Switch inputs overflowing an int", dsp("Switch", R"(NumberOfInputs="99999999999" Position="0")", "in_0"),
         "Switch: NumberOfInputs must not be greater than 1024. NumberOfInputs=2147483647 Switch name=e"},
        {"Mixer NaN fader", dsp("Mixer", R"(Faders="nan|0.5")"), "Invalid fader value: nan"},
        {"Mixer with a long fader list", dsp("Mixer", "Faders=\"" + list(1025, "0.5") + "\""),
         "Mixer: Number of Faders must not be greater than 1024. Number of Faders=1025 Mixer name=e"},
        {"Relaxation infinite", dsp("Relaxation", R"(Relaxation="inf")"),
         "Relaxation: Relaxation must be a finite number. Relaxation=inf Relaxation name=e"},
        {"DifferentialFilter infinite gain", dsp("DifferentialFilter", R"(Gain="-inf")", "plus"),
         "DifferentialFilter: Gain must be a finite number. Gain=-inf DifferentialFilter name=e"},
        {"DifferentialFilter NaN constant",
         dsp("DifferentialFilter", R"(Gain="1" ConstantValueNode="minus" ConstantValue="nan")", "plus"),
         "DifferentialFilter: ConstantValue must be a finite number. ConstantValue=nan DifferentialFilter name=e"},
        {"LookupTableFilter infinite VinMin", dsp("LookupTableFilter", R"(VinMin="-inf" VinMax="1" DeltaV="1")"),
         "LookupTableFilter: VinMin must be a finite number. VinMin=-inf LookupTableFilter name=e"},
        {"LookupTableFilter infinite DeltaV", dsp("LookupTableFilter", R"(VinMin="0" VinMax="1" DeltaV="1e39")"),
         "LookupTableFilter: DeltaV must be a finite number. DeltaV=inf LookupTableFilter name=e"},
        {"LookupTableFilter NaN in the table",
         dsp("LookupTableFilter", R"(VinMin="0" VinMax="2" DeltaV="1" Vout="0|nan|1")"),
         "LookupTableFilter: Vout values must be finite numbers. LookupTableFilter name=e"},
        {"LookupTableFilter table past the cap",
         dsp("LookupTableFilter", R"(VinMin="0" VinMax="1" DeltaV="1" Vout=")" + list(Limits::maxTableSize + 1, "0") + "\""),
         "LookupTableFilter: Vout must not hold more than 1048576 values. Values: 1048577 LookupTableFilter name=e"},
        {"Fir NaN tap", dsp("Fir", R"(Coefficients="1|nan")"),
         "Fir: Coefficients values must be finite numbers. Fir name=e"},
        {"Fir too many taps", dsp("Fir", "Coefficients=\"" + list(257, "0") + "\""),
         "Maximum filter order is 255. You requested: 256"},
        {"downsampler factor overflowing an int", dsp("PolyphaseDownsampler", R"(Factor="99999999999" Coefficients="1")"),
         "PolyphaseDownsampler: Factor must not be greater than 1024. Factor=2147483647 PolyphaseDownsampler name=e"},
        {"downsampler infinite tap", dsp("PolyphaseDownsampler", R"(Factor="2" Coefficients="inf")"),
         "PolyphaseDownsampler: Coefficients values must be finite numbers. PolyphaseDownsampler name=e"},
        {"upsampler NaN tap", dsp("PolyphaseUpsampler", R"(Factor="2" Coefficients="1|nan")"),
         "PolyphaseUpsampler: Coefficients values must be finite numbers. PolyphaseUpsampler name=e"},
        {"resampling decimator factor of 10^9",
         dsp("ResamplingDecimator", R"(RelativeCornerFrequency="0.4" Order="8" Factor="1000000000" Attenuation="60")"),
         "ResamplingDecimator: Factor must not be greater than 1024. Factor=1000000000"},
        {"resampling decimator order of 10^9",
         dsp("ResamplingDecimator", R"(RelativeCornerFrequency="0.4" Order="2000000000" Factor="2" Attenuation="60")"),
         "Maximum filter order is 255. You requested: 1999999999"},
        {"resampling upsampler infinite corner",
         dsp("ResamplingUpsampler", R"(AbsoluteCornerFrequency="1e39" Order="8" Factor="2" Attenuation="60")"),
         "ResamplingUpsampler: AbsoluteCornerFrequency must be a finite number. AbsoluteCornerFrequency=1e39"},
        {"resampling upsampler order of 10^9",
         dsp("ResamplingUpsampler", R"(RelativeCornerFrequency="0.4" Order="2000000000" Factor="2" Attenuation="60")"),
         "PolyphaseUpsampler: Maximum filter order is 255. You requested: 1999999999"},
        {"interpolator factor of 10^9",
         dsp("IirInterpolator", R"(Type="Butterworth" Order="2" Factor="1000000000" RelativeCornerFrequency="0.4")"),
         "IirInterpolator: Factor must not be greater than 1024. Factor=1000000000 IirInterpolator name=e"},
        {"interpolator cascade past the cap",
         dsp("IirInterpolator", R"(Type="Butterworth" Order="2" Factor="2" Cascade="17" RelativeCornerFrequency="0.4")"),
         "IirInterpolator: Cascade must not be greater than 16. Cascade=17 IirInterpolator name=e"},
        {"decimator infinite corner",
         dsp("IirDecimator", R"(Type="Bessel" Order="2" Factor="2" CornerFrequency="inf")"),
         "IirDecimator: CornerFrequency must be a finite number. CornerFrequency=inf IirDecimator name=e"},
        // The designer's own refusal of an order it has no prototype for: the one standard
        // exception a model can still send out of the driver, at the first sampling rate.
        {"decimator order the designer has no prototype for",
         dsp("IirDecimator", R"(Type="Butterworth" Order="11" Factor="1" RelativeCornerFrequency="0.4")"),
         "<std: filter order out of range>"},
        {"iterative graph with too many iterations",
         dsp("Gain", R"(Gain="1")", "in",
             R"(<Properties ProcessingMethod="Iterative" RelativeTollerance="0.1" AbsoluteTollerance="0.1" MaxIterations="1025"/>)"),
         "DSPGraph: MaxIterations must not be greater than 1024. MaxIterations=1025"},
        {"iterative graph with an infinite tolerance",
         dsp("Gain", R"(Gain="1")", "in",
             R"(<Properties ProcessingMethod="Iterative" RelativeTollerance="inf" AbsoluteTollerance="0.1" MaxIterations="4"/>)"),
         "DSPGraph: RelativeTollerance must be a finite number. relativeTollerance=inf"},
    });
}

// A NaN resistance or wiper is refused with the range message, not a separate one. NaN compares
// false with everything, so a plain test for value < 0 would let it through; the check has to be
// one that NaN fails. The capacitor of 3e38 is still a finite float and is refused for its product
// with the sampling rate, which overflows.
TEST(HostileModel, ComponentsAndSolversRefuseWhatNoModelNeeds) {
    // Puts a source directly between "out" and "GND", next to the load path of mna.
    const std::string ground = R"(<Node Name="out"/><Node Name="GND"/>)";
    // Valid tolerances, so the iteration count added behind them is the one value to be refused.
    // The trailing space separates the attributes when the strings are joined.
    const std::string fine = R"(RelativeTollerance="1e-3" AbsoluteTollerance="1e-6" )";
    const std::string table = R"(<Node Name="in"/><Node Name="out"/>)";
    expectRows({
        {"Resistor NaN", mna(component("Resistor", R"(Resistance="nan")")),
         "Resistance cannot be negative. Resistor name=x, value=nan"},
        {"Potentiometer NaN wiper",
         mna(component("Potentiometer", R"(Resistance="1000" Wiper="nan")",
                       R"(<Node Name="in"/><Node Name="out"/><Node Name="GND"/>)")),
         "Wiper value must be between 0 and 1. Potentiometer name=x, value=nan"},
        {"Capacitor infinite", mna(component("Capacitor", R"(Capacitance="inf")")),
         "Capacitance must be a finite number. Capacitor name=x, value=inf"},
        {"Capacitor whose conductance overflows",
         mna(component("Capacitor", R"(Capacitance="3e38")")),
         "Capacitance times sampling rate must give a finite conductance. Capacitor name=x, value=3e+38"},
        {"Battery infinite", mna(component("Battery", R"(Voltage="inf")", ground)),
         "Voltage must be a finite number. Battery name=x, value=inf"},
        {"VoltageInputSource NaN offset", mna(component("VoltageInputSource", R"(InputNumber="0" DCOffset="nan")", ground)),
         "DCOffset must be a finite number. VoltageInputSource name=x, value=nan"},
        {"VoltageInputSource input overflowing an int",
         mna(component("VoltageInputSource", R"(InputNumber="99999999999")", ground)),
         "VoltageInputSource: InputNumber 2147483647 is beyond the inputs of Circuit C. Number of inputs: 1 "
         "VoltageInputSource name=x"},
        {"IdealAmplifier infinite gain", mna(component("IdealAmplifier", R"(Gain="inf")")),
         "Gain must be a finite number. IdealAmplifier name=x, value=inf"},
        {"IdealDifferentialAmplifier NaN gain",
         mna(component("IdealDifferentialAmplifier", R"(Gain="nan")",
                       R"(<Node Name="in"/><Node Name="mid"/><Node Name="out"/>)")),
         "Gain must be a finite number. IdealDifferentialAmplifier name=x, value=nan"},
        {"LookupTableAmp NaN table",
         mna(component("LookupTableAmp", R"(VinMin="0" VinMax="1" DeltaV="0.5" UseInputCurrent="0" Vout="0|nan|1")",
                       table)),
         "LookupTableAmp: Vout values must be finite numbers. LookupTableAmp name=x"},
        {"LookupTableAmp table past the cap",
         mna(component("LookupTableAmp", R"(VinMin="0" VinMax="1" DeltaV="0.5" UseInputCurrent="0" Vout=")" +
                                             list(Limits::maxTableSize + 1, "0") + "\"",
                       table)),
         "LookupTableAmp: Vout must not hold more than 1048576 values. Values: 1048577 LookupTableAmp name=x"},
        {"Newton with 2*10^9 iterations", mna(component("Resistor", R"(Resistance="1000")"),
                                               newton(fine + R"(MaxIterations="2000000000")")),
         "NewtonSolver: MaxIterations must not be greater than 1024. MaxIterations=2000000000"},
        {"Newton with an infinite tolerance",
         mna(component("Resistor", R"(Resistance="1000")"),
             newton(R"(RelativeTollerance="inf" AbsoluteTollerance="1e-6" MaxIterations="5")")),
         "NewtonSolver: RelativeTollerance must be a finite number. relativeTollerance=inf"},
        {"simplified Newton with too many iterations",
         mna(component("Resistor", R"(Resistance="1000")"),
             R"(<Solver Type="SimplifiedNewton"><Properties )" + fine + R"(MaxIterations="1025"/></Solver>)"),
         "SimplifiedNewtonSolver: MaxIterations must not be greater than 1024. MaxIterations=1025"},
        {"successive approximations with an infinite growth",
         mna(component("Resistor", R"(Resistance="1000")"),
             R"(<Solver Type="SuccessiveApproximations"><Properties )" + fine +
                 R"(InitialRelaxation="1" MinRelaxation="0.1" MaxRelaxation="1" Growth="1e39" Reduction="0.5" MaxIterations="5"/></Solver>)"),
         "SuccessiveApproximations: Growth must be a finite number. Growth=inf"},
        // A resistance too small for a float reciprocal is a short; an infinite one is open.
        {"Resistor below the float range", mna(component("Resistor", R"(Resistance="1e-44")")), ""},
        {"Resistor infinite", mna(component("Resistor", R"(Resistance="inf")")), ""},
    });
}

// Run-time changes are checked as the model's values are, and a refusal leaves the element
// as it was: the next block runs as before.
TEST(HostileModel, RunTimeChangesAreRefusedWholeThroughTheDriver) {
    // Here the text must load without complaint, so that the refusal can come from the change
    // alone. The graph and element names locate the target: "G" and "e" for models from dsp, "C"
    // and "x" for those from mna.
    struct Change {
        const char* what;
        std::string text;
        std::string graph;
        std::string element;
        std::function<void(Element&)> change;
        std::string message;
    };
    const float inf = INFINITY;
    const float nan = NAN;
    // List properties are handed to propertyChanged as a shared vector, scalar ones as a plain
    // float. This helper and the two constants are captured by reference in the table below, so
    // they must be declared before it and live as long as it does.
    auto values = [](std::vector<float> v) { return std::make_shared<std::vector<float>>(std::move(v)); };
    const std::vector<Change> changes = {
        {"Gain", dsp("Gain", R"(Gain="1")"), "G", "e", [&](Element& e) { e.propertyChanged("Gain", inf); },
         "Gain: Gain must be a finite number. Gain=inf Gain name=e"},
        {"Iir order", dsp("Iir", R"(Order="1" A="0" B="1|0")"), "G", "e",
         [&](Element& e) { e.propertyChanged("Order", 1e6f); },
         "Iir: Order must not be greater than 1024. Order=1000000 Iir name=e"},
        {"Iir feedback", dsp("Iir", R"(Order="1" A="0" B="1|0")"), "G", "e",
         [&](Element& e) {
             auto a = values({nan});
             e.propertyChanged("A", a);
         },
         "Iir: A values must be finite numbers. Iir name=e"},
        {"BiQuad feedback", dsp("BiQuad", R"(A="0|0" B="1|0|0")"), "G", "e",
         [&](Element& e) {
             // The first value is good and the second is not, so the list has to be checked to its
             // end before the change is refused.
             auto a = values({0.0f, inf});
             e.propertyChanged("A", a);
         },
         "BiQuad: A values must be finite numbers. BiQuad name=e"},
        {"Fir taps", dsp("Fir", R"(Coefficients="1")"), "G", "e",
         [&](Element& e) {
             auto b = values({1.0f, nan});
             e.propertyChanged("Coefficients", b);
         },
         "Fir: Coefficients values must be finite numbers. Fir name=e"},
        {"LookupTableFilter table", dsp("LookupTableFilter", R"(VinMin="0" VinMax="1" DeltaV="1" Vout="0|1")"),
         "G", "e",
         [&](Element& e) {
             auto table = values({0.0f, inf});
             e.propertyChanged("Vout", table);
         },
         "LookupTableFilter: Vout values must be finite numbers. LookupTableFilter name=e"},
        {"DifferentialFilter gain", dsp("DifferentialFilter", R"(Gain="1" ConstantValueNode="minus" ConstantValue="0")", "plus"),
         "G", "e", [&](Element& e) { e.propertyChanged("Gain", nan); },
         "DifferentialFilter: Gain must be a finite number. Gain=nan DifferentialFilter name=e"},
        {"interpolator factor",
         dsp("IirInterpolator", R"(Type="Butterworth" Order="2" Factor="1" RelativeCornerFrequency="0.4")"), "G", "e",
         [&](Element& e) { e.propertyChanged("Factor", 1025.0f); },
         "IirInterpolator: Factor must not be greater than 1024. Factor=1025 IirInterpolator name=e"},
        {"Capacitor", mna(component("Capacitor", R"(Capacitance="1e-6")")), "C", "x",
         [&](Element& e) { e.propertyChanged("Capacitance", inf); },
         "Capacitance must be a finite number. Capacitor name=x, value=inf"},
        {"Battery", mna(component("Battery", R"(Voltage="1")", R"(<Node Name="out"/><Node Name="GND"/>)")), "C", "x",
         [&](Element& e) { e.propertyChanged("Voltage", -inf); },
         "Voltage must be a finite number. Battery name=x, value=-inf"},
        {"IdealAmplifier", mna(component("IdealAmplifier", R"(Gain="2")")), "C", "x",
         [&](Element& e) { e.propertyChanged("Gain", nan); },
         "Gain must be a finite number. IdealAmplifier name=x, value=nan"},
        {"LookupTableAmp table",
         mna(component("LookupTableAmp", R"(VinMin="0" VinMax="1" DeltaV="0.5" UseInputCurrent="0" Vout="0|1|2")",
                       R"(<Node Name="in"/><Node Name="out"/>)")),
         "C", "x",
         [&](Element& e) {
             // Has as many values as the table it would replace, so the NaN in the middle is the
             // only reason to refuse it.
             auto table = values({0.0f, nan, 2.0f});
             e.propertyChanged("Vout", table);
         },
         "LookupTableAmp: Vout values must be finite numbers. LookupTableAmp name=x"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // A placeholder that no row expects, so a change that is accepted silently shows up as a
        // mismatch.
        std::string refused = "<not refused>";
        // The callback comes after each of the six blocks, but the change is tried once, after the
        // first. The other five blocks then run on the element as the refusal left it.
        bool asked = false;
        std::string outcome = run(c.text, [&](Driver& driver) {
            if (asked)
                return;
            asked = true;
            // Looked up by name in the context of the loaded graph and used at once; the pointer
            // is not kept beyond this call.
            Element* element = driver.getGraph(c.graph)->getContext()->getElementByName(c.element);
            try {
                c.change(*element);
            } catch (const VKRException& e) {
                // Caught here and not in run, whose own handler would end the run at the refusal.
                // The later blocks would then never be processed, and the outcome would be the
                // message instead of "".
                refused = e.getMessage();
            }
        });
        // Two separate demands: the change was refused with this message, and the model ran on to
        // the end with finite output.
        EXPECT_EQ(refused, c.message);
        EXPECT_EQ(outcome, "");
    }

    // Through a control, the refusal leaves the block and the next one runs.
    std::string text = replaced(dsp("Gain", R"(Gain="1")"), "</System>", R"(<Controls><Control Name="v" DisplayName="v" Value="0.5">
      <Properties><Property Name="Gain" Graph="G" Element="e"/></Properties></Control></Controls></System>)");
    // Driven by hand and not through run, because the test has to continue with the same driver
    // after process has thrown.
    std::shared_ptr<Driver> driver = Driver::create();
    std::istringstream model(text);
    driver->setBlockSize(kBlock);
    driver->init(model);
    driver->setSamplingRate(48000.0f);
    std::shared_ptr<Control> control = (*driver->getControls())[0];
    // Turns a legal control value into an illegal property value: above 0.7 the gain becomes
    // infinite, otherwise it equals the control. So 0.9 leads to a refusal and 0.25 to a gain of
    // 0.25.
    control->setPropertyCalcFunction((*control->getProperties())[0], [](float v) { return v > 0.7f ? INFINITY : v; });
    std::vector<float> x = input(kBlock, 0);
    std::vector<float*> io = {x.data()};
    // Stands outside the try block because setting the control is not expected to throw. The
    // refusal is due in process, when the value reaches the Gain element.
    control->setValue(0.9f);
    try {
        driver->process(io, kBlock);
        // Reached only when process returns normally. It records a failure without ending the
        // test, so the recovery below is checked either way.
        ADD_FAILURE() << "no refusal";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "Gain: Gain must be a finite number. Gain=inf Gain name=e");
    }
    // A valid value must take effect after the refused one, in the very next block and with no
    // reload of the model.
    control->setValue(0.25f);
    driver->process(io, kBlock);
    // Sample 10 is used because sample 0 of the input is zero and would match under any gain. Here
    // x[10] = 0.5 * sin(0.5), about 0.240, so the output must be about 0.060.
    EXPECT_FLOAT_EQ((*driver->getResults())[0][10], 0.25f * x[10]);
}

// At the bounds: every size a model may declare still loads and runs.
TEST(HostileModel, ModelsAtTheBoundsLoadAndRun) {
    // Taken from the limit itself, so the row follows it if it changes. An Iir of order N has N
    // values in A and N + 1 in B, hence the "1|" in front of the list of zeros for B.
    const std::string iirOrder = std::to_string(Limits::maxOrder);
    // The absolute tolerance is a thousand times tighter than in the refusal test, 1e-9 against
    // 1e-6.
    const std::string fine = R"(RelativeTollerance="1e-3" AbsoluteTollerance="1e-9" )";
    // These rows are the counterpart of the refusals: 1024 must pass where 1025 fails, and a table
    // of Limits::maxTableSize values where one more is too many. A resampler's Order of 256 means
    // filter order 255, the highest allowed. Switch positions count from zero, so 1023 selects the
    // last of 1024 inputs. The iterative graph asks for tolerances of 1e-30, far below a float's
    // relative precision of about 1e-7, to make it work through its iterations.
    expectRows({
        {"Iir of the largest order",
         dsp("Iir", "Order=\"" + iirOrder + "\" A=\"" + list(Limits::maxOrder, "0") + "\" B=\"1|" +
                        list(Limits::maxOrder, "0") + "\""),
         ""},
        // 256 taps at most: the largest factor with taps.
        {"upsampler of the largest factor", dsp("PolyphaseUpsampler", R"(Factor="256" Coefficients="1")"), ""},
        {"interpolator of the largest factor and cascade",
         dsp("IirInterpolator", R"(Type="Butterworth" Order="10" Factor="1024" Cascade="16" RelativeCornerFrequency="0.4")"),
         ""},
        {"resampling decimator of the largest factor",
         dsp("ResamplingDecimator", R"(RelativeCornerFrequency="0.4" Order="256" Factor="1024" Attenuation="60")"), ""},
        {"table of the largest size",
         dsp("LookupTableFilter", R"(VinMin="-1" VinMax="1" DeltaV="0.000002" Vout=")" + list(Limits::maxTableSize, "0.5") + "\""),
         ""},
        {"switch with the most inputs", dsp("Switch", R"(NumberOfInputs="1024" Position="1023")", "in_1023"), ""},
        {"mixer with the most faders", dsp("Mixer", "Faders=\"" + list(1024, "0.5") + "\""), ""},
        {"iterative graph with the most iterations",
         then(dsp("Relaxation", R"(Relaxation="0.001" Extrapolate="false")", "in",
                  R"(<Properties ProcessingMethod="Iterative" RelativeTollerance="1e-30" AbsoluteTollerance="1e-30" MaxIterations="1024"/>)"),
              "Gain", R"(Gain="1")"),
         ""},
        {"Newton with the most iterations",
         mna(component("LookupTableAmp", R"(VinMin="-1" VinMax="1" DeltaV="0.5" Vout="0|0.5|1|0.5|0" Iin="0|0|0|1e-3|2e-3")",
                       R"(<Node Name="in"/><Node Name="out"/>)"),
             newton(fine + R"(MaxIterations="1024")")),
         ""},
    });
}

// One buffer holds at most Limits::maxBlockSamples: a block that, times a rate factor or a
// graph's rate multiplier, would need more is refused before anything grows.
TEST(HostileModel, BlocksBeyondOneBufferAreRefused) {
    // The factor is what the element multiplies the host block by, and className is the class that
    // signs the refusal. For the polyphase upsampler that is "Fir", not the element's type.
    struct Case {
        std::string text;
        long factor;
        std::string className;
    } cases[] = {
        {dsp("PolyphaseUpsampler", R"(Factor="256" Coefficients="1")"), 256, "Fir"},
        {dsp("IirInterpolator", R"(Type="Butterworth" Order="2" Factor="1024" RelativeCornerFrequency="0.4")"), 1024,
         "IirInterpolator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        std::shared_ptr<Driver> driver = Driver::create();
        std::istringstream model(c.text);
        // Loaded before any block size is set, so the refusal has to come from setBlockSize with
        // the elements already in place.
        driver->init(model);
        // The smallest block that no longer fits. With factor 256, 4194304 / 256 + 1 = 16385,
        // which needs 4194560 samples; one less, 16384, fills the buffer exactly. With factor 1024
        // the two sizes are 4097 and 4096.
        const long tooLong = Limits::maxBlockSamples / c.factor + 1;
        try {
            driver->setBlockSize(tooLong);
            ADD_FAILURE() << "no refusal";
        } catch (const VKRException& e) {
            // The reported size is the multiplied one, 4194560 for factor 256, and not the block
            // the host asked for.
            EXPECT_EQ(e.getMessage(), c.className + ": maxBlockSize must not be greater than 4194304. maxBlockSize=" +
                                          std::to_string(tooLong * c.factor));
        }
        // The element kept what it had: a block it can hold still runs.
        driver->setBlockSize(tooLong - 1);
        driver->setSamplingRate(48000.0f);
        // The block is processed at its full permitted length, so the buffers are used up to their
        // last sample.
        std::vector<float> x = input(static_cast<std::size_t>(tooLong - 1), 0);
        std::vector<float*> io = {x.data()};
        driver->process(io, x.size());
        EXPECT_TRUE(finiteOutputs(*driver, x.size()));
    }

    // A graph at 8 times the host rate and the largest host block.
    std::string text = test::model(test::gainGraph("Up", R"(Multiplier="8")") +
                                   test::gainGraph("Down", R"(Multiplier="0.125")",
                                                   R"(<Inputs><Input Graph="Up" Node="out"/></Inputs>)"),
                                   R"(<Outputs><Output Graph="Down" Node="out"/></Outputs>)");
    std::shared_ptr<Driver> driver = Driver::create();
    std::istringstream model(text);
    driver->init(model);
    try {
        // The host block of 1048576 is within the buffer limit by itself, but eight times that is
        // 8388608, twice the 4194304 allowed.
        driver->setBlockSize(Driver::maxBlockSize);
        ADD_FAILURE() << "no refusal";
    } catch (const VKRException& e) {
        // Unlike the element's message above, this one quotes the host's own block size, 1048576,
        // and names the graph whose multiplier was the obstacle.
        EXPECT_EQ(e.getMessage(), "Driver: maxBlockSize times the rate multiplier of graph Down must not be "
                                  "greater than 4194304. maxBlockSize=1048576");
    }
    // No block size was ever accepted here, so the driver must still report -1, its value before
    // any is set. A refused size must not be recorded.
    EXPECT_EQ(driver->getBlockSize(), -1);
}

// Finite numbers can still make a model diverge (an unstable filter, gains that multiply
// past the float range): the driver hands out silence for every sample that is not finite.
TEST(HostileModel, DivergingModelsGiveFiniteAudio) {
    // The numbers are finite, so loading accepts them, and the overflow comes while running.
    // Feedback of size 2 doubles the output with each sample and passes the float range, about 2
    // to the power 128, after some 130 samples, within the 192 that run feeds at each rate. In the
    // gain row 0.5 * 3e38 still fits, and the second gain takes it to infinity. The expected ""
    // means that finiteOutputs held after each block.
    expectRows({
        {"unstable first-order filter", dsp("FirstOrderIIR", R"(A="-2" B="1|0")"), ""},
        {"gains past the float range", then(dsp("Gain", R"(Gain="3e38")"), "Gain", R"(Gain="3e38")"), ""},
        {"unstable Iir", dsp("Iir", R"(Order="2" A="-3|1e30" B="1|0|0")"), ""},
    });
}

} // namespace
} // namespace vkr
