/*
 * Turns a solver type name into a new solver object, handed out as a shared pointer to the Solver
 * base so that callers need not know the concrete class.
 */
#include "circuit/SolverFactory.h"

#include "circuit/LinearSolver.h"
#include "circuit/NewtonSolver.h"
#include "circuit/SimplifiedNewtonSolver.h"
#include "circuit/SuccessiveApproximationsSolver.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<Solver> SolverFactory::create(const std::string& type) {
    // Names are compared exactly.
    if (type == "NewtonRaphson")
        return std::make_shared<NewtonSolver>();
    if (type == "Linear")
        return std::make_shared<LinearSolver>();
    if (type == "SuccessiveApproximations")
        return std::make_shared<SuccessiveApproximationsSolver>();
    if (type == "SimplifiedNewton")
        return std::make_shared<SimplifiedNewtonSolver>();
    // Also reached by an empty name or other casing, such as "linear"; the result is never null.
    throw VKRException("Unknown solver type: " + type);
}

} // namespace vkr
