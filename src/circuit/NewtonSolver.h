#ifndef VKR_CIRCUIT_NEWTONSOLVER_H
#define VKR_CIRCUIT_NEWTONSOLVER_H

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

#include "circuit/LookupTableAmp.h"
#include "circuit/MNAContext.h"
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
    void reset() override {
        // (Every sample behind a source admittance: the announced entries straight into the
        // copies the compact passes read.)
        if (!(initialized && context->restampInto(copy)))
            initMatrix();
        else
            refactorFixedPoint();
    }
    bool solve(Eigen::VectorXf& x) override {
        if (fastSolver && x.size() == static_cast<Eigen::Index>(dimension))
            return (this->*fastSolver)(x);
        return solveGeneral(x);
    }

    void initMatrix();
    // The full Newton step: step holds the residual on entry and the step on return.
    void solveJacobian();

    // Replaces the LU routines (the small-matrix path of vkr::lapack by default), e.g. to
    // compare against another LAPACK.
    void setLuRoutines(FactorRoutine factor, SolveRoutine solve);
    // For tests and benchmarks: true keeps the general path throughout, the right-hand side
    // gathered whole at every pass and the LU routines called for the free block. Otherwise
    // the right-hand side's per-step part is gathered once per solve, and with the default
    // routines up to three free variables are solved in double precision by cofactors (in
    // circuits of up to eight variables by the compact passes below); a free block that is
    // singular in double precision goes to the routines, which report it as always.
    void forceGeneralPath(bool value) {
        generalPathForced = value;
        chooseFastSolver();
    }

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
    // solve on the general passes.
    bool solveGeneral(Eigen::VectorXf& x);
    // Factorises systemMatrix for the fixed-point passes.
    void factorFixedPoint();
    // After systemMatrix changed: the fixed-point passes' factors follow.
    void refactorFixedPoint() {
        fixedPointFactored = false;
        if (fixedPointSteps > 0)
            factorFixedPoint();
    }
    // Throws when the iterate holds a non-finite value.
    void checkFinite() const;
    // The right-hand side at the iterate: whole, or from the step's part.
    void gatherRhs(bool perStep);
    // s = J^-1 s for the m x m free block of j (leading dimension n): by cofactors for up to
    // three free variables (see forceGeneralPath), otherwise and when that is singular by the
    // LU routines, whose failures are reported as the solver always reports them.
    void solveFreeBlock(float* j, int n, float* s);
    // The Newton passes of solve for N variables of which M (up to 3) are free, when neither
    // fixed-point nor diagonal passes are asked for: each pass evaluates only the components
    // whose part changes within the step (with Tube the lone tube below, its tables read
    // inline) and solves J x' = rhs(x) + (J - A) x on the free rows for the iterate the
    // Newton step reaches, by cofactors in double precision; the same steps, stopping
    // rule, relaxation and failures as the general passes. Returns the number of passes.
    // (done: passes already made by tubePasses, which handed over.)
    template <int N, int M, bool Tube>
    int compactPasses(const LookupTableAmp::Tables& tables, int done);
    // The compact passes with the lone tube, each reduced to one scalar Newton step on the
    // tube's input through the inverse of A's free block, which is kept from solve to solve
    // (and updated by rank one while only a diagonal entry changes); returns the passes, or
    // -(passes + 1) with the iterate stored when the free block is singular or a pass gives
    // a non-finite iterate, for compactPasses to make that pass again and go on.
    template <int N, int M>
    int tubePasses(const LookupTableAmp::Tables& tables);
    static constexpr int maxCompactSize = 8;
    // The whole solve on the compact passes for N variables of which M are free: the
    // general solve's start (extrapolation included), the compact passes, the result.
    template <int N, int M>
    bool compactSolve(Eigen::VectorXf& x);
    using CompactSolve = bool (NewtonSolver::*)(Eigen::VectorXf&);
    // compactSolve for the sizes init found; nullptr when it does not serve them.
    CompactSolve compactSolver = nullptr;
    // compactSolver when solve takes it (initialised, default routines, neither fixed-point
    // nor diagonal passes, the general path not forced), otherwise nullptr.
    CompactSolve fastSolver = nullptr;
    void chooseFastSolver();
    // What the compact passes take from systemMatrix, made at every reset: its free rows in
    // double precision (m x n, column-major), and per entry of systemMatrix (column-major)
    // where it lies in them (-1 for an entry of a fixed row).
    void prepareCompact();
    double compactRows[3 * maxCompactSize] = {};
    // tubePasses' inverse of the free block, the block it was made of and whether it stands.
    double freeInverse[9] = {};
    double inverseBase[9] = {};
    bool freeInverseValid = false;
    // The variables in the order tubePasses keeps them: the tube's input first, then the
    // others as they come (buildPassPlan).
    int tubeOrder[maxCompactSize] = {};
    // 1 at the tube's output node, 0 elsewhere.
    float tubeOutputMask[maxCompactSize] = {};
    std::vector<int> compactSlots;
    // Per entry of systemMatrix, whether it lies in the free block off its diagonal.
    std::vector<char> offDiagonalSlots;
    // systemMatrix and compactRows as the context keeps them up to date (prepareCompact): the
    // build of A they copy (see MNAContext::getABuilds), and whether an entry of the free
    // block off its diagonal was written since tubePasses last compared them.
    MNAContext::ACopy copy;
    // A compact pass's step when its free block is singular in double precision: the general
    // pass's step, with the LU routines reporting the failure.
    void stepByRoutines();
    // The lists below from the context's pass terms (init).
    void buildPassPlan();
    // One compact pass's evaluation at the iterate: the pass components' values added into p
    // (or set at their fixed nodes) and their Jacobian blocks summed per distinct entry into g.
    void evaluatePass(float* __restrict p, double* __restrict g);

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
    // A compact pass's right-hand side from the components evaluated at every pass (n
    // entries).
    Eigen::VectorXf passRhs;
    // What a compact pass evaluates, flattened from the context's pass terms: per component
    // the ends of its ranges in the lists below (each range begins where the last ended).
    struct PassComponent {
        Component* component;
        bool rhs;
        bool jacobian;
        int addsEnd;
        int setsEnd;
        int blocksEnd;
    };
    using PassValue = MNAContext::PassTerm::Value;
    // block[row][column] adds to the distinct Jacobian entry jacobianEntries[slot].
    struct PassBlock {
        int row;
        int column;
        int slot;
    };
    struct JacobianEntry {
        int index;  // into n x n, column-major
        int row;
        int column;
    };
    std::vector<PassComponent> passComponents;
    std::vector<PassValue> passAdds;
    std::vector<PassValue> passSets;
    std::vector<PassBlock> passBlocks;
    std::vector<JacobianEntry> jacobianEntries;
    std::vector<double> jacobianValues;
    // The lone pass component when it is a tube amplifier the compact passes read inline
    // (see buildPassPlan), its input row and its fixed output node.
    LookupTableAmp* tube = nullptr;
    int tubeInput = 0;
    int tubeOutput = 0;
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
