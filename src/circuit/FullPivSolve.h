#ifndef VKR_CIRCUIT_FULLPIVSOLVE_H
#define VKR_CIRCUIT_FULLPIVSOLVE_H

#include <Eigen/Dense>

namespace vkr {

// Solves A*x = rhs with the full-pivoting factors P*A*Q = L*U of a square A, as the LU's own
// solve does (rank from the LU's threshold; the unknowns past the rank are set to 0), but
// without allocating: work is scratch of n entries. dst may be rhs itself.
void solveFullPivLU(const Eigen::FullPivLU<Eigen::MatrixXf>& lu, const Eigen::VectorXf& rhs,
                    Eigen::VectorXf& work, Eigen::VectorXf& dst);

} // namespace vkr

#endif
