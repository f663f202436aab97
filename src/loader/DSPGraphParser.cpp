/*
 * Turns a DSP Graph element into a DSPGraph in passes, because connections are stored as numbers
 * that exist only once the elements do. The elements are created and initialised first, and their
 * place in document order becomes their index. The input tables and output lists are then filled
 * by looking up element names in that order and port names in each element's ElementMeta. The
 * declared number of inputs comes next, and last a check of the inputs fed by the graph itself. As
 * a source, 0 or more is an element, -1 the graph's own inputs and -2 nothing.
 */
#include "loader/DSPGraphParser.h"

#include <unordered_map>

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/DSPGraph.h"
#include "dsp/ElementMeta.h"
#include "dsp/Filter.h"
#include "loader/NewParser.h"
#include "loader/NumberReader.h"

namespace vkr {

namespace {

// Position of name in the element-name list (first match), or -1.
int findElement(const std::vector<std::string>& elementNames, const std::string& name) {
    // Callers must treat -1 as a failure before storing the result, because in the input tables -1
    // means the graph's own inputs.
    for (size_t i = 0; i < elementNames.size(); ++i)
        if (elementNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

// The port description of a registered element.
std::shared_ptr<ElementMeta> metaOf(Context& context, const std::string& name) {
    // The cast gives null for a null element and for one that is not a Filter, so both end in the
    // exception below.
    Filter* filter = dynamic_cast<Filter*>(context.getElementByName(name));
    std::shared_ptr<ElementMeta> meta = filter ? filter->getMeta() : nullptr;
    if (!meta)
        throw VKRException("Element without a port description: " + name);
    return meta;
}

// An output port index given by a port description or an Index attribute, tested against
// the element's number of outputs.
int checkedOutputIndex(int index, const std::string& text, ElementMeta& meta,
                       const std::string& elementName, const std::string& graphName) {
    int outputs = meta.getNumberOfOutputs();
    // The upper bound is exclusive: with 2 outputs, 0 and 1 pass and 2 is refused. Negative values
    // are refused too, so a caller can pass -1 for a number it could not read.
    if (index < 0 || index >= outputs)
        throw VKRException("Invalid output index " + text + " for element " + elementName +
                           " in graph " + graphName + ". Number of outputs: " + toString(outputs));
    return index;
}

} // namespace

std::shared_ptr<Graph> DSPGraphParser::parse(const pugi::xml_node& graphNode,
                                             const std::string& name) {
    auto graph = std::make_shared<DSPGraph>();
    auto context = std::make_shared<DSPContext>();
    graph->setContext(context);
    context->setGraph(graph);
    graph->setGraphType(DSP);
    graph->setName(name);

    // One map serves the graph and then each element. parseProperties empties it every time, so an
    // element without Properties gets an empty map and not the values read before it.
    std::unordered_map<std::string, std::string> properties;
    pugi::xpath_node propertiesNode = graphNode.select_node("./Properties");
    if (propertiesNode) {
        NewParser::parseProperties(propertiesNode, properties);
        graph->propertiesChanged(properties);
    }

    pugi::xpath_node_set elements = graphNode.select_nodes("Element");
    if (elements.empty())
        throw VKRException("No elements in graph " + name);
    // Everything after this counts elements by position, so the set is sorted into document order
    // once and handed to the helpers in that order.
    elements.sort();

    std::vector<std::string> elementNames;
    elementNames.reserve(elements.size());
    // The factory is taken from the owner at each parse, so one set there after this parser was
    // built is the one used.
    std::shared_ptr<DSPElementFactory>& factory = parser->getDSPElementFactory();
    if (!factory)
        throw VKRException("No DSP element factory. Graph: " + name);
    for (const pugi::xpath_node& elementEntry : elements) {
        pugi::xml_node elementNode = elementEntry.node();
        std::string type = elementNode.attribute("Type").value();
        // Owned here until the context takes it, so a fault before that frees it.
        std::unique_ptr<Filter> filter(factory->create(type));
        if (!filter)
            throw VKRException("Unknown element type: " + type);
        pugi::xml_attribute nameAttribute = elementNode.attribute("Name");
        if (!nameAttribute || *nameAttribute.value() == '\0')
            throw VKRException("Element name is not specified. Graph: " + name);
        std::string elementName = nameAttribute.value();
        NewParser::parseProperties(elementNode.select_node("./Properties"), properties);
        filter->init(elementName, properties, context);
        // The unique_ptr keeps the filter during this call and lets go only once addElement has
        // returned, so the filter is still freed if the call throws.
        context->addElement(filter.get());
        filter.release();
        elementNames.push_back(elementName);
    }

    // Needs all elements in place: an Input may name one that comes later in the document, and
    // port counts are read from initialised filters.
    parseFilterInputs(*graph, elements, elementNames);
    parseDSPGraphOutputs(graphNode, graph, elementNames);

    pugi::xml_node numberOfInputsNode = graphNode.child("NumberOfInputs");
    if (numberOfInputsNode) {
        const char* text = numberOfInputsNode.child_value();
        int numberOfInputs = 0;
        bool fits = NumberReader::readInt(text, numberOfInputs);
        if (!fits || numberOfInputs > NewParser::maxNumberOfInputs)
            throw VKRException("Invalid number of inputs " + std::string(text) +
                               ". Graph: " + name);
        graph->setNumberOfInputs(numberOfInputs);
    }
    // Must follow setNumberOfInputs, because it compares against the graph's final count.
    checkGraphInputNumbers(*graph, elements, elementNames);
    return graph;
}

// Row r of both tables belongs to element r and column p to its input port p: the first table
// holds the source, the second the output index at that source. Example: element 1 has two input
// ports and one Input, feeding port 1 from output 0 of element 0, which gives sources {-2, 0} and
// indices {-1, 0}. Fed from Graph with Output 0 instead, the rows are {-2, -1} and {-1, 0}.
void DSPGraphParser::parseFilterInputs(DSPGraph& graph, const pugi::xpath_node_set& elements,
                                       const std::vector<std::string>& elementNames) {
    DSPGraph::Table& inputFilters = graph.getInputFilters();
    DSPGraph::Table& inputIndices = graph.getInputIndices();
    std::shared_ptr<Context> context = graph.getContext();
    inputFilters->reserve(inputFilters->size() + elements.size());
    inputIndices->reserve(inputIndices->size() + elements.size());

    size_t e = 0;
    for (const pugi::xpath_node& elementEntry : elements) {
        const std::string& elementName = elementNames[e++];
        pugi::xpath_node_set inputs = elementEntry.node().select_nodes("./Inputs/Input");
        inputs.sort();
        std::shared_ptr<ElementMeta> meta = metaOf(*context, elementName);
        int ports = meta->getNumberOfInputs();
        // Tested before the rows are sized, where a negative count cast to size_t would become
        // huge.
        if (ports < 0 || ports > NewParser::maxNumberOfPorts)
            throw VKRException("Invalid number of input ports " + toString(ports) +
                               " for element " + elementName + " in graph " + graph.getName());
        // Ports that no Input names stay unconnected: source -2, index -1. An element
        // without any Input gets such rows too, so every element has a row per port.
        auto sources = std::make_shared<std::vector<int>>(static_cast<size_t>(ports), -2);
        auto indices = std::make_shared<std::vector<int>>(static_cast<size_t>(ports), -1);

        for (const pugi::xpath_node& inputEntry : inputs) {
            pugi::xml_node inputNode = inputEntry.node();
            pugi::xml_attribute portAttribute = inputNode.attribute("Port");
            if (!portAttribute)
                throw VKRException("Input without a Port name.");
            std::string port = portAttribute.value();
            int p = meta->getInputIndex(port);

            pugi::xml_attribute elementAttribute = inputNode.attribute("Element");
            if (!elementAttribute)
                throw VKRException("Input without an Element name.");
            std::string sourceName = elementAttribute.value();
            int s = -1;
            // Graph is a reserved source name for the graph's own inputs, so an element called
            // Graph cannot be reached as a source here.
            if (sourceName != "Graph") {
                s = findElement(elementNames, sourceName);
                if (s < 0)
                    throw VKRException("Cannot find input filter with name " + sourceName);
            }
            // The port is tested before its first use as a vector index. If two Input elements
            // name the same port, the later one in document order replaces the earlier.
            if (p < 0 || p >= ports)
                throw VKRException("Invalid input port " + port + " for element " + elementName +
                                   " in graph " + graph.getName() +
                                   ". Number of input ports: " + toString(ports));
            (*sources)[static_cast<size_t>(p)] = s;

            pugi::xml_attribute outputAttribute = inputNode.attribute("Output");
            if (!outputAttribute)
                throw VKRException("Input without an Output port.");
            int index = 0;
            // Here -1 can only mean Graph, as an element name that was not found has already
            // thrown.
            if (s == -1) {
                // Range-tested once the number of graph inputs is known.
                NumberReader::readInt(outputAttribute.value(), index);
            } else {
                std::shared_ptr<ElementMeta> sourceMeta = metaOf(*context, sourceName);
                std::string output = outputAttribute.value();
                index = checkedOutputIndex(sourceMeta->getOutputIndex(output), output, *sourceMeta,
                                           sourceName, graph.getName());
            }
            (*indices)[static_cast<size_t>(p)] = index;
        }
        inputFilters->push_back(sources);
        inputIndices->push_back(indices);
    }
}

void DSPGraphParser::parseDSPGraphOutputs(const pugi::xml_node& graphNode,
                                          std::shared_ptr<DSPGraph>& graph,
                                          const std::vector<std::string>& elementNames) {
    pugi::xpath_node_set nodes = graphNode.select_nodes("./Output/Node");
    if (nodes.empty()) {
        // The null entry keeps the name lists in step with the model's graphs, so that position g
        // still belongs to graph g; NewParser::findOutput reads it as a graph without outputs.
        parser->getOutputNames().push_back(nullptr);
        return;
    }
    NewParser::checkNumberOfOutputs(nodes.size(), graph->getName());
    // The three lists are parallel: entry i holds the name, the output port and the element of
    // graph output i.
    auto names = std::make_shared<std::vector<std::string>>();
    auto outputPorts = std::make_shared<std::vector<int>>();
    auto outputFilters = std::make_shared<std::vector<int>>();
    names->reserve(nodes.size());
    outputPorts->reserve(nodes.size());
    outputFilters->reserve(nodes.size());
    nodes.sort();
    std::shared_ptr<Context> context = graph->getContext();

    for (const pugi::xpath_node& nodeEntry : nodes) {
        pugi::xml_node node = nodeEntry.node();
        pugi::xml_attribute nameAttribute = node.attribute("Name");
        if (!nameAttribute)
            throw VKRException("Output Node without a name.");
        names->push_back(nameAttribute.value());

        pugi::xml_attribute elementAttribute = node.attribute("Element");
        if (!elementAttribute)
            throw VKRException("Output Node without an Element attribute.");
        std::string elementName = elementAttribute.value();
        int f = findElement(elementNames, elementName);
        if (f < 0)
            throw VKRException("Cannot find output filter with name " + elementName);
        outputFilters->push_back(f);

        pugi::xml_attribute portAttribute = node.attribute("Port");
        pugi::xml_attribute indexAttribute = node.attribute("Index");
        // Port takes precedence when both attributes are present.
        if (portAttribute) {
            std::shared_ptr<ElementMeta> meta = metaOf(*context, elementName);
            std::string port = portAttribute.value();
            outputPorts->push_back(checkedOutputIndex(meta->getOutputIndex(port), port, *meta,
                                                      elementName, graph->getName()));
        } else if (indexAttribute) {
            std::shared_ptr<ElementMeta> meta = metaOf(*context, elementName);
            int index = 0;
            bool fits = NumberReader::readInt(indexAttribute.value(), index);
            // -1 makes a number that does not fit fail the range test, so the exception shows the
            // text as it was written.
            if (!fits)
                index = -1;
            outputPorts->push_back(checkedOutputIndex(index, indexAttribute.value(), *meta,
                                                      elementName, graph->getName()));
        } else {
            throw VKRException("Output Node without a Port or an Index attribute.");
        }
    }
    graph->setOutputs(outputPorts, outputFilters);
    parser->getOutputNames().push_back(names);
}

// Reads the attributes again instead of the tables, because parseFilterInputs ignores what readInt
// returns for graph inputs, and because an Input replaced by a later one on the same port is no
// longer in the tables. It relies on parseFilterInputs having refused any Input that lacks an
// Element or Output attribute.
void DSPGraphParser::checkGraphInputNumbers(DSPGraph& graph, const pugi::xpath_node_set& elements,
                                            const std::vector<std::string>& elementNames) {
    int numberOfInputs = graph.getNumberOfInputs();
    size_t e = 0;
    for (const pugi::xpath_node& elementEntry : elements) {
        const std::string& elementName = elementNames[e++];
        for (const pugi::xpath_node& inputEntry :
             elementEntry.node().select_nodes("./Inputs/Input")) {
            pugi::xml_node inputNode = inputEntry.node();
            if (std::string(inputNode.attribute("Element").value()) != "Graph")
                continue;
            const char* text = inputNode.attribute("Output").value();
            int number = 0;
            bool fits = NumberReader::readInt(text, number);
            // With 2 graph inputs, 0 and 1 pass. With none, every input fed from Graph is refused.
            if (!fits || number < 0 || number >= numberOfInputs)
                throw VKRException("Invalid graph input number " + std::string(text) +
                                   " for element " + elementName + " in graph " +
                                   graph.getName() + ". Number of inputs: " +
                                   toString(numberOfInputs));
        }
    }
}

} // namespace vkr
