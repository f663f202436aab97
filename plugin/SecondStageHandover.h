#ifndef VKR_PLUGIN_SECONDSTAGEHANDOVER_H
#define VKR_PLUGIN_SECONDSTAGEHANDOVER_H

#include <string>

namespace vkr {
class Capacitor;
class Driver;
class Graph;
class LookupTableFilter;
class MNAContext;
class VolCtrlPropertiesHandler;
} // namespace vkr

// Hands one channel's second stage over between its two forms, so that the form switched in
// starts where the other one is: the cheap form's coupling network (its handler's state) and
// the circuit form's coupling capacitor, grid capacitor and node voltages describe the same
// network, and each is set from the other.
//
// The circuit's start needs no branch currents: its solver finds them in the first solve.
class SecondStageHandover {
public:
    // The channel's graphs: the cheap form's DSP graph with its coupling filter and plate
    // table, and the circuit form's graph. Refuses a model that lacks any part it needs.
    SecondStageHandover(vkr::Driver& driver, const std::string& cheapGraph, const std::string& couplingFilter,
                        const std::string& circuitGraph);

    // Before a change of form: the form that is off now, and about to be switched in, takes
    // the running form's state. Nothing when both or neither run. On the audio thread
    // between blocks, without allocating or throwing.
    void handOverToIncoming();

    // The circuit form from the cheap form's state, the cheap form from the circuit's.
    void circuitFromCheap();
    void cheapFromCircuit();

private:
    vkr::Graph* cheapForm = nullptr;
    vkr::Graph* circuitForm = nullptr;
    vkr::VolCtrlPropertiesHandler* handler = nullptr;
    vkr::LookupTableFilter* plateTable = nullptr;
    vkr::MNAContext* circuit = nullptr;
    vkr::Capacitor* coupling = nullptr;  // "Cp", from "P" to "POT1"
    vkr::Capacitor* grid = nullptr;      // "Cpg2", from "G2" to ground
    int source = -1, plate = -1, top = -1, gridNode = -1, output = -1;
};

#endif
