#include "circuit/SolverFactory.h"

#include "circuit/LinearSolver.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<Solver> SolverFactory::create(const std::string& type) {
    // Names are compared exactly.
    if (type == "Linear")
        return std::make_shared<LinearSolver>();
    throw VKRException("Unknown solver type: " + type);
}

} // namespace vkr
