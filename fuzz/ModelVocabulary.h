#ifndef VKR_FUZZ_MODELVOCABULARY_H
#define VKR_FUZZ_MODELVOCABULARY_H

// What the structure-aware model generator knows of the model format: every element,
// component, solver and graph type with its property names, the kind of value each takes
// and a few values a real model would give. The generator draws a property's value from
// these typical values or from the edge set of its kind (see ModelGenerator.h).
//
// A new element or component type is one entry in entries() below. A type that the
// factories make but that has no entry here is still generated, with properties drawn from
// genericProperties(), and named once on standard error when the fuzzer starts.

#include <string>
#include <vector>

namespace vkr::fuzz {

enum class Kind { Element, Component, Solver, Graph };

// Scalar: a float as the model's converters read it; Integer: an int (counts, orders,
// factors, indices); List: "|"-separated floats; Text: a keyword; Bool: "true" or not.
enum class Value { Scalar, Integer, List, Text, Bool };

struct PropertyEntry {
    std::string name;
    Value value;
    std::vector<std::string> typical;
    // Usually absent: the model normally leaves the key out.
    bool rare = false;
    // A control may drive it while the system runs (a scalar, or a list as a vector).
    bool control = false;
};

struct TypeEntry {
    Kind kind;
    std::string type;
    // Elements: the input port names a generated element connects. Components: the
    // usual node names, one per terminal, taken from "in", "a", "out", "GND".
    std::vector<std::string> ports;
    std::vector<PropertyEntry> properties;
    // Runs only in a graph of the Iterative processing method.
    bool iterativeOnly = false;
};

inline const std::vector<TypeEntry>& entries() {
    using V = Value;
    const PropertyEntry gain{"Gain", V::Scalar, {"1", "0.5", "-1", "2", "0"}, false, true};
    const PropertyEntry relative{"RelativeTollerance", V::Scalar, {"1e-3", "5e-3", "1e-2"}};
    const PropertyEntry absolute{"AbsoluteTollerance", V::Scalar, {"1e-5", "1e-6"}};
    const PropertyEntry iterations{"MaxIterations", V::Integer, {"5", "20", "3"}};
    const PropertyEntry coefficients{"Coefficients", V::List, {"1", "0.25|0.5|0.25", "1|2|3|4|5", "0.5|0.5"}, false, true};
    const PropertyEntry factor{"Factor", V::Integer, {"1", "2", "4"}};
    const std::vector<PropertyEntry> rateChanger = {
        {"Type", V::Text, {"Butterworth", "Bessel"}},
        {"Order", V::Integer, {"2", "3", "1"}},
        {"Factor", V::Integer, {"1", "2", "4"}, false, true},
        {"Cascade", V::Integer, {"2", "4"}, true},
        {"RelativeCornerFrequency", V::Scalar, {"0.485", "0.4", "0.25"}},
        {"CornerFrequency", V::Scalar, {"20000", "1000"}, true},
        {"Form", V::Text, {"SecondOrderSections", "Direct"}, true},
    };
    const std::vector<PropertyEntry> windowedSinc = {
        {"RelativeCornerFrequency", V::Scalar, {"0.4", "0.45", "0.2"}},
        {"AbsoluteCornerFrequency", V::Scalar, {"20000", "5000"}, true},
        {"Order", V::Integer, {"8", "16", "31", "5"}},
        factor,
        {"Attenuation", V::Scalar, {"60", "30", "10"}},
    };
    const std::vector<PropertyEntry> table = {
        {"VinMin", V::Scalar, {"-1", "0", "-8"}},
        {"VinMax", V::Scalar, {"1", "10"}},
        {"DeltaV", V::Scalar, {"0.5", "0.002", "1"}},
        {"Vout", V::List, {"0|0.5|1", "-1|0|1|0", "0|1|4|9"}, false, true},
    };
    std::vector<PropertyEntry> amplifierTable = table;
    amplifierTable.push_back({"Iin", V::List, {"0|0|1e-3", "0|1e-4|4e-4|9e-4"}});
    amplifierTable.push_back({"UseInputCurrent", V::Integer, {"1", "0"}, true});
    amplifierTable.push_back({"UseFeedback", V::Bool, {"true", "false"}, true});

    static const std::vector<TypeEntry> all = {
        // DSP elements.
        {Kind::Element, "BiQuad", {"in"},
         {{"A", V::List, {"0|0", "-1.8|0.81", "0.1|0.2"}, false, true}, {"B", V::List, {"1|0|0", "0.25|0.5|0.25"}, false, true}}},
        {Kind::Element, "FirstOrderIIR", {"in"},
         {{"A", V::List, {"-0.9995", "0.5"}, false, true}, {"B", V::List, {"1|-1", "1|0"}}}},
        {Kind::Element, "ThirdOrderIIR", {"in"},
         {{"A", V::List, {"0|0|0", "-0.5|0.1|0"}},
          {"B", V::List, {"1|0|0|0", "0.25|0.25|0.25|0.25"}},
          {"InputIndex", V::Integer, {"0", "3"}}}},
        {Kind::Element, "Iir", {"in"},
         {{"Order", V::Integer, {"2"}, false, true},
          {"A", V::List, {"0|0", "-0.5|0.1"}},
          {"B", V::List, {"1|0|0", "0.5|0.5|0"}}}},
        {Kind::Element, "Fir", {"in"}, {coefficients}},
        {Kind::Element, "PolyphaseDownsampler", {"in"}, {factor, coefficients}},
        {Kind::Element, "PolyphaseUpsampler", {"in"}, {factor, coefficients}},
        {Kind::Element, "LookupTableFilter", {"in"}, table},
        {Kind::Element, "ResamplingUpsampler", {"in"}, windowedSinc},
        {Kind::Element, "ResamplingDecimator", {"in"}, windowedSinc},
        {Kind::Element, "Gain", {"in"}, {gain, {"SmoothingTime", V::Scalar, {"0.02", "0", "1"}, true}}},
        {Kind::Element, "Mixer", {"in"}, {{"Faders", V::List, {"0.5|0.5", "0.25|0.75|1"}}}},
        {Kind::Element, "DifferentialFilter", {"plus", "minus"},
         {gain,
          {"ConstantValueNode", V::Text, {"minus", "plus"}, true},
          {"ConstantValue", V::Scalar, {"0.5", "0"}, true}}},
        {Kind::Element, "Relaxation", {"in"},
         {{"Relaxation", V::Scalar, {"0.5", "1", "0.1"}}, {"Extrapolate", V::Bool, {"true", "false"}, true}},
         true},
        {Kind::Element, "IirInterpolator", {"in"}, rateChanger},
        {Kind::Element, "IirDecimator", {"in"}, rateChanger},
        {Kind::Element, "Switch", {"in_0", "in_1"},
         {{"NumberOfInputs", V::Integer, {"2", "3"}},
          {"Position", V::Integer, {"0", "1"}, false, true},
          {"CrossfadeTime", V::Scalar, {"0.01", "0", "0.5"}, true}}},

        {Kind::Element, "Convolver", {"in"},
         {{"MaxIRSize", V::Integer, {"64", "1000", "1"}},
          {"ImpulseResponse", V::List, {"1|0.5|0.25", "1", "0|0|1"}, false, true}}},
        {Kind::Element, "WaveConvolver", {"in"},
         {{"ImpulseResponses", V::Text, {"first|second", "room", "a.wav"}},
          {"Location", V::Text, {"Memory", "Dll", "File"}},
          {"MaxIRSize", V::Integer, {"64", "4800"}},
          {"Selected", V::Integer, {"0", "1"}, false, true},
          {"Scale", V::Bool, {"true", "false"}, true},
          {"Gain", V::Scalar, {"1", "0.5"}, true}}},

        // Circuit components.
        {Kind::Component, "Triode", {"out", "in", "GND"},
         {{"Type", V::Text, {"12AX7", "12AY7"}},
          {"DoNotInterpolate", V::Bool, {"true", "false"}, true},
          {"Kp", V::Scalar, {"600", "1"}, true},
          {"mu", V::Scalar, {"100", "44"}, true},
          {"Kg", V::Scalar, {"1060"}, true},
          {"VpMax", V::Scalar, {"400", "100"}, true},
          {"DeltaVpk", V::Scalar, {"2", "50"}, true},
          {"DeltaVgk", V::Scalar, {"0.01", "0.5"}, true}}},
        {Kind::Component, "Pentode", {"out", "a", "in", "GND"},
         {{"Type", V::Text, {"KT66", "JJEL34", "GE6L6GC", "GE6V6GT"}},
          {"DoNotInterpolate", V::Bool, {"true", "false"}, true},
          {"Kg2", V::Scalar, {"5000", "4200"}, true},
          {"Kvb", V::Scalar, {"12", "24"}, true},
          {"VpMax", V::Scalar, {"500", "100"}, true}}},
        {Kind::Component, "Resistor", {"in", "out"}, {{"Resistance", V::Scalar, {"1000", "100000", "0"}, false, true}}},
        {Kind::Component, "Capacitor", {"out", "GND"},
         {{"Capacitance", V::Scalar, {"1e-6", "1e-9", "0"}, false, true},
          {"IntegrationScheme", V::Text, {"Trapezoidal", "BackwardEuler"}, true}}},
        {Kind::Component, "Battery", {"a", "GND"},
         {{"Voltage", V::Scalar, {"9", "1"}, false, true}, {"UseFixedVoltage", V::Bool, {"true", "false"}, true}}},
        {Kind::Component, "VoltageInputSource", {"a", "GND"},
         {{"InputNumber", V::Integer, {"0"}},
          {"DCOffset", V::Scalar, {"0", "0.5"}, true, true},
          {"UseFixedVoltage", V::Bool, {"true", "false"}, true}}},
        {Kind::Component, "Potentiometer", {"in", "out", "GND"},
         {{"Resistance", V::Scalar, {"100000", "1000"}}, {"Wiper", V::Scalar, {"0.5", "0", "1"}, false, true}}},
        {Kind::Component, "IdealAmplifier", {"in", "out"}, {gain}},
        {Kind::Component, "IdealDifferentialAmplifier", {"in", "a", "out"}, {gain}},
        {Kind::Component, "OpAmp", {"GND", "out", "a"}, {}},
        {Kind::Component, "LookupTableAmp", {"in", "out"}, amplifierTable},

        // Solvers of a circuit's analysis.
        {Kind::Solver, "Linear", {}, {}},
        {Kind::Solver, "NewtonRaphson", {},
         {relative, absolute, iterations,
          {"Relaxation", V::Scalar, {"1", "0.5"}, true},
          {"FixedPointSteps", V::Integer, {"0", "2"}, true},
          {"UseDiagonalNewton", V::Bool, {"false", "true"}, true},
          {"Accelerate", V::Bool, {"true", "false"}, true},
          {"ErrorCorrectionFactor", V::Scalar, {"0.99", "0"}, true},
          {"ExtrapolationOrder", V::Integer, {"1", "2"}, true}}},
        {Kind::Solver, "SimplifiedNewton", {}, {relative, absolute, iterations}},
        {Kind::Solver, "SuccessiveApproximations", {},
         {relative, absolute,
          {"InitialRelaxation", V::Scalar, {"1", "0.5"}},
          {"MinRelaxation", V::Scalar, {"0.1"}},
          {"MaxRelaxation", V::Scalar, {"1.5", "1"}},
          {"Growth", V::Scalar, {"1.1"}},
          {"Reduction", V::Scalar, {"0.5"}},
          iterations}},

        // The properties of a DSP graph.
        {Kind::Graph, "DSP", {},
         {{"ProcessingMethod", V::Text, {"Block", "Sequential", "Iterative"}},
          relative, absolute, iterations,
          {"Off", V::Bool, {"false", "true"}, true},
          {"Bypass", V::Bool, {"false", "true"}, true}}},
    };
    return all;
}

// Properties for a type the factories make that has no entry above.
inline const std::vector<PropertyEntry>& genericProperties() {
    static const std::vector<PropertyEntry> all = {
        {"Gain", Value::Scalar, {"1"}},
        {"Order", Value::Integer, {"2"}},
        {"Factor", Value::Integer, {"2"}},
        {"A", Value::List, {"0|0"}},
        {"B", Value::List, {"1|0|0"}},
        {"Coefficients", Value::List, {"1"}},
        {"Type", Value::Text, {"12AX7"}},
        {"Resistance", Value::Scalar, {"1000"}},
        {"Vout", Value::List, {"0|1"}},
        {"MaxIterations", Value::Integer, {"10"}},
    };
    return all;
}

} // namespace vkr::fuzz

#endif
