#ifndef VKR_DSP_DSPGRAPH_H
#define VKR_DSP_DSPGRAPH_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Graph.h"

namespace vkr {

class Context;
class DSPContext;
class Filter;

namespace dsp_graph {
enum ProcessingMethod { Block = 0, Sequential = 1, Iterative = 2 };
}

// A graph of filters connected port to port. It orders its filters by their connections
// and runs them once per block ("Block"), once per sample ("Sequential") or repeatedly per
// sample until the graph outputs converge ("Iterative", for feedback loops).
//
// Input tables: one row per filter (filter-index order), one entry per input port. The
// input filter entry is the source filter index or -1 for a graph input; the input index
// entry is the source's output port, or the graph input number when the source is -1, or
// -1 for a port that is not connected. Unconnected ports read silence.
class DSPGraph : public Graph {
public:
    using Table = std::shared_ptr<std::vector<std::shared_ptr<std::vector<int>>>>;

    DSPGraph();
    ~DSPGraph() override;

    std::shared_ptr<Context> getContext() override;
    void setBlockSize(long n) override;
    void setSamplingRate(float rate) override;
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs, size_t n) override;
    void process(std::vector<float*>& inputs, size_t n) override;
    // Twins: a block-method graph of the same shape (the same connections, filter by
    // filter) with at least one filter that can run with its like (Filter::canRunWith).
    // Such filters run their blocks together, the others one after the other.
    bool canRunWith(Graph& other) override;
    bool processWith(Graph& other, std::vector<float*>& inputs, std::vector<float*>& otherInputs,
                     size_t n) override;
    // Checks the tables, sizes the scratch data of the processing method and computes the
    // filter order.
    void init() override;
    // "ProcessingMethod", the iteration keys, then "Off" and "Bypass".
    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    // Resets every filter, and clears what the per-sample methods carry from one sample to
    // the next: the outputs a filter reads of a later one, the graph inputs, the iterates.
    void resetState() override;

    void setContext(std::shared_ptr<DSPContext>& context);
    Table& getInputFilters() { return inputFilters; }
    Table& getInputIndices() { return inputIndices; }
    void setOutputs(std::shared_ptr<std::vector<int>>& outputPorts,
                    std::shared_ptr<std::vector<int>>& outputFilters);
    // Points the result pointers at the output buffers of the output filters.
    void populateResults();

    const std::vector<int>& getOrder() const { return order; }
    dsp_graph::ProcessingMethod getProcessingMethod() const { return processingMethod; }
    float getRelativeTollerance() const { return relativeTollerance; }
    float getAbsoluteTollerance() const { return absoluteTollerance; }
    int getMaxIterations() const { return maxIterations; }
    bool isInitialized() const { return initialized; }

private:
    void checkTables(size_t filterCount);
    void computeOrder();
    void buildSequentialInputs();
    void processBlock(std::vector<float*>& inputs, std::vector<float*>& outputs, size_t n);
    // The input buffers of filter f in the block method into in.
    void gatherBlockInputs(int f, std::vector<float*>& inputs, std::vector<float*>& in);
    // Whether other is connected as this graph is, port by port, with filters of its own.
    bool sameShape(const DSPGraph& other) const;
    bool sharesFilters(const DSPGraph& other) const;
    // Whether process(inputs, n) would run the block method over inputs.
    bool runsBlock(const std::vector<float*>& inputs, size_t n) const;
    void processSequential(std::vector<float*>& inputs, std::vector<float*>& outputs, size_t n);
    void processIterative(std::vector<float*>& inputs, std::vector<float*>& outputs, size_t n);
    void passThrough(std::vector<float*>& inputs, std::vector<float*>& outputs, size_t n,
                     bool copy);
    // The buffer graph output i is taken from in the block and iterative methods.
    float* outputBuffer(int i);

    std::shared_ptr<DSPContext> context;
    std::vector<std::vector<float*>> sequentialInputs;
    std::vector<float> graphInputSamples;
    std::shared_ptr<std::vector<float*>> blockInputs;
    std::shared_ptr<std::vector<float>> iterationInputs;
    std::vector<float> currentOutputs;
    std::vector<float> previousOutputs;
    std::vector<std::shared_ptr<std::vector<float>>> sampleBuffers;
    bool initialized = false;
    Table inputFilters;
    Table inputIndices;
    std::shared_ptr<std::vector<int>> outputPorts;
    std::shared_ptr<std::vector<int>> outputFilters;
    std::vector<int> order;
    float relativeTollerance = 0.0f;
    float absoluteTollerance = 0.0f;
    int maxIterations = 1;
    dsp_graph::ProcessingMethod processingMethod = dsp_graph::Block;

    // Where one input port reads from; a snapshot of the input tables checked by init.
    struct PortSource {
        enum Kind { Unconnected, GraphInput, FilterOutput };
        Kind kind;
        int filter; // source filter index (FilterOutput)
        int index;  // graph input number or output port of the source
        bool operator==(const PortSource& o) const {
            return kind == o.kind && filter == o.filter && index == o.index;
        }
    };
    // Ports of filter f are portSources[portStart[f]] … portSources[portStart[f + 1] - 1].
    std::vector<PortSource> portSources;
    std::vector<size_t> portStart;
    // Snapshot of the output tables checked by init.
    std::vector<int> outputFilterIndex;
    std::vector<int> outputPortIndex;
    // Silence read by ports that nothing feeds; at least as long as the block size.
    std::vector<float> zeroBuffer;
};

} // namespace vkr

#endif
