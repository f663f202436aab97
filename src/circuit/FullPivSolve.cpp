#include "circuit/FullPivSolve.h"

namespace vkr {

void solveFullPivLU(const Eigen::FullPivLU<Eigen::MatrixXf>& lu, const Eigen::VectorXf& rhs,
                    Eigen::VectorXf& work, Eigen::VectorXf& dst) {
    const Eigen::Index n = lu.rows();
    const Eigen::Index rank = lu.rank();
    if (rank == 0) {
        dst.setZero();
        return;
    }
    const Eigen::MatrixXf& factors = lu.matrixLU();
    const auto& rowOrder = lu.permutationP().indices();
    const auto& columnOrder = lu.permutationQ().indices();
    // c = P * rhs
    for (Eigen::Index i = 0; i < n; ++i)
        work(rowOrder(i)) = rhs(i);
    // L c = c (unit lower, all n rows)
    for (Eigen::Index j = 0; j < n; ++j) {
        const float cj = work(j);
        if (cj != 0.0f)
            for (Eigen::Index i = j + 1; i < n; ++i)
                work(i) -= factors(i, j) * cj;
    }
    // U c = c over the leading rank x rank block
    for (Eigen::Index j = rank - 1; j >= 0; --j) {
        work(j) /= factors(j, j);
        const float cj = work(j);
        if (cj != 0.0f)
            for (Eigen::Index i = 0; i < j; ++i)
                work(i) -= factors(i, j) * cj;
    }
    // x = Q * c, zero past the rank
    for (Eigen::Index i = 0; i < rank; ++i)
        dst(columnOrder(i)) = work(i);
    for (Eigen::Index i = rank; i < n; ++i)
        dst(columnOrder(i)) = 0.0f;
}

} // namespace vkr
