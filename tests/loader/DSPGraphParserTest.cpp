/*
 * Parses Graph element texts with DSPGraphParser and checks either the graph that comes out or the
 * message of the exception that stops the parse. Built does one parse in its constructor and keeps
 * the graph together with the NewParser that collects the output names, so a test can read both
 * afterwards. Routing is checked as rows of numbers, one row per element and one number per input
 * port. Faults go through parseError, which turns a parse into a string, and three tables of rows
 * compare that string in a single parameterised test body.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPGraph.h"
#include "dsp/Filter.h"
#include "loader/DSPGraphParser.h"
#include "loader/LoaderTestSupport.h"
#include "loader/NewParser.h"

namespace vkr {
namespace {

// Builds one DSP graph from a Graph element text, as the model parser does.
struct Built {
    // The parser gets a pointer to this object and outputNames() reads from it after the parse, so
    // it has to live as long as Built. Declared before graph, it is also destroyed after it.
    NewParser owner;
    // Null if the parse returns something other than a DSPGraph; the accessors below dereference
    // it unchecked.
    std::shared_ptr<DSPGraph> graph;

    // The text must start with the six characters that open the Graph tag, because replace(0, 6,
    // ...) overwrites exactly those to add a Name and a Type for the corpus copy.
    explicit Built(const std::string& text) {
        std::string named = text;
        named.replace(0, 6, R"(<Graph Name="G" Type="DSP")");
        // Saved before the parse, so texts that make the parser throw reach the corpus too.
        test::saveToCorpus(test::model(named));
        pugi::xml_document document;
        // The original text is parsed, without the added Name; the name "G" comes from the
        // argument to parse(). EXPECT is used because ASSERT returns from the function, which a
        // constructor cannot do.
        EXPECT_TRUE(document.load_string(text.c_str()));
        DSPGraphParser parser(&owner);
        // An exception from parse() leaves the constructor and reaches the caller, which is what
        // parseError() relies on. The document and the parser end with the constructor, so tests
        // read only graph and owner.
        graph = std::dynamic_pointer_cast<DSPGraph>(parser.parse(document.child("Graph"), "G"));
    }

    // One number per input port: the position of the source element, -1 for the graph's own
    // inputs, -2 for a port that nothing feeds.
    std::vector<int> sources(size_t element) const { return rowOf(graph->getInputFilters(), element); }
    // Goes with sources() port by port: the output port of the source element, the graph input
    // number where the source is -1, and -1 where the port is unconnected.
    std::vector<int> indices(size_t element) const { return rowOf(graph->getInputIndices(), element); }
    // Entry 0 belongs to the one graph this owner has parsed. The pointer in it is null when the
    // graph declares no outputs, so check it before dereferencing.
    std::shared_ptr<std::vector<std::string>> outputNames() { return owner.getOutputNames().at(0); }
    Filter* filter(size_t i) const {
        return std::dynamic_pointer_cast<DSPContext>(graph->getContext())->getFilters().at(i);
    }

    // A null row becomes {-99}, a value no test expects, so a missing row shows up as a failed
    // comparison and not as a null dereference.
    static std::vector<int> rowOf(const DSPGraph::Table& table, size_t element) {
        auto& entry = table->at(element);
        return entry ? *entry : std::vector<int>{-99};
    }
};

// Builds the graph only for its outcome and drops it. The two bracketed texts match no expected
// message, so a parse that succeeds, or that throws another type, fails the comparison.
std::string parseError(const std::string& text) {
    try {
        Built built(text);
    } catch (const VKRException& e) {
        return e.getMessage();
    } catch (...) {
        return "<not a VKRException>";
    }
    return "<no error>";
}

// Valid on its own: Gain has its required property, and without Inputs its port simply stays
// unconnected.
std::string gainElement(const std::string& name) {
    return R"(<Element Type="Gain" Name=")" + name + R"("><Properties Gain="1"/></Element>)";
}

// The elements cover three kinds of source: "first" reads from an element declared after it,
// "second" from the graph's inputs, and "third" from nothing.
TEST(DSPGraphParser, BuildsGraphContextElementsAndTables) {
    Built built(R"(<Graph>
      <Properties ProcessingMethod="Sequential" Bypass="true" Other="x"/>
      <Element Type="Gain" Name="first"><Properties Gain="2"/>
        <Inputs><Input Port="in" Element="second" Output="out"/></Inputs></Element>
      <Element Type="Gain" Name="second"><Properties Gain="3"/>
        <Inputs><Input Port="in" Element="Graph" Output="0"/></Inputs>
        <Inputs><Input Port="in" Element="Graph" Output="1"/></Inputs></Element>
      <Element Type="LookupTableFilter" Name="third"/>
      <Output><Node Name="a" Element="first" Port="out"/></Output>
      <Output><Node Name="" Element="second" Index="0"/></Output>
      <NumberOfInputs>2 inputs</NumberOfInputs>
    </Graph>)");
    auto& graph = *built.graph;
    EXPECT_EQ(graph.getName(), "G");
    EXPECT_EQ(graph.getGraphType(), DSP);
    EXPECT_EQ(graph.getProcessingMethod(), dsp_graph::Sequential);
    EXPECT_TRUE(graph.isBypassed());
    // Off is not given in Properties and reads as false; the unknown attribute Other does not stop
    // the load.
    EXPECT_FALSE(graph.isOff());
    // The text is "2 inputs": the leading number counts and the rest is ignored.
    EXPECT_EQ(graph.getNumberOfInputs(), 2);
    EXPECT_EQ(graph.getNumberOfOutputs(), 2);
    // The context leads back to this very graph object, so addresses are compared.
    EXPECT_EQ(graph.getContext()->getGraph().get(), &graph);
    ASSERT_EQ(std::dynamic_pointer_cast<DSPContext>(graph.getContext())->getFilters().size(), 3u);
    EXPECT_EQ(built.filter(1)->getName(), "second");
    EXPECT_EQ(built.filter(1)->getProperties().at("Gain"), "3");
    // An element without Properties after one with them gets an empty map.
    EXPECT_TRUE(built.filter(2)->getProperties().empty());

    // An input naming a later element; a later Input for the same port wins.
    EXPECT_EQ(built.sources(0), std::vector<int>{1});
    // "out" is the only output port of a Gain, hence index 0.
    EXPECT_EQ(built.indices(0), std::vector<int>{0});
    EXPECT_EQ(built.sources(1), std::vector<int>{-1});
    // Output "1" comes from the second Inputs block and replaces the "0" of the first.
    EXPECT_EQ(built.indices(1), std::vector<int>{1});
    // No Input at all: every port unconnected.
    EXPECT_EQ(built.sources(2), std::vector<int>{-2});
    EXPECT_EQ(built.indices(2), std::vector<int>{-1});

    ASSERT_TRUE(built.outputNames());
    // An empty Name is kept as an empty string; only an absent one is refused, as the failure rows
    // show. Names stay in document order.
    EXPECT_EQ(*built.outputNames(), (std::vector<std::string>{"a", ""}));
    // The graph's own output tables are what it initialises from.
    EXPECT_NO_THROW(graph.init());
}

// Three ports, named out of order: in_0 reads element 0, in_1 is never mentioned and stays at -2,
// in_2 reads the graph. Output "abc" counts as graph input 0, which exists because NumberOfInputs
// is 1. The Node gives a Port as well as an Index, and the junk Index does not stop the load.
TEST(DSPGraphParser, SwitchPortsUnnamedByAnyInputStayUnconnected) {
    Built built(R"(<Graph>
      <Element Type="Gain" Name="a"><Properties Gain="1"/></Element>
      <Element Type="Switch" Name="s"><Properties NumberOfInputs="3" Position="0"/>
        <Inputs><Input Port="in_2" Element="Graph" Output="abc"/>
                <Input Port="in_0" Element="a" Output="out"/></Inputs></Element>
      <Output><Node Name="out" Element="s" Port="out" Index="junk"/></Output>
      <NumberOfInputs>1</NumberOfInputs></Graph>)");
    EXPECT_EQ(built.sources(1), (std::vector<int>{0, -2, -1}));
    EXPECT_EQ(built.indices(1), (std::vector<int>{0, -1, 0}));
    EXPECT_EQ(*built.outputNames(), std::vector<std::string>{"out"});
}

// In an Input, the name "Graph" means the graph's own inputs even if an element is called that, so
// the source is -1 and not 0. An output Node has no such special case and finds the element.
TEST(DSPGraphParser, GraphIsAnOrdinaryElementNameOnlyForOutputs) {
    Built built(R"(<Graph>
      <Element Type="Gain" Name="Graph"><Properties Gain="1"/>
        <Inputs><Input Port="in" Element="Graph" Output="0"/></Inputs></Element>
      <Output><Node Name="out" Element="Graph" Port="out"/></Output>
      <NumberOfInputs>1</NumberOfInputs></Graph>)");
    EXPECT_EQ(built.sources(0), std::vector<int>{-1});
    EXPECT_EQ(built.graph->getNumberOfOutputs(), 1);
}

// An empty NumberOfInputs reads as 0, which is accepted here because no port asks for a graph
// input. Without Properties the processing method is Block.
TEST(DSPGraphParser, WithoutOutputsOrPropertiesOrNumberOfInputs) {
    Built built("<Graph>" + gainElement("g") + "<NumberOfInputs/></Graph>");
    EXPECT_EQ(built.graph->getNumberOfOutputs(), 0);
    EXPECT_EQ(built.graph->getNumberOfInputs(), 0);
    EXPECT_EQ(built.graph->getProcessingMethod(), dsp_graph::Block);
    // The list gets an entry even for a graph without outputs, so at(0) in outputNames() returns a
    // null pointer and does not throw.
    ASSERT_EQ(built.owner.getOutputNames().size(), 1u);
    EXPECT_FALSE(built.outputNames());
}

// One faulty graph text and the exact message it must produce; fault is only the label printed
// when a row fails.
struct FailureRow {
    const char* fault;
    std::string graph;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.fault; }

class GraphFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(GraphFailure, EndsInTheMessage) { EXPECT_EQ(parseError(GetParam().graph), GetParam().message); }

// Declares one graph input, so 0 is the only valid input number. Rows that need another count, or
// none, write out their own Graph.
std::string graphOf(const std::string& body) {
    return "<Graph>" + body + "<NumberOfInputs>1</NumberOfInputs></Graph>";
}

// One Gain "g" with a single Input whose attributes are inserted as given, so a row can leave out
// or spoil any of them.
std::string input(const std::string& attributes) {
    return std::string(R"(<Element Type="Gain" Name="g"><Properties Gain="1"/><Inputs><Input )") +
           attributes + "/></Inputs></Element>";
}

std::string node(const std::string& attributes) {
    return gainElement("g") + "<Output><Node " + attributes + "/></Output>";
}

// Each row drops or misnames one thing the tables are built from. The first has several faults at
// once: its output names an unknown element, yet the lack of elements is reported first. The
// empty-Name row has no Gain property either, which shows that the name is checked before the
// properties.
INSTANTIATE_TEST_SUITE_P(
    TableFaults, GraphFailure,
    ::testing::Values(
        FailureRow{"no Element", R"(<Graph><Properties Off="true"/><Output><Node Name="x" Element="g" Index="0"/></Output></Graph>)",
                   "No elements in graph G"},
        FailureRow{"Element without Name", graphOf(R"(<Element Type="Gain"><Properties Gain="1"/></Element>)"),
                   "Element name is not specified. Graph: G"},
        FailureRow{"Element with empty Name", graphOf(R"(<Element Type="Gain" Name=""/>)"),
                   "Element name is not specified. Graph: G"},
        FailureRow{"Input without Port", graphOf(input(R"(Element="Graph" Output="0")")),
                   "Input without a Port name."},
        FailureRow{"Input without Element", graphOf(input(R"(Port="in" Output="0")")),
                   "Input without an Element name."},
        FailureRow{"Input naming no element", graphOf(input(R"(Port="in" Element="h" Output="out")")),
                   "Cannot find input filter with name h"},
        FailureRow{"Input without Output", graphOf(input(R"(Port="in" Element="Graph")")),
                   "Input without an Output port."},
        FailureRow{"Node without Name", graphOf(node(R"(Element="g" Port="out")")),
                   "Output Node without a name."},
        FailureRow{"Node without Element", graphOf(node(R"(Name="out" Port="out")")),
                   "Output Node without an Element attribute."},
        FailureRow{"Node naming no element", graphOf(node(R"(Name="out" Element="Graph" Port="out")")),
                   "Cannot find output filter with name Graph"},
        FailureRow{"Node without Port or Index", graphOf(node(R"(Name="out" Element="g")")),
                   "Output Node without a Port or an Index attribute."}));

// These messages come from the element, context and graph code that the parser calls, and must
// arrive unchanged. Together with the rows above they fix the order of checks for an element:
// type, then name, then properties. The last row has no elements, so graph properties are read
// before the elements are counted.
INSTANTIATE_TEST_SUITE_P(
    FaultsOfCalledParts, GraphFailure,
    ::testing::Values(
        FailureRow{"unknown type before the missing name", graphOf(R"(<Element Type="Nope"/>)"),
                   "Unknown element type: Nope"},
        FailureRow{"absent type", graphOf(R"(<Element Name="g"/>)"), "Unknown element type: "},
        FailureRow{"invalid element properties", graphOf(R"(<Element Type="Gain" Name="g"/>)"),
                   "Gain is not defined. Gain name=g"},
        FailureRow{"duplicate element name", graphOf(gainElement("g") + gainElement("g")),
                   "DSPContext: Duplicate element name: g"},
        FailureRow{"unknown input port", graphOf(input(R"(Port="inp" Element="Graph" Output="0")")),
                   "Invalid input port name: inp. Expected \"in\"."},
        FailureRow{"unknown source output port",
                   graphOf(gainElement("h") + input(R"(Port="in" Element="h" Output="Out")")),
                   "Invalid output port name: Out. Expected \"out\"."},
        FailureRow{"unknown Node port", graphOf(node(R"(Name="out" Element="g" Port="o")")),
                   "Invalid output port name: o. Expected \"out\"."},
        FailureRow{"switch port beyond its inputs",
                   graphOf(R"(<Element Type="Switch" Name="s"><Properties NumberOfInputs="2" Position="0"/>
                              <Inputs><Input Port="in_2" Element="Graph" Output="0"/></Inputs></Element>)"),
                   "SwitchMeta: Invalid input port in_2, NumberOfInputs=2"},
        FailureRow{"negative NumberOfInputs",
                   "<Graph>" + gainElement("g") + "<NumberOfInputs> -3</NumberOfInputs></Graph>",
                   "Number of inputs must be greater than zero. Number of inputs =-3"},
        FailureRow{"invalid graph property", R"(<Graph><Properties ProcessingMethod="block"/></Graph>)",
                   "DSPGraph: Invalid ProcessingMethod property block"}));

// Numbers the format does not range-test; each would make the graph read or allocate out of
// bounds, so the load refuses them.
INSTANTIATE_TEST_SUITE_P(
    UnsafeInput, GraphFailure,
    ::testing::Values(
        FailureRow{"graph input beyond NumberOfInputs", graphOf(input(R"(Port="in" Element="Graph" Output="1")")),
                   "Invalid graph input number 1 for element g in graph G. Number of inputs: 1"},
        FailureRow{"negative graph input", graphOf(input(R"(Port="in" Element="Graph" Output="-1")")),
                   "Invalid graph input number -1 for element g in graph G. Number of inputs: 1"},
        FailureRow{"graph input overflowing an int",
                   graphOf(input(R"(Port="in" Element="Graph" Output="4294967296")")),
                   "Invalid graph input number 4294967296 for element g in graph G. Number of inputs: 1"},
        FailureRow{"graph input without NumberOfInputs",
                   "<Graph>" + input(R"(Port="in" Element="Graph" Output="0")") + "</Graph>",
                   "Invalid graph input number 0 for element g in graph G. Number of inputs: 0"},
        FailureRow{"Node Index beyond the outputs", graphOf(node(R"(Name="out" Element="g" Index="1")")),
                   "Invalid output index 1 for element g in graph G. Number of outputs: 1"},
        FailureRow{"negative Node Index", graphOf(node(R"(Name="out" Element="g" Index="-1")")),
                   "Invalid output index -1 for element g in graph G. Number of outputs: 1"},
        FailureRow{"Node Index overflowing an int", graphOf(node(R"(Name="out" Element="g" Index="99999999999")")),
                   "Invalid output index 99999999999 for element g in graph G. Number of outputs: 1"},
        FailureRow{"NumberOfInputs overflowing an int",
                   "<Graph>" + gainElement("g") + "<NumberOfInputs>99999999999</NumberOfInputs></Graph>",
                   "Invalid number of inputs 99999999999. Graph: G"},
        FailureRow{"absurd NumberOfInputs",
                   "<Graph>" + gainElement("g") + "<NumberOfInputs>2000000000</NumberOfInputs></Graph>",
                   "Invalid number of inputs 2000000000. Graph: G"},
        FailureRow{"absurd port count",
                   graphOf(R"(<Element Type="Switch" Name="s"><Properties NumberOfInputs="2000000000" Position="0"/></Element>)"),
                   "Switch: NumberOfInputs must not be greater than 1024. NumberOfInputs=2000000000 "
                   "Switch name=s"},
        FailureRow{"absurd number of outputs",
                   graphOf(gainElement("g") + "<Output>" + [] {
                       std::string nodes;
                       // 1025 nodes are one more than the maximum of 1024. Each is valid in
                       // itself, with index 0 in range, so only their number can be refused.
                       for (int i = 0; i < 1025; ++i)
                           nodes += R"(<Node Name="out" Element="g" Index="0"/>)";
                       return nodes;
                   }() + "</Output>"),
                   "Too many outputs in graph G: 1025. Maximum: 1024"}));

// Faults after some elements were registered and one was created but not registered:
// LeakSanitizer shows whether the graph, its context and every element are freed.
TEST(DSPGraphParser, FaultReleasesGraphContextAndElements) {
    // "a" and "b" are registered by the time "c" fails on its missing Gain property.
    EXPECT_EQ(parseError(graphOf(gainElement("a") + gainElement("b") +
                                 R"(<Element Type="Gain" Name="c"/>)")),
              "Gain is not defined. Gain name=c");
    // Here the second "a" has valid properties and is turned down only when the context is asked
    // to register it.
    EXPECT_EQ(parseError(graphOf(gainElement("a") + gainElement("a"))),
              "DSPContext: Duplicate element name: a");
    // A weak pointer watches the context without keeping it alive. Graph and context refer to each
    // other, so if both references owned their target, neither would be freed when Built ends.
    std::weak_ptr<Context> context;
    {
        Built built(graphOf(gainElement("a") + node(R"(Name="x" Element="a" Port="out")")));
        context = built.graph->getContext();
    }
    EXPECT_TRUE(context.expired());
}

} // namespace
} // namespace vkr
