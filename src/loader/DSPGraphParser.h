#ifndef VKR_LOADER_DSPGRAPHPARSER_H
#define VKR_LOADER_DSPGRAPHPARSER_H

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace vkr {

class DSPGraph;
class Graph;
class NewParser;

// Builds one DSP graph from a Graph element of Type "DSP": its context and elements, the
// element connection tables, the graph outputs and the number of inputs. Appends the graph's
// output names to the model parser's lists. Keeps nothing between calls.
class DSPGraphParser {
public:
    explicit DSPGraphParser(NewParser* owner) : parser(owner) {}
    virtual ~DSPGraphParser() = default;

    // The graph, or a VKRException at the first fault; nothing built survives a fault.
    std::shared_ptr<Graph> parse(const pugi::xml_node& graphNode, const std::string& name);

    // Fills the graph's two input tables, one row per element in element order.
    void parseFilterInputs(DSPGraph& graph, const pugi::xpath_node_set& elements,
                           const std::vector<std::string>& elementNames);

    // Builds the output tables and the output-name list and hands them on.
    void parseDSPGraphOutputs(const pugi::xml_node& graphNode, std::shared_ptr<DSPGraph>& graph,
                              const std::vector<std::string>& elementNames);

private:
    // Refuses an element input fed by a graph input that the graph does not have.
    void checkGraphInputNumbers(DSPGraph& graph, const pugi::xpath_node_set& elements,
                                const std::vector<std::string>& elementNames);

    NewParser* parser; // the owner; not owned
};

} // namespace vkr

#endif
