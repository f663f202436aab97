/*
 * Implements the rate and switch logic that graphs share. Off and Bypass requests arrive by
 * property map, by control property or directly, are recorded per source, and end in setSource(),
 * which asks the driver to recompute rates where the graph changes them. The driver then reads
 * getOutputMultiplier() to set the rate of the graphs behind this one.
 */
#include "core/Graph.h"

#include <cstdlib>

#include "core/Context.h"
#include "core/Driver.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

void Graph::setNumberOfInputs(int n) {
    if (n < 0)
        throw InvalidArgumentException(
            "Number of inputs must be greater than zero. Number of inputs =" + toString(n));
    numberOfInputs = n;
}

float* Graph::getResult(int i) {
    // Both limits count: the declared number of outputs can differ from the length of results.
    if (i < 0 || i >= numberOfOutputs || static_cast<size_t>(i) >= results.size())
        throw InvalidArgumentException("Graph: invalid output index: " + toString(i) +
                                       " Number of outputs: " + toString(numberOfOutputs));
    return results[static_cast<size_t>(i)];
}

float* Graph::getResult(std::string&) {
    throw VKRException("Graph::getResult(std::string outputName) is not yet implemented.");
}

// A switch stays on while at least one source holds it. With sources 0 and 3 set, clearing 0
// leaves the flag true until 3 is cleared too.
void Graph::setSource(boost::dynamic_bitset<>& sources, bool& flag, bool value, int source) {
    if (source < 0 || source > maxSwitchSource)
        throw InvalidArgumentException("Graph: invalid switch source index: " + toString(source) +
                                       ". Graph: " + name);
    if (sources.size() < static_cast<size_t>(source) + 1)
        sources.resize(static_cast<size_t>(source) + 1);
    sources[static_cast<size_t>(source)] = value;
    flag = sources.any();
    // Sent after the flag is updated, since getOutputMultiplier() reads the flag.
    notifyMultiplierChanged();
}

void Graph::notifyMultiplierChanged() {
    // With an internal multiplier of 1, input and output rates are equal whether the graph is
    // switched off or not, so nothing needs recomputing.
    if (internalMultiplier == 1.0)
        return;
    std::shared_ptr<Context> context = getContext();
    if (!context)
        return;
    if (std::shared_ptr<Driver> driver = context->getDriver())
        driver->multiplierChanged();
}

void Graph::setOff(bool value, int source) { setSource(offSources, off, value, source); }

void Graph::setBypass(bool value, int source) { setSource(bypassSources, bypass, value, source); }

// The source index is ignored: no bits are kept per source, and the last call decides.
void Graph::setSuspend(bool value, int) {
    if (internalMultiplier != 1.0)
        throw VKRException(
            "Graph: Cannot suspend a graph with the multiplier not equal to 1. multiplier=" +
            toString(internalMultiplier));
    suspend = value;
}

void Graph::setInputMultiplier(double m) {
    inputMultiplier = m;
    outputMultiplier = m * internalMultiplier;
}

void Graph::setInternalMultiplier(double m) {
    internalMultiplier = m;
    outputMultiplier = m * inputMultiplier;
}

// A graph that is off or bypassed does no rate change. With input multiplier 1 and internal
// multiplier 4 it reports 4 when active and 1 when bypassed.
double Graph::getOutputMultiplier() {
    return (off || bypass) ? inputMultiplier : outputMultiplier;
}

// Uses source 0, the same bit that a bare "Off" or "Bypass" sets in propertyChanged().
void Graph::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    bool value = false;
    if (parseProperty(properties, "Off", value, Util::strToBool))
        setOff(value, 0);
    if (parseProperty(properties, "Bypass", value, Util::strToBool))
        setBypass(value, 0);
}

// Splits the name at "_" (empty pieces dropped) without allocating: controls are applied
// on the audio thread.
void Graph::propertyChanged(const std::string& propertyName, float value) {
    std::string_view pieces[3];
    size_t count = 0;
    std::string_view rest(propertyName);
    while (!rest.empty()) {
        size_t cut = rest.find('_');
        std::string_view piece = rest.substr(0, cut);
        if (!piece.empty()) {
            // Further pieces are counted but not stored, which keeps the write inside the array.
            if (count < 3)
                pieces[count] = piece;
            ++count;
        }
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    if (count == 0)
        throw InvalidArgumentException("Graph: Unknown property " + propertyName);
    int source = 0;
    // "Off_3" gives the pieces "Off" and "3", hence source 3; a bare "Off" keeps source 0.
    if (count == 2)
        source = sourceIndex(pieces[1]);
    if (pieces[0] == "Off")
        setOff(value > 0.5f, source);
    else if (pieces[0] == "Bypass")
        setBypass(value > 0.5f, source);
    else if (pieces[0] == "Suspend")
        setSuspend(value > 0.5f, 0);
    else
        throw InvalidArgumentException("Graph: Unknown property " + propertyName);
}

// atoi of the piece, with out-of-range values mapped to -1 so they are refused.
int Graph::sourceIndex(std::string_view piece) {
    // A string_view has no terminating null, which strtol needs, so the piece is copied to the
    // stack and cut at 31 characters.
    char text[32];
    size_t n = piece.size() < sizeof text - 1 ? piece.size() : sizeof text - 1;
    piece.copy(text, n);
    text[n] = '\0';
    long v = std::strtol(text, nullptr, 10);
    // strtol saturates on overflow, so huge numbers land here too. "5000" becomes -1, which
    // setSource() then refuses.
    if (v < 0 || v > maxSwitchSource)
        return -1;
    return static_cast<int>(v);
}

} // namespace vkr
