#ifndef VKR_CIRCUIT_ANALYSIS_H
#define VKR_CIRCUIT_ANALYSIS_H

#include <memory>

#include "circuit/AnalysisType.h"

namespace vkr {

class Solver;

// How a circuit is solved: the analysis, how an AC analysis starts and the solvers.
struct Analysis {
    // How an AC analysis starts.
    enum InitialCondition { OperatingPoint = 0, Zero = 1, User = 2 };

    AnalysisType analysisType = DC;
    int initialCondition = OperatingPoint;
    // Run every sample.
    std::shared_ptr<Solver> solver;
    // Solves the operating point an "OperatingPoint" start begins from.
    std::shared_ptr<Solver> dcSolver;
};

} // namespace vkr

#endif
