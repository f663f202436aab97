/*
 * Solves a linear circuit by factorising A once and reusing the factors for each right-hand side.
 * init sizes the buffers and calls reset, which factorises; solve then needs only two triangular
 * substitutions. After a change of A's values reset must run again, and after a change of its size
 * init must.
 */
#include "circuit/LinearSolver.h"

#include "circuit/MNAContext.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "lapack/LinearAlgebra.h"

namespace vkr {

LinearSolver::~LinearSolver() = default;

void LinearSolver::init(std::shared_ptr<MNAContext>& mnaContext) {
    Solver::init(mnaContext);
    lu = context->getA();
    const Eigen::Index n = lu.rows();
    rhs = Eigen::VectorXf::Zero(n);
    iterate = Eigen::VectorXf::Zero(n);
    pivots.assign(static_cast<size_t>(n), 0);
    workPivots.assign(static_cast<size_t>(n), 0);
    work = lu;
    dimension = static_cast<int>(n);
    // Comes last: reset checks A against the size of pivots and uses dimension.
    reset();
}

void LinearSolver::reset() {
    if (!context)
        throw VKRException("LinearSolver: the solver is not initialized");
    Eigen::MatrixXf& a = context->getA();
    if (a.rows() != static_cast<Eigen::Index>(pivots.size()) || a.cols() != a.rows())
        throw VKRException("LinearSolver: Matrix A changed size since init. Old size: " +
                           toString(pivots.size()) + " New size: " + toString(a.rows()));
    // getrf overwrites its matrix, so it works on a copy.
    work = a;
    int status = 0;
    lapack::getrf(dimension, dimension, work.data(), dimension, workPivots.data(), &status);
    info = status;
    // A positive status means an exactly zero pivot, that is, a singular A.
    if (status != 0)
        throw VKRException("sgetrf returned error: " + toString(status));
    lu.swap(work);
    pivots.swap(workPivots);
}

bool LinearSolver::solve(Eigen::VectorXf& x) {
    if (!context)
        throw VKRException("LinearSolver: the solver is not initialized");
    iterate = x;
    context->getRhs(iterate, rhs);
    // getrs replaces the right-hand side with the solution, so rhs holds x from here on.
    lapack::getrs(trans, dimension, rightHandSides, lu.data(), dimension, pivots.data(),
                  rhs.data(), dimension, &info);
    if (info != 0)
        throw VKRException("LinearSolver: sgetrs returned error: " + toString(info));
    // A non-finite solution would stick in the circuit forever: keep the previous one.
    if (!rhs.allFinite())
        throw VKRException("LinearSolver: the solution is not finite.");
    x = rhs;
    return true;
}

} // namespace vkr
