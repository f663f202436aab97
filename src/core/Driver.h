#ifndef VKR_CORE_DRIVER_H
#define VKR_CORE_DRIVER_H

#include <atomic>
#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vkr {

class ComponentFactory;
class Control;
class DSPElementFactory;
class Graph;
class Property;

// Runs one graph of a block in the graph's place: handed the graph, its inputs and its frame
// count, it must leave the graph's results as the graph's own process would.
class GraphRunner {
public:
    virtual ~GraphRunner() = default;
    virtual void run(Graph& graph, std::vector<float*>& inputs, size_t n) = 0;
    // Whether run would hand this block of n frames to the graph's own process unchanged; the
    // driver may then run the graph side by side with another (Graph::processWith). False here.
    virtual bool runsPlainly(Graph&, size_t) { return false; }
};

// Told of every block a driver runs: before it applies the controls, with the block's host
// frame count, and after it filled the results, which it may change in place.
class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    virtual void beforeBlock(size_t n) = 0;
    virtual void afterBlock(std::vector<float*>& results, size_t n) = 0;
};

// The system of graphs: owns the graphs, their connection tables and controls; orders the
// graphs, gives each its rate multiplier and runs them block by block.
// Made only through create(), since it hands out handles to itself; it holds itself weakly
// (enable_shared_from_this), so dropping the last outside handle frees the whole system.
class Driver : public std::enable_shared_from_this<Driver> {
public:
    using GraphList = std::vector<std::shared_ptr<Graph>>;
    using IndexTable = std::vector<std::shared_ptr<std::vector<int>>>;
    using ControlList = std::vector<std::shared_ptr<Control>>;

    // Range of a graph's input multiplier (rate relative to the system rate).
    static constexpr double minMultiplier = 1.0 / 1024.0;
    static constexpr double maxMultiplier = 1024.0;
    // Largest host block the driver accepts.
    static constexpr long maxBlockSize = 1L << 20;
    // Largest magnitude of a system input sample that reaches the graphs: beyond it a
    // sample is clamped to this magnitude, and one that is not a finite number becomes 0.
    // 120 dB above full scale: no audio carries it, and the preamp's circuits and filters
    // recover from single samples a billion times larger.
    static constexpr float maxInputMagnitude = 1e6f;

    static std::shared_ptr<Driver> create();
    virtual ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Running blocks.
    virtual void process(std::vector<float*>& io, size_t n);
    virtual std::shared_ptr<std::vector<float*>>& getResults() { return results; }
    virtual std::shared_ptr<Graph>& getGraph(std::string name);
    virtual void setSuspend(bool s);
    virtual bool getSuspend() { return suspend.load(); }
    virtual bool getIsProcessing() { return isProcessing.load(); }
    virtual std::shared_ptr<ControlList>& getControls() { return controls; }
    // Asks for the rate multipliers to be recomputed at the start of the next block.
    virtual void multiplierChanged() { multipliersChanged.store(true); }
    // Graph g (model order) is run by runner from the next block on; nullptr gives it back to
    // its own process. The runner is not owned. Set while no block runs.
    void setGraphRunner(size_t g, GraphRunner* runner);
    // The observer of every block from the next one on (not owned; nullptr for none). Set
    // while no block runs.
    void setBlockObserver(BlockObserver* o) { observer = o; }

    // Building the system.
    void setComponentFactory(std::shared_ptr<ComponentFactory>& factory) { componentFactory = factory; }
    void setDSPElementFactory(std::shared_ptr<DSPElementFactory>& factory) { dspElementFactory = factory; }
    // Builds the system from a model text. A second call is refused.
    void init(std::istream& model);
    // Builds the system from tables set through the setters below (no model text).
    void init();

    std::shared_ptr<GraphList>& getGraphs() { return graphs; }
    void setGraphs(const std::shared_ptr<GraphList>& g) { graphs = g; }
    void setInputGraphs(const std::shared_ptr<IndexTable>& t) { inputGraphs = t; }
    void setInputIndices(const std::shared_ptr<IndexTable>& t) { inputIndices = t; }
    void setOutputGraphs(const std::shared_ptr<std::vector<int>>& t) { outputGraphs = t; }
    void setOutputIndices(const std::shared_ptr<std::vector<int>>& t) { outputIndices = t; }
    void setControls(const std::shared_ptr<ControlList>& c) { controls = c; }

    // Host-side settings.
    void setSamplingRate(float rate);
    float getSamplingRate() const { return samplingRate; }
    void setBlockSize(long n);
    long getBlockSize() const { return blockSize; }

    bool isInitialized() const { return initialized; }
    const std::vector<int>& getOrder() const { return order; }
    // The blocks as they run: the graphs in an order that keeps every graph after its
    // sources, where a graph and its twin run side by side (Graph::processWith) as one
    // step. Twins are graphs at the same depth (the longest chain of graphs that leads to
    // them), so neither depends on the other, that can run with each other
    // (Graph::canRunWith), the first such other graph in model order. A graph whose twin is
    // not ready waits while another graph can run. The graphs' results are those of running
    // them one by one in order.
    struct Step {
        int graph;
        int twin;  // -1: none
    };
    const std::vector<Step>& getSchedule() const { return schedule; }
    const std::vector<double>& getMultipliers() const { return multipliers; }

protected:
    Driver() = default;

private:
    void reset();
    void validateTables();
    void validateOutputIndices();
    void build();
    void orderGraphs();
    void planSchedule();
    // The inputs of graph g for a block of n host frames into target.
    void gatherInputs(size_t g, std::vector<float*>& target, std::vector<float*>& io, size_t n);
    // Graph g's block: through its runner or its own process, then recovered when non-finite.
    void runGraph(size_t g, std::vector<float*>& inputs, size_t n);
    // Graph g's and its twin t's blocks side by side when both run plainly, else one by one.
    void runTwins(size_t g, size_t t, std::vector<float*>& io, size_t n);
    bool runsPlainly(size_t g, size_t frames);
    void createMultipliers();
    void initProperties();
    void updateProperties();
    void populateResults(std::vector<float*>& io);
    // System input c as a graph reads it: the caller's buffer, or, when that holds a sample
    // beyond maxInputMagnitude or one that is not a finite number, its guarded copy; for
    // inputs from guardedChannels on, which need a copy each, silence instead.
    float* guardedInput(float* samples, size_t c, size_t n);
    // Sizes the guarded copies and the silence for the block size (they only grow).
    void growInputCopies();
    // A graph whose last output sample of the block is not a finite number has a state that
    // went non-finite, which would stay so forever: its outputs' non-finite samples are set
    // to 0, so that the graphs it feeds stay finite, and its state is reset before its next
    // block.
    void recoverNonFiniteGraph(size_t graph, size_t n);
    // Sets every sample of the system outputs that is not a finite number to 0, so that no
    // model, however unstable, hands the host NaN or infinite audio.
    void silenceNonFiniteOutputs(size_t n);
    const std::vector<int>& inputsOf(size_t graph) const;
    const std::vector<int>& indicesOf(size_t graph) const;
    long graphBlockSize(size_t graph) const;

    std::shared_ptr<ComponentFactory> componentFactory;
    std::shared_ptr<DSPElementFactory> dspElementFactory;
    std::unordered_map<std::string, std::shared_ptr<Graph>> graphsByName;
    std::shared_ptr<GraphList> graphs;
    std::shared_ptr<IndexTable> inputGraphs;
    std::shared_ptr<IndexTable> inputIndices;
    std::shared_ptr<std::vector<int>> outputGraphs;
    std::shared_ptr<std::vector<int>> outputIndices;
    std::vector<double> multipliers;
    std::vector<float*> graphInputs;
    std::vector<float*> twinInputs;
    // The guarded copies of the system inputs below guardedChannels that graphs read, and
    // the silence that stands for a higher one.
    static constexpr size_t guardedChannels = 8;
    std::vector<std::vector<float>> inputCopies;
    std::vector<float> inputSilence;
    bool readsHigherInputs = false;
    std::shared_ptr<std::vector<float*>> results;
    std::shared_ptr<std::vector<std::shared_ptr<Property>>> properties;
    std::shared_ptr<ControlList> controls;
    std::vector<int> order;
    std::vector<Step> schedule;
    std::vector<GraphRunner*> runners;
    BlockObserver* observer = nullptr;
    float samplingRate = -1.0f;
    long blockSize = -1;
    bool initialized = false;
    std::atomic<bool> suspend{false};
    std::atomic<bool> isProcessing{false};
    std::atomic<bool> multipliersChanged{false};
};

} // namespace vkr

#endif
