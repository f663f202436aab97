#ifndef VKR_CIRCUIT_MNAEVENTLISTENER_H
#define VKR_CIRCUIT_MNAEVENTLISTENER_H

#include "circuit/AnalysisType.h"

namespace vkr {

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
    // The context's analysis type is being set (also when it does not change).
    virtual void analysisTypeChanged(AnalysisType oldType, AnalysisType newType) = 0;
};

} // namespace vkr

#endif
