/*
 * Runs a set of connected graphs block by block and keeps their rates, block sizes and properties
 * consistent. init checks the connection tables, sorts the graphs so that sources come before
 * consumers, derives each graph's rate multiplier, initialises the graphs and plans a schedule of
 * single steps and twin pairs. process then applies pending control changes, walks that schedule,
 * passing result pointers from graph to graph, and collects the outputs. The isProcessing flag
 * keeps blocks and setSuspend apart, and non-finite samples are dealt with at the system inputs,
 * after each graph and at the outputs.
 */
#include "core/Driver.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/topological_sort.hpp>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <list>
#include <set>
#include <tuple>

#include "core/Context.h"
#include "core/Element.h"
#include "core/Control.h"
#include "core/Graph.h"
#include "core/Limits.h"
#include "core/Property.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

namespace {

// Rounds to the nearest frame, halves upwards: 0.5 times 5 gives floor(3.0) = 3 frames.
// graphBlockSize rounds the same way, so a block of n = blockSize fits the size its graph was
// given.
size_t frames(double multiplier, size_t n) {
    return static_cast<size_t>(std::floor(multiplier * static_cast<double>(n) + 0.5));
}

// Returned by reference for a graph without a table entry, so callers can loop over it without a
// null test.
const std::vector<int> noInputs;

// True when each of the n samples is a number of magnitude at most limit. The flags are
// gathered in eight lanes without branches, so that the loop vectorises: the check runs on
// every block.
bool allWithin(const float* samples, size_t n, float limit) {
    unsigned lanes[8] = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; ++k)
            lanes[k] |= !(std::fabs(samples[i + k]) <= limit);  // NaN included
    // Takes the samples left over from the groups of eight: with n = 19 the loop above covers 0 to
    // 15 and this one 16 to 18.
    unsigned outside = 0;
    for (; i < n; ++i)
        outside |= !(std::fabs(samples[i]) <= limit);
    for (unsigned lane : lanes)
        outside |= lane;
    return outside == 0;
}

void zeroNonFinite(float* samples, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (!std::isfinite(samples[k]))
            samples[k] = 0.0f;
}

} // namespace

// build calls shared_from_this, which needs a driver already owned by a shared_ptr.
std::shared_ptr<Driver> Driver::create() { return std::shared_ptr<Driver>(new Driver()); }

Driver::~Driver() = default;

// Drops the graphs, the connection tables and the controls along with all that build derived from
// them, so they must be supplied again before the next init. blockSize and samplingRate are kept.
void Driver::reset() {
    graphsByName.clear();
    graphs.reset();
    inputGraphs.reset();
    inputIndices.reset();
    outputGraphs.reset();
    outputIndices.reset();
    multipliers.clear();
    graphInputs.clear();
    inputCopies.clear();
    inputSilence.clear();
    readsHigherInputs = false;
    results.reset();
    properties.reset();
    controls.reset();
    order.clear();
    schedule.clear();
    twinInputs.clear();
    runners.clear();
    observer = nullptr;
    initialized = false;
}

const std::vector<int>& Driver::inputsOf(size_t graph) const {
    if (!inputGraphs || graph >= inputGraphs->size() || !(*inputGraphs)[graph])
        return noInputs;
    return *(*inputGraphs)[graph];
}

const std::vector<int>& Driver::indicesOf(size_t graph) const {
    if (!inputIndices || graph >= inputIndices->size() || !(*inputIndices)[graph])
        return noInputs;
    return *(*inputIndices)[graph];
}

void Driver::init() {
    if (initialized)
        throw VKRException("Driver: Already initialized.");
    try {
        build();
    } catch (...) {
        // A half-built driver is emptied rather than left with some graphs initialised and others
        // not.
        reset();
        throw;
    }
    initialized = true;
}

// Checks the connection tables before anything indexes with them.
void Driver::validateTables() {
    if (!graphs || graphs->empty())
        throw VKRException("Driver: No graphs to run.");
    const int count = static_cast<int>(graphs->size());
    for (const auto& g : *graphs)
        if (!g || !g->getContext())
            throw VKRException("Driver: A graph without a context.");
    if (inputGraphs && static_cast<int>(inputGraphs->size()) > count)
        throw VKRException("Driver: More input lists than graphs.");
    for (int g = 0; g < count; ++g) {
        const auto& sources = inputsOf(static_cast<size_t>(g));
        const auto& indices = indicesOf(static_cast<size_t>(g));
        if (sources.size() != indices.size())
            throw VKRException("Driver: Input tables differ in length for graph " +
                               (*graphs)[static_cast<size_t>(g)]->getName());
        // A source of -1 stands for a system input, and its index is then a channel of the io
        // vector. How many channels there are is known only per block, so gatherInputs makes that
        // test.
        for (size_t j = 0; j < sources.size(); ++j) {
            if (sources[j] < -1 || sources[j] >= count)
                throw VKRException("Driver: Invalid input graph index " + toString(sources[j]) +
                                   " for graph " + (*graphs)[static_cast<size_t>(g)]->getName());
            if (indices[j] < 0)
                throw VKRException("Driver: Invalid input index " + toString(indices[j]) +
                                   " for graph " + (*graphs)[static_cast<size_t>(g)]->getName());
        }
    }
    size_t outputs = outputGraphs ? outputGraphs->size() : 0;
    size_t outputIdx = outputIndices ? outputIndices->size() : 0;
    if (outputs != outputIdx)
        throw VKRException("Driver: Output tables differ in length.");
    for (size_t i = 0; i < outputs; ++i) {
        if ((*outputGraphs)[i] < -1 || (*outputGraphs)[i] >= count)
            throw VKRException("Driver: Invalid output graph index " + toString((*outputGraphs)[i]));
        if ((*outputIndices)[i] < 0)
            throw VKRException("Driver: Invalid output index " + toString((*outputIndices)[i]));
    }
}

// Output indices into graphs are known to be valid only once the graphs are initialised.
void Driver::validateOutputIndices() {
    for (size_t g = 0; g < graphs->size(); ++g) {
        const auto& sources = inputsOf(g);
        const auto& indices = indicesOf(g);
        for (size_t j = 0; j < sources.size(); ++j)
            if (sources[j] >= 0 &&
                indices[j] >= (*graphs)[static_cast<size_t>(sources[j])]->getNumberOfOutputs())
                throw VKRException("Driver: Invalid input index " + toString(indices[j]) +
                                   " for graph " + (*graphs)[g]->getName());
    }
    size_t outputs = outputGraphs ? outputGraphs->size() : 0;
    for (size_t i = 0; i < outputs; ++i) {
        int g = (*outputGraphs)[i];
        if (g >= 0 && (*outputIndices)[i] >= (*graphs)[static_cast<size_t>(g)]->getNumberOfOutputs())
            throw VKRException("Driver: Invalid output index " + toString((*outputIndices)[i]) +
                               " for graph " + (*graphs)[static_cast<size_t>(g)]->getName());
    }
}

void Driver::build() {
    validateTables();
    std::shared_ptr<Driver> self = shared_from_this();
    // Done before the graphs are initialised, so that elements can reach the driver through their
    // context from the start.
    for (auto& g : *graphs)
        g->getContext()->setDriver(self);
    graphsByName.clear();
    for (auto& g : *graphs)
        graphsByName[g->getName()] = g;

    // createMultipliers and planSchedule both walk order, so it has to exist before either runs.
    orderGraphs();

    // One pointer array serves all graphs in turn, so it is sized for the widest, by declared
    // inputs or by wired ones. gatherInputs nulls the slots a graph does not use.
    size_t slots = 0;
    for (size_t g = 0; g < graphs->size(); ++g) {
        slots = std::max(slots, static_cast<size_t>(std::max(0, (*graphs)[g]->getNumberOfInputs())));
        slots = std::max(slots, inputsOf(g).size());
    }
    graphInputs.assign(slots, nullptr);
    twinInputs.assign(slots, nullptr);

    // The highest channel read, plus one: graphs reading channels 0 and 3 give 4, even though 1
    // and 2 are unused.
    size_t systemInputs = 0;
    for (size_t g = 0; g < graphs->size(); ++g) {
        const auto& sources = inputsOf(g);
        const auto& indices = indicesOf(g);
        for (size_t j = 0; j < sources.size(); ++j)
            if (sources[j] < 0)
                systemInputs = std::max(systemInputs, static_cast<size_t>(indices[j]) + 1);
    }
    // Channels below guardedChannels get a copy buffer of their own; those above share the one
    // silent buffer, which bounds the memory a large channel index can claim.
    inputCopies.assign(std::min(systemInputs, guardedChannels), {});
    readsHigherInputs = systemInputs > guardedChannels;
    growInputCopies();

    multipliers.assign(graphs->size(), 1.0);
    // Runs before the graphs' init, so each graph already has its input multiplier there, and
    // graphBlockSize below can read multipliers.
    createMultipliers();

    results = std::make_shared<std::vector<float*>>(outputGraphs ? outputGraphs->size() : 0, nullptr);

    for (size_t g = 0; g < graphs->size(); ++g) {
        (*graphs)[g]->init();
        // Without a block size yet, the graphs get theirs from a later setBlockSize.
        if (blockSize > 0)
            (*graphs)[g]->setBlockSize(graphBlockSize(g));
    }
    validateOutputIndices();
    // Needs order, and asks canRunWith of graphs that are already initialised.
    planSchedule();

    if (controls && !controls->empty())
        initProperties();
}

void Driver::orderGraphs() {
    using Adjacency = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
    Adjacency adjacency(graphs->size());
    for (size_t t = 0; t < graphs->size(); ++t) {
        // Two inputs from the same source need one edge, so repeats are dropped. A graph that
        // feeds itself still gets an edge and is refused below as a cycle.
        std::set<int> seen;
        for (int s : inputsOf(t))
            if (s >= 0 && seen.insert(s).second)
                boost::add_edge(static_cast<size_t>(s), t, adjacency);
    }
    std::list<size_t> sorted;
    try {
        // The sort emits consumers before their sources, and inserting at the front turns that
        // round: for A feeding B it emits B, then A, and the list ends as A, B.
        boost::topological_sort(adjacency, std::front_inserter(sorted));
    } catch (const boost::not_a_dag&) {
        throw VKRException("Graphs do not form a DAG.");
    }
    order.assign(sorted.begin(), sorted.end());
}

void Driver::planSchedule() {
    const size_t count = graphs->size();
    // Length of the longest chain of sources behind a graph. With 0 feeding 1 and 2, and 1 feeding
    // 2, the depths are 0, 1 and 2. Walking in order means each source's depth is final before it
    // is used.
    std::vector<int> depth(count, 0);
    for (int g : order)
        for (int s : inputsOf(static_cast<size_t>(g)))
            if (s >= 0)
                depth[static_cast<size_t>(g)] = std::max(depth[static_cast<size_t>(g)], depth[static_cast<size_t>(s)] + 1);
    // Pairs each graph with the first later one of the same depth where both agree to run
    // together. Equal depth is what proves independence: a graph that reads another, even through
    // others in between, lies deeper than it.
    std::vector<int> twin(count, -1);
    for (size_t g = 0; g < count; ++g) {
        if (twin[g] >= 0)
            continue;
        for (size_t t = g + 1; t < count; ++t)
            if (twin[t] < 0 && depth[t] == depth[g] && (*graphs)[g]->canRunWith(*(*graphs)[t]) &&
                (*graphs)[t]->canRunWith(*(*graphs)[g])) {
                twin[g] = static_cast<int>(t);
                twin[t] = static_cast<int>(g);
                break;
            }
    }
    std::vector<char> done(count, 0);
    // True once each source graph of g has been placed; system inputs never hold a graph back.
    auto ready = [&](int g) {
        for (int s : inputsOf(static_cast<size_t>(g)))
            if (s >= 0 && !done[static_cast<size_t>(s)])
                return false;
        return true;
    };
    schedule.clear();
    for (size_t placed = 0; placed < count;) {
        // The first graph in order that can run now, with its twin where that is ready too;
        // when every graph that can run waits for its twin, the first of them alone.
        Step step{-1, -1};
        int firstReady = -1;
        for (int g : order) {
            if (done[static_cast<size_t>(g)] || !ready(g))
                continue;
            if (firstReady < 0)
                firstReady = g;
            const int t = twin[static_cast<size_t>(g)];
            // A graph whose twin still waits is passed over, so that the twin's sources get placed
            // first. Take order X, A, Y, B with X feeding A, Y feeding B, and A and B twins: X
            // runs, A is skipped for Y, then A and B run as one step.
            if (t < 0 || done[static_cast<size_t>(t)] || ready(t)) {
                step = {g, t >= 0 && !done[static_cast<size_t>(t)] ? t : -1};
                break;
            }
        }
        if (step.graph < 0)
            step.graph = firstReady;
        if (step.graph < 0)
            break;  // (not reached: in a topological order some graph not yet placed is ready)
        done[static_cast<size_t>(step.graph)] = 1;
        ++placed;
        if (step.twin >= 0) {
            done[static_cast<size_t>(step.twin)] = 1;
            ++placed;
        }
        schedule.push_back(step);
    }
}

void Driver::createMultipliers() {
    for (auto& g : *graphs)
        g->setInputMultiplier(1.0);
    // In this order a source has received its own input multiplier before its output multiplier is
    // read by a consumer.
    for (int gi : order) {
        Graph& g = *(*graphs)[static_cast<size_t>(gi)];
        // The first input sets the rate; a NaN or non-positive first value is kept, so the
        // range test below refuses it instead of the next input's rate silently replacing it.
        double m = 1.0;  // a graph without inputs runs at the system rate
        bool first = true;
        for (int s : inputsOf(static_cast<size_t>(gi))) {
            double v = s < 0 ? 1.0 : (*graphs)[static_cast<size_t>(s)]->getOutputMultiplier();
            // All inputs of a graph must arrive at one rate, since process passes a single frame
            // count for them. The negated comparison also catches NaN.
            if (!first && !(std::fabs(v - m) <= 1e-10))
                throw VKRException("Invalid input multipliers for graph" + g.getName());
            if (first)
                m = v;
            first = false;
        }
        // Chains of rate changers multiply; keep buffers within reason.
        if (!(m >= minMultiplier && m <= maxMultiplier))
            throw VKRException("Driver: Rate multiplier out of range for graph " + g.getName() +
                               ". Multiplier: " + toString(m));
        g.setInputMultiplier(m);
        multipliers[static_cast<size_t>(gi)] = m;
    }
    if (!outputGraphs)
        return;
    // Outputs are read as n frames at the system rate, so a graph that feeds one has to end at
    // exactly 1: a chain that doubles the rate must halve it again first.
    for (int gi : *outputGraphs) {
        if (gi < 0)
            continue;
        double m = (*graphs)[static_cast<size_t>(gi)]->getOutputMultiplier();
        if (m != 1.0)
            throw VKRException("Invalid multiplier. Expected 1 but got " + toString(m));
    }
}

void Driver::initProperties() {
    properties = std::make_shared<std::vector<std::shared_ptr<Property>>>();
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    for (auto& control : *controls) {
        if (!control || !control->getProperties())
            continue;
        for (auto& p : *control->getProperties()) {
            // The name, graph and element together identify a property; two controls driving the
            // same one would overwrite each other's value.
            if (!seen.emplace(p->name, p->graphName, p->elementName).second)
                throw VKRException("Driver: Multiple definitions of the same property. Property name: " +
                                   p->name + " graph: " + p->graphName + " element: " + p->elementName);
            // The id is the property's position in the flattened list over all controls.
            p->id = static_cast<int>(properties->size());
            properties->push_back(p);
        }
    }
    for (auto& p : *properties) {
        auto it = graphsByName.find(p->graphName);
        if (it == graphsByName.end())
            throw VKRException("Invalid Property: Invalid graph name " + p->graphName +
                               ". Property, name=" + p->name);
        // Resolved once here, so that updateProperties can deliver values without looking up names
        // during a block. An empty element name leaves element unset, and the value then goes to
        // the graph itself.
        p->graph = it->second;
        if (p->elementName.empty())
            continue;
        Element* element = it->second->getContext()->getElementByName(p->elementName);
        if (!element)
            throw VKRException("Invalid Property: Invalid element name " + p->elementName +
                               ". Property, name=" + p->name);
        p->element = element;
    }
}

// Needs the graphs to be set. The bare pointer is stored, so the runner must outlive its use by
// process; null returns the graph to being run directly.
void Driver::setGraphRunner(size_t g, GraphRunner* runner) {
    if (!graphs || g >= graphs->size())
        throw InvalidArgumentException("Driver: No graph " + toString(g) + " to run.");
    if (runners.size() < graphs->size())
        runners.resize(graphs->size(), nullptr);
    runners[g] = runner;
}

// The reference points into graphsByName and is valid until reset or build clears that map.
std::shared_ptr<Graph>& Driver::getGraph(std::string name) {
    auto it = graphsByName.find(name);
    if (it == graphsByName.end())
        throw InvalidArgumentException(name + " is not a valid graph name.");
    return it->second;
}

long Driver::graphBlockSize(size_t graph) const {
    return static_cast<long>(std::floor(static_cast<double>(blockSize) * multipliers[graph] + 0.5));
}

// Before init the rate is just stored. Afterwards each graph gets it at its own multiplier: 48000
// with a multiplier of 2 gives 96000.
void Driver::setSamplingRate(float rate) {
    samplingRate = rate;
    if (!initialized)
        return;
    for (size_t g = 0; g < graphs->size(); ++g)
        (*graphs)[g]->setSamplingRate(rate * static_cast<float>(multipliers[g]));
}

void Driver::setBlockSize(long n) {
    if (n <= 0)
        throw InvalidArgumentException("Driver: maxBlockSize must be greater than zero. maxBlockSize=" +
                                       toString(n));
    // Times a rate multiplier of up to 1024 the product must stay far from overflow.
    if (n > maxBlockSize)
        throw InvalidArgumentException("Driver: maxBlockSize must not be greater than " +
                                       toString(maxBlockSize) + ". maxBlockSize=" + toString(n));
    // graphBlockSize reads the member, so the new size has to be stored before the graphs can be
    // checked, and the old one put back if a graph refuses it.
    const long previous = blockSize;
    blockSize = n;
    if (!initialized)
        return;
    // Every graph's block at its own rate must fit one buffer, checked before any graph grows.
    for (size_t g = 0; g < graphs->size(); ++g) {
        if (graphBlockSize(g) > Limits::maxBlockSamples) {
            blockSize = previous;
            throw InvalidArgumentException(
                "Driver: maxBlockSize times the rate multiplier of graph " +
                (*graphs)[g]->getName() + " must not be greater than " +
                toString(Limits::maxBlockSamples) + ". maxBlockSize=" + toString(n));
        }
    }
    for (size_t g = 0; g < graphs->size(); ++g)
        (*graphs)[g]->setBlockSize(graphBlockSize(g));
    growInputCopies();
}

// The buffers grow here and never shrink, so guardedInput can use them during a block without
// allocating.
void Driver::growInputCopies() {
    if (blockSize <= 0)
        return;
    const size_t length = static_cast<size_t>(blockSize);
    for (auto& copy : inputCopies)
        if (copy.size() < length)
            copy.resize(length);
    if (readsHigherInputs && inputSilence.size() < length)
        inputSilence.resize(length, 0.0f);
}

void Driver::setSuspend(bool s) {
    bool expected = false;
    // Waits for a running block to end, then holds the flag while suspend changes. A failed
    // exchange writes the current value into expected, which is why it is reset on each turn.
    // Calling this from inside process, for instance from an observer, would wait forever.
    while (!isProcessing.compare_exchange_weak(expected, true))
        expected = false;
    suspend.store(s);
    isProcessing.store(false);
}

void Driver::process(std::vector<float*>& io, size_t n) {
    if (!initialized)
        throw VKRException("Cannot process. Driver is not initialized.");
    if (suspend.load())
        throw VKRException("Driver: Cannot process. Driver is in the suspend state.");
    if (blockSize < 0)
        throw VKRException("Driver: Cannot process. maxBlockSize is not set.");
    // A call that arrives while a block is running does not wait: it refreshes the result pointers
    // and returns without running any graph.
    if (isProcessing.exchange(true)) {
        populateResults(io);
        return;
    }
    // A setSuspend(true) may have completed between the check above and taking the flag:
    // no block runs once it has returned.
    if (suspend.load()) {
        isProcessing.store(false);
        throw VKRException("Driver: Cannot process. Driver is in the suspend state.");
    }
    try {
        if (observer)
            observer->beforeBlock(n);
        // Comes before the graphs run, so the whole block sees the new values, and a changed rate
        // multiplier is in place before any frame count is computed.
        updateProperties();
        for (const Step& step : schedule) {
            if (step.twin < 0) {
                const size_t g = static_cast<size_t>(step.graph);
                gatherInputs(g, graphInputs, io, n);
                runGraph(g, graphInputs, n);
            } else {
                runTwins(static_cast<size_t>(step.graph), static_cast<size_t>(step.twin), io, n);
            }
        }
        populateResults(io);
        // The observer sees the results before the last non-finite samples are silenced.
        if (observer)
            observer->afterBlock(*results, n);
        silenceNonFiniteOutputs(n);
    } catch (...) {
        // Without this, an exception would leave the flag set: later blocks would do nothing and
        // setSuspend would spin forever.
        isProcessing.store(false);
        throw;
    }
    isProcessing.store(false);
}

void Driver::gatherInputs(size_t g, std::vector<float*>& target, std::vector<float*>& io, size_t n) {
    const auto& sources = inputsOf(g);
    const auto& indices = indicesOf(g);
    for (size_t j = 0; j < sources.size(); ++j) {
        if (sources[j] < 0) {
            if (static_cast<size_t>(indices[j]) >= io.size())
                throw InvalidArgumentException("Driver: system input " + toString(indices[j]) +
                                               " is not connected.");
            const size_t channel = static_cast<size_t>(indices[j]);
            target[j] = guardedInput(io[channel], channel, n);
        } else {
            // The schedule places sources first, so this points at samples already computed for
            // the present block.
            target[j] = (*graphs)[static_cast<size_t>(sources[j])]->getResult(indices[j]);
        }
    }
    // Slots this graph is not fed through are empty, not the previous graph's inputs.
    for (size_t j = sources.size(); j < target.size(); ++j)
        target[j] = nullptr;
}

void Driver::runGraph(size_t g, std::vector<float*>& inputs, size_t n) {
    // runners may be shorter than graphs, or empty, when no runner was ever set.
    if (g < runners.size() && runners[g])
        runners[g]->run(*(*graphs)[g], inputs, frames(multipliers[g], n));
    else
        (*graphs)[g]->process(inputs, frames(multipliers[g], n));
    // Done straight after the run, so that graphs later in the schedule read the repaired samples.
    recoverNonFiniteGraph(g, n);
}

bool Driver::runsPlainly(size_t g, size_t m) {
    return g >= runners.size() || !runners[g] || runners[g]->runsPlainly(*(*graphs)[g], m);
}

void Driver::runTwins(size_t g, size_t t, std::vector<float*>& io, size_t n) {
    // Neither reads the other's results, so both take their inputs first.
    gatherInputs(g, graphInputs, io, n);
    // Uses a second array because graphInputs still holds the first graph's pointers when both run
    // together.
    gatherInputs(t, twinInputs, io, n);
    const size_t m = frames(multipliers[g], n);
    // A joint run needs equal frame counts: multipliers 1 and 2 with n = 64 give 64 and 128, so
    // such a pair runs one after the other. The fallback below runs both graphs in full, so a
    // false from processWith has to mean that neither has advanced.
    if (m == frames(multipliers[t], n) && runsPlainly(g, m) && runsPlainly(t, m) &&
        (*graphs)[g]->processWith(*(*graphs)[t], graphInputs, twinInputs, m)) {
        recoverNonFiniteGraph(g, n);
        recoverNonFiniteGraph(t, n);
        return;
    }
    runGraph(g, graphInputs, n);
    runGraph(t, twinInputs, n);
}

void Driver::updateProperties() {
    if (!controls || controls->empty())
        return;
    for (auto& control : *controls) {
        if (!control->getIsUpdated() || control->isAppliedByOwner())
            continue;
        if (control->lock())
            continue;  // a writer holds it: applied at a later block
        try {
            if (auto& list = control->getProperties()) {
                for (auto& p : *list) {
                    if (!p->element)
                        p->graph->propertyChanged(p->name, p->value);
                    else if (p->type == property::Vector)
                        p->element->propertyChanged(p->name, p->vectorValue);
                    else
                        p->element->propertyChanged(p->name, p->value);
                }
            }
        } catch (...) {
            // The updated mark stays set, so the values are delivered again at the next block.
            control->unlock();
            throw;
        }
        // Cleared while the lock is still held: after the unlock a writer could store a new value,
        // and clearing then would erase its mark and lose the change.
        control->clearIsUpdated();
        control->unlock();
    }
    // Cleared before the recomputation, so a change arriving meanwhile is not lost.
    if (multipliersChanged.exchange(false)) {
        try {
            createMultipliers();
            // New multipliers change each graph's own rate and block size, so both are sent again
            // before the block runs.
            for (size_t g = 0; g < graphs->size(); ++g) {
                if (samplingRate > 0)
                    (*graphs)[g]->setSamplingRate(samplingRate * static_cast<float>(multipliers[g]));
                if (blockSize > 0)
                    (*graphs)[g]->setBlockSize(graphBlockSize(g));
            }
        } catch (...) {
            // Put back so that the next block tries the recomputation again.
            multipliersChanged.store(true);
            throw;
        }
    }
}

float* Driver::guardedInput(float* samples, size_t c, size_t n) {
    // The usual case: the caller's buffer is handed on without copying. A null channel passes
    // through as null.
    if (!samples || allWithin(samples, n, maxInputMagnitude))
        return samples;
    if (c < inputCopies.size() && n <= inputCopies[c].size()) {
        float* copy = inputCopies[c].data();
        for (size_t k = 0; k < n; ++k) {
            const float x = samples[k];
            // Works in a copy so that the caller's samples stay untouched. NaN and infinities
            // become 0, and finite samples beyond the limit are cut to it with their sign kept.
            copy[k] = std::isfinite(x) ? std::clamp(x, -maxInputMagnitude, maxInputMagnitude) : 0.0f;
        }
        return copy;
    }
    if (c >= inputCopies.size() && n <= inputSilence.size())
        return inputSilence.data();
    // Longer than any block size set: the graphs that read it refuse the block.
    return samples;
}

void Driver::recoverNonFiniteGraph(size_t g, size_t n) {
    Graph& graph = *(*graphs)[g];
    // The frames its consumers read, within what it can have written.
    const size_t ran = frames(multipliers[g], n);
    // The output rate can differ from the input rate: input multiplier 1, output multiplier 2 and
    // n = 64 give 64 frames run and 128 to check, fewer if writtenFrames reports less.
    const size_t produced = std::min(frames(graph.getOutputMultiplier(), n), graph.writtenFrames(ran));
    if (produced == 0)
        return;
    std::vector<float*>& outputs = graph.getResults();
    // Looks at the last frame alone, which keeps the test cheap: a non-finite value caught in a
    // graph's feedback state normally persists to the end of the block. Relies on produced being
    // at least 1.
    const auto poisoned = [produced](const float* b) { return b && !std::isfinite(b[produced - 1]); };
    if (std::none_of(outputs.begin(), outputs.end(), poisoned))
        return;
    for (float* samples : outputs)
        if (samples)
            zeroNonFinite(samples, produced);
    // Repairing the samples is not enough, since the state that produced them would spoil the next
    // block too.
    graph.resetState();
}

void Driver::silenceNonFiniteOutputs(size_t n) {
    if (!outputGraphs)
        return;
    for (size_t i = 0; i < outputGraphs->size(); ++i) {
        // A system input passed through is the caller's own buffer: left as it came.
        float* samples = (*outputGraphs)[i] < 0 ? nullptr : (*results)[i];
        // With the largest float as limit, any finite sample passes and just NaN and infinities
        // fail. This catches bad samples in mid-block that the last-frame test lets through.
        if (samples && !allWithin(samples, n, std::numeric_limits<float>::max()))
            zeroNonFinite(samples, n);
    }
}

void Driver::populateResults(std::vector<float*>& io) {
    if (!outputGraphs)
        return;
    // Pointers are fetched anew for each block, because an output wired to a system input follows
    // whatever buffer the caller passes this time.
    for (size_t i = 0; i < outputGraphs->size(); ++i) {
        int g = (*outputGraphs)[i];
        int index = (*outputIndices)[i];
        if (g < 0) {
            if (static_cast<size_t>(index) >= io.size())
                throw InvalidArgumentException("Driver: system input " + toString(index) +
                                               " is not connected.");
            (*results)[i] = io[static_cast<size_t>(index)];
        } else {
            (*results)[i] = (*graphs)[static_cast<size_t>(g)]->getResult(index);
        }
    }
}

} // namespace vkr
