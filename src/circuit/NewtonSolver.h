#ifndef VKR_CIRCUIT_NEWTONSOLVER_H
#define VKR_CIRCUIT_NEWTONSOLVER_H

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

#include "circuit/MNAContext.h"
#include "circuit/NewtonCompactPasses.h"
#include "circuit/NewtonRule.h"
#include "circuit/NewtonTubePasses.h"
#include "circuit/Solver.h"

namespace vkr {

// Newton-Raphson solver of nonlinear circuits ("NewtonRaphson"). Each sample iterates on
// A*x - rhs(x) = 0 from the previous solution: optional fixed-point passes on the linear
// part first, then Newton passes with the full Jacobian or only its diagonal; optionally
// the start is extrapolated from the last samples and corrected by the last prediction
// error ("Accelerate"). The fixed-voltage variables (the last F entries) are eliminated
// before the Jacobian is factorised, so the LU covers only the m free variables.
//
// Every path follows one rule (NewtonRule: the start, the new iterate of a pass, the
// convergence test, the non-finite pass); which path solves is chosen in one place
// (choosePath, where the paths and their conditions are listed).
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
    // Takes the changed entries of A straight into the solver's copies (restampInto) when
    // every change since the copies' build was announced, as at every sample behind a source
    // admittance; otherwise takes A built and copied whole (initMatrix).
    void reset() override {
        if (!(initialized && context->restampInto(copy)))
            initMatrix();
        else
            refactorFixedPoint();
    }
    bool solve(Eigen::VectorXf& x) override {
        if (fastSolve && x.size() == static_cast<Eigen::Index>(dimension))
            return (this->*fastSolve)(x);
        return solveGeneral(x);
    }

    // A block of n samples of the solver's circuit in an AC analysis, as the circuit runs it
    // sample by sample (each sample's input into inputData, the context's time step, a
    // reset when a stamp changed, the solve into solution, where a failed one leaves it as
    // it was, and the outputs), with what holds for the whole block decided once; false,
    // having done nothing, where the solver's path is not a fast one.
    struct Block {
        float* const* in;
        float* const* out;
        size_t outputs;
        std::vector<float>* inputData;
        const int* outputIndices;
        Eigen::VectorXf* solution;
    };
    bool solveBlock(const Block& block, size_t n);

    void initMatrix();
    // The full Newton step: step holds the residual on entry and the step on return.
    void solveJacobian();

    // Replaces the LU routines (the small-matrix path of vkr::lapack by default), e.g. to
    // compare against another LAPACK.
    void setLuRoutines(FactorRoutine factor, SolveRoutine solve);
    // For tests and benchmarks: true keeps the general path throughout, the right-hand side
    // gathered whole at every pass and the LU routines called for the free block.
    void forceGeneralPath(bool value) {
        generalPathForced = value;
        choosePath();
    }

    float getRelativeTollerance() const { return rule.relative; }
    float getAbsoluteTollerance() const { return rule.absolute; }
    float getRelaxation() const { return rule.relaxation; }
    int getMaxIterations() const { return rule.maxIterations; }
    int getFixedPointSteps() const { return fixedPointSteps; }
    bool getUseDiagonalNewton() const { return useDiagonalNewton; }
    bool getAccelerate() const { return rule.accelerate; }
    float getErrorCorrectionFactor() const { return rule.correction; }
    int getExtrapolationOrder() const { return rule.order; }
    int getFreeVariables() const { return freeVariables; }
    // Passes of the last solve, and whether it formed a Jacobian.
    int getLastPasses() const { return lastPasses; }
    bool getLastUsedJacobian() const { return lastUsedJacobian; }

    // The general pass's step for the compact passes when their free block is singular in
    // double precision: from the parts they gathered (the pass components' right-hand side and
    // their Jacobian entries), F = A x - rhs with the fixed variables eliminated and the free
    // block of J given to the LU routines, which report a failure as always. Into step.
    void stepByRoutines(const float* passRhs, const NewtonCompactPasses::JacobianEntry* entries,
                        const double* values, std::size_t count);
    // The general step stepByRoutines leaves.
    const float* stepData() const { return step.data(); }

private:
    // The one place that picks the path (see the table in NewtonSolver.cpp).
    void choosePath();
    // The general passes.
    bool solveGeneral(Eigen::VectorXf& x);
    // The compact passes (with the tube passes first where they apply) for N variables of
    // which M are free: the rule's start, the step part of the right-hand side, the passes,
    // the result.
    template <int N, int M>
    bool solveCompact(Eigen::VectorXf& x);
    // solveCompact with the tube's tables read already (tubePasses: they are loaded); stepped:
    // the capacitors took this time step inline.
    template <int N, int M>
    bool solveCompactWith(Eigen::VectorXf& x, const LookupTableAmp::Tables& tables, bool tubePasses,
                          bool stepped = false);
    template <int N, int M>
    void solveBlockCompact(const Block& block, size_t n);
    using FastSolve = bool (NewtonSolver::*)(Eigen::VectorXf&);
    using BlockSolve = void (NewtonSolver::*)(const Block&, size_t);
    // solveCompact and solveBlockCompact for n variables of which m are free; nullptr for
    // sizes they do not serve.
    static void compactFor(int n, int m, FastSolve& solve, BlockSolve& block);
    // The history the accelerated start keeps.
    NewtonRule::History history() {
        return {prediction.data(), lastSolution.data(), solutionBeforeLast.data()};
    }
    // Factorises systemMatrix for the fixed-point passes.
    void factorFixedPoint();
    // After systemMatrix changed: the fixed-point passes' factors follow.
    void refactorFixedPoint() {
        fixedPointFactored = false;
        if (fixedPointSteps > 0)
            factorFixedPoint();
    }
    // The right-hand side at the iterate: whole, or from the step's part.
    void gatherRhs(bool perStep);
    // s = J^-1 s for the m x m free block of j (leading dimension n): by cofactors for up to
    // three free variables with the default routines on the fast paths, otherwise and when
    // that is singular by the LU routines, whose failures are reported as the solver always
    // reports them.
    void solveFreeBlock(float* j, int n, float* s);

    NewtonRule rule;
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
    // The free rows of the Jacobian for stepByRoutines (n x n storage).
    Eigen::MatrixXf jacobianRows;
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
    Eigen::VectorXf iterate;
    Eigen::VectorXf prediction;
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

    // The fast paths: what they keep of A and of the pass components, and the lone tube's.
    NewtonCompactPasses compact;
    NewtonTubePasses tube;
    // systemMatrix and the compact passes' rows as the context keeps them up to date
    // (restampInto); slots of -1 where there are no compact rows.
    MNAContext::ACopy copy;
    std::vector<int> noSlots;
    // The compact solve for the sizes init found (nullptr where it does not serve), and the
    // path's solve when it is a fast one.
    FastSolve compactSolve = nullptr;
    BlockSolve blockSolve = nullptr;
    FastSolve fastSolve = nullptr;
};

} // namespace vkr

#endif
