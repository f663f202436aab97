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
    // For tests and benchmarks: true keeps the general path throughout, the right-hand side
    // gathered whole at every pass and the LU routines called for the free block. Otherwise
    // the right-hand side's per-step part is gathered once per solve, and with the default
    // routines up to three free variables are solved in double precision by cofactors; a
    // free block that is singular in double precision goes to the routines, which report it
    // as always.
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
    // The right-hand side at the iterate: whole, or from the step's part.
    void gatherRhs(bool perStep);
    // s = J^-1 s for the m x m free block of j (leading dimension n): by cofactors for up to
    // three free variables (see forceGeneralPath), otherwise and when that is singular by the
    // LU routines, whose failures are reported as the solver always reports them.
    void solveFreeBlock(float* j, int n, float* s);
    // The Newton passes of solve for M free variables (up to 3), when neither fixed-point nor
    // diagonal passes are asked for: the general passes' operations, with the residual and
    // the Jacobian formed only where the step reads them (the fixed rows of A are identity
    // rows) and the free block solved by cofactors. Returns the number of passes.
    template <int N, int M>
    int compactPasses();
    // The compact passes for the present sizes; -1 when they do not serve them.
    int runCompactPasses();
    // A compact pass's step when its free block is singular in double precision: the general
    // pass's step, with the LU routines reporting the failure.
    void stepByRoutines();
    static constexpr int maxCompactSize = 8;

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
    Eigen::VectorXf stepRhs;
    // The free rows of the Jacobian for the compact passes (n x n storage).
    Eigen::MatrixXf jacobianRows;
    // A compact pass's right-hand side from the components evaluated at every pass, and the
    // Jacobian blocks they add (only the entries listed below are used).
    Eigen::VectorXf passRhs;
    Eigen::MatrixXf passJacobian;
    struct JacobianEntry {
        int index;  // into n x n, column-major
        int row;
        int column;
    };
    std::vector<JacobianEntry> jacobianEntries;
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
