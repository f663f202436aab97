// The built-in model text: written as the model's tables say, channel 1 a renamed copy of
// channel 0, counted by xmllint, and loaded by the driver into the graphs, routing and
// controls those tables describe.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PreampModel.h"
#include "SourceAdmittance.h"
#include "circuit/Capacitor.h"
#include "circuit/Circuit.h"
#include "circuit/ComponentFactory.h"
#include "circuit/LookupTableAmp.h"
#include "circuit/MNAContext.h"
#include "circuit/OpAmp.h"
#include "circuit/Potentiometer.h"
#include "circuit/Resistor.h"
#include "circuit/VoltageInputSource.h"
#include "core/Control.h"
#include "core/Graph.h"
#include "core/Property.h"
#include "core/VKRException.h"
#include "dsp/BiQuad.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPGraph.h"
#include "dsp/FirstOrderIIR.h"
#include "dsp/Gain.h"
#include "dsp/IirDecimator.h"
#include "dsp/IirInterpolator.h"
#include "dsp/LookupTableFilter.h"
#include "dsp/Switch.h"
#include "loader/NewParser.h"
#include "support/Oracle.h"

namespace vkr {
namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------------------
// The model's tables. Channel 0 in full; channel 1 is made from it by the stated rule in
// the expected document, and from the actual channel 0 in the renaming test.

struct ElementRow {
    std::string type, name;
    // These values are kept as text because they are compared letter by letter, both in the
    // document and in the loaded filters' property maps. "11000" and "11000.0" are therefore
    // different values here, even though they are the same number.
    Attributes properties;  // empty: no Properties child
    // DSP: (Port, Element, Output) per Input; circuit: the node names in the first slot.
    std::vector<std::array<std::string, 3>> inputs;
    // Terminal order counts: the loading test compares this list as a whole with the component's
    // own node names, so swapping two nodes of a resistor fails even though the circuit would be
    // the same.
    std::vector<std::string> nodes;
};

// One row per graph, filled by position in the braces, so a new field must go at the end or every
// row must change. A row's place in the table is also the graph's index, which the routing test
// relies on.
struct GraphRow {
    std::string name, type, multiplier;                 // multiplier "" when absent
    std::vector<std::pair<std::string, std::string>> inputs;  // (Graph, Node)
    std::vector<Attributes> outputs;                     // Output/Node attributes
    std::vector<ElementRow> elements;
    std::string analysis;                                // "tone stack", "tube stage" or ""
};

// This list serves four graphs, Baxandall_pre and Baxandall in each channel, so a change here is
// expected in all of them. Node names are local to a graph, which is why the same names can be
// used each time.
const std::vector<ElementRow> toneStack = {
    {"Resistor", "R31", {{"Resistance", "11000"}}, {}, {"in", "1"}},
    {"Potentiometer", "Bass", {{"Resistance", "1.0e5"}, {"Wiper", "0.5"}}, {}, {"2", "3", "1"}},
    {"Resistor", "R32", {{"Resistance", "11000.0"}}, {}, {"2", "out"}},
    {"Capacitor", "C3", {{"Capacitance", "0.05e-6"}}, {}, {"1", "2"}},
    {"Resistor", "R7", {{"Resistance", "11000"}}, {}, {"3", "4"}},
    {"Capacitor", "C4", {{"Capacitance", "0.005e-6"}}, {}, {"4", "6"}},
    {"Resistor", "R51", {{"Resistance", "3600.0"}}, {}, {"in", "5"}},
    {"Potentiometer", "Treble", {{"Resistance", "5.0e5"}, {"Wiper", "0.50"}}, {}, {"7", "6", "5"}},
    {"Resistor", "R52", {{"Resistance", "3600.0"}}, {}, {"7", "out"}},
    {"OpAmp", "opamp", {}, {}, {"GND", "out", "4"}},
    {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {}, {"in", "GND"}},
};

// The element names carry no channel suffix: Triodes and TriodesS hold the same six names and are
// told apart by their graph alone. The controls therefore address them by graph and element
// together.
const std::vector<ElementRow> tubeStage = {
    {"SourceAdmittance", "Rp", {{"Threshold", "0.0"}, {"VinMin", "52"}, {"VinMax", "155"}, {"DeltaV", "1"}},
     {}, {"1", "P"}},
    {"Capacitor", "Cp", {{"Capacitance", "0.15e-6"}, {"IntegrationScheme", "BackwardEuler"}}, {},
     {"P", "POT1"}},
    {"Potentiometer", "Pot1", {{"Resistance", "1.0e5"}, {"Wiper", "0.50"}}, {}, {"GND", "G2", "POT1"}},
    {"Capacitor", "Cpg2", {{"Capacitance", "75.0e-12"}}, {}, {"G2", "GND"}},
    {"LookupTableAmp", "V2", {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}, {"UseInputCurrent", "1"}},
     {}, {"G2", "P2"}},
    {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {}, {"1", "GND"}},
};

// The interpolator in G1 and the decimator in G2 use the same settings, while the graphs'
// multipliers are 4.0 and 0.25. Their product is 1, so the graphs after G2 are back at the rate of
// those before G1.
const Attributes rateChanger = {{"RelativeCornerFrequency", "0.47"}, {"Factor", "4"}, {"Order", "10"},
                                {"Type", "Butterworth"}, {"Form", "SecondOrderSections"}};

// Builds the eleven graphs of one channel in signal order. The suffix s goes on graph names and on
// the references between graphs, but not on element names; the biquad is the exception and gets
// its whole name from vc. Each graph names its sources by the same suffix, so the two channels
// never feed each other.
std::vector<GraphRow> channel(const std::string& s, const std::string& hostInput, const std::string& vc) {
    // As an element's source, the word "Graph" means the graph's own input rather than another
    // element, and the last field is then the number of that input. Only the switch needs a second
    // one, so it writes its two inputs out itself.
    const std::array<std::string, 3> fromGraph = {"in", "Graph", "0"};
    return {
        {"Inverter_pre" + s, "DSP", "", {{"System", hostInput}},
         {{{"Name", "out"}, {"Element", "Inverter"}, {"Port", "out"}}},
         {{"Gain", "Inverter", {{"Gain", "-1.0"}, {"InputIndex", "0"}}, {fromGraph}, {}}}, ""},
        {"Baxandall_pre" + s, "MNA", "", {{"Inverter_pre" + s, "out"}}, {{{"Name", "out"}}}, toneStack,
         "tone stack"},
        {"G1" + s, "DSP", "4.0", {{"Baxandall_pre" + s, "out"}},
         {{{"Name", "out"}, {"Element", "1"}, {"Index", "0"}}},
         {{"Gain", "InputGain", {{"Gain", "1.0"}, {"InputIndex", "0"}, {"SmoothingTime", "0.02"}}, {fromGraph}, {}},
          {"IirInterpolator", "1", rateChanger, {{"in", "InputGain", "out"}}, {}}}, ""},
        {"V1" + s, "DSP", "", {{"G1" + s, "out"}}, {{{"Name", "out"}, {"Element", "V1"}, {"Index", "0"}}},
         {{"LookupTableFilter", "V1", {}, {fromGraph}, {}}}, ""},
        {"Triodes" + s, "MNA", "", {{"V1" + s, "out"}}, {{{"Name", "P2"}}}, tubeStage, "tube stage"},
        {"V2-DSP" + s, "DSP", "", {{"V1" + s, "out"}}, {{{"Name", "P2"}, {"Element", "V2"}, {"Port", "out"}}},
         {{"BiQuad", vc,
           {{"A", "0.0|0.0"}, {"B", "0.0|0.0|0.0"}, {"PropertyNames", "Wiper|Factor|Relaxation"},
            {"Relaxation", "0.1"}, {"Factor", "1.0"}, {"Wiper", "1.0"}, {"InputIndex", "0"}},
           {fromGraph}, {}},
          {"LookupTableFilter", "V2", {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}},
           {{"in", vc, "out"}}, {}}},
         ""},
        {"Switch" + s, "DSP", "", {{"Triodes" + s, "P2"}, {"V2-DSP" + s, "P2"}},
         {{{"Name", "out"}, {"Element", "S"}, {"Port", "out"}}},
         {{"Switch", "S", {{"NumberOfInputs", "2"}, {"Position", "1"}, {"CrossfadeTime", "0.01"}},
           {{"in_0", "Graph", "0"}, {"in_1", "Graph", "1"}}, {}}},
         ""},
        {"G2" + s, "DSP", "0.25", {{"Switch" + s, "out"}}, {{{"Name", "out"}, {"Element", "1"}, {"Index", "0"}}},
         {{"IirDecimator", "1", rateChanger, {fromGraph}, {}}}, ""},
        {"DC block" + s, "DSP", "", {{"G2" + s, "out"}},
         {{{"Name", "out"}, {"Element", "Gain"}, {"Index", "0"}}},
         {{"FirstOrderIIR", "DC block", {{"A", "-0.9995"}, {"B", "1.0|-1.0"}}, {fromGraph}, {}},
          {"Gain", "Gain", {{"Gain", "1.0"}, {"InputIndex", "0"}, {"SmoothingTime", "0.02"}}, {{"in", "DC block", "out"}}, {}}},
         ""},
        {"Inverter" + s, "DSP", "", {{"DC block" + s, "out"}},
         {{{"Name", "out"}, {"Element", "Gain"}, {"Port", "out"}}},
         {{"Gain", "Gain", {{"Gain", "-1.0"}, {"InputIndex", "0"}}, {fromGraph}, {}}}, ""},
        {"Baxandall" + s, "MNA", "", {{"Inverter" + s, "out"}}, {{{"Name", "out"}}}, toneStack, "tone stack"},
    };
}

// Channel 0 takes indices 0 to 10 and channel 1 takes 11 to 21. The last graph of each channel is
// its tone stack, so the system outputs come from graphs 10 and 21.
std::vector<GraphRow> graphTable() {
    std::vector<GraphRow> graphs = channel("", "0", "VC");
    std::vector<GraphRow> second = channel("S", "1", "VCS");
    graphs.insert(graphs.end(), second.begin(), second.end());
    return graphs;
}

// The value stays text: the document comparison needs its exact spelling, "0.50" for Gain but
// "0.5" for Input, and the loading test converts it with stof.
struct ControlRow {
    std::string name, value;
    Attributes layout;
    // An empty third field marks a property of the graph itself, such as Bypass or Off. The
    // expected document then leaves the Element attribute out, and the loaded property must have a
    // null element pointer.
    std::vector<std::array<std::string, 3>> properties;  // Name, Graph, Element ("" absent)
};

// Attribute order is part of the comparison, so the pairs must stay in the order the document has
// them. Only the position differs from knob to knob.
Attributes knob(const char* x, const char* y) {
    return {{"ControlType", "CAnimKnob"}, {"Image", "Z7R2knob.png"}, {"X", x}, {"Y", y},
            {"Width", "70"}, {"Height", "70"}};
}
Attributes toggle(const char* x, const char* y) {
    return {{"ControlType", "CVerticalSwitch"}, {"Image", "ToggleSwitch.png"}, {"X", x}, {"Y", y},
            {"Width", "56"}, {"Height", "56"}};
}

// The order of the rows is the order of the control ids, and the order within a row is the order
// of the bound properties; both are checked by index. The rows hold 2+4+2+4+4+4+8+10+6 = 44
// properties, of which the 22 outside EQ_Position, Stereo and the four Off entries name an
// element.
const std::vector<ControlRow> controlTable = {
    {"Input", "0.5", knob("31", "192"), {{"Gain", "G1", "InputGain"}, {"Gain", "G1S", "InputGain"}}},
    {"Gain", "0.50", knob("133", "192"),
     {{"Wiper", "Triodes", "Pot1"}, {"Wiper", "TriodesS", "Pot1"}, {"Wiper", "V2-DSP", "VC"},
      {"Wiper", "V2-DSPS", "VCS"}}},
    {"Vol", "0.5", knob("235", "192"), {{"Gain", "DC block", "Gain"}, {"Gain", "DC blockS", "Gain"}}},
    {"Oversampling", "0",
     {{"ControlType", "CHorizontalSwitch"}, {"Image", "HorizontalSwitch-3P.png"}, {"X", "395"}, {"Y", "47"},
      {"Width", "40"}, {"Height", "20"}, {"NumberOfImages", "3"}, {"HeightOfOneImage", "20.0"}},
     {{"Factor", "G1", "1"}, {"Factor", "G2", "1"}, {"Factor", "G1S", "1"}, {"Factor", "G2S", "1"}}},
    {"Bass", "0.5", knob("31", "52"),
     {{"Wiper", "Baxandall", "Bass"}, {"Wiper", "BaxandallS", "Bass"}, {"Wiper", "Baxandall_pre", "Bass"},
      {"Wiper", "Baxandall_preS", "Bass"}}},
    {"Treble", "0.5", knob("133", "52"),
     {{"Wiper", "Baxandall", "Treble"}, {"Wiper", "BaxandallS", "Treble"},
      {"Wiper", "Baxandall_pre", "Treble"}, {"Wiper", "Baxandall_preS", "Treble"}}},
    {"EQ_Position", "0.0", toggle("242", "58"),
     {{"Bypass", "Inverter", ""}, {"Bypass", "Baxandall", ""}, {"Bypass", "InverterS", ""},
      {"Bypass", "BaxandallS", ""}, {"Bypass", "Inverter_pre", ""}, {"Bypass", "Baxandall_pre", ""},
      {"Bypass", "Inverter_preS", ""}, {"Bypass", "Baxandall_preS", ""}}},
    {"Stereo", "0.0", toggle("424", "198"),
     {{"Bypass_1", "Inverter_preS", ""}, {"Bypass_1", "Baxandall_preS", ""}, {"Bypass", "G1S", ""},
      {"Bypass", "V1S", ""}, {"Bypass", "TriodesS", ""}, {"Bypass", "G2S", ""}, {"Bypass", "V2-DSPS", ""},
      {"Bypass", "DC blockS", ""}, {"Bypass_1", "BaxandallS", ""}, {"Bypass_1", "InverterS", ""}}},
    {"CPU", "1.0", toggle("352", "198"),
     {{"Position", "Switch", "S"}, {"Off", "Triodes", ""}, {"Off", "V2-DSP", ""},
      {"Position", "SwitchS", "S"}, {"Off", "TriodesS", ""}, {"Off", "V2-DSPS", ""}}},
};

// ---------------------------------------------------------------------------------------
// The expected document, built from the tables, and a canonical form to compare documents
// by: a node's tag, its attributes in document order, its text, and its children grouped
// by tag (the order of children of different tags is free) in document order within a tag.

pugi::xml_node add(pugi::xml_node parent, const char* tag, const Attributes& attributes = {}) {
    // A pugixml node is a light handle into its document, so passing the parent by value still
    // changes the tree, and the returned handle can be used to add children further down.
    pugi::xml_node node = parent.append_child(tag);
    for (const auto& [key, value] : attributes)
        node.append_attribute(key.c_str()) = value.c_str();
    return node;
}

// With no properties the Properties child is left out altogether; an empty one would be an extra
// line in the canonical form and fail the comparison with the linear solvers.
void addSolver(pugi::xml_node parent, const char* type, const Attributes& properties) {
    pugi::xml_node solver = add(parent, "Solver", {{"Type", type}});
    if (!properties.empty())
        add(solver, "Properties", properties);
}

// A circuit has two solvers, one nested in the initial condition and one for the running analysis.
// Every kind other than "tone stack" falls through to the Newton-Raphson pair, so a new kind of
// circuit needs a branch of its own.
void addAnalysis(pugi::xml_node graph, const std::string& kind) {
    pugi::xml_node analysis = add(graph, "Analysis", {{"Type", "AC"}});
    pugi::xml_node initial = add(analysis, "InitialCondition", {{"Type", "Zero"}});
    if (kind == "tone stack") {
        addSolver(initial, "Linear", {});
        addSolver(analysis, "Linear", {});
        return;
    }
    // Attribute names are matched letter by letter like the values, so their spelling has to stay
    // exactly as the document has it.
    const Attributes common = {{"RelativeTollerance", "1.0e-2"}, {"AbsoluteTollerance", "1.0e-5"},
                               {"Relaxation", "1.0"}, {"UseDiagonalNewton", "false"},
                               {"FixedPointSteps", "0"}, {"MaxIterations", "20"}};
    addSolver(initial, "NewtonRaphson", common);
    // The running solver differs from the initial one in the middle of the list as well as at its
    // end: a relative limit of 5.0e-3 instead of 1.0e-2, and 5 iterations instead of 20. As the
    // order of attributes counts, the list is given in full.
    addSolver(analysis, "NewtonRaphson",
              {{"RelativeTollerance", "5.0e-3"}, {"AbsoluteTollerance", "1.0e-5"}, {"Relaxation", "1.0"},
               {"UseDiagonalNewton", "false"}, {"FixedPointSteps", "0"}, {"MaxIterations", "5"},
               {"Accelerate", "true"}, {"ErrorCorrectionFactor", "0.99"}});
}

void addGraph(pugi::xml_node graphs, const GraphRow& row) {
    Attributes attributes = {{"Name", row.name}, {"Type", row.type}};
    // A graph without a multiplier has no such attribute at all, which is not the same text as an
    // attribute with an empty value. The loading test reads the absent one as 1.0.
    if (!row.multiplier.empty())
        attributes.push_back({"Multiplier", row.multiplier});
    pugi::xml_node graph = add(graphs, "Graph", attributes);
    for (const ElementRow& e : row.elements) {
        pugi::xml_node element = add(graph, "Element", {{"Type", e.type}, {"Name", e.name}});
        if (!e.properties.empty())
            add(element, "Properties", e.properties);
        // DSP rows fill inputs and circuit rows fill nodes. Both are handled without asking for
        // the graph's type, since an empty list adds nothing; the Inputs wrapper needs the check
        // because it would otherwise appear without children.
        if (!e.inputs.empty()) {
            pugi::xml_node inputs = add(element, "Inputs");
            for (const auto& input : e.inputs)
                add(inputs, "Input", {{"Port", input[0]}, {"Element", input[1]}, {"Output", input[2]}});
        }
        for (const std::string& node : e.nodes)
            add(element, "Node", {{"Name", node}});
    }
    pugi::xml_node output = add(graph, "Output");
    for (const Attributes& node : row.outputs)
        add(output, "Node", node);
    // The count is written as the element's text, not as an attribute, and is derived from the row
    // so that it cannot disagree with the Input list below it. It is 2 for the switch graphs and 1
    // for the others.
    add(graph, "NumberOfInputs").text().set(std::to_string(row.inputs.size()).c_str());
    pugi::xml_node inputs = add(graph, "Inputs");
    for (const auto& [source, node] : row.inputs)
        add(inputs, "Input", {{"Graph", source}, {"Node", node}});
    if (!row.analysis.empty())
        addAnalysis(graph, row.analysis);
}

// Fills a document owned by the caller, because pugixml documents cannot be copied and the nodes
// handed around are valid only while their document lives.
void expectedDocument(pugi::xml_document& doc) {
    pugi::xml_node system = doc.append_child("System");
    pugi::xml_node graphs = add(system, "Graphs");
    for (const GraphRow& row : graphTable())
        addGraph(graphs, row);
    pugi::xml_node outputs = add(system, "Outputs");
    add(outputs, "Output", {{"Graph", "Baxandall"}, {"Node", "out"}});
    add(outputs, "Output", {{"Graph", "BaxandallS"}, {"Node", "out"}});
    pugi::xml_node controls = add(system, "Controls");
    for (const ControlRow& row : controlTable) {
        pugi::xml_node control =
            add(controls, "Control", {{"Name", row.name}, {"DisplayName", row.name}, {"Value", row.value}});
        add(control, "UIProperties", row.layout);
        pugi::xml_node properties = add(control, "Properties");
        for (const auto& p : row.properties) {
            Attributes attributes = {{"Name", p[0]}, {"Graph", p[1]}};
            if (!p[2].empty())
                attributes.push_back({"Element", p[2]});
            add(properties, "Property", attributes);
        }
    }
}

// Works by recursion, two more spaces of indent per level, so that nesting shows in the text and
// equal strings mean equal trees. Attributes stay in document order, which makes the result
// sensitive to reordering them. Comments and other nodes that are not elements are dropped, except
// that a node's own text is kept.
std::string canonical(const pugi::xml_node& node, const std::string& indent = "") {
    std::string text = indent + node.name();
    for (const pugi::xml_attribute& a : node.attributes())
        text += std::string(" ") + a.name() + "=\"" + a.value() + "\"";
    // Gives an empty string when the node has no text. The parser's default options discard text
    // made up of white space only, so the indentation of the model does not show up here, while
    // the built document has none to begin with.
    const std::string content = node.text().get();
    if (!content.empty())
        text += " '" + content + "'";
    text += "\n";
    // The map sorts the tags and each vector keeps document order. A graph's children thus come
    // out as Analysis, Element, Inputs, NumberOfInputs, Output wherever they stood, but two
    // elements that change places still give a different text.
    std::map<std::string, std::vector<pugi::xml_node>> children;
    for (const pugi::xml_node& child : node.children())
        if (child.type() == pugi::node_element)
            children[child.name()].push_back(child);
    for (const auto& [tag, nodes] : children)
        for (const pugi::xml_node& child : nodes)
            text += canonical(child, indent + "  ");
    return text;
}

class BuiltInModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The buffer may go out of scope after the load because load_buffer parses a copy of its
        // own. A failed ASSERT here also keeps the test body from running on an empty document.
        const std::string text = test::builtInModel();
        pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
        ASSERT_TRUE(result) << result.description();
    }

    pugi::xml_document doc;
};

TEST_F(BuiltInModelTest, IsPlainAsciiXmlWithADeclaration) {
    const std::string text = test::builtInModel();
    EXPECT_EQ(text.size(), builtInModelLength);
    // A search backwards from position 0 can match only at the very start, so this is a prefix
    // test: even one blank before the declaration fails it.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"", 0), 0u);
    // As an unsigned char, a byte such as 0xC3 counts as 195 and is printed as that number by
    // int(c), not as a negative value or a raw character.
    for (unsigned char c : text)
        ASSERT_TRUE(c < 0x80 && (c >= 0x20 || c == '\n' || c == '\t' || c == '\r')) << int(c);
    // The root holds the three sections in this order.
    std::vector<std::string> sections;
    for (const pugi::xml_node& child : doc.child("System").children())
        if (child.type() == pugi::node_element)
            sections.push_back(child.name());
    EXPECT_EQ(sections, (std::vector<std::string>{"Graphs", "Outputs", "Controls"}));
}

// The comparison by section sees only children with the expected tags. The last check therefore
// compares the length of the whole canonical text, so that an additional section or a stray
// element lengthens it and fails; grouping by tag keeps mere reordering of sections from
// mattering.
TEST_F(BuiltInModelTest, SaysWhatTheModelTablesSay) {
    pugi::xml_document expected;
    expectedDocument(expected);
    // Graph by graph and control by control, so that a difference shows where it is.
    auto compare = [&](const char* section, const char* item) {
        std::vector<std::string> got, want;
        for (const pugi::xml_node& node : doc.child("System").child(section).children(item))
            got.push_back(canonical(node));
        for (const pugi::xml_node& node : expected.child("System").child(section).children(item))
            want.push_back(canonical(node));
        // The ASSERT leaves only the lambda, so the other sections are still compared when one has
        // the wrong number of items. It also keeps want[i] in range in the loop that follows.
        ASSERT_EQ(got.size(), want.size()) << section;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], want[i]);
    };
    compare("Graphs", "Graph");
    compare("Outputs", "Output");
    compare("Controls", "Control");
    // Nothing else stands in the document.
    EXPECT_EQ(canonical(doc.child("System")).size(), canonical(expected.child("System")).size());
}

TEST_F(BuiltInModelTest, ChannelOneIsChannelZeroRenamed) {
    // Copy graphs 0 to 10, rename them and their graph-level inputs with the suffix "S", feed
    // the first from host input 1 and call the biquad "VCS": the result is graphs 11 to 21.
    pugi::xml_document renamed;
    pugi::xml_node graphs = renamed.append_child("Graphs");
    std::vector<pugi::xml_node> actual;
    for (const pugi::xml_node& graph : doc.child("System").child("Graphs").children("Graph"))
        actual.push_back(graph);
    // Must stop the test when it fails, since the loops below index this vector up to 10 and then
    // from 11 on.
    ASSERT_EQ(actual.size(), 22u);
    for (size_t i = 0; i < 11; ++i) {
        // The copy is deep and belongs to the other document, so the renaming leaves the graphs in
        // doc as loaded and the later comparison is against untouched text.
        pugi::xml_node copy = graphs.append_copy(actual[i]);
        // Taken as a string of its own before the attribute is overwritten, because the old name
        // is still needed for the test on "V2-DSP" below.
        const std::string name = copy.attribute("Name").value();
        copy.attribute("Name").set_value((name + "S").c_str());
        // Only the graph's direct Inputs child is walked. The Inputs of its elements sit one level
        // deeper and refer to elements, which keep their names. For example, G1S gets its source
        // changed from "Baxandall_pre" to "Baxandall_preS".
        for (pugi::xml_node input : copy.child("Inputs").children("Input")) {
            pugi::xml_attribute source = input.attribute("Graph");
            // "System" stands for the host and is not a graph, so it gets no suffix; its Node is
            // the host input number, which changes from 0 to 1.
            if (std::string(source.value()) == "System")
                input.attribute("Node").set_value("1");
            else
                source.set_value((std::string(source.value()) + "S").c_str());
        }
        if (name == "V2-DSP")
            for (pugi::xml_node element : copy.children("Element")) {
                if (std::string(element.attribute("Name").value()) == "VC")
                    element.attribute("Name").set_value("VCS");
                // The new name must also reach the elements that read from the biquad: V2 takes
                // its input from "VC" and has to follow it to "VCS".
                for (pugi::xml_node input : element.child("Inputs").children("Input"))
                    if (std::string(input.attribute("Element").value()) == "VC")
                        input.attribute("Element").set_value("VCS");
            }
    }
    // Copy 0 is compared with actual graph 11, copy 1 with graph 12 and so on. Ending at 22 shows
    // that all eleven copies were compared.
    size_t i = 11;
    for (const pugi::xml_node& copy : graphs.children("Graph")) {
        EXPECT_EQ(canonical(copy), canonical(actual[i])) << actual[i].attribute("Name").value();
        ++i;
    }
    EXPECT_EQ(i, 22u);
}

TEST_F(BuiltInModelTest, XmllintCountsAgreeWithTheTablesAndTheLoadedSystem) {
    // A writable array is needed because mkstemp replaces the six X characters in place with the
    // name it picked.
    char path[] = "/tmp/vkr-model-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp has already created the file, so the descriptor is not needed any more; the stream
    // below opens it again by name.
    close(fd);
    {
        // The inner block closes the stream, and so flushes it, before the script opens the same
        // path.
        std::ofstream out(path, std::ios::binary);
        out << test::builtInModel();
    }
    std::vector<double> counts;
    try {
        counts = test::runOracleNumbers("model_counts.py", path);
    } catch (...) {
        // The temporary file is removed on this path too, and the exception is passed on so that
        // the test still fails with its cause.
        std::remove(path);
        throw;
    }
    std::remove(path);
    // Graphs, DSP, MNA, multipliers, graph properties, elements, system outputs, controls,
    // control properties, those naming an element, those with a Type.
    const std::vector<double> expected = {22, 16, 6, 4, 0, 78, 2, 9, 44, 22, 0};
    // The numbers follow from the tables. One channel has 8 DSP and 3 MNA graphs and
    // 1+11+2+1+6+2+1+1+2+1+11 = 39 elements, so two channels give 16, 6 and 78. G1 and G2 carry
    // the multipliers, 2 per channel.
    EXPECT_EQ(counts, expected);

    auto driver = test::loadBuiltInModel();
    size_t dsp = 0, elements = 0, properties = 0, withElement = 0;
    for (auto& graph : *driver->getGraphs()) {
        // The two kinds of graph keep their elements in different contexts, filters in one and
        // components in the other, so the cast has to match the graph type.
        if (graph->getGraphType() == DSP) {
            ++dsp;
            elements += std::dynamic_pointer_cast<DSPContext>(graph->getContext())->getFilters().size();
        } else {
            elements += std::dynamic_pointer_cast<MNAContext>(graph->getContext())->getComponents().size();
        }
    }
    for (auto& control : *driver->getControls())
        for (auto& p : *control->getProperties()) {
            ++properties;
            withElement += p->elementName.empty() ? 0 : 1;
        }
    // The comparison above does not stop the test, so the length is asserted before counts is
    // indexed. The counts are small whole numbers, which a double holds exactly, so comparing them
    // for equality with sizes is sound.
    ASSERT_EQ(counts.size(), expected.size());
    EXPECT_EQ(driver->getGraphs()->size(), counts[0]);
    EXPECT_EQ(dsp, counts[1]);
    EXPECT_EQ(elements, counts[5]);
    EXPECT_EQ(driver->getResults()->size(), counts[6]);
    EXPECT_EQ(driver->getControls()->size(), counts[7]);
    EXPECT_EQ(properties, counts[8]);
    EXPECT_EQ(withElement, counts[9]);
}

// ---------------------------------------------------------------------------------------
// What the driver builds from it.

std::string typeName(const Element& e) {
    // Matches the exact dynamic type of the element, not its bases: an object of a class derived
    // from a listed one is not accepted under the base's name. Each element type used in the
    // tables needs an entry here.
    static const std::vector<std::pair<const std::type_info*, std::string>> types = {
        {&typeid(Gain), "Gain"},
        {&typeid(IirInterpolator), "IirInterpolator"},
        {&typeid(IirDecimator), "IirDecimator"},
        {&typeid(LookupTableFilter), "LookupTableFilter"},
        {&typeid(BiQuad), "BiQuad"},
        {&typeid(Switch), "Switch"},
        {&typeid(FirstOrderIIR), "FirstOrderIIR"},
        {&typeid(Resistor), "Resistor"},
        {&typeid(Potentiometer), "Potentiometer"},
        {&typeid(Capacitor), "Capacitor"},
        {&typeid(OpAmp), "OpAmp"},
        {&typeid(VoltageInputSource), "VoltageInputSource"},
        {&typeid(LookupTableAmp), "LookupTableAmp"},
        {&typeid(SourceAdmittance), "SourceAdmittance"},
    };
    for (const auto& [info, name] : types)
        if (typeid(e) == *info)
            return name;
    // The angle brackets keep an unlisted type from ever equalling a name in the tables, so it
    // shows up as a failed comparison that prints what was built.
    return std::string("<") + typeid(e).name() + ">";
}

// Drops the order of the pairs, which the loaded properties do not keep either. Should a key occur
// twice, the first value stays.
std::unordered_map<std::string, std::string> asMap(const Attributes& attributes) {
    return {attributes.begin(), attributes.end()};
}

TEST(BuiltInModelLoadTest, BuildsTheGraphsAndElementsOfTheTables) {
    auto driver = test::loadBuiltInModel();
    const std::vector<GraphRow> table = graphTable();
    const auto& graphs = *driver->getGraphs();
    ASSERT_EQ(graphs.size(), table.size());
    for (size_t g = 0; g < table.size(); ++g) {
        const GraphRow& row = table[g];
        Graph& graph = *graphs[g];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(graph.getName(), row.name);
        EXPECT_EQ(graph.getGraphType(), row.type == "DSP" ? DSP : MNA);
        EXPECT_EQ(graph.getInternalMultiplier(), row.multiplier.empty() ? 1.0 : std::stod(row.multiplier));
        EXPECT_EQ(graph.getNumberOfInputs(), static_cast<int>(row.inputs.size()));
        EXPECT_EQ(graph.getNumberOfOutputs(), static_cast<int>(row.outputs.size()));
        EXPECT_FALSE(graph.isOff() || graph.isBypassed());
        // Looking the graph up by name must lead to the very object at this index, not just to one
        // with the same name.
        EXPECT_EQ(driver->getGraph(row.name).get(), &graph);

        if (row.type == "MNA") {
            const auto& components =
                std::dynamic_pointer_cast<MNAContext>(graph.getContext())->getComponents();
            ASSERT_EQ(components.size(), row.elements.size());
            for (size_t e = 0; e < row.elements.size(); ++e) {
                EXPECT_EQ(components[e]->getName(), row.elements[e].name);
                EXPECT_EQ(typeName(*components[e]), row.elements[e].type);
                EXPECT_EQ(*components[e]->getNodeNames(), row.elements[e].nodes);
            }
            // Circuits stop here, as their wiring is in the node names; what follows concerns the
            // per-port connection lists that only DSP graphs have.
            continue;
        }
        auto& dspGraph = dynamic_cast<DSPGraph&>(graph);
        const auto& filters = std::dynamic_pointer_cast<DSPContext>(graph.getContext())->getFilters();
        ASSERT_EQ(filters.size(), row.elements.size());
        for (size_t e = 0; e < row.elements.size(); ++e) {
            const ElementRow& element = row.elements[e];
            EXPECT_EQ(filters[e]->getName(), element.name);
            EXPECT_EQ(typeName(*filters[e]), element.type);
            EXPECT_EQ(filters[e]->getProperties(), asMap(element.properties)) << element.name;
            // Connections: source element index (-1: graph input) and its output or the
            // graph input number, per input port.
            const size_t ports = element.type == "Switch" ? 2 : 1;
            // The starting values, -2 for the source and -1 for its index, stand for a port that
            // nothing feeds. They differ from a graph input, whose source is -1 and whose index is
            // its input number.
            std::vector<int> sources(ports, -2), indices(ports, -1);
            for (const auto& input : element.inputs) {
                const std::string& port = input[0];
                const std::string& source = input[1];
                const std::string& output = input[2];
                // Ports "in" and "in_0" both map to 0. For the switch this gives sources {-1, -1}
                // and indices {0, 1}, that is, graph inputs 0 and 1.
                const size_t p = port == "in_1" ? 1 : 0;
                if (source == "Graph") {
                    sources[p] = -1;
                    indices[p] = std::stoi(output);
                } else {
                    // The source's position in the row is its index in the graph. In G1 the
                    // interpolator reads from InputGain, the first element, so the expected source
                    // is 0.
                    auto it = std::find_if(row.elements.begin(), row.elements.end(),
                                           [&](const ElementRow& r) { return r.name == source; });
                    sources[p] = static_cast<int>(it - row.elements.begin());
                    indices[p] = 0;
                }
            }
            // The list for an element is held by pointer, so it is checked before the next two
            // lines follow it.
            ASSERT_TRUE((*dspGraph.getInputFilters())[e]) << element.name;
            EXPECT_EQ(*(*dspGraph.getInputFilters())[e], sources) << element.name;
            EXPECT_EQ(*(*dspGraph.getInputIndices())[e], indices) << element.name;
        }
    }
}

// Uses the parser directly, because the routing is checked on the index lists it fills. Both
// factories are set before parsing, since the model contains types that only the plug-in's factory
// knows.
TEST(BuiltInModelLoadTest, RoutesTheGraphsAndSystemOutputsAsTheTablesSay) {
    test::PluginFactories factories;
    NewParser parser;
    parser.setDSPElementFactory(factories.elements);
    parser.setComponentFactory(factories.components);
    std::istringstream stream(test::builtInModel());
    parser.parse(stream);

    const std::vector<GraphRow> table = graphTable();
    // The host maps to -1. A name found nowhere gives -99, which is no valid index, so a mistyped
    // row in the table fails instead of passing as the host.
    auto indexOf = [&](const std::string& name) {
        for (size_t g = 0; g < table.size(); ++g)
            if (table[g].name == name)
                return static_cast<int>(g);
        return name == "System" ? -1 : -99;
    };
    ASSERT_EQ(parser.getInputGraphs()->size(), table.size());
    for (size_t g = 0; g < table.size(); ++g) {
        std::vector<int> sources, indices;
        // Traced for two rows: Switch reads Triodes and V2-DSP, giving sources {4, 5} and indices
        // {0, 0}, while Inverter_preS reads the host's second input, giving {-1} and {1}.
        for (const auto& [source, node] : table[g].inputs) {
            sources.push_back(indexOf(source));
            indices.push_back(source == "System" ? std::stoi(node) : 0);  // every graph has one output
        }
        EXPECT_EQ(*(*parser.getInputGraphs())[g], sources) << table[g].name;
        EXPECT_EQ(*(*parser.getInputIndices())[g], indices) << table[g].name;
    }
    EXPECT_EQ(*parser.getOutputGraphs(), (std::vector<int>{10, 21}));
    EXPECT_EQ(*parser.getOutputIndices(), (std::vector<int>{0, 0}));
}

TEST(BuiltInModelLoadTest, BuildsTheControlsAndBindsEveryProperty) {
    auto driver = test::loadBuiltInModel();
    const auto& controls = *driver->getControls();
    ASSERT_EQ(controls.size(), controlTable.size());
    for (size_t c = 0; c < controlTable.size(); ++c) {
        const ControlRow& row = controlTable[c];
        Control& control = *controls[c];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(control.getId(), static_cast<int>(c));
        EXPECT_EQ(control.getName(), row.name);
        EXPECT_EQ(control.getDisplayName(), row.name);
        EXPECT_EQ(control.getValue(), std::stof(row.value));
        // Loading leaves each control marked as updated although nobody has moved it, so its
        // initial value is still waiting to be applied to the properties bound to it.
        EXPECT_TRUE(control.getIsUpdated());
        const auto layout = asMap(row.layout);
        const UIProperties& ui = *control.getUIProperties();
        EXPECT_EQ(ui.controlType, layout.at("ControlType"));
        EXPECT_EQ(ui.image, layout.at("Image"));
        EXPECT_EQ(ui.x, std::stoi(layout.at("X")));
        EXPECT_EQ(ui.y, std::stoi(layout.at("Y")));
        EXPECT_EQ(ui.width, std::stoi(layout.at("Width")));
        EXPECT_EQ(ui.height, std::stoi(layout.at("Height")));
        // Only Oversampling has these two attributes, so its values 3 and 20.0 are written out
        // here; the other controls must show 0. A second control with image strips of another size
        // would need the values read from its layout.
        EXPECT_EQ(ui.numberOfImages, layout.count("NumberOfImages") ? 3 : 0);
        EXPECT_EQ(ui.heightOfOneImage, layout.count("HeightOfOneImage") ? 20.0 : 0.0);

        const auto& properties = *control.getProperties();
        ASSERT_EQ(properties.size(), row.properties.size());
        for (size_t i = 0; i < properties.size(); ++i) {
            const Property& p = *properties[i];
            const auto& [name, graph, element] = row.properties[i];
            EXPECT_EQ(p.name, name);
            EXPECT_EQ(p.graphName, graph);
            EXPECT_EQ(p.elementName, element);
            EXPECT_EQ(p.type, property::Scalar);
            EXPECT_EQ(p.value, control.getValue());
            EXPECT_GE(p.id, 0);
            EXPECT_EQ(p.graph.get(), driver->getGraph(graph).get()) << name << " " << graph;
            // The expected element is looked up in the graph the property was bound to, and the
            // pointers are compared. This matters because names repeat between graphs: "Bass"
            // exists in four of them, and only the one in the named graph is right.
            Element* target = element.empty() ? nullptr : p.graph->getContext()->getElementByName(element);
            EXPECT_EQ(p.element, target) << name << " " << graph << " " << element;
        }
    }
}

// A driver made without the plug-in's component factory has to refuse the model with an exception
// that names the type it does not know, and must not count as initialized afterwards.
TEST(BuiltInModelLoadTest, NeedsThePluginComponentFactory) {
    auto driver = Driver::create();
    std::istringstream stream(test::builtInModel());
    try {
        driver->init(stream);
        // Reached only when init does not throw. ADD_FAILURE records the failure without leaving
        // the test, so the check after the catch block still runs.
        ADD_FAILURE() << "loaded without the plug-in's factory";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "Unknown element type: SourceAdmittance");
    }
    EXPECT_FALSE(driver->isInitialized());
}

} // namespace
} // namespace vkr
