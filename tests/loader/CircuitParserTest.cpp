/*
 * Feeds small XML circuit models to the parser and checks either the circuit that comes out or the
 * exact message that ends the load. String helpers join valid pieces into a document, so that a
 * test varies just the piece it is about. Some of the circuits are also initialised and run on
 * battery voltages, where wrong wiring shows as a wrong voltage. Faults are rows of tables that
 * share one parameterised test. The last test makes components that count themselves, to show that
 * loads release what they built, whether they fail or succeed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "circuit/Analysis.h"
#include "circuit/Circuit.h"
#include "circuit/Component.h"
#include "circuit/ComponentFactory.h"
#include "circuit/LinearSolver.h"
#include "circuit/MNAContext.h"
#include "circuit/PluginComponentFactory.h"
#include "circuit/Resistor.h"
#include "core/Graph.h"
#include "core/VKRException.h"
#include "loader/CircuitParser.h"
#include "loader/LoaderTestSupport.h"
#include "loader/NewParser.h"

namespace vkr {
namespace {

using test::loadError;
using test::model;
using test::parseModel;

// Pieces of a circuit graph "C": a resistor from "a" to ground, its output and an analysis.
const std::string resistor =
    R"(<Element Type="Resistor" Name="R1"><Properties Resistance="1000"/><Node Name="a"/><Node Name="GND"/></Element>)";
// Refers to the node "a" of the resistor above, so the two pieces belong together in a graph that
// is to be initialised.
const std::string output = R"(<Output><Node Name="a"/></Output>)";
// The shortest complete AC analysis: a Zero initial condition needs no solver of its own, and the
// Linear solver needs no Properties.
const std::string acZero =
    R"(<Analysis Type="AC"><InitialCondition Type="Zero"/><Solver Type="Linear"/></Analysis>)";
// Unlike Linear, this solver is refused without Properties. The spelling "Tollerance" is the one
// the solver looks up, as its own error message shows, so correcting it here would make the
// property count as missing.
const std::string newton = R"(<Solver Type="NewtonRaphson"><Properties RelativeTollerance="1e-3"
    AbsoluteTollerance="1e-6" MaxIterations="10"/></Solver>)";

// Wraps the body in a graph named C, the name most expected messages contain. The attributes go
// into the Graph tag itself, for example a Multiplier.
std::string circuit(const std::string& body, const std::string& attributes = "") {
    return model(R"(<Graph Name="C" Type="MNA" )" + attributes + ">" + body + "</Graph>");
}

// The elements and the output are valid here, so a fault can come just from the analysis passed
// in.
std::string withAnalysis(const std::string& analysis) {
    return circuit(resistor + output + analysis);
}

// Builds one Element. The properties are raw attribute text, and the nodes are written in the
// order given, which is the component's terminal order. Name is written even when empty, so a test
// for a missing Name has to spell out its XML.
std::string element(const std::string& type, const std::string& name, const std::string& properties,
                    const std::vector<std::string>& nodes) {
    std::string text = "<Element Type=\"" + type + "\" Name=\"" + name + "\">";
    // Without properties the Properties tag is left out altogether, which is how the tests reach
    // the case of a component that has none.
    if (!properties.empty())
        text += "<Properties " + properties + "/>";
    for (const std::string& node : nodes)
        text += "<Node Name=\"" + node + "\"/>";
    return text + "</Element>";
}

// Used to go just past the parser's limits, for example 1025 pieces where 1024 are allowed.
std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Hands back the document's single graph as a circuit, or null if it is of another kind. It uses
// EXPECT because GoogleTest's ASSERT macros need a function returning void, so a caller that goes
// on has to check the pointer.
std::shared_ptr<Circuit> onlyCircuit(NewParser& parser) {
    EXPECT_EQ(parser.getGraphs()->size(), 1u);
    auto circuit = std::dynamic_pointer_cast<Circuit>(parser.getGraphs()->front());
    EXPECT_TRUE(circuit);
    return circuit;
}

// Keeps the context's order and any repeats, so comparing with a list checks the order as well as
// the names.
std::vector<std::string> componentNames(Circuit& circuit) {
    std::vector<std::string> names;
    for (Component* component : circuit.getMNAContext()->getComponents())
        names.push_back(component->getName());
    return names;
}

// The voltage of output 0 after a few samples of a circuit without inputs.
float settledOutput(Circuit& circuit) {
    // The block size matches the four samples processed below and is set before init, the order in
    // which a circuit is prepared here.
    circuit.setBlockSize(4);
    circuit.init();
    // One pointer per input is expected, so a circuit without inputs is given an empty list.
    std::vector<float*> none;
    circuit.process(none, 4);
    // Results are indexed by output and then by sample; 3 is the last sample of the block of four.
    return circuit.getResults()[0][3];
}

TEST(CircuitParser, BuildsTheToneStackModel) {
    auto parser = parseModel(test::readFile(std::string(VKR_TEST_DATA_DIR) + "/loader/tonestack.xml"));
    auto circuit = onlyCircuit(*parser);
    ASSERT_TRUE(circuit);
    EXPECT_EQ(circuit->getName(), "Baxandall");
    EXPECT_EQ(circuit->getGraphType(), MNA);
    // The context must point back to the very graph that owns it, not to a copy or to nothing.
    EXPECT_EQ(circuit->getMNAContext()->getGraph(), circuit);
    EXPECT_EQ(componentNames(*circuit),
              (std::vector<std::string>{"R31", "Bass", "R32", "C3", "R7", "C4", "R51", "Treble",
                                        "R52", "opamp", "input"}));
    // The lookup returns the Element base, so a cast is needed to reach the node names. Casting to
    // a reference throws if the element is not a component, which fails the test instead of
    // reading through a null pointer.
    Element* bass = circuit->getMNAContext()->getElementByName("Bass");
    EXPECT_EQ(*dynamic_cast<Component&>(*bass).getNodeNames(),
              (std::vector<std::string>{"2", "3", "1"}));
    EXPECT_EQ(circuit->getNumberOfInputs(), 1);
    EXPECT_EQ(circuit->getNumberOfOutputs(), 1);
    ASSERT_EQ(parser->getOutputNames().size(), 1u);
    // The entry is a pointer that is null for a graph without outputs, so it is checked before it
    // is followed.
    ASSERT_TRUE(parser->getOutputNames()[0]);
    EXPECT_EQ(*parser->getOutputNames()[0], std::vector<std::string>{"out"});
    EXPECT_EQ(*parser->getOutputIndices(), std::vector<int>{0});

    // The Linear solver inside a Zero initial condition is not read.
    Analysis* analysis = circuit->getAnalysis();
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->analysisType, AC);
    EXPECT_EQ(analysis->initialCondition, Analysis::Zero);
    EXPECT_TRUE(std::dynamic_pointer_cast<LinearSolver>(analysis->solver));
    EXPECT_FALSE(analysis->dcSolver);
    EXPECT_NO_THROW(circuit->init());
}

// Each row gives an analysis and the record expected from it. Rows about parts that are not read
// put invalid names there, "Bogus" or "Gauss": if the parser did look at them, the load would end
// with an error.
TEST(CircuitParser, AnalysisRecords) {
    struct Case {
        const char* what;
        std::string analysis;
        AnalysisType type;
        int initialCondition;
        bool dcSolver;
    };
    // A DC analysis is recorded with the OperatingPoint condition although its InitialCondition is
    // skipped, and it gets no separate DC solver. Of the rows below, just the AC one starting from
    // an operating point has one.
    const Case cases[] = {
        {"DC does not read its InitialCondition",
         R"(<Analysis Type="DC"><InitialCondition Type="Bogus"><Solver Type="Gauss"/></InitialCondition>
            <Solver Type="Linear"/></Analysis>)",
         DC, Analysis::OperatingPoint, false},
        {"Zero does not read its Solver",
         R"(<Analysis Type="AC"><InitialCondition Type="Zero"><Solver Type="Gauss"/></InitialCondition>
            <Solver Type="Linear"/></Analysis>)",
         AC, Analysis::Zero, false},
        {"User passes here", R"(<Analysis Type="AC"><InitialCondition Type="User"/><Solver Type="Linear"/></Analysis>)",
         AC, Analysis::User, false},
        {"OperatingPoint has its DC solver",
         R"(<Analysis Type="AC"><InitialCondition Type="OperatingPoint">)" + newton +
             R"(</InitialCondition><Solver Type="Linear"><Properties Unused="1"/></Solver></Analysis>)",
         AC, Analysis::OperatingPoint, true},
        {"only the first Analysis and Solver count",
         R"(<Analysis Type="DC"><Solver Type="Linear"/><Solver Type="Gauss"/></Analysis>
            <Analysis Type="Bogus"/>)",
         DC, Analysis::OperatingPoint, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto parser = parseModel(withAnalysis(c.analysis));
        auto circuit = onlyCircuit(*parser);
        // Ends the test on a missing circuit or analysis, since the lines below follow both
        // pointers.
        ASSERT_TRUE(circuit && circuit->getAnalysis());
        EXPECT_EQ(circuit->getAnalysis()->analysisType, c.type);
        EXPECT_EQ(circuit->getAnalysis()->initialCondition, c.initialCondition);
        EXPECT_TRUE(circuit->getAnalysis()->solver);
        EXPECT_EQ(static_cast<bool>(circuit->getAnalysis()->dcSolver), c.dcSolver);
    }

    // Index 2 is the User row, so a row added before it would change what is tested here. The
    // parser accepts the User condition; the refusal comes later, from init.
    auto parser = parseModel(withAnalysis(cases[2].analysis));
    try {
        onlyCircuit(*parser)->init();
        // Reached when init does not throw. Without it, a circuit that wrongly accepts the
        // condition would pass the test unnoticed.
        ADD_FAILURE() << "a User initial condition was accepted";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "Invalid initial condition for Circuit C");
    }
}

// Node names: equal names are one node, "0" and "GND" are ground, and the order of a
// component's Nodes is its terminal order.
TEST(CircuitParser, NodesConnectByNameInTheirDocumentOrder) {
    // Two volts between "in" and ground, the supply for both circuits of this test.
    const std::string battery = element("Battery", "V", R"(Voltage="2")", {"in", "GND"});
    // Two equal resistors halve the 2 V, giving 1 V at "mid". The battery names ground "GND" and
    // R2 names it "0"; if these were different nodes, no current would flow and "mid" would stay
    // at 2 V.
    auto divider = parseModel(circuit(
        battery + element("Resistor", "R1", R"(Resistance="1000")", {"in", "mid"}) +
        element("Resistor", "R2", R"(Resistance="1000")", {"mid", "0"}) +
        R"(<Output><Node Name="mid"/></Output><Analysis Type="DC"><Solver Type="Linear"/></Analysis>)"));
    EXPECT_NEAR(settledOutput(*onlyCircuit(*divider)), 1.0f, 1e-6f);

    // The same potentiometer is wired both ways round, so a parser that sorted the nodes or
    // ignored their order would fail one of the two runs.
    for (bool swapped : {false, true}) {
        std::vector<std::string> nodes = {"in", "out", "GND"};
        if (swapped)
            std::swap(nodes[0], nodes[2]);
        // Wiper 0.25 puts 250 ohms between the first end and the wiper, and 750 on the other side.
        // With "in" first, the output is 2 V times 750/1000, or 1.5 V; with ground first it is 2 V
        // times 250/1000, or 0.5 V.
        auto parser = parseModel(circuit(
            battery + element("Potentiometer", "P", R"(Resistance="1000" Wiper="0.25")", nodes) +
            R"(<Output><Node Name="out"/></Output><Analysis Type="DC"><Solver Type="Linear"/></Analysis>)"));
        // Wiper 0.25 of the track lies between the first end and the wiper.
        EXPECT_NEAR(settledOutput(*onlyCircuit(*parser)), swapped ? 0.5f : 1.5f, 1e-5f);
    }
}

TEST(CircuitParser, OutputsInDocumentOrderAcrossOutputSections) {
    // 3 V across 2000 and 1000 ohms leaves 1 V at "mid", while "in" stays at 3 V, so outputs in
    // the wrong order show in the values.
    const std::string divider = element("Battery", "V", R"(Voltage="3")", {"in", "GND"}) +
                                element("Resistor", "R1", R"(Resistance="2000")", {"in", "mid"}) +
                                element("Resistor", "R2", R"(Resistance="1000")", {"mid", "GND"});
    const std::string dc = R"(<Analysis Type="DC"><Solver Type="Linear"/></Analysis>)";
    // Two Output sections with "mid" named twice: the sections are joined in document order and
    // the repeat stays an output of its own.
    auto parser = parseModel(circuit(divider + R"(<Output><Node Name="mid"/><Node Name="in"/></Output>
        <Output><Node Name="mid"/></Output>)" + dc));
    auto c = onlyCircuit(*parser);
    EXPECT_EQ(*parser->getOutputNames()[0], (std::vector<std::string>{"mid", "in", "mid"}));
    ASSERT_EQ(c->getNumberOfOutputs(), 3);
    // Called for its effect: it initialises and runs the circuit, whose results are then read for
    // each output. The returned voltage is not needed.
    settledOutput(*c);
    EXPECT_NEAR(c->getResults()[0][3], 1.0f, 1e-6f);
    EXPECT_NEAR(c->getResults()[1][3], 3.0f, 1e-6f);
    // Compared exactly, without a tolerance, because both outputs read the same node.
    EXPECT_EQ(c->getResults()[2][3], c->getResults()[0][3]);

    // No Output/Node: no outputs, an absent entry.
    auto none = parseModel(circuit(divider + dc));
    EXPECT_EQ(onlyCircuit(*none)->getNumberOfOutputs(), 0);
    ASSERT_EQ(none->getOutputNames().size(), 1u);
    EXPECT_FALSE(none->getOutputNames()[0]);

    // An empty output name passes the parser; the circuit refuses it when initialised.
    auto empty = parseModel(circuit(divider + R"(<Output><Node Name=""/></Output>)" + dc));
    try {
        onlyCircuit(*empty)->init();
        ADD_FAILURE() << "an output without a node was accepted";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "Output node with name  does not exist.");
    }
}

// Covers the defaults of an otherwise valid graph, and which values win when a tag is repeated or
// its text is not a clean number or boolean.
TEST(CircuitParser, GraphPropertiesAndNumberOfInputs) {
    const std::string inputs = R"(<Inputs><Input Graph="System" Node="0"/><Input Graph="System" Node="1"/></Inputs>)";
    struct Case {
        std::string body;
        int inputs;
        bool bypassed;
    };
    // In the second row the text " 2x" counts as 2, and the second NumberOfInputs, with its 5, is
    // passed over. Off="yes" does not switch the graph off, and neither does the Off="true" in the
    // second Properties. An empty NumberOfInputs gives 0.
    const Case cases[] = {
        {resistor + output + acZero, 0, false},
        {R"(<Properties Bypass="true" Off="yes"/><Properties Off="true"/>)" + resistor + output +
             "<NumberOfInputs> 2x</NumberOfInputs><NumberOfInputs>5</NumberOfInputs>" + inputs + acZero,
         2, true},
        {resistor + "<NumberOfInputs></NumberOfInputs>" + acZero, 0, false},
    };
    for (const Case& c : cases) {
        auto parser = parseModel(circuit(c.body));
        auto graph = onlyCircuit(*parser);
        EXPECT_EQ(graph->getNumberOfInputs(), c.inputs);
        EXPECT_EQ(graph->isBypassed(), c.bypassed);
        EXPECT_FALSE(graph->isOff());
    }
}

// The circuit parser used on its own: it hands each graph's output names to its owner.
TEST(CircuitParser, AppendsOneOutputNameEntryPerGraph) {
    // The parser works on a bare XML node and takes the graph's name as an argument, so the tags
    // can be called G and H and need no Name or Type.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(
        ("<G>" + resistor + output + acZero + "</G><H>" + resistor + acZero + "</H>").c_str()));
    // Supplies the component factory and collects the output names. None is set at first, so the
    // first two calls also show that a new owner already has a usable one.
    NewParser owner;
    CircuitParser parser(&owner);
    std::shared_ptr<Graph> g = parser.parse(document.child("G"), "G");
    std::shared_ptr<Graph> h = parser.parse(document.child("H"), "H");
    EXPECT_EQ(g->getName(), "G");
    EXPECT_EQ(h->getGraphType(), MNA);
    ASSERT_EQ(owner.getOutputNames().size(), 2u);
    ASSERT_TRUE(owner.getOutputNames()[0]);
    EXPECT_EQ(*owner.getOutputNames()[0], std::vector<std::string>{"a"});
    // H has no Output, so its entry is null rather than left out; the second entry thus still
    // belongs to the second graph.
    EXPECT_FALSE(owner.getOutputNames()[1]);

    // Takes the factory away again. The graph that parsed a moment ago must now be refused by a
    // message, not by a call through a null pointer.
    std::shared_ptr<ComponentFactory> noFactory;
    owner.setComponentFactory(noFactory);
    try {
        parser.parse(document.child("G"), "G");
        ADD_FAILURE() << "parsed without a component factory";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "No component factory. Graph: G");
    }
}

// One faulty document: a short label for the fault, the whole text to load, and the message the
// load must end with.
struct FailureRow {
    const char* fault;
    std::string text;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureRow. It makes a failing row show its label; otherwise the value would be printed as raw
// bytes.
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.fault; }

class CircuitFailure : public ::testing::TestWithParam<FailureRow> {};

// Compares the whole message, so a change of wording, spacing or even a misspelling in the parser
// needs the matching row changed with it.
TEST_P(CircuitFailure, EndsInTheMessage) {
    EXPECT_EQ(loadError(GetParam().text), GetParam().message);
}

// Faults the circuit parser reports by itself, listed by the part of the graph they concern:
// elements, then outputs, then the analysis. The first argument names the group and must differ
// between the tables, as they all feed the same test.
INSTANTIATE_TEST_SUITE_P(
    CircuitFaults, CircuitFailure,
    ::testing::Values(
        FailureRow{"no Element, even with an Analysis", circuit(output + acZero), "No elements in graph C"},
        FailureRow{"Element without Name",
                   circuit(R"(<Element Type="Resistor"><Properties Resistance="1"/><Node Name="a"/><Node Name="GND"/></Element>)" + acZero),
                   "Element name is not specified in graph C"},
        FailureRow{"Element with an empty Name", circuit(element("Resistor", "", R"(Resistance="1")", {"a", "GND"}) + acZero),
                   "Element name is not specified in graph C"},
        FailureRow{"Element without Node", circuit(element("Resistor", "R1", R"(Resistance="1")", {}) + acZero),
                   "Element: R1. No Nodes specified."},
        FailureRow{"Node without Name",
                   circuit(R"(<Element Type="Resistor" Name="R1"><Node Name="a"/><Node/></Element>)" + acZero),
                   "Element: R1. Node without a name."},
        FailureRow{"Node with an empty Name", circuit(element("Resistor", "R1", R"(Resistance="1")", {"", "a"}) + acZero),
                   "Element: R1. Node without a name."},
        FailureRow{"Output Node without Name", circuit(resistor + "<Output><Node/></Output>" + acZero),
                   "Output Node without a name."},
        FailureRow{"no Analysis", circuit(resistor + output), "Analysis node is missing in the graph C"},
        FailureRow{"Analysis without Type", withAnalysis(R"(<Analysis><Solver Type="Linear"/></Analysis>)"),
                   "Analysis Type attribute is missing in the graph C"},
        FailureRow{"Analysis Type in lower case", withAnalysis(R"(<Analysis Type="ac"/>)"),
                   "Invalid analysis Type attribute ac in the graph C"},
        FailureRow{"empty Analysis Type", withAnalysis(R"(<Analysis Type=""/>)"),
                   "Invalid analysis Type attribute  in the graph C"},
        FailureRow{"AC without InitialCondition", withAnalysis(R"(<Analysis Type="AC"><Solver Type="Linear"/></Analysis>)"),
                   "InitialCondition node is missing in the graph C"},
        FailureRow{"InitialCondition without Type",
                   withAnalysis(R"(<Analysis Type="AC"><InitialCondition/><Solver Type="Linear"/></Analysis>)"),
                   "InitialCondition Type attribute is missing in the graph C"},
        FailureRow{"unknown InitialCondition Type",
                   withAnalysis(R"(<Analysis Type="AC"><InitialCondition Type="zero"/><Solver Type="Linear"/></Analysis>)"),
                   "Invalid InitialCondition Type attribute zero in the graph C"},
        FailureRow{"OperatingPoint without Solver",
                   withAnalysis(R"(<Analysis Type="AC"><InitialCondition Type="OperatingPoint"/><Solver Type="Linear"/></Analysis>)"),
                   "InitialCondition Solver is not defined."},
        FailureRow{"operating-point Solver without Type",
                   withAnalysis(R"(<Analysis Type="AC"><InitialCondition Type="OperatingPoint"><Solver/></InitialCondition>
                                   <Solver Type="Linear"/></Analysis>)"),
                   "InitialCondition Solver type is not defined."},
        FailureRow{"operating-point Solver without Properties",
                   withAnalysis(R"(<Analysis Type="AC"><InitialCondition Type="OperatingPoint"><Solver Type="NewtonRaphson"/>
                                   </InitialCondition><Solver Type="Linear"/></Analysis>)"),
                   "InitilaCondition Solver's properties are not defined."},
        FailureRow{"Analysis without Solver", withAnalysis(R"(<Analysis Type="DC"/>)"), "Analysis Solver is not defined."},
        FailureRow{"Solver without Type", withAnalysis(R"(<Analysis Type="DC"><Solver/></Analysis>)"),
                   "Analysis Solver type is not defined."},
        FailureRow{"Solver without Properties",
                   withAnalysis(R"(<Analysis Type="DC"><Solver Type="NewtonRaphson"/></Analysis>)"),
                   "Analysis Solver's properties are not defined."}));

// Faults of the parts called pass through unchanged, and the order in which a graph is read
// decides which fault is met first.
INSTANTIATE_TEST_SUITE_P(
    PassedThrough, CircuitFailure,
    ::testing::Values(
        FailureRow{"unknown component type", circuit(element("Resistr", "R1", "", {"a"}) + acZero),
                   "Unknown element type: Resistr"},
        FailureRow{"unknown type before the missing name",
                   circuit(R"(<Element Type="Gain"/>)" + acZero), "Unknown element type: Gain"},
        FailureRow{"no Type", circuit(R"(<Element Name="R1"><Node Name="a"/></Element>)" + acZero),
                   "Unknown element type: "},
        FailureRow{"invalid component property",
                   circuit(element("Resistor", "R1", R"(Resistance="-2")", {"a", "GND"}) + acZero),
                   "Resistance cannot be negative. Resistor name=R1, value=-2"},
        FailureRow{"three-node resistor",
                   circuit(element("Resistor", "R1", R"(Resistance="2")", {"a", "b", "GND"}) + acZero),
                   "Resistor must have two nodes"},
        FailureRow{"graph properties do not reach components",
                   circuit(R"(<Properties Resistance="5"/>)" + element("Resistor", "R1", "", {"a", "GND"}) + acZero),
                   "Resistance is not defined. Resistor name=R1"},
        FailureRow{"a component without Properties gets an empty map",
                   circuit(resistor + element("Resistor", "R2", "", {"a", "GND"}) + acZero),
                   "Resistance is not defined. Resistor name=R2"},
        FailureRow{"duplicate component name", circuit(resistor + resistor + acZero),
                   "Duplicate component name: R1"},
        FailureRow{"unknown solver type",
                   withAnalysis(R"(<Analysis Type="DC"><Solver Type="Gauss"><Properties A="1"/></Solver></Analysis>)"),
                   "Unknown solver type: Gauss"},
        FailureRow{"unknown solver type without Properties",
                   withAnalysis(R"(<Analysis Type="DC"><Solver Type="Gauss"/></Analysis>)"), "Unknown solver type: Gauss"},
        FailureRow{"invalid solver properties",
                   withAnalysis(R"(<Analysis Type="DC"><Solver Type="NewtonRaphson"><Properties AbsoluteTollerance="1"/></Solver></Analysis>)"),
                   "NewtonSolver: RelativeTollerance is not defined."},
        FailureRow{"the operating-point solver is read first",
                   withAnalysis(R"(<Analysis Type="AC"><InitialCondition Type="OperatingPoint"><Solver Type="Gauss"/>
                                   </InitialCondition></Analysis>)"),
                   "Unknown solver type: Gauss"},
        FailureRow{"negative NumberOfInputs", circuit(resistor + "<NumberOfInputs>-1</NumberOfInputs>" + acZero),
                   "Number of inputs must be greater than zero. Number of inputs =-1"},
        FailureRow{"outputs before the number of inputs",
                   circuit(resistor + "<Output><Node/></Output><NumberOfInputs>-1</NumberOfInputs>"),
                   "Output Node without a name."},
        FailureRow{"number of inputs before the analysis", circuit(resistor + "<NumberOfInputs>-1</NumberOfInputs>"),
                   "Number of inputs must be greater than zero. Number of inputs =-1"},
        FailureRow{"graph faults before the Multiplier", circuit(acZero, R"(Multiplier="0")"),
                   "No elements in graph C"},
        FailureRow{"Multiplier of a valid circuit", circuit(resistor + acZero, R"(Multiplier="0")"),
                   "Invalid Graph Multiplier. Graph: C Multiplier: 0"}));

// Faults the format leaves open; each would let a document allocate without bound.
INSTANTIATE_TEST_SUITE_P(
    UnsafeInput, CircuitFailure,
    ::testing::Values(
        FailureRow{"NumberOfInputs overflowing an int", circuit(resistor + "<NumberOfInputs>99999999999</NumberOfInputs>" + acZero),
                   "Invalid number of inputs 99999999999. Graph: C"},
        FailureRow{"absurd NumberOfInputs", circuit(resistor + "<NumberOfInputs>1025</NumberOfInputs>" + acZero),
                   "Invalid number of inputs 1025. Graph: C"},
        FailureRow{"absurd number of outputs", circuit(resistor + "<Output>" + repeat(R"(<Node Name="a"/>)", 1025) + "</Output>" + acZero),
                   "Too many outputs in graph C: 1025. Maximum: 1024"},
        FailureRow{"absurd number of components", circuit(repeat(resistor, 1025) + acZero),
                   "Too many elements in graph C: 1025. Maximum: 1024"},
        FailureRow{"absurd number of terminals",
                   circuit(element("Resistor", "R1", "", std::vector<std::string>(65, "a")) + acZero),
                   "Element: R1. Too many Nodes: 65. Maximum: 64"},
        FailureRow{"absurd number of circuit nodes",
                   circuit([] {
                       // Gives each of 513 resistors two nodes of its own, 1026 in all, which is
                       // past the limit of 1024 nodes. The 513 elements stay well below the limit
                       // on elements, so that one cannot be met first.
                       std::string parts;
                       for (int i = 0; i < 513; ++i)
                           parts += element("Resistor", "R" + std::to_string(i), R"(Resistance="1")",
                                            {"a" + std::to_string(i), "b" + std::to_string(i)});
                       return parts;
                   }() + acZero),
                   "Too many circuit nodes in graph C. Maximum: 1024"}));

// A component kind that counts its live instances, made by a plug-in factory.
class Counted : public Resistor {
public:
    // The constructor and destructor keep the count of instances alive. Since each object is
    // counted from its creation, one that was made but not yet initialised or handed on counts
    // too.
    Counted() { ++live; }
    ~Counted() override { --live; }
    // Behaves like a resistor unless a Throw property is present.
    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override {
        // Throws a standard exception instead of the program's own type, before the base class has
        // set anything up. This stands for a plug-in component that fails in a way the loader did
        // not define.
        if (properties.count("Throw"))
            throw std::runtime_error("standard exception from " + name);
        Resistor::init(name, properties, nodeNames, context);
    }
    // Shared by all instances in the process, so a test that leaves one alive would disturb the
    // counts that follow. A plain int is enough, as these tests start no threads.
    static int live;
};

int Counted::live = 0;

class CountedFactory : public PluginComponentFactory {
public:
    // Returns a bare pointer and keeps no record of it, so whoever asked for the component must
    // delete it. The counter shows whether that happens on each path.
    Component* createComponent(const std::string&) override { return new Counted(); }
    bool canCreateComponent(const std::string& type) override { return type == "Counted"; }
};

// A failed load releases every component made for it, also one made but not yet taken by
// the context, and the circuits, contexts and solvers (LeakSanitizer checks the rest).
TEST(CircuitParser, FailedLoadsReleaseEverythingTheyBuilt) {
    // One factory serves all the parsers below. It knows the extra type "Counted" through the
    // plug-in factory added to it.
    auto factory = std::make_shared<ComponentFactory>();
    std::shared_ptr<PluginComponentFactory> plugin = std::make_shared<CountedFactory>();
    factory->addPluginfactory(plugin);
    const std::string counted = element("Counted", "K", R"(Resistance="10")", {"a", "GND"});
    // Graph A comes first in each document and is valid, so each failure happens with one finished
    // graph already in the parser.
    const std::string valid = R"(<Graph Name="A" Type="MNA">)" + counted + output + acZero + "</Graph>";
    struct Case {
        const char* fault;
        std::string graph;
        std::string message;
    };
    // The rows stop the load at successive stages: after the component is created, in its init,
    // when the context refuses it, and once all components are in place. At each stage someone
    // else may be holding the component that has to be released.
    const Case cases[] = {
        {"created, no name", R"(<Element Type="Counted"/>)" + acZero, "Element name is not specified in graph C"},
        {"created, no nodes", element("Counted", "K2", "", {}) + acZero, "Element: K2. No Nodes specified."},
        {"init fails", counted + element("Counted", "K2", "", {"a", "GND"}) + acZero,
         "Resistance is not defined. Resistor name=K2"},
        {"init throws a standard exception", element("Counted", "K2", R"(Throw="1")", {"a"}) + acZero,
         "standard exception from K2"},
        {"refused by the context", counted + counted + acZero, "Duplicate component name: K"},
        {"after every component", counted + output + R"(<Analysis Type="AC"><InitialCondition Type="OperatingPoint">)" +
                                      newton + R"(</InitialCondition><Solver Type="NewtonRaphson"/></Analysis>)",
         "Analysis Solver's properties are not defined."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Made anew for each case and destroyed at the end of the loop body. A parser shared by
        // the cases could keep earlier graphs alive and spoil the count.
        NewParser parser;
        parser.setComponentFactory(factory);
        std::istringstream text(model(valid + R"(<Graph Name="C" Type="MNA">)" + c.graph + "</Graph>"));
        // Catches just VKRException, so the standard exception thrown by a component has to arrive
        // converted, with its text kept. Any other type would escape and fail the test.
        try {
            parser.parse(text);
            ADD_FAILURE() << "the load succeeded";
        } catch (const VKRException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
        EXPECT_EQ(Counted::live, 1);  // graph A, held by the parser until it goes
    }
    // The last parser is gone by now, and graph A must have gone with it.
    EXPECT_EQ(Counted::live, 0);

    // Weak pointers watch the graph and its context without keeping them alive, so they can tell
    // afterwards whether both were destroyed.
    std::weak_ptr<Graph> graph;
    std::weak_ptr<Context> context;
    {
        // The successful load, in a scope of its own so that the parser is destroyed before the
        // checks below. The component is counted once while the parser lives.
        NewParser parser;
        parser.setComponentFactory(factory);
        std::istringstream text(model(valid));
        parser.parse(text);
        EXPECT_EQ(Counted::live, 1);
        graph = parser.getGraphs()->front();
        context = parser.getGraphs()->front()->getContext();
    }
    // The graph and its context refer to each other. If both links owned their target, neither
    // object would be destroyed when the parser goes, and these checks would fail.
    EXPECT_TRUE(graph.expired());
    EXPECT_TRUE(context.expired());
    EXPECT_EQ(Counted::live, 0);
}

} // namespace
} // namespace vkr
