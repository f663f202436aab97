#ifndef VKR_CIRCUIT_SOLVER_H
#define VKR_CIRCUIT_SOLVER_H

#include <Eigen/Dense>
#include <memory>
#include <string>
#include <unordered_map>

namespace vkr {

class MNAContext;

// Solves A*x - rhs(x) = 0 once per sample for a circuit's context.
class Solver {
public:
    Solver() = default;
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    // Reads and checks the solver's property map.
    virtual void setProperties(const std::unordered_map<std::string, std::string>& properties) = 0;
    // Binds the context (this body stores it); called after the context's init.
    virtual void init(std::shared_ptr<MNAContext>& mnaContext) = 0;
    // Takes a fresh A from the context and redoes every factorisation.
    virtual void reset() = 0;
    virtual ~Solver();
    // x holds the previous solution on entry and the new one on return; false when the
    // solver stopped at its pass limit.
    virtual bool solve(Eigen::VectorXf& x) = 0;

protected:
    // A required finite property above 0: "<prefix><key> is not defined." when absent,
    // "<prefix><key> must be greater than 0. <label>=<value>" when not above 0 (NaN
    // included), "<prefix><key> must be a finite number. <label>=<value>" when infinite.
    static float requiredPositive(const std::unordered_map<std::string, std::string>& properties,
                                  const std::string& prefix, const std::string& key,
                                  const std::string& label);
    // The required "MaxIterations", at least 1 and at most Limits::maxIterations.
    static int requiredMaxIterations(const std::unordered_map<std::string, std::string>& properties,
                                     const std::string& prefix);

    std::shared_ptr<MNAContext> context;
};

} // namespace vkr

#endif
