#ifndef VKR_CIRCUIT_SOLVERFACTORY_H
#define VKR_CIRCUIT_SOLVERFACTORY_H

#include <memory>
#include <string>

namespace vkr {

class Solver;

// Makes circuit solvers by type name.
class SolverFactory {
public:
    SolverFactory() = default;
    // A new, unconfigured solver; "Unknown solver type: " for a name it does not make.
    static std::shared_ptr<Solver> create(const std::string& type);
};

} // namespace vkr

#endif
