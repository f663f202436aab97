#ifndef VKR_CIRCUIT_LINEARSOLVER_H
#define VKR_CIRCUIT_LINEARSOLVER_H

#include <Eigen/Dense>
#include <vector>

#include "circuit/Solver.h"

namespace vkr {

// The solver of linear circuits: A is factorised (LU with partial pivoting) at init and
// reset; each sample applies the factors to the right-hand side taken at the previous
// solution.
//
// Final: a linear circuit under this solver may run as its reduced state-space form instead
// (LinearStateSpace), which stands for exactly these solves.
class LinearSolver final : public Solver {
public:
    LinearSolver() = default;
    ~LinearSolver() override;

    void setProperties(const std::unordered_map<std::string, std::string>&) override {}
    void init(std::shared_ptr<MNAContext>& mnaContext) override;
    // A factorisation that fails keeps the previous factors in use.
    void reset() override;
    // The right-hand side is taken at a copy of x (a component may limit its voltages in
    // it), so a solve that throws leaves x as it came.
    bool solve(Eigen::VectorXf& x) override;

private:
    Eigen::MatrixXf lu;
    Eigen::VectorXf rhs;
    Eigen::VectorXf iterate;
    int dimension = 0;
    std::vector<int> pivots;
    int info = 0;
    char trans = 'N';
    int rightHandSides = 1;
    // Scratch of reset, so that a failed factorisation does not replace good factors.
    Eigen::MatrixXf work;
    std::vector<int> workPivots;
};

} // namespace vkr

#endif
