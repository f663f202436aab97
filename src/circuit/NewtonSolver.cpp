#include "circuit/NewtonSolver.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "circuit/Cofactors.h"
#include "circuit/LookupTableAmp.h"
#include "circuit/MNAContext.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "lapack/Blas.h"
#include "lapack/LinearAlgebra.h"

namespace vkr {

namespace {

bool equalsTrueIgnoringCase(const std::string& text) {
    static const char expected[] = "TRUE";
    if (text.size() != sizeof(expected) - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != expected[i])
            return false;
    return true;
}

// to = from without Eigen's out-of-line assignment for the common equal-size case.
// (A plain loop: for the few entries of a circuit it beats a call to memmove.)
inline void copyVector(const Eigen::VectorXf& from, Eigen::VectorXf& to) {
    if (to.size() == from.size()) {
        const float* f = from.data();
        float* t = to.data();
        for (Eigen::Index i = 0; i < from.size(); ++i)
            t[i] = f[i];
    } else {
        to = from;
    }
}

const std::string* find(const std::unordered_map<std::string, std::string>& map,
                        const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace

void NewtonRule::throwNonFinite() {
    throw VKRException("NewtonSolver: the iteration produced a non-finite value.");
}

NewtonSolver::NewtonSolver() : factorRoutine(&lapack::getrf), solveRoutine(&lapack::getrs) {}

NewtonSolver::~NewtonSolver() = default;

void NewtonSolver::setLuRoutines(FactorRoutine factor, SolveRoutine solve) {
    if (!factor || !solve)
        throw InvalidArgumentException("NewtonSolver: LU routines must not be null.");
    factorRoutine = factor;
    solveRoutine = solve;
    defaultRoutines = factor == &lapack::getrf && solve == &lapack::getrs;
    fixedPointFactored = false;
    choosePath();
}

void NewtonSolver::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    const std::string prefix = "NewtonSolver: ";
    const float newRelative = requiredPositive(properties, prefix, "RelativeTollerance", "relativeTollerance");
    const float newAbsolute = requiredPositive(properties, prefix, "AbsoluteTollerance", "AbsoluteTollerance");
    const std::string* text = nullptr;

    float newRelaxation = 1.0f;
    if ((text = find(properties, "Relaxation"))) {
        newRelaxation = static_cast<float>(Util::atofC(text->c_str()));
        if (!(newRelaxation > 0.0f && newRelaxation <= 1.0f))
            throw InvalidArgumentException(
                "NewtonSolver: Relaxation must be greater than 0 and not greater than 1. "
                "Relaxation=" + toString(newRelaxation));
    }

    int newFixedPointSteps = fixedPointSteps;
    if ((text = find(properties, "FixedPointSteps"))) {
        newFixedPointSteps = Util::atoiC(text->c_str());
        if (newFixedPointSteps < 0)
            throw InvalidArgumentException(
                "NewtonSolver: FixedPointSteps must be greater than or equal to 0. "
                "FixedPointSteps=" + toString(newFixedPointSteps));
    }

    bool newDiagonal = useDiagonalNewton;
    if ((text = find(properties, "UseDiagonalNewton")))
        newDiagonal = equalsTrueIgnoringCase(*text);

    const int newMaxIterations = requiredMaxIterations(properties, prefix);

    bool newAccelerate = false;
    parseProperty(properties, "Accelerate", newAccelerate, Util::strToBool);
    float newCorrection = rule.correction;
    int newOrder = rule.order;
    if (newAccelerate) {
        newCorrection = 0.0f;
        newOrder = 1;
        parseProperty(properties, "ErrorCorrectionFactor", newCorrection,
                      std::function<float(const std::string&)>(strToNumber<float>));
        parseProperty(properties, "ExtrapolationOrder", newOrder,
                      std::function<int(const std::string&)>(strToNumber<int>));
        if (!std::isfinite(newCorrection))
            throw InvalidArgumentException(
                "NewtonSolver: ErrorCorrectionFactor must be a finite number. "
                "ErrorCorrectionFactor=" + toString(newCorrection));
    }

    rule.relative = newRelative;
    rule.absolute = newAbsolute;
    rule.relaxation = newRelaxation;
    if (newFixedPointSteps != fixedPointSteps)
        fixedPointFactored = false;
    fixedPointSteps = newFixedPointSteps;
    useDiagonalNewton = newDiagonal;
    rule.maxIterations = newMaxIterations;
    rule.accelerate = newAccelerate;
    rule.correction = newCorrection;
    rule.order = newOrder;
    propertiesSet = true;
    choosePath();
}

void NewtonSolver::init(std::shared_ptr<MNAContext>& mnaContext) {
    Solver::init(mnaContext);
    if (!propertiesSet)
        throw VKRException("NewtonSolver: Properties must be set before calling init().");
    // A second init (another context) numbers everything afresh.
    initialized = false;
    compactSolve = nullptr;
    blockSolve = nullptr;
    fastSolve = nullptr;
    tube.setTube(nullptr, 0, 0);
    initMatrix();
    const Eigen::Index n = static_cast<Eigen::Index>(dimension);
    rhs = Eigen::VectorXf::Zero(n);
    stepRhs = Eigen::VectorXf::Zero(n);
    jacobianRows = Eigen::MatrixXf::Zero(n, n);
    compactFor(static_cast<int>(n), freeVariables, compactSolve, blockSolve);
    if (compactSolve) {
        compact.plan(context->getPassTerms(), static_cast<int>(n), freeVariables);
        int input = 0, output = 0;
        LookupTableAmp* amplifier = compact.loneTube(input, output);
        tube.setTube(amplifier, input, output);
        compact.prepare(systemMatrix, freeVariables, copy);
    }
    previousIterate = Eigen::VectorXf::Zero(n);
    step = Eigen::VectorXf::Zero(n);
    errors = Eigen::VectorXf::Zero(n);
    residual = Eigen::VectorXf::Zero(n);
    lastSolution = Eigen::VectorXf::Zero(n);
    solutionBeforeLast = Eigen::VectorXf::Zero(n);
    iterate = Eigen::VectorXf::Zero(n);
    prediction = Eigen::VectorXf::Zero(n);
    initialized = true;
    choosePath();
}

void NewtonSolver::initMatrix() {
    if (!context)
        throw VKRException("NewtonSolver: Not initialized.");
    Eigen::MatrixXf& a = context->getA();
    if (initialized) {
        if (a.rows() != static_cast<Eigen::Index>(dimension))
            throw VKRException(
                "Newton Solver.initMatrix: a changed number of rows after initialization.");
    } else {
        dimension = static_cast<size_t>(a.rows());
        pivots.assign(dimension, 0);
        fixedPointPivots.assign(dimension, 0);
        fixedPointLU = Eigen::MatrixXf::Zero(a.rows(), a.cols());
        freeVariables = static_cast<int>(a.rows()) - context->getNumberOfFixedVoltages();
    }
    if (systemMatrix.rows() == a.rows() && systemMatrix.cols() == a.cols())
        std::memcpy(systemMatrix.data(), a.data(), static_cast<size_t>(a.size()) * sizeof(float));
    else
        systemMatrix = a;
    // The copies restampInto keeps up to date: systemMatrix, and the compact passes' rows.
    copy.matrix = systemMatrix.data();
    if (compactSolve) {
        compact.prepare(systemMatrix, freeVariables, copy);
    } else {
        noSlots.assign(static_cast<size_t>(a.size()), -1);
        copy.slots = noSlots.data();
        copy.offDiagonal = nullptr;
        copy.kept = nullptr;
    }
    copy.build = context->getABuilds();
    refactorFixedPoint();
}

void NewtonSolver::factorFixedPoint() {
    const int n = static_cast<int>(dimension);
    fixedPointLU = systemMatrix;
    int status = 0;
    factorRoutine(n, n, fixedPointLU.data(), n, fixedPointPivots.data(), &status);
    fixedPointInfo = status;
    fixedPointFactored = true;
}

// The paths a solve takes, the one place that picks them, and the tests that hold each to
// the general one (each path keeps the general path's results within the tests' bounds, and
// no further from a tightly converged reference):
//
//   general  forced (forceGeneralPath), LU routines other than the default ones, fixed-point
//            or diagonal passes, or a circuit outside the compact sizes (more than
//            NewtonCompactPasses::maxSize variables, no free one or more than maxFree).
//            Tests: NewtonSolverTest (every property and failure), NonlinearOracleTest and
//            TubeStageTest (against ngspice).
//   compact  every other circuit: NewtonCompactPasses. Tests: NewtonPaths.* (the diode
//            clipper, the tube on a node of its own), CircuitTest.AFailedSolve... .
//   tube     the compact sizes whose only pass component is a lone tube amplifier
//            (NewtonCompactPasses::loneTube), while its tables are loaded and of one length
//            (LookupTableAmp::getTables, at each solve): NewtonTubePasses, which hand a pass
//            they cannot make over to the compact passes. Tests: NewtonPaths.* (the second
//            stage, wide source admittance, feedback), SecondStage.RunsUnderTheDriverAnd-
//            MatchesNgspice, FastPathsTest (the whole effect).
void NewtonSolver::choosePath() {
    const bool fast = initialized && compactSolve && !generalPathForced && defaultRoutines &&
                      fixedPointSteps == 0 && !useDiagonalNewton;
    fastSolve = fast ? compactSolve : nullptr;
}

void NewtonSolver::compactFor(int n, int m, FastSolve& solve, BlockSolve& block) {
#define VKR_COMPACT_PATHS(N, M)                               \
    if (n == N && m == M) {                                   \
        solve = &NewtonSolver::solveCompact<N, M>;            \
        block = &NewtonSolver::solveBlockCompact<N, M>;       \
        return;                                               \
    }
    VKR_NEWTON_COMPACT_SIZES(VKR_COMPACT_PATHS)
#undef VKR_COMPACT_PATHS
    solve = nullptr;
    block = nullptr;
}

template <int N, int M>
[[gnu::always_inline]] inline bool NewtonSolver::solveCompactWith(Eigen::VectorXf& x, const LookupTableAmp::Tables& tables,
                                                                  bool tubePasses, bool stepped) {
    rule.start(x.data(), iterate.data(), history(), N, M);
    lastUsedJacobian = true;
    context->getStepRhs(iterate, stepRhs, stepped);
    NewtonRule::Passes passes;
    // The tube passes that hand nothing over write the solution themselves, so the next
    // sample reads it from their stores.
    bool written = false;
    if (tubePasses) {
        passes = tube.run<N, M>(rule, tables, compact.getRows(), copy.offDiagonalWritten, stepRhs.data(),
                                iterate.data(), x.data());
        written = !passes.handOver;
        if (!written)
            passes = compact.run<N, M, true>({*this, iterate, stepRhs.data(), rule, lastPasses}, tables,
                                             tube.getInput(), tube.getOutput(), passes.count);
    } else {
        passes = compact.run<N, M, false>({*this, iterate, stepRhs.data(), rule, lastPasses}, tables, 0, 0, 0);
    }
    lastPasses = passes.count;
    if (!written) {
        float* result = x.data();
        const float* it = iterate.data();
        #pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            result[i] = it[i];
    }
    return rule.mayPass(passes.count);
}

template <int N, int M>
bool NewtonSolver::solveCompact(Eigen::VectorXf& x) {
    LookupTableAmp::Tables tables;
    LookupTableAmp* amplifier = tube.getTube();
    const bool tubePasses = amplifier && amplifier->getTables(tables);
    return solveCompactWith<N, M>(x, tables, tubePasses);
}

template <int N, int M>
void NewtonSolver::solveBlockCompact(const Block& block, size_t n) {
    MNAContext& mna = *context;
    // Nothing changes the tables while a block runs: they are read once.
    LookupTableAmp::Tables tables;
    LookupTableAmp* amplifier = tube.getTube();
    const bool tubePasses = amplifier && amplifier->getTables(tables);
    std::vector<float>& inputs = *block.inputData;
    const size_t inputCount = inputs.size();
    float* const* in = block.in;
    float* const* out = block.out;
    const size_t outputCount = block.outputs;
    const int* outputIndices = block.outputIndices;
    Eigen::VectorXf& x = *block.solution;
    const bool stepped = mna.capacitorsStepInline();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < inputCount; ++j)
            inputs[j] = in[j] ? in[j][i] : 0.0f;  // an unconnected input is silent
        // A conductance that follows time lands in the copies at once; the fixed-point
        // factors, which this path does not use, are made again when needed.
        if (stepped ? mna.inlineTimeStepInto(copy) : mna.newTimeStepInto(copy))
            fixedPointFactored = false;
        if (mna.getElementPropertyChanged()) {
            reset();
            mna.setElementPropertyChanged(false);
        }
        try {
            solveCompactWith<N, M>(x, tables, tubePasses, stepped);
        } catch (VKRException&) {
            // The sample keeps the previous solution.
        }
        const float* solved = x.data();
        for (size_t j = 0; j < outputCount; ++j)
            out[j][i] = solved[outputIndices[j]];
    }
}

bool NewtonSolver::solveBlock(const Block& block, size_t n) {
    if (!fastSolve || !blockSolve || !block.inputData || block.solution->size() != static_cast<Eigen::Index>(dimension) ||
        context->getAnalysisType() != AC)
        return false;
    (this->*blockSolve)(block, n);
    return true;
}

bool NewtonSolver::solveGeneral(Eigen::VectorXf& x) {
    if (!initialized)
        throw VKRException("NewtonSolver: Not initialized.");
    const int n = static_cast<int>(dimension);
    if (x.size() != n)
        throw VKRException("NewtonSolver: the solution vector has " + toString(x.size()) +
                           " entries, expected " + toString(n) + ".");
    // (A copy in registers: the iterate's stores below may not alias it.)
    const NewtonRule rule = this->rule;
    rule.start(x.data(), iterate.data(), history(), n, freeVariables);

    std::fill(step.data(), step.data() + n, 0.0f);
    int passes = 0;
    lastUsedJacobian = false;
    const bool perStep = !generalPathForced;
    if (perStep)
        context->getStepRhs(iterate, stepRhs);
    float* const it = iterate.data();
    float* const before = previousIterate.data();
    float* const s = step.data();
    float* const e = errors.data();
    while (rule.mayPass(passes)) {
        gatherRhs(perStep);
        copyVector(iterate, previousIterate);
        const bool fixedPoint = passes < fixedPointSteps;
        if (fixedPoint) {
            if (!fixedPointFactored)
                factorFixedPoint();
            if (fixedPointInfo != 0)
                throw VKRException("NewtonSolver: the system matrix is singular, no fixed-point "
                                   "step. sgetrf returned error: " + toString(fixedPointInfo));
            copyVector(rhs, iterate);
            solveRoutine(trans, n, rightHandSides, fixedPointLU.data(), n,
                         fixedPointPivots.data(), it, n, &info);
            if (info != 0)
                throw VKRException("NewtonSolver: sgetrs returned error: " + toString(info));
            // The step from the iterate to the fixed point reached.
            for (int i = 0; i < n; ++i)
                s[i] = before[i] - it[i];
        } else {
            Eigen::VectorXf& f = useDiagonalNewton ? residual : step;
            lapack::sgemv(CblasColMajor, CblasNoTrans, n, n, 1.0f, systemMatrix.data(), n,
                          iterate.data(), 1, 0.0f, f.data(), 1);
            lapack::saxpy(n, -1.0f, rhs.data(), 1, f.data(), 1);
            Eigen::MatrixXf& jacobian = context->getJacobian(iterate);
            lastUsedJacobian = true;
            if (useDiagonalNewton) {
                for (int i = 0; i < n; ++i) {
                    const float d = jacobian(i, i);
                    // An op-amp's branch row has nothing on its diagonal.
                    if (d == 0.0f)
                        throw VKRException("NewtonSolver: the Jacobian has a zero diagonal "
                                           "entry, diagonal Newton is not possible. Row=" +
                                           toString(i));
                    step(i) = (1.0f / d) * residual(i);
                }
            } else {
                jacobianMatrix = &jacobian;
                solveJacobian();
            }
        }
        // Both passes' step s reaches x - s from x: the iterate the fixed-point pass began at,
        // the iterate the Newton pass's Jacobian was taken at (whose voltages a component may
        // have limited).
        const float* const from = fixedPoint ? before : it;
        for (int i = 0; i < n; ++i) {
            it[i] = rule.next(from[i], s[i], from[i] - s[i]);
            e[i] = rule.error(s[i], it[i]);
        }
        ++passes;
        lastPasses = passes;
        float largest;
        bool allFinite;
        NewtonRule::largestAndFinite(e, n, largest, allFinite);
        if (!allFinite)
            NewtonRule::throwNonFinite();
        if (!rule.goesOn(largest))
            break;
    }
    lastPasses = passes;
    copyVector(iterate, x);
    return rule.mayPass(passes);
}

void NewtonSolver::stepByRoutines(const float* passRhs, const NewtonCompactPasses::JacobianEntry* entries,
                                  const double* values, std::size_t count) {
    const int n = static_cast<int>(dimension);
    const int m = freeVariables;
    const float* a = systemMatrix.data();
    const float* x = iterate.data();
    float* r = rhs.data();
    float* s = step.data();
    float* j = jacobianRows.data();
    for (int i = 0; i < n; ++i)
        r[i] = stepRhs(i) + passRhs[i];
    for (int i = 0; i < m; ++i) {
        float f = 0.0f;
        for (int c = 0; c < n; ++c)
            f = f + a[i + c * n] * x[c];
        s[i] = f - r[i];
    }
    for (int k = m; k < n; ++k)
        s[k] = x[k] - r[k];
    for (int c = 0; c < n; ++c)
        for (int i = 0; i < m; ++i)
            j[i + c * n] = a[i + c * n];
    for (size_t t = 0; t < count; ++t)
        j[entries[t].index] += static_cast<float>(values[t]);
    for (int k = m; k < n; ++k)
        for (int i = 0; i < m; ++i)
            s[i] = s[i] - s[k] * j[i + k * n];
    solveFreeBlock(j, n, s);
}

void NewtonSolver::gatherRhs(bool perStep) {
    if (perStep)
        context->getRhs(iterate, stepRhs, rhs);
    else
        context->getRhs(iterate, rhs);
}

void NewtonSolver::solveJacobian() {
    const int n = static_cast<int>(dimension);
    const int m = freeVariables;
    float* j = jacobianMatrix->data();
    // A fixed variable's row is an identity row: its step is its residual, and its column
    // moves to the right-hand side of the free block.
    for (int k = m; k < n; ++k)
        lapack::saxpy(m, -step(k), j + static_cast<std::ptrdiff_t>(k) * n, 1, step.data(), 1);
    solveFreeBlock(j, n, step.data());
}

void NewtonSolver::solveFreeBlock(float* j, int n, float* s) {
    const int m = freeVariables;
    // Up to three free variables by cofactors in double precision, unless that is singular.
    if (defaultRoutines && !generalPathForced) {
        switch (m) {
        case 1: if (cofactors::solve<1>(j, n, s)) return; break;
        case 2: if (cofactors::solve<2>(j, n, s)) return; break;
        case 3: if (cofactors::solve<3>(j, n, s)) return; break;
        default: break;
        }
    }
    factorRoutine(m, m, j, n, pivots.data(), &info);
    if (info != 0)
        throw VKRException("sgetrf returned error: " + toString(info));
    solveRoutine(trans, m, rightHandSides, j, n, pivots.data(), s, m, &info);
    if (info != 0)
        throw VKRException("NewtonSolver: sgetrs returned error: " + toString(info));
}

} // namespace vkr
