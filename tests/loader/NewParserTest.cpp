/*
 * Runs XML models through NewParser and checks the graphs, routing tables and controls it holds
 * afterwards, or the exact error text a bad model ends in. Small models are built inline with
 * gainGraph and model, while larger ones are read from the test data directory. Successful loads
 * go through parseModel and are then inspected through the parser's getters; faulty ones go
 * through loadError, driven by a table of text and message pairs. In the routing tables a graph is
 * named by its position in the document and the host by -1, with a parallel table giving the
 * output or channel number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "core/Control.h"
#include "core/Graph.h"
#include "core/Property.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/Gain.h"
#include "dsp/PluginDSPElementFactory.h"
#include "dsp/DSPGraph.h"
#include "dsp/Filter.h"
#include "loader/LoaderTestSupport.h"
#include "loader/NewParser.h"
#include "loader/NumberReader.h"

namespace vkr {
namespace {

using test::gainGraph;
using test::loadError;
using test::model;
using test::parseModel;

// Copies one table entry so it can be compared by value. A null entry becomes {-99}, which no test
// expects, so a missing row shows up as a plain mismatch instead of a null dereference.
std::vector<int> row(const std::shared_ptr<std::vector<int>>& entry) {
    return entry ? *entry : std::vector<int>{-99};
}

// Dereferences the graph list unchecked, which is fine here because the list exists even before a
// parse. The names come back in list order, so comparing them also checks document order.
std::vector<std::string> graphNames(NewParser& parser) {
    std::vector<std::string> names;
    for (auto& graph : *parser.getGraphs())
        names.push_back(graph->getName());
    return names;
}

// VKR_TEST_DATA_DIR has to be defined by the build as the path of the test data directory, without
// a trailing slash being needed.
std::string chainPath() { return std::string(VKR_TEST_DATA_DIR) + "/loader/chain.xml"; }

TEST(NewParser, BeforeParseHoldsEmptyListsAndNoOutputTablesOrControls) {
    NewParser parser;
    // The ASSERT stops the test on a null list, since the next line dereferences it.
    ASSERT_TRUE(parser.getGraphs());
    EXPECT_TRUE(parser.getGraphs()->empty());
    ASSERT_TRUE(parser.getInputGraphs());
    EXPECT_TRUE(parser.getInputGraphs()->empty());
    ASSERT_TRUE(parser.getInputIndices());
    // Null here means that no parse has happened: after a successful parse of a model without an
    // Outputs section the same two getters give empty vectors instead. Controls differ, as they
    // stay null when the model has none.
    EXPECT_FALSE(parser.getOutputGraphs());
    EXPECT_FALSE(parser.getOutputIndices());
    EXPECT_FALSE(parser.getControls());
    EXPECT_TRUE(parser.getDSPElementFactory());
}

TEST(NewParser, BuildsTheChainModel) {
    auto parser = parseModel(test::readFile(chainPath()));
    EXPECT_EQ(graphNames(*parser),
              (std::vector<std::string>{"Input", "Up", "Stage", "Down", "Right", "Select"}));
    auto& graphs = *parser->getGraphs();
    // Exact comparison of doubles works because 4, 0.25 and 1 are all powers of two and have no
    // rounding error.
    EXPECT_EQ(graphs[1]->getInternalMultiplier(), 4.0);
    EXPECT_EQ(graphs[3]->getInternalMultiplier(), 0.25);
    EXPECT_EQ(graphs[0]->getInternalMultiplier(), 1.0);
    for (auto& graph : graphs) {
        EXPECT_EQ(graph->getGraphType(), DSP);
        EXPECT_TRUE(std::dynamic_pointer_cast<DSPGraph>(graph));
        // The context leads back to the very graph that holds it. FailedLoadReleasesWhatItBuilt
        // checks that this link in both directions doesn't keep the pair alive.
        EXPECT_EQ(graph->getContext()->getGraph(), graph);
        // The tables are what the graph validates and orders its elements by.
        EXPECT_NO_THROW(graph->init()) << graph->getName();
    }
    EXPECT_EQ(graphs[2]->getNumberOfOutputs(), 2);
    EXPECT_EQ(graphs[5]->getNumberOfInputs(), 2);

    auto& inputGraphs = *parser->getInputGraphs();
    auto& inputIndices = *parser->getInputIndices();
    // Both input tables have one row per graph, and the sizes are asserted first because the
    // checks below index straight into them.
    ASSERT_EQ(inputGraphs.size(), 6u);
    ASSERT_EQ(inputIndices.size(), 6u);
    // The two tables are read together: graph 0 takes its only input from the host (-1), channel
    // 0. Graph 4 likewise takes host channel 1.
    EXPECT_EQ(row(inputGraphs[0]), std::vector<int>{-1});
    EXPECT_EQ(row(inputIndices[0]), std::vector<int>{0});
    EXPECT_EQ(row(inputGraphs[2]), std::vector<int>{1});
    EXPECT_EQ(row(inputGraphs[4]), std::vector<int>{-1});
    EXPECT_EQ(row(inputIndices[4]), std::vector<int>{1});
    // "Select" mixes two sources, so its row has two entries in the order of its inputs: output 0
    // of graph 3 ("Down") and output 0 of graph 4 ("Right").
    EXPECT_EQ(row(inputGraphs[5]), (std::vector<int>{3, 4}));
    EXPECT_EQ(row(inputIndices[5]), (std::vector<int>{0, 0}));

    // Two Outputs sections: both count, in document order.
    EXPECT_EQ(*parser->getOutputGraphs(), (std::vector<int>{5, -1}));
    // Paired with the graphs {5, -1}, this says that system output 0 is output 0 of "Select" and
    // system output 1 is host channel 1 passed straight through.
    EXPECT_EQ(*parser->getOutputIndices(), (std::vector<int>{0, 1}));

    auto& controls = *parser->getControls();
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[1]->getName(), "Channel");
    EXPECT_EQ(controls[1]->getId(), 1);
    auto& bypass = *(*controls[1]->getProperties())[1];
    EXPECT_EQ(bypass.name, "Bypass_1");
    EXPECT_EQ(bypass.graphName, "Right");
    EXPECT_EQ(bypass.elementName, "");
    EXPECT_EQ((*controls[2]->getProperties())[0]->type, property::Vector);
    EXPECT_EQ(controls[1]->getUIProperties()->heightOfOneImage, 25.5);
}

// xmllint reads the same documents independently; its counts must match the loader's.
TEST(NewParser, CountsAgreeWithXmllint) {
    // The shell's "command -v" prints a path or name only when the tool is found, so empty output
    // means it is absent and the test is skipped, not failed.
    if (test::commandOutput("command -v xmllint").empty())
        GTEST_SKIP() << "xmllint is not installed";
    for (std::string path : {chainPath(), std::string(VKR_TEST_DATA_DIR) + "/loader/large.xml"}) {
        SCOPED_TRACE(path);
        // Both the XPath and the path are put in single quotes for the shell, so neither may
        // contain one. If xmllint prints nothing, std::stoi throws and the test fails rather than
        // comparing against a made-up zero.
        auto count = [&path](const std::string& xpath) {
            return std::stoi(test::commandOutput("xmllint --xpath 'count(" + xpath + ")' '" +
                                                 path + "' 2>/dev/null"));
        };
        auto parser = parseModel(test::readFile(path));
        auto& graphs = *parser->getGraphs();
        EXPECT_EQ(graphs.size(), static_cast<size_t>(count("/System/Graphs/Graph")));
        EXPECT_EQ(parser->getOutputGraphs()->size(),
                  static_cast<size_t>(count("/System/Outputs/Output")));
        // Only the first Controls section is counted, as the parser ignores later ones, whereas
        // the Outputs count above spans all sections. The list is null for a model without
        // controls, so both data files need at least one.
        EXPECT_EQ(parser->getControls()->size(),
                  static_cast<size_t>(count("(/System/Controls)[1]/Control")));
        size_t properties = 0;
        for (auto& control : *parser->getControls())
            properties += control->getProperties()->size();
        EXPECT_EQ(properties, static_cast<size_t>(
                                  count("(/System/Controls)[1]/Control/Properties[1]/Property")));
        for (size_t g = 0; g < graphs.size(); ++g) {
            // XPath positions start at 1 and the graph vector at 0, hence the g + 1: graphs[0] is
            // compared with Graph[1].
            std::string graph = "/System/Graphs/Graph[" + std::to_string(g + 1) + "]";
            EXPECT_EQ((*parser->getInputGraphs())[g]->size(),
                      static_cast<size_t>(count(graph + "/Inputs/Input")));
            EXPECT_EQ(graphs[g]->getNumberOfOutputs(), count(graph + "/Output/Node"));
            auto context = std::dynamic_pointer_cast<DSPContext>(graphs[g]->getContext());
            // One filter is expected for each Element child. The cast result is used unchecked, so
            // the data files may only hold graphs whose context is a DSPContext.
            EXPECT_EQ(context->getFilters().size(), static_cast<size_t>(count(graph + "/Element")));
        }
    }
}

// The graphs are A at 0 and two named B at 1 and 2. A refers to B before it has been read, and
// both A's input and the system output must resolve to 2, the last B. Names can therefore only be
// resolved once all graphs are known.
TEST(NewParser, InputMayNameALaterGraphAndTheLaterOfTwoNamesakes) {
    auto parser = parseModel(model(gainGraph("A", "", R"(<Inputs><Input Graph="B" Node="out"/></Inputs>)") +
                                   gainGraph("B") + gainGraph("B"),
                                   R"(<Outputs><Output Graph="B" Node="out"/></Outputs>)"));
    EXPECT_EQ(parser->getGraphs()->size(), 3u);
    EXPECT_EQ(row((*parser->getInputGraphs())[0]), std::vector<int>{2});
    EXPECT_EQ(*parser->getOutputGraphs(), std::vector<int>{2});
}

// Duplicate output names resolve the opposite way from duplicate graph names. The nodes are "out"
// at 0, "P2" at 1 and "out" again at 2, so "out" must give 0, not 2, and "P2" gives 1.
TEST(NewParser, OutputNamesResolveToTheirFirstPosition) {
    std::string graph = R"(<Graph Name="A" Type="DSP">
      <Element Type="Gain" Name="g"><Properties Gain="1"/>
        <Inputs><Input Port="in" Element="Graph" Output="0"/></Inputs></Element>
      <Output><Node Name="out" Element="g" Port="out"/><Node Name="P2" Element="g" Port="out"/>
              <Node Name="out" Element="g" Port="out"/></Output>
      <NumberOfInputs>1</NumberOfInputs><Inputs><Input Graph="System" Node="0"/></Inputs></Graph>)";
    auto parser = parseModel(model(graph + gainGraph("B", "", R"(<Inputs><Input Graph="A" Node="P2"/></Inputs>)"),
                                   R"(<Outputs><Output Graph="A" Node="out"/>
                                      <Output Graph="A" Node="P2"/></Outputs>)"));
    EXPECT_EQ(*parser->getOutputIndices(), (std::vector<int>{0, 1}));
    EXPECT_EQ(row((*parser->getInputIndices())[1]), std::vector<int>{1});
}

// Leading blanks are skipped and reading stops at the first character that isn't a digit, so " 1x"
// gives channel 1 and "abc" gives channel 0 without an error. Negative or very large channels are
// refused, as the failure rows show.
TEST(NewParser, HostChannelsAreReadAsAtoiReadsThem) {
    auto parser = parseModel(model(gainGraph("A", "", R"(<Inputs><Input Graph="System" Node="abc"/></Inputs>)"),
                                   R"(<Outputs><Output Graph="System" Node=" 1x"/></Outputs>)"));
    EXPECT_EQ(row((*parser->getInputGraphs())[0]), std::vector<int>{-1});
    EXPECT_EQ(row((*parser->getInputIndices())[0]), std::vector<int>{0});
    EXPECT_EQ(*parser->getOutputGraphs(), std::vector<int>{-1});
    EXPECT_EQ(*parser->getOutputIndices(), std::vector<int>{1});
}

TEST(NewParser, GraphWithoutInputsAndModelWithoutOutputsGetEmptyTables) {
    std::string graph = R"(<Graph Name="A" Type="DSP"><Element Type="Gain" Name="g"><Properties Gain="1"/></Element>
                           <Output><Node Name="out" Element="g" Port="out"/></Output></Graph>)";
    auto parser = parseModel(model(graph));
    // The row must exist and be empty, so code walking the tables can dereference it for a graph
    // without inputs.
    ASSERT_TRUE((*parser->getInputGraphs())[0]);
    EXPECT_TRUE((*parser->getInputGraphs())[0]->empty());
    ASSERT_TRUE((*parser->getInputIndices())[0]);
    EXPECT_TRUE((*parser->getInputIndices())[0]->empty());
    ASSERT_TRUE(parser->getOutputGraphs());
    EXPECT_TRUE(parser->getOutputGraphs()->empty());
    ASSERT_TRUE(parser->getOutputIndices());
    EXPECT_TRUE(parser->getOutputIndices()->empty());
    EXPECT_FALSE(parser->getControls());
}

// An empty name is accepted, and "system" is allowed because the reserved name "System" is matched
// by case. The entity in "A&amp;B" is decoded before the name is stored. The graph inside the XML
// comment must leave no trace, and "2x" reads as the multiplier 2.
TEST(NewParser, NamesMultipliersAndComments) {
    auto parser = parseModel(
        "<?xml version=\"1.0\"?><!DOCTYPE System><!-- head -->" +
        model("<!-- a -->" + gainGraph("", R"(Multiplier="2x")") +
              "<!--" + gainGraph("Hidden") + "-->" + gainGraph("system", R"(Multiplier="0.25")") +
              gainGraph("A&amp;B", R"(Multiplier="4.0")")));
    EXPECT_EQ(graphNames(*parser), (std::vector<std::string>{"", "system", "A&B"}));
    EXPECT_EQ((*parser->getGraphs())[0]->getInternalMultiplier(), 2.0);
    EXPECT_EQ((*parser->getGraphs())[1]->getInternalMultiplier(), 0.25);
    EXPECT_EQ((*parser->getGraphs())[2]->getInternalMultiplier(), 4.0);
}

// The first section has one control and the second has two, so a size of 1 rules out both the last
// section winning (2) and the sections being merged (3).
TEST(NewParser, OnlyTheFirstControlsSectionCountsAndAnEmptyOneGivesNoControls) {
    std::string control = R"(<Control Name="C" DisplayName="C" Value="1"><Properties/></Control>)";
    auto parser = parseModel(model(gainGraph("A"), "<Controls>" + control + "</Controls><Controls>" +
                                                       control + control + "</Controls>"));
    ASSERT_TRUE(parser->getControls());
    EXPECT_EQ(parser->getControls()->size(), 1u);
    // A section with nothing but a comment ends in a null list, the same result as having no
    // Controls section, so callers must test for null.
    EXPECT_FALSE(parseModel(model(gainGraph("A"), "<Controls><!-- none --></Controls>"))->getControls());
}

TEST(NewParser, ParsePropertiesCopiesEveryAttributeLaterDuplicateWins) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<P A="1" B="" C="x|y"><Q D="2"/>text</P>)"));
    // The stale entry shows that the map is replaced, not added to: "old" must be gone after the
    // first call. The attribute of the nested Q and the text must not appear either.
    std::unordered_map<std::string, std::string> map{{"old", "1"}};
    NewParser::parseProperties(document.select_node("/P"), map);
    EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{{"A", "1"}, {"B", ""}, {"C", "x|y"}}));
    // A query that matches nothing gives a null node, which is no error but still clears the map.
    NewParser::parseProperties(document.select_node("/Missing"), map);
    EXPECT_TRUE(map.empty());
}

TEST(NumberReader, ReadsLenientIntegersAndReportsOverflow) {
    struct Case {
        const char* text;
        int value;
        bool fits;
    };
    // The result says whether the number fits an int. Text without a number still counts as
    // fitting and gives 0, as does "- 1", where the blank ends the reading after the sign. On
    // overflow the value is clamped: "2147483648" gives 2147483647 and false. The minimum is
    // written as -2147483647 - 1 because 2147483648 alone is too large for an int literal.
    const Case cases[] = {{"2", 2, true},         {" \t-3x", -3, true},   {"+4", 4, true},
                          {"", 0, true},          {"abc", 0, true},       {"- 1", 0, true},
                          {"2147483647", 2147483647, true},
                          {"-2147483648", -2147483647 - 1, true},
                          {"2147483648", 2147483647, false},
                          {"-99999999999", -2147483647 - 1, false}};
    for (const Case& c : cases) {
        // Starting from 7, which no case expects, proves that readInt writes the value in every
        // case, including empty text and overflow.
        int value = 7;
        EXPECT_EQ(NumberReader::readInt(c.text, value), c.fits) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// One faulty model: text is loaded, message must match the error in full, and fault is just the
// label shown in test output.
struct FailureRow {
    const char* fault;
    std::string text;
    std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as FailureRow. It keeps test listings to the short label.
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.fault; }

class ModelFailure : public ::testing::TestWithParam<FailureRow> {};

// A load that succeeds or throws some other type gives one of loadError's marker texts, which
// match no expected message, so those cases fail here too.
TEST_P(ModelFailure, EndsInTheMessage) {
    EXPECT_EQ(loadError(GetParam().text), GetParam().message);
}

// Supplies exactly one input to a graph written out by hand, which is what makes its
// NumberOfInputs of 2 one too many.
const std::string systemInput = R"(<Inputs><Input Graph="System" Node="0"/></Inputs>)";

// Several rows have more than one fault and so pin the order of the checks: a graph lacking both
// Name and Type reports the name, one named "System" is refused before its missing Type is
// noticed, and an element fault comes before a bad Multiplier. Names and types are matched by
// case, so "Out" doesn't find "out" and "dsp" isn't "DSP".
INSTANTIATE_TEST_SUITE_P(
    DocumentFaults, ModelFailure,
    ::testing::Values(
        FailureRow{"not well formed", "<System><Graphs>",
                   "Cannot load xml document. Error: Start-end tags mismatch"},
        FailureRow{"empty text", "", "Cannot load xml document. Error: No document element found"},
        FailureRow{"no graphs", "<System><Graphs/></System>", "No graphs to parse."},
        FailureRow{"root is not System", "<Model><Graphs>" + gainGraph("A") + "</Graphs></Model>",
                   "No graphs to parse."},
        FailureRow{"graph without Name", model(R"(<Graph Type="DSP"/>)"),
                   "Graph name is not specified"},
        FailureRow{"graph without Name or Type", model("<Graph/>"), "Graph name is not specified"},
        FailureRow{"graph named System", model(R"(<Graph Name="System"/>)"),
                   "\"System\" is a reserved graph name."},
        FailureRow{"graph without Type", model(R"(<Graph Name="A"/>)"),
                   "Graph type is not specified"},
        FailureRow{"unknown Type", model(R"(<Graph Name="A" Type="dsp"/>)"),
                   "Graph type dsp is not a valid type. Graph: A"},
        FailureRow{"Multiplier 0", model(gainGraph("A", R"(Multiplier="0")")),
                   "Invalid Graph Multiplier. Graph: A Multiplier: 0"},
        FailureRow{"Multiplier -2", model(gainGraph("A", R"(Multiplier="-2")")),
                   "Invalid Graph Multiplier. Graph: A Multiplier: -2"},
        FailureRow{"Multiplier abc", model(gainGraph("A", R"(Multiplier="abc")")),
                   "Invalid Graph Multiplier. Graph: A Multiplier: abc"},
        FailureRow{"Multiplier nan", model(gainGraph("A", R"(Multiplier="nan")")),
                   "Invalid Graph Multiplier. Graph: A Multiplier: nan"},
        FailureRow{"element fault before Multiplier",
                   model(R"(<Graph Name="A" Type="DSP" Multiplier="0"><Element Type="Gain" Name="g"/></Graph>)"),
                   "Gain is not defined. Gain name=g"},
        FailureRow{"Input without Graph", model(gainGraph("A", "", R"(<Inputs><Input Node="0"/></Inputs>)")),
                   "Input without a graph name."},
        FailureRow{"Input naming no graph", model(gainGraph("A", "", R"(<Inputs><Input Graph="B" Node="out"/></Inputs>)")),
                   "Invalid input graph: B"},
        FailureRow{"Input without Node", model(gainGraph("A", "", R"(<Inputs><Input Graph="System"/></Inputs>)")),
                   "Input without a Node name."},
        FailureRow{"Input naming a missing output",
                   model(gainGraph("A") + gainGraph("B", "", R"(<Inputs><Input Graph="A" Node="Out"/></Inputs>)")),
                   "Cannot find output node Out"},
        FailureRow{"Input naming a graph without outputs",
                   model(R"(<Graph Name="A" Type="DSP"><Element Type="Gain" Name="g"><Properties Gain="1"/></Element></Graph>)" +
                         gainGraph("B", "", R"(<Inputs><Input Graph="A" Node="out"/></Inputs>)")),
                   "Cannot find output node out"},
        FailureRow{"Output without Graph", model(gainGraph("A"), R"(<Outputs><Output Node="out"/></Outputs>)"),
                   "Output without a Graph name."},
        FailureRow{"Output naming no graph", model(gainGraph("A"), R"(<Outputs><Output Graph="B" Node="out"/></Outputs>)"),
                   "Invalid system output graph name B"},
        FailureRow{"Output without Node", model(gainGraph("A"), R"(<Outputs><Output Graph="A"/></Outputs>)"),
                   "Output without a Node name."},
        FailureRow{"Output naming a missing output",
                   model(gainGraph("A"), R"(<Outputs><Output Graph="A" Node="x"/></Outputs>)"),
                   "Cannot find output node x for graph A"},
        FailureRow{"negative NumberOfInputs",
                   model(R"(<Graph Name="A" Type="DSP"><Element Type="Gain" Name="g"><Properties Gain="1"/></Element>
                            <NumberOfInputs>-1</NumberOfInputs></Graph>)"),
                   "Number of inputs must be greater than zero. Number of inputs =-1"},
        FailureRow{"control fault", model(gainGraph("A"), R"(<Controls><Control DisplayName="x" Value="1"/></Controls>)"),
                   "Control without a name."}));

// Faults that the format leaves open; each is refused at load.
INSTANTIATE_TEST_SUITE_P(
    UnsafeInput, ModelFailure,
    ::testing::Values(
        FailureRow{"Multiplier inf", model(gainGraph("A", R"(Multiplier="inf")")),
                   "Invalid Graph Multiplier. Graph: A Multiplier: inf"},
        FailureRow{"Multiplier overflowing a double", model(gainGraph("A", R"(Multiplier="1e999")")),
                   "Invalid Graph Multiplier. Graph: A Multiplier: 1e999"},
        FailureRow{"absurd Multiplier", model(gainGraph("A", R"(Multiplier="4096")")),
                   "Invalid Graph Multiplier. Graph: A Multiplier: 4096"},
        FailureRow{"absurdly small Multiplier", model(gainGraph("A", R"(Multiplier="1e-300")")),
                   "Invalid Graph Multiplier. Graph: A Multiplier: 1e-300"},
        FailureRow{"negative host channel", model(gainGraph("A", "", R"(<Inputs><Input Graph="System" Node="-1"/></Inputs>)")),
                   "Invalid host input channel -1. Graph: A"},
        FailureRow{"host channel overflowing an int",
                   model(gainGraph("A", "", R"(<Inputs><Input Graph="System" Node="99999999999"/></Inputs>)")),
                   "Invalid host input channel 99999999999. Graph: A"},
        FailureRow{"absurd host channel", model(gainGraph("A", "", R"(<Inputs><Input Graph="System" Node="1024"/></Inputs>)")),
                   "Invalid host input channel 1024. Graph: A"},
        FailureRow{"negative passed-through channel",
                   model(gainGraph("A"), R"(<Outputs><Output Graph="A" Node="out"/><Output Graph="System" Node="-2"/></Outputs>)"),
                   "Invalid host input channel -2. System output: 1"},
        FailureRow{"NumberOfInputs above the Input count",
                   model(R"(<Graph Name="A" Type="DSP"><Element Type="Gain" Name="g"><Properties Gain="1"/>
                              <Inputs><Input Port="in" Element="Graph" Output="1"/></Inputs></Element>
                            <NumberOfInputs>2</NumberOfInputs>)" + systemInput + "</Graph>"),
                   "NumberOfInputs is larger than the number of inputs. Graph: A NumberOfInputs: 2 Inputs: 1"},
        FailureRow{"circuit NumberOfInputs overflowing an int",
                   model(R"(<Graph Name="C" Type="MNA"><Element Type="Resistor" Name="R"><Properties Resistance="1"/>
                              <Node Name="a"/><Node Name="GND"/></Element>
                            <NumberOfInputs>99999999999</NumberOfInputs></Graph>)"),
                   "Invalid number of inputs 99999999999. Graph: C"}));

// An element kind reporting a fault with a standard exception, as the filter designer does.
class DesignFailure : public Gain {
public:
    void init(const std::string&, const std::unordered_map<std::string, std::string>&,
              std::shared_ptr<DSPContext>&) override {
        // std::domain_error is a standard exception, and its what() text is what the parser is
        // expected to carry over into the VKRException.
        throw std::domain_error("filter order out of range");
    }
};

class DesignFailureFactory : public PluginDSPElementFactory {
public:
    // Ignores the type, as canCreateFilter has already limited it to "Designed". The object isn't
    // kept here, so the caller has to release it.
    Filter* createFilter(const std::string&) override { return new DesignFailure(); }
    bool canCreateFilter(const std::string& type) override { return type == "Designed"; }
};

TEST(NewParser, InstalledFactoryBuildsElementsAndStandardExceptionsEndAsVKRException) {
    auto factory = std::make_shared<DSPElementFactory>();
    std::shared_ptr<PluginDSPElementFactory> plugin = std::make_shared<DesignFailureFactory>();
    factory->addPluginFactory(plugin);
    NewParser parser;
    // The factory must be installed before parse, which is when elements are created. loadError
    // can't be used in this test because it makes its own parser with the default factory.
    parser.setDSPElementFactory(factory);
    EXPECT_EQ(parser.getDSPElementFactory(), factory);
    // Graph A uses the ordinary Gain, which the plugin declines, so the load gets past it with the
    // installed factory and fails only at the "Designed" element in B.
    std::istringstream text(model(gainGraph("A") + R"(<Graph Name="B" Type="DSP">
        <Element Type="Designed" Name="d"/></Graph>)"));
    try {
        parser.parse(text);
        // Without this the test would pass silently if parse threw nothing. An exception of
        // another type isn't caught below and is reported by GoogleTest as a failure.
        ADD_FAILURE() << "the load succeeded";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "filter order out of range");
    }
}

// A load that fails late has built graphs, elements and controls; none may survive it
// (LeakSanitizer checks), and a fresh parser still loads the same model when it is mended.
TEST(NewParser, FailedLoadReleasesWhatItBuilt) {
    std::string text = test::readFile(chainPath());
    std::string broken = text;
    // The 15 is the length of Name="Position" with its quotes. Overwriting it leaves a property
    // without a Name. If the data file loses that text, find returns npos and replace throws
    // std::out_of_range, so the test can't quietly load an unbroken model.
    broken.replace(broken.find("Name=\"Position\""), 15, "Type=\"scalar\"");
    EXPECT_EQ(loadError(broken), "Property without a name.");
    // Weak pointers watch the objects without keeping them alive, so they expire only when the
    // last owning pointer is gone.
    std::weak_ptr<Graph> graph;
    std::weak_ptr<Context> context;
    std::weak_ptr<Control> control;
    {
        // The inner block destroys the parser before the checks below. A reference cycle between a
        // graph and its context, or an owner left behind elsewhere, would leave a pointer
        // unexpired.
        auto parser = parseModel(text);
        graph = parser->getGraphs()->front();
        context = parser->getGraphs()->front()->getContext();
        control = parser->getControls()->front();
    }
    EXPECT_TRUE(graph.expired());
    EXPECT_TRUE(context.expired());
    EXPECT_TRUE(control.expired());
}

} // namespace
} // namespace vkr
