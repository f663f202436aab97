#ifndef VKR_CIRCUIT_MNAEVENTLISTENER_H
#define VKR_CIRCUIT_MNAEVENTLISTENER_H

#include "circuit/AnalysisType.h"

namespace vkr {

class Component;

// A component that follows simulated time. The context calls these only once it has been
// initialised.
class MNAEventListener {
public:
    virtual ~MNAEventListener() = default;
    // The context's sampling rate was set.
    virtual void setSamplingRate(float) {}
    // The circuit is about to solve the next sample of an AC analysis.
    virtual void newTimeStep() = 0;
    // False for a listener whose newTimeStep does nothing, so the context may skip it.
    virtual bool hasTimeStep() const { return true; }
    // A listener whose time step changes nothing but its own component's two-terminal
    // conductance (Component::conductanceStamp) names that component, so that the context may
    // take the step through followConductance and sum the component's entries of A again
    // itself; nullptr (the default) for any other listener.
    virtual Component* conductanceFollower() { return nullptr; }
    // That time step at the solution x (all the context's entries): true when the conductance
    // changed, a change the listener has not announced.
    virtual bool followConductance(const float* /*x*/) { return false; }
    // The context's analysis type is being set (also when it does not change).
    virtual void analysisTypeChanged(AnalysisType oldType, AnalysisType newType) = 0;
};

} // namespace vkr

#endif
