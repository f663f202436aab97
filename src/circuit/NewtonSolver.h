#ifndef VKR_CIRCUIT_NEWTONSOLVER_H
#define VKR_CIRCUIT_NEWTONSOLVER_H

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

#include "circuit/Solver.h"

namespace vkr {

// Newton-Raphson solver of nonlinear circuits ("NewtonRaphson"). Each sample iterates on
// A*x - rhs(x) = 0 from the previous solution: optional fixed-point passes on the linear
// part first, then Newton passes with the full Jacobian or only its diagonal; optionally
// the start is extrapolated from the last samples and corrected by the last prediction
// error ("Accelerate"). The fixed-voltage variables (the last F entries) are eliminated
// before the Jacobian is factorised, so the LU covers only the m free variables.
//
// A solve that throws leaves x untouched. Nothing allocates after init.
class NewtonSolver : public Solver {
public:
    // LU routines with the semantics of LAPACK's sgetrf_/sgetrs_.
    using FactorRoutine = void (*)(int m, int n, float* a, int lda, int* ipiv, int* info);
    using SolveRoutine = void (*)(char trans, int n, int nrhs, const float* a, int lda,
                                  const int* ipiv, float* b, int ldb, int* info);

    NewtonSolver();
    ~NewtonSolver() override;

    // Reads and checks every key before any is taken over.
    void setProperties(const std::unordered_map<std::string, std::string>& properties) override;
    void init(std::shared_ptr<MNAContext>& mnaContext) override;
    void reset() override { initMatrix(); }
    bool solve(Eigen::VectorXf& x) override;

    void initMatrix();
    // The full Newton step: step holds the residual on entry and the step on return.
    void solveJacobian();

    // Replaces the LU routines (the small-matrix path of vkr::lapack by default), e.g. to
    // compare against another LAPACK.
    void setLuRoutines(FactorRoutine factor, SolveRoutine solve);
    // For tests and benchmarks: true takes the LU routines even for the few free variables
    // that the default routines' inline equivalent (the same results to the bit) serves.
    void forceGeneralPath(bool value) { generalPathForced = value; }

    float getRelativeTollerance() const { return relativeTollerance; }
    float getAbsoluteTollerance() const { return absoluteTollerance; }
    float getRelaxation() const { return relaxation; }
    int getMaxIterations() const { return maxIterations; }
    int getFixedPointSteps() const { return fixedPointSteps; }
    bool getUseDiagonalNewton() const { return useDiagonalNewton; }
    bool getAccelerate() const { return accelerate; }
    float getErrorCorrectionFactor() const { return errorCorrectionFactor; }
    int getExtrapolationOrder() const { return extrapolationOrder; }
    int getFreeVariables() const { return freeVariables; }
    // Passes of the last solve, and whether it formed a Jacobian.
    int getLastPasses() const { return lastPasses; }
    bool getLastUsedJacobian() const { return lastUsedJacobian; }

private:
    // Factorises systemMatrix for the fixed-point passes.
    void factorFixedPoint();
    // Throws when the iterate holds a non-finite value.
    void checkFinite() const;
    // The inline LU of the m x m free block and the solve of step, for m up to maxInlineOrder.
    template <int M>
    void solveFreeBlock(float* j, int n);
    static constexpr int maxInlineOrder = 6;

    float relativeTollerance = 0.0f;
    float absoluteTollerance = 0.0f;
    float relaxation = 1.0f;
    int maxIterations = 0;
    int fixedPointSteps = 0;
    bool useDiagonalNewton = false;
    Eigen::MatrixXf systemMatrix;
    // LU of systemMatrix for the fixed-point passes (partial pivoting, LAPACK layout).
    Eigen::MatrixXf fixedPointLU;
    std::vector<int> fixedPointPivots;
    bool fixedPointFactored = false;
    int fixedPointInfo = 0;
    Eigen::VectorXf rhs;
    Eigen::VectorXf previousIterate;
    Eigen::VectorXf step;
    Eigen::VectorXf errors;
    Eigen::VectorXf residual;
    Eigen::VectorXf lastSolution;
    Eigen::VectorXf solutionBeforeLast;
    Eigen::MatrixXf* jacobianMatrix = nullptr;
    size_t dimension = 0;
    bool propertiesSet = false;
    bool initialized = false;
    bool accelerate = false;
    Eigen::VectorXf iterate;
    Eigen::VectorXf prediction;
    float errorCorrectionFactor = 0.0f;
    int extrapolationOrder = 1;
    int freeVariables = 0;
    std::vector<int> pivots;
    int info = 0;
    char trans = 'N';
    int rightHandSides = 1;
    FactorRoutine factorRoutine;
    SolveRoutine solveRoutine;
    int lastPasses = 0;
    bool lastUsedJacobian = false;
    bool defaultRoutines = true;
    bool generalPathForced = false;
};

} // namespace vkr

#endif
