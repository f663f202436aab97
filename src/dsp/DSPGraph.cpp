/*
 * Runs a network of filters, held by a DSPContext, as one processing unit. init checks the index
 * tables and flattens them into portSources, portStart and the output index arrays, which the
 * processing methods then read without checking again. Data moves in one of three ways: whole
 * blocks in dependency order, single samples in filter-index order, or repeated iterations per
 * sample until the outputs settle. Outputs are handed out as pointers to internal buffers, not as
 * copies. The context and the tables must be set before init, init must succeed before process,
 * and setOutputs makes a new init necessary.
 */
#include "dsp/DSPGraph.h"

#include <algorithm>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/depth_first_search.hpp>
#include <boost/graph/topological_sort.hpp>
#include <cmath>
#include <cstring>
#include <iterator>
#include <list>
#include <utility>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/Filter.h"

namespace vkr {

using OrderGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;

// Depth-first search visitor that records every back edge (an edge to a vertex still on
// the search path), in the order the search meets them.
struct cycle_detector : public boost::dfs_visitor<> {
    // Both results are references because Boost passes visitors by value: what a copy records must
    // reach the variables in computeOrder.
    cycle_detector(bool& hasCycle, std::vector<std::pair<size_t, size_t>>& backEdges)
        : hasCycle(hasCycle), backEdges(backEdges) {}

    template <class Edge, class G>
    void back_edge(Edge e, const G& g) {
        // An edge from a vertex to itself is reported here too, so a filter that reads its own
        // output counts as a cycle.
        hasCycle = true;
        backEdges.emplace_back(boost::source(e, g), boost::target(e, g));
    }

    bool& hasCycle;
    std::vector<std::pair<size_t, size_t>>& backEdges;
};

// The input tables start out empty rather than null. checkTables wants one row per filter, so a
// graph with filters is refused until rows are supplied.
DSPGraph::DSPGraph()
    : inputFilters(std::make_shared<std::vector<std::shared_ptr<std::vector<int>>>>()),
      inputIndices(std::make_shared<std::vector<std::shared_ptr<std::vector<int>>>>()) {}

DSPGraph::~DSPGraph() = default;

std::shared_ptr<Context> DSPGraph::getContext() { return context; }

void DSPGraph::setContext(std::shared_ptr<DSPContext>& dspContext) { context = dspContext; }

// Entry i of the two tables names the port and the filter that supply graph output i. Only
// presence and equal length are checked here; the indices themselves are checked by checkTables in
// init, when the filters are known.
void DSPGraph::setOutputs(std::shared_ptr<std::vector<int>>& ports,
                          std::shared_ptr<std::vector<int>>& filters) {
    if (!ports || !filters)
        throw InvalidArgumentException("DSPGraph: Output tables are not defined. DSPGraph name: " +
                                       name);
    if (ports->size() != filters->size())
        throw InvalidArgumentException(
            "DSPGraph: Output tables differ in length. Output ports: " + toString(ports->size()) +
            " output filters: " + toString(filters->size()) + " DSPGraph name: " + name);
    outputPorts = ports;
    outputFilters = filters;
    numberOfOutputs = static_cast<int>(filters->size());
    // Existing pointers are kept and new entries are null until a process call or populateResults
    // fills them.
    results.resize(filters->size(), nullptr);
    // New outputs must be checked again before the graph runs.
    initialized = false;
}

void DSPGraph::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    // Everything is read and checked first, so a refused map changes nothing.
    dsp_graph::ProcessingMethod method = processingMethod;
    std::string text;
    // Without this property the current method stays in force, and the checks below apply to that
    // method.
    if (parseProperty(properties, "ProcessingMethod", text, Util::strToString)) {
        if (text == "Block")
            method = dsp_graph::Block;
        else if (text == "Iterative")
            method = dsp_graph::Iterative;
        else if (text == "Sequential")
            method = dsp_graph::Sequential;
        else
            throw InvalidArgumentException("DSPGraph: Invalid ProcessingMethod property " + text);
    }
    // init sets up working arrays for the chosen method only, so a later switch would run on
    // arrays that were not sized. Repeating the current method is accepted.
    if (initialized && method != processingMethod)
        throw VKRException("DSPGraph: ProcessingMethod cannot be changed after init. DSPGraph name: " +
                           name);

    float relative = relativeTollerance;
    float absolute = absoluteTollerance;
    int iterations = maxIterations;
    // The tolerances and the iteration limit are read for the Iterative method alone; under the
    // other methods they keep their earlier values.
    if (method == dsp_graph::Iterative) {
        parseProperty(properties, "RelativeTollerance", relative, Util::strToScalar,
                      VKRException("DSPGraph: RelativeTollerance is not defined."));
        // Written as a negation so that NaN is refused together with zero and negative values.
        if (!(relative > 0.0f))
            throw InvalidArgumentException(
                "DSPGraph: RelativeTollerance must be greater than 0. relativeTollerance=" +
                toString<float>(relative));
        // An infinite factor times an output of 0 is NaN, which no difference satisfies, so a
        // silent output would run to the iteration limit on each sample. For other outputs the
        // relative test would have no effect.
        if (std::isinf(relative))
            throw InvalidArgumentException(
                "DSPGraph: RelativeTollerance must be a finite number. relativeTollerance=" +
                toString<float>(relative));
        parseProperty(properties, "AbsoluteTollerance", absolute, Util::strToScalar,
                      VKRException("DSPGraph: AbsoluteTollerance is not defined."));
        if (!(absolute > 0.0f))
            throw InvalidArgumentException(
                "DSPGraph: AbsoluteTollerance must be greater than 0. AbsoluteTollerance=" +
                toString<float>(absolute));
        // An infinite bound would be met by any finite difference, leaving only the relative test.
        if (std::isinf(absolute))
            throw InvalidArgumentException(
                "DSPGraph: AbsoluteTollerance must be a finite number. AbsoluteTollerance=" +
                toString<float>(absolute));
        parseProperty(properties, "MaxIterations", iterations, Util::strToInt,
                      VKRException("DSPGraph: MaxIterations is not defined."));
        if (iterations < 1)
            throw InvalidArgumentException(
                "DSPGraph: MaxIterations must be greater than 0. MaxIterations=" +
                toString<int>(iterations));
        // Every sample may run this many iterations of the whole graph.
        if (iterations > Limits::maxIterations)
            throw InvalidArgumentException("DSPGraph: MaxIterations must not be greater than " +
                                           toString(Limits::maxIterations) +
                                           ". MaxIterations=" + toString<int>(iterations));
    }
    processingMethod = method;
    relativeTollerance = relative;
    absoluteTollerance = absolute;
    maxIterations = iterations;
    Graph::propertiesChanged(properties);
}

// Checks all port connections and turns the nested tables into flat arrays that the processing
// loops can index directly. Everything is built in locals and swapped in at the end, so a refused
// table leaves the earlier arrays in place. The arrays are copies: a later edit of the shared
// tables has no effect until init runs again.
void DSPGraph::checkTables(size_t filterCount) {
    std::vector<Filter*>& filters = context->getFilters();
    if (!inputFilters || !inputIndices || inputFilters->size() != filterCount ||
        inputIndices->size() != filterCount)
        throw VKRException("DSPGraph: Input tables must hold one row per filter. Filters: " +
                           toString(filterCount) + " input filter rows: " +
                           toString(inputFilters ? inputFilters->size() : 0) +
                           " input index rows: " +
                           toString(inputIndices ? inputIndices->size() : 0) +
                           " DSPGraph name: " + name);

    auto outputCount = [&](int f) {
        std::shared_ptr<ElementMeta> meta = filters[static_cast<size_t>(f)]->getMeta();
        return meta ? meta->getNumberOfOutputs() : 0;
    };
    // The value vector the method reads a source's port from must hold that port.
    auto methodHoldsPort = [&](int f, int port) {
        Filter* filter = filters[static_cast<size_t>(f)];
        // processIterative passes values between filters through getLastIterationResults, while
        // the other two methods read the buffers in getResults.
        if (processingMethod == dsp_graph::Iterative)
            return static_cast<size_t>(port) < filter->getLastIterationResults().size();
        return static_cast<size_t>(port) < filter->getResults().size();
    };

    std::vector<PortSource> sources;
    std::vector<size_t> starts;
    starts.reserve(filterCount + 1);
    for (size_t f = 0; f < filterCount; ++f) {
        Filter* filter = filters[f];
        // The ports of filter f occupy the range from portStart[f] up to portStart[f + 1]. Filters
        // with 2, 0 and 1 inputs give the starts 0, 2, 2 and 3; the last entry, added after the
        // loop, closes the final range.
        starts.push_back(sources.size());
        std::shared_ptr<ElementMeta> meta = filter->getMeta();
        // A missing description is mapped to -1, so the one test below refuses it together with a
        // negative count.
        int ports = meta ? meta->getNumberOfInputs() : -1;
        if (ports < 0)
            throw VKRException("DSPGraph: Filter " + filter->getName() +
                               " has no valid port description. DSPGraph name: " + name);
        const std::shared_ptr<std::vector<int>>& rowFilters = (*inputFilters)[f];
        const std::shared_ptr<std::vector<int>>& rowIndices = (*inputIndices)[f];
        // Two null rows mean that no port of this filter is connected. One null row alone is an
        // error, caught by the next test.
        if (!rowFilters && !rowIndices) {
            for (int k = 0; k < ports; ++k)
                sources.push_back({PortSource::Unconnected, -1, -1});
            continue;
        }
        if (!rowFilters || !rowIndices || rowFilters->size() != static_cast<size_t>(ports) ||
            rowIndices->size() != static_cast<size_t>(ports))
            throw VKRException("DSPGraph: Input table rows of filter " + filter->getName() +
                               " do not match its " + toString(ports) +
                               " input ports. DSPGraph name: " + name);
        // An index of -1 means unconnected whatever the source says, and a source of -1 means a
        // graph input. With sources {-1, 2, 5} and indices {0, 1, -1}, the ports read graph input
        // 0, output 1 of filter 2, and nothing.
        for (int k = 0; k < ports; ++k) {
            int index = (*rowIndices)[static_cast<size_t>(k)];
            int source = (*rowFilters)[static_cast<size_t>(k)];
            if (index == -1) {
                sources.push_back({PortSource::Unconnected, -1, -1});
            } else if (source == -1) {
                if (index < 0 || index >= numberOfInputs)
                    throw VKRException("DSPGraph: Invalid graph input index " + toString(index) +
                                       " at port " + toString(k) + " of filter " +
                                       filter->getName() + ". Number of inputs: " +
                                       toString(numberOfInputs) + " DSPGraph name: " + name);
                sources.push_back({PortSource::GraphInput, -1, index});
            } else {
                if (source < 0 || static_cast<size_t>(source) >= filterCount)
                    throw VKRException("DSPGraph: Invalid source filter index " +
                                       toString(source) + " at port " + toString(k) +
                                       " of filter " + filter->getName() +
                                       " DSPGraph name: " + name);
                // The order of the tests matters: the source has been range-checked above, and the
                // index must be known not to be negative before methodHoldsPort converts it to an
                // unsigned type.
                if (index < 0 || index >= outputCount(source) || !methodHoldsPort(source, index))
                    throw VKRException("DSPGraph: Invalid output index " + toString(index) +
                                       " of source filter " +
                                       filters[static_cast<size_t>(source)]->getName() +
                                       " at port " + toString(k) + " of filter " +
                                       filter->getName() + " DSPGraph name: " + name);
                sources.push_back({PortSource::FilterOutput, source, index});
            }
        }
    }
    starts.push_back(sources.size());

    // setOutputs keeps the tables shared with its caller, so their lengths are compared again here
    // in case they were changed in the meantime.
    if (!outputPorts || !outputFilters || outputPorts->size() != outputFilters->size() ||
        outputFilters->size() != static_cast<size_t>(numberOfOutputs))
        throw VKRException("DSPGraph: Output tables do not match the number of outputs. DSPGraph name: " +
                           name);
    std::vector<int> outFilters(*outputFilters);
    std::vector<int> outPorts(*outputPorts);
    for (size_t i = 0; i < outFilters.size(); ++i) {
        int f = outFilters[i];
        int port = outPorts[i];
        if (f < 0 || static_cast<size_t>(f) >= filterCount)
            throw VKRException("DSPGraph: Invalid output filter index " + toString(f) +
                               " of output " + toString(i) + " DSPGraph name: " + name);
        Filter* filter = filters[static_cast<size_t>(f)];
        // Results are needed under each method because outputBuffer reads its pointer from
        // getResults.
        bool valid = port >= 0 && port < outputCount(f) &&
                     static_cast<size_t>(port) < filter->getResults().size();
        // The Iterative method also reads the output's value from the last iteration to test for
        // convergence, so the port must exist in both vectors.
        if (valid && processingMethod == dsp_graph::Iterative)
            valid = static_cast<size_t>(port) < filter->getLastIterationResults().size();
        if (!valid)
            throw VKRException("DSPGraph: Invalid output port index " + toString(port) +
                               " of output " + toString(i) + " on filter " + filter->getName() +
                               " DSPGraph name: " + name);
    }

    // The swaps cannot throw, so the four arrays change together and stay consistent with one
    // another.
    portSources.swap(sources);
    portStart.swap(starts);
    outputFilterIndex.swap(outFilters);
    outputPortIndex.swap(outPorts);
}

// Prepares the graph in a fixed order: table checks, working arrays, processing order, block size
// of the filters, and last the input pointers of the Sequential method. The flag is cleared first
// and set at the very end, so after a failure process refuses to run.
void DSPGraph::init() {
    initialized = false;
    if (!context)
        throw VKRException("Context not set for DSPGraph " + name);
    if (numberOfOutputs < 1)
        throw VKRException("Invalid number of outputs for DSPGraph " + name +
                           ", number of outputs: " + toString(numberOfOutputs));
    std::vector<Filter*>& filters = context->getFilters();
    if (filters.empty())
        throw VKRException("DSPGraph: No filters in DSPGraph " + name);
    checkTables(filters.size());

    // The largest number of input ports on one filter. Reserving this much lets the shared input
    // list be resized for each filter during processing without allocating.
    size_t widest = 0;
    for (size_t f = 0; f + 1 < portStart.size(); ++f)
        widest = std::max(widest, portStart[f + 1] - portStart[f]);

    size_t frames = blockSize > 0 ? static_cast<size_t>(blockSize) : 0;
    // At least one zero is kept even before a block size is known, because an unconnected port in
    // the Sequential method points at a single sample.
    if (zeroBuffer.size() < std::max<size_t>(frames, 1))
        zeroBuffer.assign(std::max<size_t>(frames, 1), 0.0f);
    const size_t outFrames = resultFrames(frames);

    switch (processingMethod) {
    case dsp_graph::Block:
        blockInputs = std::make_shared<std::vector<float*>>();
        blockInputs->reserve(widest);
        break;
    case dsp_graph::Sequential:
        // Only the slots are made here. buildSequentialInputs fills in the addresses once the
        // filters have their buffers.
        sequentialInputs.assign(filters.size(), std::vector<float*>());
        for (size_t f = 0; f < filters.size(); ++f)
            sequentialInputs[f].assign(portStart[f + 1] - portStart[f], nullptr);
        // One current sample per graph input. The filters' input pointers refer to these elements,
        // so resizing this vector requires buildSequentialInputs afterwards.
        graphInputSamples.assign(static_cast<size_t>(numberOfInputs), 0.0f);
        // The filters hold one sample at a time under this method, so whole output blocks are
        // collected in these separate buffers.
        sampleBuffers.clear();
        for (int k = 0; k < numberOfOutputs; ++k)
            sampleBuffers.push_back(std::make_shared<std::vector<float>>(outFrames, 0.0f));
        break;
    case dsp_graph::Iterative:
        iterationInputs = std::make_shared<std::vector<float>>();
        iterationInputs->reserve(widest);
        // Both vectors start at zero, so the very first sample is compared with silence.
        currentOutputs.assign(static_cast<size_t>(numberOfOutputs), 0.0f);
        previousOutputs.assign(static_cast<size_t>(numberOfOutputs), 0.0f);
        break;
    }

    computeOrder();

    // A block size given before init reaches the filters registered since.
    if (blockSize > 0)
        context->setBlockSize(processingMethod == dsp_graph::Sequential ? 1 : blockSize);
    // This must follow the block size call above, since a filter may replace its result buffers
    // when its block size changes and the stored addresses would then be stale.
    if (processingMethod == dsp_graph::Sequential)
        buildSequentialInputs();
    initialized = true;
}

// Builds a dependency graph with one vertex per filter and sorts it so that each filter comes
// after the ones it reads. Depends on checkTables having filled portStart and portSources.
void DSPGraph::computeOrder() {
    const size_t filterCount = portStart.size() - 1;
    bool readsGraphInput = false;
    for (const PortSource& port : portSources)
        readsGraphInput = readsGraphInput || port.kind == PortSource::GraphInput;
    // All graph inputs share one extra vertex numbered just past the filters. It exists only if
    // some port reads a graph input.
    const size_t inputVertex = filterCount;
    OrderGraph graph(filterCount + (readsGraphInput ? 1 : 0));

    std::vector<size_t> distinct;
    for (size_t f = 0; f < filterCount; ++f) {
        distinct.clear();
        for (size_t p = portStart[f]; p < portStart[f + 1]; ++p) {
            const PortSource& port = portSources[p];
            if (port.kind == PortSource::GraphInput)
                distinct.push_back(inputVertex);
            else if (port.kind == PortSource::FilterOutput)
                distinct.push_back(static_cast<size_t>(port.filter));
        }
        // A source that feeds several ports gives a single edge. In a graph of 4 filters, if
        // filter 3 reads filter 1 twice and one graph input, the list {1, 4, 1} becomes {1, 4} and
        // two edges are added.
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (size_t source : distinct)
            boost::add_edge(source, f, graph);
    }

    // Feedback is allowed only where the graph advances by samples, because a loop can then use
    // the value left from the preceding pass. Under the Block method a cycle stays in the graph
    // and makes the sort below fail.
    if (processingMethod != dsp_graph::Block) {
        bool hasCycle = false;
        std::vector<std::pair<size_t, size_t>> backEdges;
        boost::depth_first_search(graph, boost::visitor(cycle_detector(hasCycle, backEdges)));
        if (hasCycle) {
            for (const auto& edge : backEdges)
                if (readsGraphInput && (edge.first == inputVertex || edge.second == inputVertex))
                    throw VKRException("DSPGraph: A back edge containing graph detected. Cannot "
                                       "create filter processing order.");
            // Removing all back edges of a depth-first search leaves no cycle. If filter 1 reads 0
            // and 2, and filter 2 reads 1, the search goes 0, 1, 2 and meets the back edge from 2
            // to 1. Without it the order is 0, 1, 2, and filter 1 reads the value filter 2 left
            // earlier.
            for (const auto& edge : backEdges)
                boost::remove_edge(edge.first, edge.second, graph);
        }
    }

    std::list<size_t> sorted;
    try {
        // Boost writes vertices in reverse topological order, so inserting each at the front puts
        // sources before their readers.
        boost::topological_sort(graph, std::front_inserter(sorted));
    } catch (const boost::not_a_dag&) {
        throw VKRException("Filters do not form a DAG.");
    }
    order.clear();
    // The vertex for the graph inputs is no filter and must not enter the order, where it would
    // index past the filter list.
    for (size_t v : sorted)
        if (v < filterCount)
            order.push_back(static_cast<int>(v));
}

// Stores, for each input port, the address it will read on every sample, so that processSequential
// needs no lookups. The addresses go stale when a filter's results, zeroBuffer or
// graphInputSamples move, so init, setBlockSize and setSamplingRate call this after such changes.
void DSPGraph::buildSequentialInputs() {
    std::vector<Filter*>& filters = context->getFilters();
    for (size_t f = 0; f < sequentialInputs.size(); ++f) {
        std::vector<float*>& in = sequentialInputs[f];
        for (size_t k = 0; k < in.size(); ++k) {
            const PortSource& port = portSources[portStart[f] + k];
            switch (port.kind) {
            case PortSource::Unconnected:
                in[k] = zeroBuffer.data();
                break;
            case PortSource::GraphInput:
                in[k] = &graphInputSamples[static_cast<size_t>(port.index)];
                break;
            case PortSource::FilterOutput: {
                float* buffer =
                    filters[static_cast<size_t>(port.filter)]->getResults()[static_cast<size_t>(
                        port.index)];
                // A port whose source has no buffer at this moment is bound to silence and stays
                // so until the next call.
                in[k] = buffer ? buffer : zeroBuffer.data();
                break;
            }
            }
        }
    }
}

void DSPGraph::setBlockSize(long n) {
    if (n < 1)
        throw VKRException("DSPGraph: Invalid maxBlockSize" + toString(n));
    if (!context)
        throw VKRException("Context not set for DSPGraph " + name);
    // n counts frames at the graph's input, while the filters and output buffers below are sized
    // from the result frames.
    size_t frames = static_cast<size_t>(n);
    // Consumers read this graph's outputs at its output rate, so every buffer that can become
    // an output holds what they may read (resultFrames), whatever the elements inside actually
    // produce: a model whose multiplier does not match its elements then reads stale or silent
    // frames, never memory outside a buffer.
    const size_t outFrames = resultFrames(frames);
    Limits::blockSize(static_cast<long long>(outFrames), "DSPGraph");
    if (processingMethod == dsp_graph::Sequential) {
        // Filters run on one sample per call under this method, whatever the block size of the
        // graph. Only the collecting buffers need the full length; before init there are none, and
        // init creates them.
        context->setBlockSize(1);
        for (auto& buffer : sampleBuffers)
            if (buffer->size() < outFrames)
                buffer->resize(outFrames, 0.0f);
    } else {
        context->setBlockSize(static_cast<long>(outFrames));
    }
    // Unconnected ports and missing inputs read a whole block from here, so it must hold at least
    // n zeros. It does not shrink, and growing it may move it.
    if (zeroBuffer.size() < frames)
        zeroBuffer.assign(frames, 0.0f);
    // Both the filters' buffers and zeroBuffer may have moved above. Before init the port arrays
    // are not ready, and init does the binding itself.
    if (processingMethod == dsp_graph::Sequential && initialized)
        buildSequentialInputs();
    // Stored last, so a throw on the way leaves the limit that process checks at its old value.
    blockSize = n;
}

void DSPGraph::setSamplingRate(float rate) {
    if (!context)
        throw VKRException("Context not set for DSPGraph " + name);
    context->setSamplingRate(rate);
    // A filter may replace its buffers when the rate changes, so the stored addresses are taken
    // anew.
    if (processingMethod == dsp_graph::Sequential && initialized)
        buildSequentialInputs();
}

// Clears the filters and also the values that feedback would carry into the next sample. Without a
// context there is nothing to clear, and the call returns quietly.
void DSPGraph::resetState() {
    if (!context)
        return;
    for (Filter* filter : context->getFilters()) {
        filter->reset();
        if (processingMethod == dsp_graph::Sequential) {
            // Element 0 is the whole buffer in use when filters run one sample at a time. A filter
            // on a feedback path would otherwise read the last sample from before the reset.
            for (float* buffer : filter->getResults())
                if (buffer)
                    buffer[0] = 0.0f;
        } else if (processingMethod == dsp_graph::Iterative) {
            // These values are the starting point of the next sample's first iteration, so they
            // must be cleared as well.
            std::vector<float>& values = filter->getLastIterationResults();
            std::fill(values.begin(), values.end(), 0.0f);
        }
    }
    std::fill(graphInputSamples.begin(), graphInputSamples.end(), 0.0f);
    std::fill(currentOutputs.begin(), currentOutputs.end(), 0.0f);
    std::fill(previousOutputs.begin(), previousOutputs.end(), 0.0f);
}

// Uses the graph's own results vector for the output pointers, which is how getResults-style
// readers see the new block.
void DSPGraph::process(std::vector<float*>& inputs, size_t n) {
    if (blockSize < 1 || n > static_cast<size_t>(blockSize))
        throw VKRException("maxBlockSize is less than input size. DSPGraph name: " + name +
                           " maxBlockSize: " + toString(blockSize) + " input size:" + toString(n));
    process(inputs, results, n);
}

// Replaces the entries of outputs with pointers to internal buffers; nothing is copied into memory
// the caller supplied. The data stays valid until a later call overwrites it. An individual input
// pointer may be null, but the vectors must have enough entries.
void DSPGraph::process(std::vector<float*>& inputs, std::vector<float*>& outputs, size_t n) {
    if (!initialized)
        throw VKRException("DSPGraph is not initialized. DSPGraph Name: " + name);
    // The filters' buffers hold at most the block size.
    if (blockSize < 1 || n > static_cast<size_t>(blockSize))
        throw VKRException("maxBlockSize is less than input size. DSPGraph name: " + name +
                           " maxBlockSize: " + toString(blockSize) + " input size:" + toString(n));
    if (inputs.size() < static_cast<size_t>(numberOfInputs))
        throw VKRException("DSPGraph: Expected " + toString(numberOfInputs) + " inputs but got " +
                           toString(inputs.size()) + ". DSPGraph name: " + name);
    if (outputs.size() < static_cast<size_t>(numberOfOutputs))
        throw VKRException("DSPGraph: Expected room for " + toString(numberOfOutputs) +
                           " outputs but got " + toString(outputs.size()) +
                           ". DSPGraph name: " + name);
    // bypass is tested before off, so it wins when both are set. It pairs input i with output i
    // and therefore needs equal counts, while off writes silence for any counts.
    if (bypass) {
        if (numberOfInputs != numberOfOutputs)
            throw VKRException("DSPGraph: Cannot bypass a graph that does not have the same "
                               "number of inputs and outputs. Graph name: " +
                               name);
        passThrough(inputs, outputs, n, true);
        return;
    }
    if (off) {
        passThrough(inputs, outputs, n, false);
        return;
    }
    switch (processingMethod) {
    case dsp_graph::Block:
        processBlock(inputs, outputs, n);
        break;
    case dsp_graph::Sequential:
        processSequential(inputs, outputs, n);
        break;
    case dsp_graph::Iterative:
        processIterative(inputs, outputs, n);
        break;
    }
}

float* DSPGraph::outputBuffer(int i) {
    Filter* filter = context->getFilters()[static_cast<size_t>(outputFilterIndex[static_cast<size_t>(i)])];
    return filter->getResults()[static_cast<size_t>(outputPortIndex[static_cast<size_t>(i)])];
}

// Publishes the output pointers without processing, so a consumer can be connected before the
// first block. The pointers must be refreshed after any change that moves the buffers.
void DSPGraph::populateResults() {
    if (!initialized)
        throw VKRException("DSPGraph is not initialized. DSPGraph Name: " + name);
    for (int i = 0; i < numberOfOutputs; ++i)
        results[static_cast<size_t>(i)] = processingMethod == dsp_graph::Sequential
                                              ? sampleBuffers[static_cast<size_t>(i)]->data()
                                              : outputBuffer(i);
}

// Fills the same buffers that normal processing would hand out, so readers need not know that the
// graph is bypassed or off. The filters do not run, and their internal state stays where it was.
void DSPGraph::passThrough(std::vector<float*>& inputs, std::vector<float*>& outputs, size_t n,
                           bool copy) {
    for (int i = 0; i < numberOfOutputs; ++i) {
        size_t k = static_cast<size_t>(i);
        float* buffer = processingMethod == dsp_graph::Sequential ? sampleBuffers[k]->data()
                                                                   : outputBuffer(i);
        outputs[k] = buffer;
        if (!buffer || n == 0)
            continue;
        const float* source = copy && k < inputs.size() ? inputs[k] : nullptr;
        // memmove permits overlap, so an input may itself point into one of these buffers.
        if (source)
            std::memmove(buffer, source, n * sizeof(float));
        else
            std::fill(buffer, buffer + n, 0.0f);
    }
}

// Collects the input pointers of filter f into a list reused for all filters, so its content lasts
// only until the next call. Result pointers are looked up for each block, which picks up buffers
// replaced since the last one.
void DSPGraph::gatherBlockInputs(int f, std::vector<float*>& inputs, std::vector<float*>& in) {
    std::vector<Filter*>& filters = context->getFilters();
    float* silence = zeroBuffer.data();
    const size_t first = portStart[static_cast<size_t>(f)];
    const size_t count = portStart[static_cast<size_t>(f) + 1] - first;
    in.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const PortSource& port = portSources[first + k];
        float* buffer = nullptr;
        if (port.kind == PortSource::GraphInput)
            buffer = inputs[static_cast<size_t>(port.index)];
        else if (port.kind == PortSource::FilterOutput)
            buffer = filters[static_cast<size_t>(port.filter)]->getResults()[static_cast<size_t>(port.index)];
        // The silence buffer is shared by all unconnected ports. A filter that wrote to its input
        // would therefore disturb the others.
        in[k] = buffer ? buffer : silence;
    }
}

void DSPGraph::processBlock(std::vector<float*>& inputs, std::vector<float*>& outputs, size_t n) {
    std::vector<Filter*>& filters = context->getFilters();
    std::vector<float*>& in = *blockInputs;
    // Each filter comes after its sources in this order, so it reads their results for the current
    // block.
    for (int f : order) {
        gatherBlockInputs(f, inputs, in);
        filters[static_cast<size_t>(f)]->process(in, n);
    }
    for (int i = 0; i < numberOfOutputs; ++i)
        outputs[static_cast<size_t>(i)] = outputBuffer(i);
}

// The shape is the same when equal ports connect to equal filter indices in the same order. Filter
// types are not compared here. The initialized and context tests come first because the later ones
// rely on them.
bool DSPGraph::sameShape(const DSPGraph& other) const {
    return initialized && other.initialized && context && other.context &&
           context->getFilters().size() == other.context->getFilters().size() &&
           numberOfInputs == other.numberOfInputs && numberOfOutputs == other.numberOfOutputs &&
           order == other.order && portStart == other.portStart && portSources == other.portSources &&
           outputFilterIndex == other.outputFilterIndex && outputPortIndex == other.outputPortIndex &&
           !sharesFilters(other);
}

// A filter present in both graphs would process two blocks where one is due and mix their
// histories. Every pair is compared, and processWith repeats this for each block.
bool DSPGraph::sharesFilters(const DSPGraph& other) const {
    for (const Filter* f : context->getFilters())
        for (const Filter* g : other.context->getFilters())
            if (f == g)
                return true;
    return false;
}

// One matching pair of filters is enough, because processWith runs the remaining pairs separately.
bool DSPGraph::canRunWith(Graph& other) {
    auto* twin = dynamic_cast<DSPGraph*>(&other);
    if (!twin || twin == this || !sameShape(*twin) || processingMethod != dsp_graph::Block ||
        twin->processingMethod != dsp_graph::Block)
        return false;
    const std::vector<Filter*>& filters = context->getFilters();
    const std::vector<Filter*>& twins = twin->context->getFilters();
    for (size_t f = 0; f < filters.size(); ++f)
        if (filters[f]->canRunWith(*twins[f]))
            return true;
    return false;
}

// Holds the conditions under which process would take the plain Block path. It answers false where
// process would throw or pass data through, which leaves those cases to the ordinary call.
bool DSPGraph::runsBlock(const std::vector<float*>& inputs, size_t n) const {
    return initialized && !bypass && !off && processingMethod == dsp_graph::Block && blockSize >= 1 &&
           n <= static_cast<size_t>(blockSize) && inputs.size() >= static_cast<size_t>(numberOfInputs) &&
           results.size() >= static_cast<size_t>(numberOfOutputs);
}

bool DSPGraph::processWith(Graph& other, std::vector<float*>& inputs, std::vector<float*>& otherInputs,
                           size_t n) {
    auto* twin = dynamic_cast<DSPGraph*>(&other);
    // A false return comes before any filter has run, so the caller can still process both graphs
    // one after the other.
    if (!twin || twin == this || !runsBlock(inputs, n) || !twin->runsBlock(otherInputs, n) ||
        !sameShape(*twin))
        return false;
    // Neither graph reads the other's buffers, so their filters may run in turn, each pair
    // of like filters together where they can.
    std::vector<Filter*>& filters = context->getFilters();
    std::vector<Filter*>& twins = twin->context->getFilters();
    std::vector<float*>& in = *blockInputs;
    std::vector<float*>& twinIn = *twin->blockInputs;
    // sameShape has shown that both graphs have the same order, so one loop serves both.
    for (int f : order) {
        Filter& filter = *filters[static_cast<size_t>(f)];
        Filter& like = *twins[static_cast<size_t>(f)];
        gatherBlockInputs(f, inputs, in);
        twin->gatherBlockInputs(f, otherInputs, twinIn);
        // The fallback runs each filter on its own block. This relies on a filter that answers
        // false having consumed no input.
        if (!filter.processWith(like, in, twinIn, n)) {
            filter.process(in, n);
            like.process(twinIn, n);
        }
    }
    // Both graphs publish through their own results vector, as the two-argument process does.
    for (int i = 0; i < numberOfOutputs; ++i) {
        results[static_cast<size_t>(i)] = outputBuffer(i);
        twin->results[static_cast<size_t>(i)] = twin->outputBuffer(i);
    }
    return true;
}

void DSPGraph::processSequential(std::vector<float*>& inputs, std::vector<float*>& outputs,
                                 size_t n) {
    std::vector<Filter*>& filters = context->getFilters();
    const size_t inputCount = graphInputSamples.size();
    // The whole graph advances by one sample per pass, which keeps a feedback loop's delay at one
    // sample instead of one block.
    for (size_t s = 0; s < n; ++s) {
        for (size_t j = 0; j < inputCount; ++j)
            if (inputs[j])
                graphInputSamples[j] = inputs[j][s];
        // Filters run by index and not by the computed order. If filter 0 reads filter 1, it gets
        // the value filter 1 produced for the preceding sample, since filter 1 has not run yet in
        // this pass.
        for (size_t f = 0; f < filters.size(); ++f)
            filters[f]->process(sequentialInputs[f], 1);
        // The filters overwrite their single sample on the next pass, so it is saved here. An
        // output without a buffer gives 0.
        for (int k = 0; k < numberOfOutputs; ++k) {
            float* buffer = outputBuffer(k);
            (*sampleBuffers[static_cast<size_t>(k)])[s] = buffer ? buffer[0] : 0.0f;
        }
    }
    for (int k = 0; k < numberOfOutputs; ++k)
        outputs[static_cast<size_t>(k)] = sampleBuffers[static_cast<size_t>(k)]->data();
}

void DSPGraph::processIterative(std::vector<float*>& inputs, std::vector<float*>& outputs,
                                size_t n) {
    std::vector<Filter*>& filters = context->getFilters();
    std::vector<float>& in = *iterationInputs;
    const size_t outputCount = static_cast<size_t>(numberOfOutputs);
    for (size_t s = 0; s < n; ++s) {
        bool converged = false;
        // The first iteration always runs and cannot count as converged, so at least two are made
        // unless maxIterations is 1. When the limit is reached, the last values stand and no error
        // is raised.
        for (int j = 0; j < maxIterations && (j == 0 || !converged); ++j) {
            for (int f : order) {
                size_t first = portStart[static_cast<size_t>(f)];
                size_t count = portStart[static_cast<size_t>(f) + 1] - first;
                in.resize(count);
                for (size_t k = 0; k < count; ++k) {
                    const PortSource& port = portSources[first + k];
                    float value = 0.0f;
                    if (port.kind == PortSource::GraphInput) {
                        const float* buffer = inputs[static_cast<size_t>(port.index)];
                        value = buffer ? buffer[s] : 0.0f;
                    } else if (port.kind == PortSource::FilterOutput) {
                        // A source later in the order, as in a feedback loop, still holds its
                        // value from the previous iteration, or from the previous sample when j is
                        // 0.
                        value = filters[static_cast<size_t>(port.filter)]
                                    ->getLastIterationResults()[static_cast<size_t>(port.index)];
                    }
                    in[k] = value;
                }
                filters[static_cast<size_t>(f)]->iteration(iterationInputs, s, j);
            }
            // Assumed true from the second iteration on; a single output that fails the test below
            // resets it.
            converged = j >= 1;
            for (size_t k = 0; k < outputCount; ++k) {
                float current =
                    filters[static_cast<size_t>(outputFilterIndex[k])]
                        ->getLastIterationResults()[static_cast<size_t>(outputPortIndex[k])];
                currentOutputs[k] = current;
                float d = std::fabs(current - previousOutputs[k]);
                // Both bounds must hold. With a relative tolerance of 0.01 and an absolute one of
                // 0.001, a step from 0.5 to 0.5004 passes, while one from 5.01 to 5.0 meets the
                // relative bound of 0.05 but fails the absolute one. An output of exactly 0 needs
                // a difference of 0, and NaN never passes.
                if (!(d <= relativeTollerance * std::fabs(current) && d <= absoluteTollerance))
                    converged = false;
            }
            // Kept across samples as well, so the first iteration of the next sample is compared
            // with the final outputs of this one.
            for (size_t k = 0; k < outputCount; ++k)
                previousOutputs[k] = currentOutputs[k];
        }
        // Called once per sample for every filter after the last iteration, whereas iteration may
        // run many times for the same s. Only at this point are the values for the sample final.
        for (Filter* filter : filters)
            filter->endIteration(static_cast<int>(s));
    }
    for (int i = 0; i < numberOfOutputs; ++i)
        outputs[static_cast<size_t>(i)] = outputBuffer(i);
}

} // namespace vkr
