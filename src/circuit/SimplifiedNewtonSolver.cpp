/*
 * Finds each sample's solution by repeated passes over the residual A*x - rhs(x), with the A that
 * initMatrix takes from the context. Properties must be set first, then init, then solve; init
 * sizes the vectors that solve overwrites on its passes. The slopes carry over from one solve to
 * the next and survive reset, which rebuilds only the forms of the matrix; init sets them to zero.
 */
#include "circuit/SimplifiedNewtonSolver.h"

#include <cmath>

#include "circuit/FullPivSolve.h"
#include "circuit/MNAContext.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

namespace {

const std::string kPrefix = "SimplifiedNewtonSolver: ";

} // namespace

SimplifiedNewtonSolver::SimplifiedNewtonSolver() = default;

SimplifiedNewtonSolver::~SimplifiedNewtonSolver() = default;

void SimplifiedNewtonSolver::setProperties(
    const std::unordered_map<std::string, std::string>& properties) {
    const float newRelative =
        requiredPositive(properties, kPrefix, "RelativeTollerance", "relativeTollerance");
    const float newAbsolute =
        requiredPositive(properties, kPrefix, "AbsoluteTollerance", "AbsoluteTollerance");
    const int newMaxIterations = requiredMaxIterations(properties, kPrefix);
    relativeTollerance = newRelative;
    absoluteTollerance = newAbsolute;
    maxIterations = newMaxIterations;
    propertiesSet = true;
}

void SimplifiedNewtonSolver::init(std::shared_ptr<MNAContext>& mnaContext) {
    Solver::init(mnaContext);
    if (!propertiesSet)
        throw VKRException("SimplifiedNewtonSolver: Properties must be set before calling init().");
    // Stays false until the last line, so if initMatrix throws, a later solve throws too instead
    // of running on half-built state.
    initialized = false;
    initMatrix();
    const Eigen::Index n = systemMatrix.rows();
    rhs = Eigen::VectorXf::Zero(n);
    previousIterate = Eigen::VectorXf::Zero(n);
    step = Eigen::VectorXf::Zero(n);
    errors = Eigen::VectorXf::Zero(n);
    residual = Eigen::VectorXf::Zero(n);
    previousResidual = Eigen::VectorXf::Zero(n);
    // A variable whose residual never changes by more than 1e-8 is not stepped by the
    // secant passes until an update sets its slope.
    slopes = Eigen::VectorXf::Zero(n);
    iterate = Eigen::VectorXf::Zero(n);
    work = Eigen::VectorXf::Zero(n);
    initialized = true;
}

void SimplifiedNewtonSolver::initMatrix() {
    if (!context)
        throw VKRException("SimplifiedNewtonSolver is not initialized.");
    systemMatrix = context->getA();
    // Reusing the decomposition's storage: compute() on a matrix of the same size does not
    // allocate.
    fullPivLU.compute(systemMatrix);
    const size_t n = static_cast<size_t>(systemMatrix.rows());
    // The packed copy must hold the same A as the LU, since solve multiplies with the one and
    // solves with the other.
    if (packedMatrix && packedMatrix->getN() == n && packedMatrix->getM() == n)
        packedMatrix->updateMatrix(systemMatrix.data(), n, n);
    else
        packedMatrix = std::make_unique<XMMatrix>(systemMatrix.data(), n, n);
}

bool SimplifiedNewtonSolver::solve(Eigen::VectorXf& x) {
    if (!initialized)
        throw VKRException("SimplifiedNewtonSolver is not initialized.");
    const Eigen::Index n = systemMatrix.rows();
    if (x.size() != n)
        throw VKRException("SimplifiedNewtonSolver: the solution vector has " +
                           toString(x.size()) + " entries, expected " + toString(n) + ".");
    iterate = x;
    step.setZero();
    float error = 10.0f;
    int passes = 0;
    while (error > absoluteTollerance && passes < maxIterations) {
        context->getRhs(iterate, rhs);
        packedMatrix->vectorMultiply(iterate.data(), residual.data(), static_cast<size_t>(n),
                                     static_cast<size_t>(n));
        residual -= rhs;
        // Pass 0 has no earlier residual of this sample to compare with. Later, an entry that
        // moved by 0.5 while its residual moved by 0.25 gets slope 2, and a residual of 0.1 then
        // gives a step of -0.2.
        if (passes > 0) {
            for (Eigen::Index i = 0; i < n; ++i) {
                const float d = residual(i) - previousResidual(i);
                if (std::fabs(d) > 1e-8f) {
                    const float slope = (iterate(i) - previousIterate(i)) / d;
                    // A slope that overflowed would spoil every later sample.
                    if (std::isfinite(slope))
                        slopes(i) = slope;
                }
            }
        }
        previousResidual = residual;
        previousIterate = iterate;
        // Pass 0 solves A * iterate = rhs, with rhs taken at the old iterate; its residual serves
        // only as the base for the slopes of pass 1.
        if (passes == 0) {
            solveFullPivLU(fullPivLU, rhs, work, iterate);
            step = iterate - previousIterate;
        } else {
            for (Eigen::Index i = 0; i < n; ++i)
                step(i) = -(slopes(i) * residual(i));
            iterate = previousIterate + step;
        }
        ++passes;
        if (!iterate.allFinite()) {
            lastPasses = passes;
            throw VKRException("SimplifiedNewtonSolver: the iteration produced a non-finite value.");
        }
        error = 0.0f;
        // An entry is negative when its step lies within the relative tolerance: a step of 0.001
        // on a value of 2 with relativeTollerance 0.001 gives -0.001. Taking entry 0
        // unconditionally lets the maximum be negative too.
        for (Eigen::Index i = 0; i < n; ++i) {
            errors(i) = std::fabs(step(i)) - relativeTollerance * std::fabs(iterate(i));
            if (i == 0 || errors(i) > error)
                error = errors(i);
        }
    }
    x = iterate;
    lastPasses = passes;
    // The count alone decides: with maxIterations 5, stopping after 4 passes returns true and
    // using the fifth returns false. x has taken the last iterate either way.
    return passes < maxIterations;
}

} // namespace vkr
