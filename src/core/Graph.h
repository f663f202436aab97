#ifndef VKR_CORE_GRAPH_H
#define VKR_CORE_GRAPH_H

#include <boost/dynamic_bitset.hpp>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vkr {

class Context;

enum GraphType { DSP = 0, MNA = 1 };

// One independently scheduled processing network with its own rate: a DSP graph or a
// circuit. Holds the rate multipliers and the Off, Bypass and Suspend switches.
class Graph {
public:
    // Largest source index a switch property may name ("Off_<i>", "Bypass_<i>").
    static constexpr int maxSwitchSource = 1023;

    Graph() = default;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    virtual ~Graph() = default;

    virtual const std::string& getName() const { return name; }
    virtual void setName(const std::string& n) { name = n; }
    virtual GraphType getGraphType() const { return graphType; }
    virtual void setGraphType(GraphType t) { graphType = t; }
    virtual std::shared_ptr<Context> getContext() = 0;
    virtual int getNumberOfOutputs() { return numberOfOutputs; }
    virtual int getNumberOfInputs() { return numberOfInputs; }
    virtual void setNumberOfInputs(int n);
    virtual void setBlockSize(long n) = 0;
    virtual void setSamplingRate(float rate) = 0;
    virtual float* getResult(int i);
    virtual float* getResult(std::string& outputName);
    virtual std::vector<float*>& getResults() { return results; }
    virtual void process(std::vector<float*>& inputs, std::vector<float*>& outputs, size_t n) = 0;
    virtual void process(std::vector<float*>& inputs, size_t n) = 0;
    virtual void init() = 0;
    virtual void setOff(bool value, int source);
    virtual void setSuspend(bool value, int source);
    virtual void setBypass(bool value, int source);
    virtual void setInputMultiplier(double m);
    virtual double getInputMultiplier() { return inputMultiplier; }
    virtual void setOutputMultiplier(double m) { outputMultiplier = m; }
    virtual double getOutputMultiplier();
    virtual void setInternalMultiplier(double m);
    virtual double getInternalMultiplier() { return internalMultiplier; }
    // The frames a graph run over n frames can write into a result buffer: n times the
    // internal multiplier where that is above 1 (rounded up), n otherwise.
    size_t writtenFrames(size_t n) const {
        return internalMultiplier > 1.0 ? n * static_cast<size_t>(std::ceil(internalMultiplier)) : n;
    }
    // The frames a result buffer holds for a block of n frames: what a run can write and,
    // with a multiplier above 1, one multiple more, since a consumer's count is rounded from
    // the rates and not from the frames run (at 8.25 frames times 4 a run of 8 writes 32, a
    // consumer reads 33).
    size_t resultFrames(size_t n) const { return internalMultiplier > 1.0 ? writtenFrames(n + 1) : n; }
    virtual void propertiesChanged(const std::unordered_map<std::string, std::string>& properties);
    virtual void propertyChanged(const std::string& name, float value);
    // Returns the signal state to where processing starts (filter histories, a circuit's
    // solution), leaving properties and buffers; the driver calls it on the audio thread
    // when the state turned non-finite, so it allocates nothing. Does nothing here.
    virtual void resetState() {}
    // Running a block side by side with another graph's, for graphs whose per-sample chains
    // of dependent operations then overlap. canRunWith: whether this graph may be run with
    // other at all (the driver asks it of graphs that do not depend on each other).
    // processWith: runs a block of n frames of this graph (inputs) and one of other
    // (otherInputs) into their results, each exactly as its own process(inputs, n) would;
    // false, with neither run, when the two cannot go together for this block. Neither is
    // possible here.
    virtual bool canRunWith(Graph&) { return false; }
    virtual bool processWith(Graph&, std::vector<float*>&, std::vector<float*>&, size_t) { return false; }

    bool isOff() const { return off; }
    bool isBypassed() const { return bypass; }
    bool isSuspended() const { return suspend; }

protected:
    std::string name;
    GraphType graphType = DSP;
    int numberOfInputs = 0;
    int numberOfOutputs = 0;
    // Stays at -1 until a size is assigned.
    long blockSize = -1;
    // Rate change made inside the graph: 4 means four output samples for each input sample.
    double internalMultiplier = 1.0;
    double inputMultiplier = 1.0;
    double outputMultiplier = 1.0;
    // Pointers handed out by getResult(); the driver passes them straight to the graphs that read
    // this one.
    std::vector<float*> results;
    // off and bypass cache whether their bitset has a bit set, so they must change together with
    // it in setSource().
    bool off = false;
    bool bypass = false;
    bool suspend = false;
    // Starts with one bit, for source 0, and grows when a higher source index is first used.
    boost::dynamic_bitset<> bypassSources{1};
    boost::dynamic_bitset<> offSources{1};

private:
    // Sets one source bit and tells the driver when the output rate may have changed.
    void setSource(boost::dynamic_bitset<>& sources, bool& flag, bool value, int source);
    void notifyMultiplierChanged();
    // Returns -1 for an index outside 0 to maxSwitchSource, leaving the error to setSource().
    static int sourceIndex(std::string_view piece);
};

} // namespace vkr

#endif
