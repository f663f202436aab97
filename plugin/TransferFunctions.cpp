/*
 * Computes each property value from the control position alone, with no state.
 */
#include "TransferFunctions.h"

#include <cmath>

namespace transfer {

float outputVolume(float v) { return v * 0.02f; }

float gainTaper(float v) {
    if (v < 0.5f)
        return v * 0.2f;
    // Both branches meet at 0.1 for v = 0.5.
    return (v + (-0.5f)) * 1.8f + 0.1f;
}

float oversamplingFactor(float v) { return exp2f(roundf(v + v)); }

float inverseSwitch(float v) { return 1.0f - v; }

float inputGain(float v) { return v + v; }

} // namespace transfer
