#ifndef VKR_TESTS_DSP_PROBEFILTER_H
#define VKR_TESTS_DSP_PROBEFILTER_H

// A test element with any number of input ports and one output: it outputs the sum of its
// inputs plus a bias and records how the graph drives it. It reads every port it is given
// without a null check, as the real elements do.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPGraph.h"
#include "dsp/ElementMeta.h"
#include "dsp/Filter.h"

namespace vkr::test {

class ProbeMeta : public ElementMeta {
public:
    explicit ProbeMeta(int inputs) : inputs(inputs) {}
    int getInputIndex(const std::string& port) override { return std::stoi(port); }
    int getNumberOfInputs() override { return inputs; }
    int getOutputIndex(const std::string&) override { return 0; }
    int getNumberOfOutputs() override { return 1; }

private:
    int inputs;
};

class ProbeFilter : public Filter {
public:
    // Every call of process or iteration appends the probe's id to *log when log is set.
    ProbeFilter(int inputs, float bias = 0.0f, std::vector<int>* log = nullptr, int id = 0)
        : meta(std::make_shared<ProbeMeta>(inputs)), bias(bias), log(log), id(id) {}
    ~ProbeFilter() override { delete[] buffer; }

    void init(const std::string& n, const std::unordered_map<std::string, std::string>& p,
              std::shared_ptr<DSPContext>& c) override {
        Filter::init(n, p, c);
        results.assign(1, buffer);
        last.assign(1, 0.0f);
    }
    using Filter::init;
    void process(const float*, float*, unsigned long) override {
        throw OperationNotSupportedException();
    }
    float* process(float*, unsigned long) override { throw OperationNotSupportedException(); }
    void process(std::vector<float*>& in, std::vector<float*>& out, unsigned long n) override {
        for (unsigned long s = 0; s < n; ++s) {
            float sum = bias;
            for (float* port : in)
                sum += port[s];
            out[0][s] = sum;
        }
    }
    void process(std::vector<float*>& in, unsigned long n) override {
        ++processCalls;
        portsSeen = in.size();
        if (log)
            log->push_back(id);
        process(in, results, n);
    }
    float process(float) override { throw OperationNotSupportedException(); }
    void iteration(std::shared_ptr<std::vector<float>>& in, unsigned long, int j) override {
        ++iterationCalls;
        lastIteration = j;
        portsSeen = in->size();
        if (log)
            log->push_back(id);
        float sum = bias;
        for (float v : *in)
            sum += v;
        last[0] = sum;
    }
    std::vector<float>& getLastIterationResults() override { return last; }
    void endIteration(int sample) override {
        ++endIterationCalls;
        buffer[sample] = last[0];
    }
    void setBlockSize(long n) override {
        lastBlockSize = n;
        if (n <= maxBlockSize)
            return;
        delete[] buffer;
        buffer = new float[static_cast<size_t>(n)]();
        maxBlockSize = n;
        results.assign(1, buffer);
    }
    float* getResult(int) override { return buffer; }
    std::vector<float*>& getResults() override { return results; }
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override {}

    std::shared_ptr<ProbeMeta> meta;
    float bias;
    std::vector<int>* log;
    int id;
    float* buffer = nullptr;
    std::vector<float*> results;
    std::vector<float> last;
    int processCalls = 0;
    int iterationCalls = 0;
    int endIterationCalls = 0;
    int lastIteration = -1;
    size_t portsSeen = 0;
    long lastBlockSize = 0;
};

// Builds a DSP graph by hand: registered elements, input table rows and outputs.
class GraphBuilder {
public:
    GraphBuilder() : graph(std::make_shared<DSPGraph>()), context(std::make_shared<DSPContext>()) {
        graph->setContext(context);
        context->setGraph(graph);
        graph->setName("G");
    }

    // Initialises and registers an element; returns it (the context owns it).
    template <typename T>
    T* add(T* filter, const std::string& name, const PropertyMap& properties = {}) {
        filter->init(name, properties, context);
        context->addElement(filter);
        return filter;
    }

    // One row per port of the latest filters: {source filter or -1, index or -1}.
    void row(const std::vector<std::pair<int, int>>& ports) {
        auto filters = std::make_shared<std::vector<int>>();
        auto indices = std::make_shared<std::vector<int>>();
        for (const auto& port : ports) {
            filters->push_back(port.second == -1 ? -2 : port.first);
            indices->push_back(port.second);
        }
        graph->getInputFilters()->push_back(filters);
        graph->getInputIndices()->push_back(indices);
    }
    // An element without inputs in the model: empty handles in both tables.
    void emptyRow() {
        graph->getInputFilters()->push_back(nullptr);
        graph->getInputIndices()->push_back(nullptr);
    }
    void outputs(const std::vector<std::pair<int, int>>& sources) {
        auto ports = std::make_shared<std::vector<int>>();
        auto filters = std::make_shared<std::vector<int>>();
        for (const auto& source : sources) {
            filters->push_back(source.first);
            ports->push_back(source.second);
        }
        graph->setOutputs(ports, filters);
    }

    std::shared_ptr<DSPGraph> graph;
    std::shared_ptr<DSPContext> context;
};

} // namespace vkr::test

#endif
