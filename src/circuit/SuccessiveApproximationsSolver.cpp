/*
 * Solves x = A^-1 * rhs(x) by repeated substitution with adaptive damping. Settings come first,
 * then init, which copies A from the context, factors it and sizes the vectors; solve refuses to
 * run before that. Each pass of solve asks the context for the right-hand side at the present
 * iterate, multiplies it by the packed inverse and measures the change. The factorisation and the
 * inverse are shared state that solve only reads, so a change of A takes effect at the next
 * initMatrix.
 */
#include "circuit/SuccessiveApproximationsSolver.h"

#include <algorithm>
#include <cmath>

#include "circuit/FullPivSolve.h"
#include "circuit/MNAContext.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

namespace {

const std::string kPrefix = "SuccessiveApproximations: ";

} // namespace

SuccessiveApproximationsSolver::SuccessiveApproximationsSolver() = default;

SuccessiveApproximationsSolver::~SuccessiveApproximationsSolver() = default;

void SuccessiveApproximationsSolver::setProperties(
    const std::unordered_map<std::string, std::string>& properties) {
    const float newRelative =
        requiredPositive(properties, kPrefix, "RelativeTollerance", "relativeTollerance");
    const float newAbsolute =
        requiredPositive(properties, kPrefix, "AbsoluteTollerance", "AbsoluteTollerance");
    const float newInitial = requiredPositive(properties, kPrefix, "InitialRelaxation", "InitialRelaxation");
    const float newMin = requiredPositive(properties, kPrefix, "MinRelaxation", "MinRelaxation");
    const float newMax = requiredPositive(properties, kPrefix, "MaxRelaxation", "MaxRelaxation");
    const float newGrowth = requiredPositive(properties, kPrefix, "Growth", "Growth");
    const float newReduction = requiredPositive(properties, kPrefix, "Reduction", "Reduction");
    const int newMaxIterations = requiredMaxIterations(properties, kPrefix);
    relativeTollerance = newRelative;
    absoluteTollerance = newAbsolute;
    initialRelaxation = newInitial;
    minRelaxation = newMin;
    // Values above 2 are capped, so 3 is kept as 2 and the getter reports 2.
    maxRelaxation = std::min(newMax, 2.0f);
    growth = newGrowth;
    reduction = newReduction;
    maxIterations = newMaxIterations;
    propertiesSet = true;
}

void SuccessiveApproximationsSolver::init(std::shared_ptr<MNAContext>& mnaContext) {
    Solver::init(mnaContext);
    if (!propertiesSet)
        throw VKRException(
            "SuccessiveApproximationsSolver: Properties must be set before calling init().");
    // Cleared first, so an exception while the matrix is prepared leaves solve refusing to run.
    initialized = false;
    initMatrix();
    const Eigen::Index n = systemMatrix.rows();
    rhs = Eigen::VectorXf::Zero(n);
    previousIterate = Eigen::VectorXf::Zero(n);
    step = Eigen::VectorXf::Zero(n);
    errors = Eigen::VectorXf::Zero(n);
    iterate = Eigen::VectorXf::Zero(n);
    initialized = true;
}

// Also the whole of a reset. It expects A to keep the size seen by init, because rhs and errors
// are sized only there.
void SuccessiveApproximationsSolver::initMatrix() {
    if (!context)
        throw VKRException("SuccessiveApproximationsSolver is not initialized");
    systemMatrix = context->getA();
    const Eigen::Index n = systemMatrix.rows();
    // Compute() on a decomposition of the same size reuses its storage; the inverse is
    // built column by column into preallocated storage, so a reset allocates nothing
    // once the sizes are set.
    fullPivLU.compute(systemMatrix);
    invertible = fullPivLU.isInvertible();
    // Done before the singular case returns, since the LU fallback in solve needs work too.
    if (work.size() != n) {
        work = Eigen::VectorXf::Zero(n);
        unit = Eigen::VectorXf::Zero(n);
        column = Eigen::VectorXf::Zero(n);
    }
    if (!invertible)
        return; // the packed matrix stays as it was and is not used
    if (inverse.rows() != n || inverse.cols() != n)
        inverse.resize(n, n);
    // Column j of the inverse solves A * c = e_j. For A = diag(2, 4) the columns are (0.5, 0) and
    // (0, 0.25).
    for (Eigen::Index j = 0; j < n; ++j) {
        unit.setZero();
        unit(j) = 1.0f;
        solveFullPivLU(fullPivLU, unit, work, column);
        inverse.col(j) = column;
    }
    const size_t size = static_cast<size_t>(n);
    if (packedMatrix && packedMatrix->getN() == size && packedMatrix->getM() == size)
        packedMatrix->updateMatrix(inverse.data(), size, size);
    else
        packedMatrix = std::make_unique<XMMatrix>(inverse.data(), size, size);
}

void SuccessiveApproximationsSolver::fail(int passes, float relaxation) {
    lastPasses = passes;
    lastRelaxation = relaxation;
    throw VKRException("SuccessiveApproximationsSolver: the iteration produced a non-finite value.");
}

bool SuccessiveApproximationsSolver::solve(Eigen::VectorXf& x) {
    if (!initialized)
        throw VKRException("SuccessiveApproximationsSolver is not initialized");
    const Eigen::Index n = systemMatrix.rows();
    if (x.size() != n)
        throw VKRException("SuccessiveApproximationsSolver: the solution vector has " +
                           toString(x.size()) + " entries, expected " + toString(n) + ".");
    iterate = x;
    float relaxation = initialRelaxation;
    float error = absoluteTollerance + 1.0f;
    float previousError = 0.0f;
    step.setZero();
    int passes = 0;
    while (error > absoluteTollerance && passes < maxIterations) {
        // Copied before the product overwrites iterate; the step and the damping both start from
        // here.
        previousIterate = iterate;
        context->getRhs(iterate, rhs);
        if (invertible)
            packedMatrix->vectorMultiply(rhs.data(), iterate.data(), static_cast<size_t>(n),
                                         static_cast<size_t>(n));
        else
            solveFullPivLU(fullPivLU, rhs, work, iterate);
        step = iterate - previousIterate;
        error = 0.0f;
        for (Eigen::Index i = 0; i < n; ++i) {
            // Change beyond the relative allowance: a step of 0.01 at a value of 5 with relative
            // tolerance 0.001 gives 0.01 - 0.005 = 0.005. It can be negative, so element 0 seeds
            // the maximum.
            errors(i) = std::fabs(step(i)) - relativeTollerance * std::fabs(iterate(i));
            if (i == 0 || errors(i) > error)
                error = errors(i);
        }
        ++passes;
        // Checked before error is used, because comparisons with NaN are false and could let it
        // pass the maximum unnoticed.
        if (!iterate.allFinite())
            fail(passes, relaxation);
        // The first pass has no earlier error to compare with, so its result is kept undamped.
        if (passes == 1) {
            previousError = error;
            continue;
        }
        // Leaves before damping, so x receives the undamped result.
        if (error < absoluteTollerance)
            break;
        // An equal error counts as progress. With growth 1.5, 0.5 becomes 0.75.
        if (error > previousError)
            relaxation = std::max(relaxation * reduction, minRelaxation);
        else
            relaxation = std::min(relaxation * growth, maxRelaxation);
        previousError = error;
        iterate = previousIterate + relaxation * step;
        // Damping can overflow even from finite inputs.
        if (!iterate.allFinite())
            fail(passes, relaxation);
    }
    // At the pass limit x still takes the latest iterate; the false result tells the caller.
    x = iterate;
    lastPasses = passes;
    lastRelaxation = relaxation;
    return passes < maxIterations;
}

} // namespace vkr
