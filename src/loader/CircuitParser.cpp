/*
 * Builds a Circuit from the XML node of one graph. parse() links the circuit to a new MNAContext,
 * then reads the graph's properties, components, outputs, input count and analysis in that order.
 * Components go into the context, while outputs and the finished analysis go to the circuit. The
 * output names are also appended to the owning parser's list, with a null entry for a graph that
 * names none. Missing or unacceptable parts end the parse with a VKRException.
 */
#include "loader/CircuitParser.h"

#include <unordered_set>
#include <vector>

#include "circuit/Analysis.h"
#include "circuit/Circuit.h"
#include "circuit/Component.h"
#include "circuit/ComponentFactory.h"
#include "circuit/MNAContext.h"
#include "circuit/Solver.h"
#include "circuit/SolverFactory.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "loader/NewParser.h"
#include "loader/NumberReader.h"

namespace vkr {

// The circuit needs its context and name before the helpers run: parseComponents fetches the
// context from it, and the helpers put the name in their messages.
std::shared_ptr<Graph> CircuitParser::parse(const pugi::xml_node& graphNode,
                                            const std::string& name) {
    auto circuit = std::make_shared<Circuit>();
    auto context = std::make_shared<MNAContext>();
    context->setGraph(circuit);
    circuit->setContext(context);
    circuit->setGraphType(MNA);
    circuit->setName(name);

    // One map serves the graph, then each component, then each solver.
    PropertyMap properties;
    pugi::xpath_node propertiesNode = graphNode.select_node("./Properties");
    // Properties are optional for a graph; without them the circuit is not notified and the map
    // stays empty.
    if (propertiesNode) {
        NewParser::parseProperties(propertiesNode, properties);
        circuit->propertiesChanged(properties);
    }

    parseComponents(graphNode, circuit, properties);
    parseCircuitOutputs(graphNode, circuit);

    pugi::xml_node numberOfInputsNode = graphNode.child("NumberOfInputs");
    // Without this node the circuit keeps the number of inputs it already has.
    if (numberOfInputsNode) {
        const char* text = numberOfInputsNode.child_value();
        int numberOfInputs = 0;
        // Text that readInt does not accept is refused together with a count above the limit, and
        // the message quotes the text as written.
        bool fits = NumberReader::readInt(text, numberOfInputs);
        // A negative count is the graph's to refuse.
        if (!fits || numberOfInputs > NewParser::maxNumberOfInputs)
            throw VKRException("Invalid number of inputs " + std::string(text) +
                               ". Graph: " + name);
        circuit->setNumberOfInputs(numberOfInputs);
    }

    parseAnalysis(graphNode, circuit, properties);
    return circuit;
}

void CircuitParser::parseComponents(const pugi::xml_node& graphNode,
                                    std::shared_ptr<Circuit>& circuit, PropertyMap& properties) {
    const std::string& name = circuit->getName();
    pugi::xpath_node_set elements = graphNode.select_nodes("Element");
    if (elements.empty())
        throw VKRException("No elements in graph " + name);
    // Checked before the first component is created, so an oversized graph costs no component
    // work.
    if (elements.size() > static_cast<size_t>(maxNumberOfComponents))
        throw VKRException("Too many elements in graph " + name + ": " +
                           toString(elements.size()) + ". Maximum: " +
                           toString(maxNumberOfComponents));
    // pugixml does not promise document order for a selected set. Sorting makes the components
    // enter the context in the order they are written.
    elements.sort();

    std::shared_ptr<ComponentFactory>& factory = parser->getComponentFactory();
    if (!factory)
        throw VKRException("No component factory. Graph: " + name);
    std::shared_ptr<MNAContext> context = circuit->getMNAContext();
    // Circuit nodes other than ground met so far; their number bounds the matrix size.
    std::unordered_set<std::string> circuitNodes;

    for (const pugi::xpath_node& elementEntry : elements) {
        pugi::xml_node elementNode = elementEntry.node();
        std::string type = elementNode.attribute("Type").value();
        // Owned here until the context takes it, so a fault before that frees it.
        std::unique_ptr<Component> component(factory->createComponent(type));
        if (!component)
            throw VKRException("Unknown element type: " + type);

        pugi::xml_attribute nameAttribute = elementNode.attribute("Name");
        if (!nameAttribute || *nameAttribute.value() == '\0')
            throw VKRException("Element name is not specified in graph " + name);
        std::string componentName = nameAttribute.value();

        NewParser::parseProperties(elementNode.select_node("./Properties"), properties);

        pugi::xpath_node_set nodes = elementNode.select_nodes("./Node");
        if (nodes.empty())
            throw VKRException("Element: " + componentName + ". No Nodes specified.");
        if (nodes.size() > static_cast<size_t>(maxNumberOfTerminals))
            throw VKRException("Element: " + componentName + ". Too many Nodes: " +
                               toString(nodes.size()) + ". Maximum: " +
                               toString(maxNumberOfTerminals));
        // Nodes are told apart by their position in nodeNames, so document order decides which
        // name belongs to which terminal.
        nodes.sort();
        // A new vector for each element, because init receives it as a shared pointer; reusing one
        // would change the names under an earlier component that kept it.
        auto nodeNames = std::make_shared<std::vector<std::string>>();
        nodeNames->reserve(nodes.size());
        for (const pugi::xpath_node& nodeEntry : nodes) {
            pugi::xml_attribute nodeName = nodeEntry.node().attribute("Name");
            if (!nodeName || *nodeName.value() == '\0')
                throw VKRException("Element: " + componentName + ". Node without a name.");
            nodeNames->push_back(nodeName.value());
            // The tests run left to right: ground is not counted, insert reports whether the name
            // is new, and the limit is checked just for new names. Terminals a, b, a and ground
            // add two nodes. The set outlives the element loop, so a node shared by several
            // elements counts once.
            if (!Component::isGround(nodeNames->back()) &&
                circuitNodes.insert(nodeNames->back()).second &&
                circuitNodes.size() > static_cast<size_t>(maxNumberOfNodes))
                throw VKRException("Too many circuit nodes in graph " + name + ". Maximum: " +
                                   toString(maxNumberOfNodes));
        }

        // The map is filled again for the next element, so what a component needs from it has to
        // be taken during init.
        component->init(componentName, properties, nodeNames, context);
        // Refuses before it takes ownership, so the component is still ours when it throws.
        context->addElement(component.get());
        // The context owns the component from here on; without the release, the unique_ptr would
        // delete it at the end of this round.
        component.release();
    }
}

// Adds one entry to the parser's output names for this graph in either case, so a graph without
// outputs still has its place in the list.
void CircuitParser::parseCircuitOutputs(const pugi::xml_node& graphNode,
                                        std::shared_ptr<Circuit>& circuit) {
    pugi::xpath_node_set nodes = graphNode.select_nodes("./Output/Node");
    if (nodes.empty()) {
        parser->getOutputNames().push_back(nullptr);
        return;
    }
    // The count is checked before the vector reserves space for it.
    NewParser::checkNumberOfOutputs(nodes.size(), circuit->getName());
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(nodes.size());
    // Sorted for document order, which becomes the order of the circuit's outputs.
    nodes.sort();
    for (const pugi::xpath_node& nodeEntry : nodes) {
        pugi::xml_attribute nameAttribute = nodeEntry.node().attribute("Name");
        if (!nameAttribute)
            throw VKRException("Output Node without a name.");
        names->push_back(nameAttribute.value());
    }
    circuit->setOutputs(names);
    parser->getOutputNames().push_back(names);
}

// Reads the analysis type, for AC also the initial condition, and the main solver. An AC analysis
// starting from an operating point needs two solvers: the one inside InitialCondition becomes
// dcSolver, the one directly under Analysis becomes solver. The lookup goes through direct
// children, so neither is mistaken for the other.
void CircuitParser::parseAnalysis(const pugi::xml_node& graphNode,
                                  std::shared_ptr<Circuit>& circuit, PropertyMap& properties) {
    const std::string& name = circuit->getName();
    pugi::xml_node analysisNode = graphNode.child("Analysis");
    if (!analysisNode)
        throw VKRException("Analysis node is missing in the graph " + name);
    auto analysis = std::make_unique<Analysis>();
    // A DC analysis keeps these defaults and gets no dcSolver.
    analysis->analysisType = DC;
    analysis->initialCondition = Analysis::OperatingPoint;

    pugi::xml_attribute typeAttribute = analysisNode.attribute("Type");
    if (!typeAttribute)
        throw VKRException("Analysis Type attribute is missing in the graph " + name);
    std::string type = typeAttribute.value();
    // Type names are compared exactly, so "dc" ends in the error branch.
    if (type == "DC") {
        analysis->analysisType = DC;
    } else if (type == "AC") {
        analysis->analysisType = AC;
        pugi::xml_node conditionNode = analysisNode.child("InitialCondition");
        if (!conditionNode)
            throw VKRException("InitialCondition node is missing in the graph " + name);
        pugi::xml_attribute conditionAttribute = conditionNode.attribute("Type");
        if (!conditionAttribute)
            throw VKRException("InitialCondition Type attribute is missing in the graph " + name);
        std::string condition = conditionAttribute.value();
        // Zero and User start without a computed operating point, so no solver is read from the
        // condition node and dcSolver stays unset.
        if (condition == "Zero") {
            analysis->initialCondition = Analysis::Zero;
        } else if (condition == "User") {
            analysis->initialCondition = Analysis::User;
        } else if (condition == "OperatingPoint") {
            analysis->dcSolver = parseSolver(conditionNode,
                                             {"InitialCondition Solver is not defined.",
                                              "InitialCondition Solver type is not defined.",
                                              "InitilaCondition Solver's properties are not "
                                              "defined."},
                                             properties);
            analysis->initialCondition = Analysis::OperatingPoint;
        } else {
            throw VKRException("Invalid InitialCondition Type attribute " + condition +
                               " in the graph " + name);
        }
    } else {
        throw VKRException("Invalid analysis Type attribute " + type + " in the graph " + name);
    }

    analysis->solver = parseSolver(analysisNode,
                                   {"Analysis Solver is not defined.",
                                    "Analysis Solver type is not defined.",
                                    "Analysis Solver's properties are not defined."},
                                   properties);
    // Handed over once it is complete, so a fault in either solver leaves the circuit without a
    // half-filled analysis.
    circuit->setAnalysis(analysis);
}

// Creates the solver described by the "Solver" child of parent. The caller supplies the error
// texts, so the same steps report either the main solver or the one of the initial condition.
std::shared_ptr<Solver> CircuitParser::parseSolver(const pugi::xml_node& parent,
                                                   const SolverMessages& messages,
                                                   PropertyMap& properties) {
    pugi::xml_node solverNode = parent.child("Solver");
    if (!solverNode)
        throw VKRException(messages.missing);
    pugi::xml_attribute typeAttribute = solverNode.attribute("Type");
    if (!typeAttribute)
        throw VKRException(messages.noType);
    std::string type = typeAttribute.value();
    std::shared_ptr<Solver> solver = SolverFactory::create(type);

    // The map still holds entries from the last component or from the other solver; clearing it
    // keeps them out of this solver's properties.
    properties.clear();
    pugi::xpath_node propertiesNode = solverNode.select_node("./Properties");
    // A Linear solver may omit its Properties node, while other types must have one, even if it is
    // empty.
    if (!propertiesNode && type != "Linear")
        throw VKRException(messages.noProperties);
    NewParser::parseProperties(propertiesNode, properties);
    solver->setProperties(properties);
    return solver;
}

} // namespace vkr
