#ifndef VKR_LOADER_NEWPARSER_H
#define VKR_LOADER_NEWPARSER_H

#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace vkr {

class CircuitParser;
class ComponentFactory;
class Control;
class DSPElementFactory;
class DSPGraphParser;
class Graph;

// The model loader: reads a model document and builds the graphs, the tables that route
// graph inputs and system outputs, and the controls. One parser serves one load; what it
// built stays alive where the caller keeps shares of it.
//
// Routing tables: per graph and input, the source graph's index and the output index within
// it; per system output, the graph index and the output index. Graph index -1 stands for the
// host's inputs, the output index then being the host channel.
class NewParser {
public:
    using GraphList = std::vector<std::shared_ptr<Graph>>;
    using IndexTable = std::vector<std::shared_ptr<std::vector<int>>>;
    using ControlList = std::vector<std::shared_ptr<Control>>;
    using NameList = std::vector<std::string>;

    // Bounds far above any real model, so that a faulty document cannot make the system
    // allocate without limit (buffers per input, per port and per multiplied block size).
    static constexpr int maxNumberOfInputs = 1024;
    static constexpr int maxNumberOfPorts = 1024;
    // Refuses more graph outputs than maxNumberOfPorts: each may get a block-size buffer.
    static void checkNumberOfOutputs(size_t count, const std::string& graphName);
    static constexpr int maxHostChannel = 1023;
    static constexpr double maxMultiplier = 1024.0;
    static constexpr double minMultiplier = 1.0 / 1024.0;

    NewParser();
    NewParser(const NewParser&) = delete;
    NewParser& operator=(const NewParser&) = delete;
    virtual ~NewParser();

    // Take effect for graphs built afterwards.
    void setComponentFactory(std::shared_ptr<ComponentFactory>& factory);
    void setDSPElementFactory(std::shared_ptr<DSPElementFactory>& factory);

    // Loads the document and builds everything; throws VKRException at the first fault.
    void parse(std::istream& model);

    void parseGraphDoc(pugi::xml_document& document);
    void parseGraphInputs(const pugi::xml_node& graphNode);
    void parseSystemOutputs(const pugi::xml_document& document);

    // Clears map, then copies every attribute of the element found by the query into it
    // (a repeated attribute keeps its later value). An empty query result leaves it empty.
    static void parseProperties(const pugi::xpath_node& node,
                                std::unordered_map<std::string, std::string>& map);

    std::shared_ptr<GraphList>& getGraphs() { return graphs; }
    std::shared_ptr<IndexTable>& getInputGraphs() { return inputGraphs; }
    std::shared_ptr<IndexTable>& getInputIndices() { return inputIndices; }
    std::shared_ptr<std::vector<int>>& getOutputGraphs() { return outputGraphs; }
    std::shared_ptr<std::vector<int>>& getOutputIndices() { return outputIndices; }
    std::shared_ptr<ControlList>& getControls() { return controls; }

    // Used by the graph sub-parsers.
    std::shared_ptr<ComponentFactory>& getComponentFactory() { return componentFactory; }
    std::shared_ptr<DSPElementFactory>& getDSPElementFactory() { return dspElementFactory; }
    // Entry g: the output names of graph g in output order, empty for a graph without
    // outputs. Each sub-parser appends exactly one entry per graph it builds.
    std::vector<std::shared_ptr<NameList>>& getOutputNames() { return outputNames; }

private:
    // Builds a graph of Type "MNA".
    std::shared_ptr<Graph> parseCircuitGraph(const pugi::xml_node& graphNode,
                                             const std::string& name);
    // Position of the first output of graph g named node, or -1.
    int findOutput(int g, const std::string& node) const;
    // Host channel of a graph input or system output fed by "System".
    static int readHostChannel(const char* text, const std::string& where);

    std::unique_ptr<DSPGraphParser> dspGraphParser;
    std::unique_ptr<CircuitParser> circuitParser;
    std::shared_ptr<ComponentFactory> componentFactory;
    std::shared_ptr<DSPElementFactory> dspElementFactory;
    std::shared_ptr<GraphList> graphs;
    std::unordered_map<std::string, int> graphIndex;
    std::vector<std::shared_ptr<NameList>> outputNames;
    std::shared_ptr<IndexTable> inputGraphs;
    std::shared_ptr<IndexTable> inputIndices;
    std::shared_ptr<std::vector<int>> outputGraphs;
    std::shared_ptr<std::vector<int>> outputIndices;
    std::shared_ptr<ControlList> controls;
};

} // namespace vkr

#endif
