/*
 * Loads a whole model from XML: the stream becomes a document, and from it come the graphs, their
 * connections, the system outputs and the controls, in that order. Graph bodies are left to the
 * circuit and DSP parsers, which append each graph's output names to outputNames, so that graphs,
 * outputNames, inputGraphs and inputIndices share one graph index. Connections are resolved in a
 * second pass, since an input may name a graph that comes later in the document. Each is a pair of
 * numbers: a graph index with an output position, or -1 with a host channel.
 */
#include "loader/NewParser.h"

#include <cmath>
#include <exception>

#include "circuit/ComponentFactory.h"
#include "core/Control.h"
#include "core/Graph.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/DSPElementFactory.h"
#include "loader/CircuitParser.h"
#include "loader/ControlsParser.h"
#include "loader/DSPGraphParser.h"
#include "loader/NumberReader.h"

namespace vkr {

NewParser::NewParser()
    : graphs(std::make_shared<GraphList>()), inputGraphs(std::make_shared<IndexTable>()),
      inputIndices(std::make_shared<IndexTable>()) {
    componentFactory = std::make_shared<ComponentFactory>();
    dspElementFactory = std::make_shared<DSPElementFactory>();
    // The sub-parsers' constructors only store the pointer, so they can be given this object
    // before it is complete.
    dspGraphParser = std::make_unique<DSPGraphParser>(this);
    circuitParser = std::make_unique<CircuitParser>(this);
}

// Defaulted here, where the sub-parser classes are complete, because unique_ptr cannot delete an
// incomplete type.
NewParser::~NewParser() = default;

void NewParser::setComponentFactory(std::shared_ptr<ComponentFactory>& factory) {
    componentFactory = factory;
}

// DSPGraphParser asks for the factory at each graph, so a replacement counts for graphs parsed
// afterwards. A null one makes any DSP graph that has elements fail to load.
void NewParser::setDSPElementFactory(std::shared_ptr<DSPElementFactory>& factory) {
    dspElementFactory = factory;
}

void NewParser::parse(std::istream& model) {
    try {
        // The document ends with this call, and its nodes and value() pointers with it, so
        // whatever the model keeps must be copied out as strings or numbers.
        pugi::xml_document document;
        pugi::xml_parse_result result =
            document.load(model, pugi::parse_default, pugi::encoding_auto);
        if (result.status != pugi::status_ok)
            throw VKRException(std::string("Cannot load xml document. Error: ") +
                               result.description());
        parseGraphDoc(document);
    } catch (const VKRException&) {
        throw;
    } catch (const std::exception& e) {
        // Elements built from the document may report faults with standard exceptions (the
        // filter designer does); a load fails with the engine's exception either way.
        throw VKRException(e.what());
    }
}

void NewParser::parseGraphDoc(pugi::xml_document& document) {
    pugi::xpath_node_set graphNodes = document.select_nodes("/System/Graphs/Graph");
    if (graphNodes.empty())
        throw VKRException("No graphs to parse.");
    // Document order fixes the graph indices, and the second pass must visit the graphs in the
    // same order for its rows to match.
    graphNodes.sort();
    graphs->reserve(graphNodes.size());
    inputGraphs->reserve(graphNodes.size());
    inputIndices->reserve(graphNodes.size());
    outputNames.reserve(graphNodes.size());

    for (const pugi::xpath_node& graphEntry : graphNodes) {
        pugi::xml_node graphNode = graphEntry.node();
        pugi::xml_attribute typeAttribute = graphNode.attribute("Type");
        pugi::xml_attribute nameAttribute = graphNode.attribute("Name");
        pugi::xml_attribute multiplierAttribute = graphNode.attribute("Multiplier");
        if (!nameAttribute)
            throw VKRException("Graph name is not specified");
        std::string name = nameAttribute.value();
        // System stands for the host in inputs and outputs. A graph of that name would have its
        // index overwritten by the -1 entry made after this loop.
        if (name == "System")
            throw VKRException("\"System\" is a reserved graph name.");
        if (!typeAttribute)
            throw VKRException("Graph type is not specified");
        std::string type = typeAttribute.value();
        std::shared_ptr<Graph> graph;
        if (type == "MNA")
            graph = parseCircuitGraph(graphNode, name);
        else if (type == "DSP")
            graph = dspGraphParser->parse(graphNode, name);
        else
            throw VKRException("Graph type " + type + " is not a valid type. Graph: " + name);
        // The sub-parser has already appended this graph's output names, so both lists grow by one
        // per graph.
        graphs->push_back(graph);
        int g = static_cast<int>(graphs->size()) - 1;

        if (multiplierAttribute) {
            double multiplier = NumberReader::readDouble(multiplierAttribute.value());
            // Not finite, or beyond any real oversampling ratio: the driver would size
            // buffers by it. The comparison also refuses NaN.
            if (!(multiplier > 0.0) || !std::isfinite(multiplier) || multiplier > maxMultiplier ||
                multiplier < minMultiplier)
                throw VKRException("Invalid Graph Multiplier. Graph: " + graph->getName() +
                                   " Multiplier: " + multiplierAttribute.value());
            graph->setInternalMultiplier(multiplier);
        }
        // When two graphs share a name, the later index replaces the earlier, so connections by
        // that name reach the later graph.
        graphIndex[graph->getName()] = g;
    }
    graphIndex["System"] = -1;

    for (const pugi::xpath_node& graphEntry : graphNodes)
        parseGraphInputs(graphEntry.node());

    parseSystemOutputs(document);

    // The pointer stays null when the document has no Controls element, or one without a Control
    // child.
    controls.reset();
    pugi::xpath_node controlsNode = document.select_node("/System/Controls");
    if (controlsNode)
        controls = ControlsParser::parse(controlsNode.node());
}

int NewParser::readHostChannel(const char* text, const std::string& where) {
    int channel = 0;
    bool fits = NumberReader::readInt(text, channel);
    if (!fits || channel < 0 || channel > maxHostChannel)
        throw VKRException("Invalid host input channel " + std::string(text) + ". " + where);
    return channel;
}

// Here g must be a real graph index; callers deal with -1, the host, beforehand. With the names
// {L, R}, node R gives 1. The first match wins, and a graph without outputs, whose list is null,
// gives -1.
int NewParser::findOutput(int g, const std::string& node) const {
    const std::shared_ptr<NameList>& names = outputNames[static_cast<size_t>(g)];
    if (!names)
        return -1;
    for (size_t i = 0; i < names->size(); ++i)
        if ((*names)[i] == node)
            return static_cast<int>(i);
    return -1;
}

void NewParser::parseGraphInputs(const pugi::xml_node& graphNode) {
    // The second pass visits the graphs in list order, so this graph's index is the number
    // of input lists made so far.
    size_t g = inputGraphs->size();
    pugi::xpath_node_set inputNodes = graphNode.select_nodes("./Inputs/Input");
    inputNodes.sort();
    auto sources = std::make_shared<std::vector<int>>();
    auto indices = std::make_shared<std::vector<int>>();
    sources->reserve(inputNodes.size());
    indices->reserve(inputNodes.size());
    for (const pugi::xpath_node& inputEntry : inputNodes) {
        pugi::xml_node inputNode = inputEntry.node();
        pugi::xml_attribute graphAttribute = inputNode.attribute("Graph");
        if (!graphAttribute)
            throw VKRException("Input without a graph name.");
        std::string sourceName = graphAttribute.value();
        auto found = graphIndex.find(sourceName);
        if (found == graphIndex.end())
            throw VKRException("Invalid input graph: " + sourceName);
        int source = found->second;
        sources->push_back(source);
        pugi::xml_attribute nodeAttribute = inputNode.attribute("Node");
        if (!nodeAttribute)
            throw VKRException("Input without a Node name.");
        std::string node = nodeAttribute.value();
        // For the host, Node is a channel number; for a graph, it is an output name. If graph 0
        // has the outputs L and R, an input from its R is stored as source 0, index 1, while one
        // from System with Node 0 is stored as source -1, index 0.
        if (source == -1) {
            indices->push_back(readHostChannel(nodeAttribute.value(),
                                               "Graph: " + (*graphs)[g]->getName()));
        } else {
            int index = findOutput(source, node);
            if (index < 0)
                throw VKRException("Cannot find output node " + node);
            indices->push_back(index);
        }
    }
    // A graph declaring more inputs than it is given would read inputs nothing feeds.
    int declared = (*graphs)[g]->getNumberOfInputs();
    // Extra inputs are allowed: 1 declared with 2 given passes, 2 declared with 1 given throws.
    if (declared > static_cast<int>(sources->size()))
        throw VKRException("NumberOfInputs is larger than the number of inputs. Graph: " +
                           (*graphs)[g]->getName() + " NumberOfInputs: " + toString(declared) +
                           " Inputs: " + toString(sources->size()));
    // Added only at the end, because g is read from the size of inputGraphs, and added even when
    // empty so that each graph has its row.
    inputGraphs->push_back(sources);
    inputIndices->push_back(indices);
}

void NewParser::parseSystemOutputs(const pugi::xml_document& document) {
    pugi::xpath_node_set outputNodes = document.select_nodes("/System/Outputs/Output");
    outputNodes.sort();
    // New lists for each document; without any Output element they are empty, not null.
    outputGraphs = std::make_shared<std::vector<int>>();
    outputIndices = std::make_shared<std::vector<int>>();
    outputGraphs->reserve(outputNodes.size());
    outputIndices->reserve(outputNodes.size());
    for (const pugi::xpath_node& outputEntry : outputNodes) {
        pugi::xml_node outputNode = outputEntry.node();
        pugi::xml_attribute graphAttribute = outputNode.attribute("Graph");
        if (!graphAttribute)
            throw VKRException("Output without a Graph name.");
        std::string graphName = graphAttribute.value();
        auto found = graphIndex.find(graphName);
        if (found == graphIndex.end())
            throw VKRException("Invalid system output graph name " + graphName);
        int source = found->second;
        outputGraphs->push_back(source);
        pugi::xml_attribute nodeAttribute = outputNode.attribute("Node");
        if (!nodeAttribute)
            throw VKRException("Output without a Node name.");
        std::string node = nodeAttribute.value();
        // System as the source connects a host input channel straight to a system output.
        if (source == -1) {
            // The size is still this output's zero-based position, as its index has not been added
            // yet.
            outputIndices->push_back(readHostChannel(
                nodeAttribute.value(), "System output: " + toString(outputIndices->size())));
        } else {
            int index = findOutput(source, node);
            if (index < 0)
                throw VKRException("Cannot find output node " + node + " for graph " + graphName);
            outputIndices->push_back(index);
        }
    }
}

void NewParser::parseProperties(const pugi::xpath_node& node,
                                std::unordered_map<std::string, std::string>& map) {
    // Clearing first lets callers reuse one map and makes a missing element mean no properties
    // instead of old ones. If an attribute name repeats, its last value wins.
    map.clear();
    if (!node)
        return;
    for (const pugi::xml_attribute& attribute : node.node().attributes())
        map[attribute.name()] = attribute.value();
}

std::shared_ptr<Graph> NewParser::parseCircuitGraph(const pugi::xml_node& graphNode,
                                                    const std::string& name) {
    return circuitParser->parse(graphNode, name);
}

void NewParser::checkNumberOfOutputs(size_t count, const std::string& graphName) {
    // Exactly maxNumberOfPorts outputs are still accepted.
    if (count > static_cast<size_t>(maxNumberOfPorts))
        throw VKRException("Too many outputs in graph " + graphName + ": " + toString(count) +
                           ". Maximum: " + toString(maxNumberOfPorts));
}

} // namespace vkr
