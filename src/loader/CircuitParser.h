#ifndef VKR_LOADER_CIRCUITPARSER_H
#define VKR_LOADER_CIRCUITPARSER_H

#include <memory>
#include <string>
#include <unordered_map>

#include <pugixml.hpp>

namespace vkr {

class Circuit;
class Graph;
class NewParser;
class Solver;

// Builds one circuit graph from a Graph element of Type "MNA": the circuit with its
// properties, its context holding every component with the names of the nodes it connects,
// the output nodes, the number of inputs and the analysis with its solvers. Appends the
// graph's output names to the model parser's lists. Keeps nothing between calls.
class CircuitParser {
public:
    // Bounds far above any real circuit, so that a faulty document cannot make a circuit
    // whose matrices (square in the number of unknowns) or result buffers grow without limit.
    static constexpr int maxNumberOfComponents = 1024;
    static constexpr int maxNumberOfNodes = 1024;
    static constexpr int maxNumberOfTerminals = 64;

    explicit CircuitParser(NewParser* owner) : parser(owner) {}
    virtual ~CircuitParser() = default;

    // The circuit, or a VKRException at the first fault; nothing built survives a fault.
    std::shared_ptr<Graph> parse(const pugi::xml_node& graphNode, const std::string& name);

    // Builds the output-name list and hands it to the circuit and to the model parser (an
    // empty entry there when the graph names no output).
    void parseCircuitOutputs(const pugi::xml_node& graphNode, std::shared_ptr<Circuit>& circuit);

private:
    using PropertyMap = std::unordered_map<std::string, std::string>;

    // The messages of one Solver element's faults.
    struct SolverMessages {
        const char* missing;
        const char* noType;
        const char* noProperties;
    };

    void parseComponents(const pugi::xml_node& graphNode, std::shared_ptr<Circuit>& circuit,
                         PropertyMap& properties);
    void parseAnalysis(const pugi::xml_node& graphNode, std::shared_ptr<Circuit>& circuit,
                       PropertyMap& properties);
    static std::shared_ptr<Solver> parseSolver(const pugi::xml_node& parent,
                                               const SolverMessages& messages,
                                               PropertyMap& properties);

    NewParser* parser; // the owner; not owned
};

} // namespace vkr

#endif
