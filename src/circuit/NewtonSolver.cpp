#include "circuit/NewtonSolver.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <type_traits>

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

inline bool allFinite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// x = J^-1 b for the M x M block j (column-major) by cofactors; false, with x untouched, when
// the determinant is 0 or not finite.
template <int M>
[[gnu::always_inline]] inline bool solveByCofactors(const double* j, const double* b, double* x) {
    auto a = [j](int r, int c) { return j[r + c * M]; };
    if constexpr (M == 1) {
        const double d = a(0, 0);
        if (!(d != 0.0) || !std::isfinite(d))
            return false;
        x[0] = b[0] / d;
    } else if constexpr (M == 2) {
        const double d = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
        if (!(d != 0.0) || !std::isfinite(d))
            return false;
        const double inverse = 1.0 / d;
        x[0] = (a(1, 1) * b[0] - a(0, 1) * b[1]) * inverse;
        x[1] = (a(0, 0) * b[1] - a(1, 0) * b[0]) * inverse;
    } else {
        const double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
        const double c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
        const double c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
        const double d = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
        if (!(d != 0.0) || !std::isfinite(d))
            return false;
        const double c10 = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
        const double c11 = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
        const double c12 = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
        const double c20 = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
        const double c21 = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
        const double c22 = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
        const double inverse = 1.0 / d;
        x[0] = (c00 * b[0] + c10 * b[1] + c20 * b[2]) * inverse;
        x[1] = (c01 * b[0] + c11 * b[1] + c21 * b[2]) * inverse;
        x[2] = (c02 * b[0] + c12 * b[1] + c22 * b[2]) * inverse;
    }
    return true;
}

// The largest of the n values and their sum, each combined pairwise.
template <int n>
[[gnu::always_inline]] inline void pairwise(const float* v, float& largest, float& sum) {
    if constexpr (n == 1) {
        largest = v[0];
        sum = v[0];
    } else {
        constexpr int half = n / 2;
        float largestLow, sumLow, largestHigh, sumHigh;
        pairwise<half>(v, largestLow, sumLow);
        pairwise<n - half>(v + half, largestHigh, sumHigh);
        largest = std::max(largestLow, largestHigh);
        sum = sumLow + sumHigh;
    }
}

// inverse = J^-1 for the M x M block j (column-major) by cofactors; false when the
// determinant is 0 or not finite.
template <int M>
[[gnu::always_inline]] inline bool invertByCofactors(const double* j, double* inverse) {
    auto a = [j](int r, int c) { return j[r + c * M]; };
    double d;
    if constexpr (M == 1) {
        d = a(0, 0);
        inverse[0] = 1.0;
    } else if constexpr (M == 2) {
        d = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
        inverse[0] = a(1, 1);
        inverse[1] = -a(1, 0);
        inverse[2] = -a(0, 1);
        inverse[3] = a(0, 0);
    } else {
        // inverse(r, c) = cofactor(c, r) / d
        inverse[0] = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
        inverse[1] = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
        inverse[2] = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
        d = a(0, 0) * inverse[0] + a(0, 1) * inverse[1] + a(0, 2) * inverse[2];
        inverse[3] = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
        inverse[4] = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
        inverse[5] = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
        inverse[6] = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
        inverse[7] = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
        inverse[8] = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    }
    if (!(d != 0.0) || !std::isfinite(d))
        return false;
    const double scale = 1.0 / d;
    #pragma GCC unroll 9
    for (int k = 0; k < M * M; ++k)
        inverse[k] *= scale;
    return true;
}

// For the compact passes, from A's free rows (M x N, column-major) and the step's part of
// the right-hand side r0: c, that part on the free rows with the fixed voltages it sets
// moved over (the step part is 0 at a fixed node a pass component sets), and the free rows'
// column at the tube's output node; returns whether that column holds anything.
template <int N, int M>
[[gnu::always_inline]] inline bool freeRowsStep(const double* rows, const float* r0, int output,
                                                double* c, double* column) {
    bool coupled = false;
    #pragma GCC unroll 8
    for (int i = 0; i < M; ++i) {
        double sum = r0[i];
        column[i] = 0.0;
        #pragma GCC unroll 8
        for (int k = M; k < N; ++k) {
            sum -= rows[i + k * M] * r0[k];
            if (k == output)
                column[i] = rows[i + k * M];
        }
        c[i] = sum;
        coupled = coupled || column[i] != 0.0;
    }
    return coupled;
}

// f = J^-1 f for the M x M block j of a single-precision matrix (leading dimension lda), in
// double precision; false, with f untouched, when the block is singular.
template <int M>
bool solveByCofactors(const float* j, int lda, float* f) {
    double block[M * M], b[M], x[M];
    for (int c = 0; c < M; ++c)
        for (int r = 0; r < M; ++r)
            block[r + c * M] = j[r + c * lda];
    for (int r = 0; r < M; ++r)
        b[r] = f[r];
    if (!solveByCofactors<M>(block, b, x))
        return false;
    for (int r = 0; r < M; ++r)
        f[r] = static_cast<float>(x[r]);
    return true;
}

const std::string* find(const std::unordered_map<std::string, std::string>& map,
                        const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace

NewtonSolver::NewtonSolver() : factorRoutine(&lapack::getrf), solveRoutine(&lapack::getrs) {}

NewtonSolver::~NewtonSolver() = default;

void NewtonSolver::setLuRoutines(FactorRoutine factor, SolveRoutine solve) {
    if (!factor || !solve)
        throw InvalidArgumentException("NewtonSolver: LU routines must not be null.");
    factorRoutine = factor;
    solveRoutine = solve;
    defaultRoutines = factor == &lapack::getrf && solve == &lapack::getrs;
    fixedPointFactored = false;
    chooseFastSolver();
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
    float newCorrection = errorCorrectionFactor;
    int newOrder = extrapolationOrder;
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

    relativeTollerance = newRelative;
    absoluteTollerance = newAbsolute;
    relaxation = newRelaxation;
    if (newFixedPointSteps != fixedPointSteps)
        fixedPointFactored = false;
    fixedPointSteps = newFixedPointSteps;
    useDiagonalNewton = newDiagonal;
    maxIterations = newMaxIterations;
    accelerate = newAccelerate;
    errorCorrectionFactor = newCorrection;
    extrapolationOrder = newOrder;
    propertiesSet = true;
    chooseFastSolver();
}

void NewtonSolver::init(std::shared_ptr<MNAContext>& mnaContext) {
    Solver::init(mnaContext);
    if (!propertiesSet)
        throw VKRException("NewtonSolver: Properties must be set before calling init().");
    // A second init (another context) numbers everything afresh.
    initialized = false;
    compactSolver = nullptr;
    fastSolver = nullptr;
    freeInverseValid = false;
    initMatrix();
    const Eigen::Index n = static_cast<Eigen::Index>(dimension);
    rhs = Eigen::VectorXf::Zero(n);
    stepRhs = Eigen::VectorXf::Zero(n);
    jacobianRows = Eigen::MatrixXf::Zero(n, n);
    passRhs = Eigen::VectorXf::Zero(n);
    buildPassPlan();
    compactSlots.reserve(static_cast<size_t>(n * n));
    offDiagonalSlots.reserve(static_cast<size_t>(n * n));
    const int free = freeVariables;
    if (free >= 1 && free <= 3 && n <= maxCompactSize) {
        // Entry [n - 1][m - 1] serves n variables of which m are free.
        static constexpr CompactSolve table[maxCompactSize][3] = {
            {&NewtonSolver::compactSolve<1, 1>, nullptr, nullptr},
            {&NewtonSolver::compactSolve<2, 1>, &NewtonSolver::compactSolve<2, 2>, nullptr},
            {&NewtonSolver::compactSolve<3, 1>, &NewtonSolver::compactSolve<3, 2>, &NewtonSolver::compactSolve<3, 3>},
            {&NewtonSolver::compactSolve<4, 1>, &NewtonSolver::compactSolve<4, 2>, &NewtonSolver::compactSolve<4, 3>},
            {&NewtonSolver::compactSolve<5, 1>, &NewtonSolver::compactSolve<5, 2>, &NewtonSolver::compactSolve<5, 3>},
            {&NewtonSolver::compactSolve<6, 1>, &NewtonSolver::compactSolve<6, 2>, &NewtonSolver::compactSolve<6, 3>},
            {&NewtonSolver::compactSolve<7, 1>, &NewtonSolver::compactSolve<7, 2>, &NewtonSolver::compactSolve<7, 3>},
            {&NewtonSolver::compactSolve<8, 1>, &NewtonSolver::compactSolve<8, 2>, &NewtonSolver::compactSolve<8, 3>},
        };
        compactSolver = table[n - 1][free - 1];
        prepareCompact();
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
    chooseFastSolver();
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
    if (compactSolver) {
        prepareCompact();
    } else {
        // The copy restampInto keeps up to date: systemMatrix alone.
        compactSlots.assign(static_cast<size_t>(a.size()), -1);
        copy.matrix = systemMatrix.data();
        copy.slots = compactSlots.data();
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

void NewtonSolver::checkFinite() const {
    if (!allFinite(iterate.data(), static_cast<int>(iterate.size())))
        throw VKRException("NewtonSolver: the iteration produced a non-finite value.");
}

void NewtonSolver::chooseFastSolver() {
    fastSolver = initialized && compactSolver && !generalPathForced && defaultRoutines &&
                         fixedPointSteps == 0 && !useDiagonalNewton
                     ? compactSolver
                     : nullptr;
}

bool NewtonSolver::solveGeneral(Eigen::VectorXf& x) {
    if (!initialized)
        throw VKRException("NewtonSolver: Not initialized.");
    const int n = static_cast<int>(dimension);
    if (x.size() != n)
        throw VKRException("NewtonSolver: the solution vector has " + toString(x.size()) +
                           " entries, expected " + toString(n) + ".");
    copyVector(x, iterate);
    float* it = iterate.data();

    if (accelerate) {
        const int m = freeVariables;
        const float* predicted = prediction.data();
        const float* last = lastSolution.data();
        if (extrapolationOrder == 1) {
            for (int i = 0; i < m; ++i) {
                const float a = it[i];
                it[i] = (a - predicted[i]) * errorCorrectionFactor + (2.0f * a - last[i]);
            }
        } else {
            const float* beforeLast = solutionBeforeLast.data();
            for (int i = 0; i < m; ++i) {
                const float a = it[i];
                it[i] = (a - predicted[i]) * errorCorrectionFactor +
                        (2.5f * a - 2.0f * last[i] + 0.5f * beforeLast[i]);
            }
            copyVector(lastSolution, solutionBeforeLast);
        }
        // An extrapolation that overflowed starts from the previous solution instead, so
        // the history never holds a non-finite prediction.
        if (!allFinite(it, n))
            copyVector(x, iterate);
        copyVector(iterate, prediction);
        copyVector(x, lastSolution);
    }

    std::fill(step.data(), step.data() + n, 0.0f);
    int passes = 0;
    lastUsedJacobian = false;
    const bool perStep = !generalPathForced;
    if (perStep)
        context->getStepRhs(iterate, stepRhs);
    while (passes < maxIterations) {
        gatherRhs(perStep);
        copyVector(iterate, previousIterate);
        if (passes < fixedPointSteps) {
            if (!fixedPointFactored)
                factorFixedPoint();
            if (fixedPointInfo != 0)
                throw VKRException("NewtonSolver: the system matrix is singular, no fixed-point "
                                   "step. sgetrf returned error: " + toString(fixedPointInfo));
            copyVector(rhs, iterate);
            solveRoutine(trans, n, rightHandSides, fixedPointLU.data(), n,
                         fixedPointPivots.data(), iterate.data(), n, &info);
            if (info != 0)
                throw VKRException("NewtonSolver: sgetrs returned error: " + toString(info));
            step = iterate - previousIterate;
            iterate = previousIterate + relaxation * step;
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
            lapack::saxpy(n, -relaxation, step.data(), 1, iterate.data(), 1);
        }
        ++passes;
        lastPasses = passes;
        checkFinite();
        const float* s = step.data();
        const float* v = iterate.data();
        float* e = errors.data();
        float largest = 0.0f;
        for (int i = 0; i < n; ++i) {
            e[i] = std::fabs(s[i]) - relativeTollerance * std::fabs(v[i]);
            if (i == 0 || e[i] > largest)
                largest = e[i];
        }
        if (!(largest > absoluteTollerance))
            break;
    }
    lastPasses = passes;
    copyVector(iterate, x);
    return passes < maxIterations;
}

void NewtonSolver::prepareCompact() {
    const int n = static_cast<int>(dimension);
    const int m = freeVariables;
    copy.offDiagonalWritten = true;
    const float* a = systemMatrix.data();
    compactSlots.assign(static_cast<size_t>(n) * static_cast<size_t>(n), -1);
    offDiagonalSlots.assign(compactSlots.size(), 0);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < m; ++r) {
            compactRows[r + c * m] = a[r + c * n];
            compactSlots[static_cast<size_t>(r + c * n)] = r + c * m;
            offDiagonalSlots[static_cast<size_t>(r + c * n)] = c < m && r != c;
        }
    copy.matrix = systemMatrix.data();
    copy.slots = compactSlots.data();
    copy.offDiagonal = offDiagonalSlots.data();
    copy.kept = compactRows;
}


template <int N, int M>
bool NewtonSolver::compactSolve(Eigen::VectorXf& x) {
    float* it = iterate.data();
    const float* start = x.data();
    #pragma GCC unroll 8
    for (int i = 0; i < N; ++i)
        it[i] = start[i];
    if (accelerate) {
        float* predicted = prediction.data();
        float* last = lastSolution.data();
        if (extrapolationOrder == 1) {
            #pragma GCC unroll 8
            for (int i = 0; i < M; ++i) {
                const float a = it[i];
                it[i] = (a - predicted[i]) * errorCorrectionFactor + (2.0f * a - last[i]);
            }
        } else {
            float* beforeLast = solutionBeforeLast.data();
            #pragma GCC unroll 8
            for (int i = 0; i < M; ++i) {
                const float a = it[i];
                it[i] = (a - predicted[i]) * errorCorrectionFactor +
                        (2.5f * a - 2.0f * last[i] + 0.5f * beforeLast[i]);
            }
            #pragma GCC unroll 8
            for (int i = 0; i < M; ++i)
                beforeLast[i] = last[i];
        }
        // As the general solve: an overflowed extrapolation starts from the previous solution.
        // (A sum in double of the floats is finite exactly when every one is.)
        double total = 0.0;
        #pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            total += it[i];
        if (!std::isfinite(total)) {
            #pragma GCC unroll 8
            for (int i = 0; i < N; ++i)
                it[i] = start[i];
        }
        // (The history is read at the free variables only.)
        #pragma GCC unroll 8
        for (int i = 0; i < M; ++i) {
            predicted[i] = it[i];
            last[i] = start[i];
        }
    }
    // (The compact passes write the step whole where they use it.)
    lastUsedJacobian = false;
    context->getStepRhs(iterate, stepRhs);
    LookupTableAmp::Tables tables;
    int passes;
    if (tube && tube->getTables(tables)) {
        passes = tubePasses<N, M>(tables);
        if (passes < 0)
            passes = compactPasses<N, M, true>(tables, -passes - 1);
    } else {
        passes = compactPasses<N, M, false>(tables, 0);
    }
    lastPasses = passes;
    float* result = x.data();
    #pragma GCC unroll 8
    for (int i = 0; i < N; ++i)
        result[i] = it[i];
    return passes < maxIterations;
}

void NewtonSolver::buildPassPlan() {
    const int n = static_cast<int>(dimension);
    passComponents.clear();
    passAdds.clear();
    passSets.clear();
    passBlocks.clear();
    jacobianEntries.clear();
    for (const MNAContext::PassTerm& term : context->getPassTerms()) {
        passAdds.insert(passAdds.end(), term.adds.begin(), term.adds.end());
        passSets.insert(passSets.end(), term.sets.begin(), term.sets.end());
        for (const MNAContext::PassTerm::Block& b : term.blocks) {
            size_t slot = 0;
            while (slot < jacobianEntries.size() && jacobianEntries[slot].index != b.index)
                ++slot;
            if (slot == jacobianEntries.size())
                jacobianEntries.push_back({b.index, b.index % n, b.index / n});
            passBlocks.push_back({b.row, b.column, static_cast<int>(slot)});
        }
        passComponents.push_back({term.component, term.rhs, term.jacobian, static_cast<int>(passAdds.size()),
                                  static_cast<int>(passSets.size()), static_cast<int>(passBlocks.size())});
    }
    jacobianValues.assign(jacobianEntries.size(), 0.0);
    // A lone tube without feedback, current into a free row, output at a fixed node and the
    // slope on its input's diagonal, is read inline.
    tube = nullptr;
    const int m = freeVariables;
    // (Its block's entry against the output column stays 0 without feedback.)
    if (passComponents.size() == 1 && passComponents[0].rhs && passComponents[0].jacobian &&
        passAdds.size() == 1 && passSets.size() == 1 && !passBlocks.empty() && passBlocks.size() <= 2) {
        auto* amp = dynamic_cast<LookupTableAmp*>(passComponents[0].component);
        const PassValue& add = passAdds[0];
        const PassValue& set = passSets[0];
        const PassBlock& block = passBlocks[0];
        const JacobianEntry& entry = jacobianEntries[0];
        const bool outputColumnOnly = passBlocks.size() == 1 ||
                                      (passBlocks[1].row == 0 && passBlocks[1].column == 1);
        if (amp && !amp->getUseFeedback() && add.source == 0 && add.index < m && set.source == 1 &&
            set.index >= m && block.row == 0 && block.column == 0 && block.slot == 0 &&
            entry.row == add.index && entry.column == add.index && outputColumnOnly) {
            tube = amp;
            tubeInput = add.index;
            tubeOutput = set.index;
            for (int i = 0; i < maxCompactSize; ++i)
                tubeOutputMask[i] = i == tubeOutput ? 1.0f : 0.0f;
            tubeOrder[0] = tubeInput;
            for (int i = 0, l = 1; i < maxCompactSize; ++i)
                if (i != tubeInput)
                    tubeOrder[l++] = i;
        }
    }
}

[[gnu::always_inline]] inline void NewtonSolver::evaluatePass(float* __restrict p, double* __restrict g) {
    const size_t entries = jacobianEntries.size();
    for (size_t t = 0; t < entries; ++t)
        g[t] = 0.0;
    const PassValue* add = passAdds.data();
    const PassValue* set = passSets.data();
    const PassBlock* blk = passBlocks.data();
    const PassValue* const adds = add;
    const PassValue* const sets = set;
    const PassBlock* const blocks = blk;
    const PassComponent* c = passComponents.data();
    const PassComponent* const end = c + passComponents.size();
    Eigen::VectorXf& x = iterate;
    for (; c != end; ++c) {
        float* values = nullptr;
        float** block = nullptr;
        c->component->evaluate(x, c->rhs, c->jacobian, values, block);
        const PassValue* addsEnd = adds + c->addsEnd;
        const PassValue* setsEnd = sets + c->setsEnd;
        const PassBlock* blocksEnd = blocks + c->blocksEnd;
        if (values) {
            for (; add != addsEnd; ++add)
                p[add->index] += values[add->source];
            for (; set != setsEnd; ++set)
                p[set->index] = values[set->source];
        }
        add = addsEnd;
        set = setsEnd;
        if (block)
            for (; blk != blocksEnd; ++blk)
                g[blk->slot] += block[blk->row][blk->column];
        blk = blocksEnd;
    }
}

template <int N, int M>
int NewtonSolver::tubePasses(const LookupTableAmp::Tables& tables) {
    // J differs from A's free block F only by the tube's slope s on the input's diagonal, so
    // with F^-1 at hand a pass reduces to one scalar: with w = F^-1 c, u = F^-1 e_in and
    // z = F^-1 (output column), the iterate the Newton step reaches is x' = w - z out + u k,
    // k = (s (v - r) - current) / (1 + s u_in), r = w_in - z_in out, v the input's voltage
    // (Sherman-Morrison). Only x'_in feeds the next pass's lookup. F^-1 and the vectors are
    // made in double precision, the passes in single precision as the general ones.
    constexpr int n = N;
    float* const it = iterate.data();
    const double* const rows = compactRows;
    const int input = tubeInput;
    // F's inverse is kept from solve to solve; while F differs from the F it was made of
    // (inverseBase) only at one diagonal entry p, by d, the inverse of F is
    // B^-1 - g (B^-1 e_p)(e_p^T B^-1), g = d / (1 + d B^-1_pp) (Sherman-Morrison), applied
    // below to the vectors that are needed; otherwise, or for a large change, F is inverted
    // afresh. (Decided on the entries alone, so A built whole or in part solves the same.)
    double g = 0.0;
    int p = -1;
    const double* const inverse = freeInverse;
    // (Entries off the diagonal are compared only when a build may have changed them.)
    #pragma GCC unroll 9
    for (int k = 0; k < M * M; ++k)
        if ((k % (M + 1) == 0 || copy.offDiagonalWritten) && rows[k] != inverseBase[k]) {
            if (k % (M + 1) == 0 && p < 0)
                p = k / (M + 1);
            else
                freeInverseValid = false;
        }
    copy.offDiagonalWritten = false;
    if (freeInverseValid && p >= 0) {
        const double d = rows[p + p * M] - inverseBase[p + p * M];
        const double denominator = 1.0 + d * inverse[p + p * M];
        if (denominator >= 0.5 && denominator <= 2.0)
            g = d / denominator;
        else
            freeInverseValid = false;
    }
    if (!freeInverseValid) {
        if (!invertByCofactors<M>(rows, freeInverse))
            return -1;
        #pragma GCC unroll 9
        for (int k = 0; k < M * M; ++k)
            inverseBase[k] = rows[k];
        freeInverseValid = true;
        p = -1;
    }
    // The step's part and the coupling to the tube's output (none without feedback through
    // the linear part).
    const float* const fixed = stepRhs.data();
    const int output = tubeOutput;
    double c[M], column[M];
    const bool coupled = freeRowsStep<N, M>(rows, fixed, output, c, column);
    double w[M], z[M], u[M];
    #pragma GCC unroll 8
    for (int i = 0; i < M; ++i) {
        double wi = 0.0, zi = 0.0;
        #pragma GCC unroll 8
        for (int k = 0; k < M; ++k) {
            wi += inverse[i + k * M] * c[k];
            if (coupled)
                zi += inverse[i + k * M] * column[k];
        }
        w[i] = wi;
        z[i] = zi;
        u[i] = inverse[i + input * M];
    }
    if (p >= 0) {
        const double* const beta = inverse + p * M;
        const double wp = w[p], zp = z[p], up = u[p];
        #pragma GCC unroll 8
        for (int i = 0; i < M; ++i) {
            const double b = g * beta[i];
            w[i] -= b * wp;
            if (coupled)
                z[i] -= b * zp;
            u[i] -= b * up;
        }
    }
    // The passes run on local copies with the input first (see tubeOrder), so every entry
    // is one known at compile time.
    const int* const order = tubeOrder;
    const float* const mask = tubeOutputMask;
    float x[n], base[n];
    float wl[M], zl[M], ul[M];
    #pragma GCC unroll 8
    for (int l = 0; l < n; ++l) {
        x[l] = it[order[l]];
        base[l] = fixed[l];
    }
    #pragma GCC unroll 8
    for (int l = 0; l < M; ++l) {
        wl[l] = static_cast<float>(w[order[l]]);
        zl[l] = static_cast<float>(z[order[l]]);
        ul[l] = static_cast<float>(u[order[l]]);
    }
    lastUsedJacobian = true;
    const float relative = relativeTollerance;
    const float absolute = absoluteTollerance;
    const float relax = relaxation;
    const bool fullSteps = relax == 1.0f;
    const int limit = maxIterations;
    int passes = 0;
    bool handOver = false;
    // Without coupling to the output (z = 0) the passes drop its terms.
    auto run = [&](auto coupling) {
        constexpr bool Coupled = decltype(coupling)::value;
        while (passes < limit) {
            const float v = x[0];
            float out, current, slope;
            LookupTableAmp::readAt(tables, v - tables.vinMin, out, current, slope);
            // The next lookup waits only for the input's new voltage, x'_in = (r + u_in (s v -
            // current)) / (1 + s u_in).
            const float r = Coupled ? wl[0] - zl[0] * out : wl[0];
            const float a = ul[0] * slope;
            const float denominator = 1.0f + a;
            const float k = (slope * (v - r) - current) / denominator;
            float reached[n], e[n], before[n];
            reached[0] = (a * v + (r - ul[0] * current)) / denominator;
            #pragma GCC unroll 8
            for (int l = 1; l < M; ++l)
                reached[l] = Coupled ? wl[l] - zl[l] * out + ul[l] * k : wl[l] + ul[l] * k;
            #pragma GCC unroll 8
            for (int l = M; l < n; ++l)
                reached[l] = base[l] + mask[l] * out;
            // With full steps the iterate reached is taken as it is rather than as x - (x - x').
            #pragma GCC unroll 8
            for (int l = 0; l < n; ++l) {
                before[l] = x[l];
                e[l] = x[l] - reached[l];
                x[l] = fullSteps ? reached[l] : x[l] - relax * e[l];
            }
            float error[n];
            #pragma GCC unroll 8
            for (int l = 0; l < n; ++l)
                error[l] = std::fabs(e[l]) - relative * std::fabs(x[l]);
            // The largest error, and their sum, pairwise (the test resolves sooner). An
            // entry's error is NaN or -inf when the entry is not finite, so the errors' sum is
            // finite when every entry is (and, past the float range, may be not).
            float largest, sum;
            pairwise<n>(error, largest, sum);
            if (!std::isfinite(sum)) {
                // J singular here, a step out of range or errors past the float range: the
                // pass is made again by the cofactor solve of J, which reports a non-finite
                // iterate as always.
                #pragma GCC unroll 8
                for (int l = 0; l < n; ++l)
                    x[l] = before[l];
                handOver = true;
                break;
            }
            ++passes;
            if (!(largest > absolute))
                break;
        }
    };
    if (coupled)
        run(std::true_type());
    else
        run(std::false_type());
    #pragma GCC unroll 8
    for (int l = 0; l < n; ++l)
        it[order[l]] = x[l];
    return handOver ? -passes - 1 : passes;
}

template <int N, int M, bool Tube>
int NewtonSolver::compactPasses(const LookupTableAmp::Tables& tables, int done) {
    // The loops run over compile-time sizes, unrolled, on local copies so the few values stay
    // in registers (entries picked at run time are picked by compile-time loops, so no wide
    // load waits for narrow stores). Each pass solves the linearised system for the new
    // iterate itself, J x' = rhs(x) + (J - A) x on the free rows with the fixed variables at
    // their voltages, which is the iterate the Newton step reaches; only the components with
    // a part that changes within the step are evaluated.
    constexpr int n = N;
    float* const it = iterate.data();
    float* const s = step.data();
    float* const pass = passRhs.data();
    double* const g = jacobianValues.data();
    const JacobianEntry* const entries = jacobianEntries.data();
    const JacobianEntry* const entriesEnd = entries + jacobianEntries.size();
    const float relative = relativeTollerance;
    const float absolute = absoluteTollerance;
    const float relax = relaxation;
    const bool fullSteps = relax == 1.0f;
    const int limit = maxIterations;
    const int input = tubeInput;
    const int output = tubeOutput;
    float r0[n];
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i)
        r0[i] = stepRhs.data()[i];
    // A's free rows (M x n, column-major), the step's part and the tube's output column.
    const double* const rows = compactRows;
    double c[M], outputColumn[M];
    const bool outputCoupled = freeRowsStep<N, M>(rows, r0, output, c, outputColumn);
    lastUsedJacobian = true;
    float x[n];
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i)
        x[i] = it[i];
    int passes = done;
    while (passes < limit) {
        double j[M * M], b[M];
        float fixed[n];
        float tubeSlope = 0.0f, tubeOut = 0.0f, tubeCurrent = 0.0f;
        if constexpr (Tube) {
            // The tube's tables read inline: its current into the input row, its output
            // voltage at its fixed node, the current's slope on the input's diagonal.
            float out, current, slope;
            LookupTableAmp::read(tables, x, out, current, slope);
            tubeSlope = slope;
            tubeOut = out;
            // What the general fold gives with the pass's part 0 but at the input row (the
            // current) and the output node (its voltage).
            tubeCurrent = 0.0f + -current;
            #pragma GCC unroll 8
            for (int k = M; k < n; ++k)
                fixed[k] = k == output ? r0[k] + out : r0[k];
            #pragma GCC unroll 9
            for (int k = 0; k < M * M; ++k)
                j[k] = rows[k];
            #pragma GCC unroll 8
            for (int i = 0; i < M; ++i) {
                double sum = i == input ? c[i] + tubeCurrent : c[i];
                if (outputCoupled)
                    sum -= outputColumn[i] * out;
                if (i == input) {
                    j[i + i * M] += slope;
                    sum += static_cast<double>(slope) * x[i];
                }
                b[i] = sum;
            }
        } else {
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i)
                pass[i] = 0.0f;
            evaluatePass(pass, g);
            float p[n];
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i)
                p[i] = pass[i];
            #pragma GCC unroll 8
            for (int k = M; k < n; ++k)
                fixed[k] = r0[k] + p[k];
            #pragma GCC unroll 9
            for (int k = 0; k < M * M; ++k)
                j[k] = rows[k];
            #pragma GCC unroll 8
            for (int i = 0; i < M; ++i) {
                double sum = c[i] + p[i];
                #pragma GCC unroll 8
                for (int k = M; k < n; ++k)
                    sum -= rows[i + k * M] * p[k];
                b[i] = sum;
            }
            const double* value = g;
            for (const JacobianEntry* t = entries; t != entriesEnd; ++t, ++value) {
                const double d = *value;
                const int column = t->column;
                if (column < M) {
                    j[t->row + column * M] += d;
                    b[t->row] += d * x[column];
                } else if constexpr (N > M) {
                    b[t->row] += d * (static_cast<double>(x[column]) - fixed[column]);
                }
            }
        }
        double next[M];
        float e[n];
        if (solveByCofactors<M>(j, b, next)) {
            #pragma GCC unroll 8
            for (int i = 0; i < M; ++i)
                e[i] = static_cast<float>(x[i] - next[i]);
            #pragma GCC unroll 8
            for (int k = M; k < n; ++k)
                e[k] = x[k] - fixed[k];
            if (fullSteps) {
                // The iterate the step reaches, taken as it is rather than as x - (x - x').
                #pragma GCC unroll 8
                for (int i = 0; i < M; ++i)
                    x[i] = static_cast<float>(next[i]);
                #pragma GCC unroll 8
                for (int k = M; k < n; ++k)
                    x[k] = fixed[k];
            } else {
                #pragma GCC unroll 8
                for (int i = 0; i < n; ++i)
                    x[i] = x[i] - relax * e[i];
            }
        } else {
            if constexpr (Tube) {
                for (int i = 0; i < n; ++i)
                    pass[i] = i == input ? tubeCurrent : i == output ? tubeOut : 0.0f;
                for (size_t t = 0; t < jacobianValues.size(); ++t)
                    g[t] = t == 0 ? tubeSlope : 0.0;
            }
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i)
                it[i] = x[i];
            stepByRoutines();
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i) {
                e[i] = s[i];
                x[i] = x[i] - relax * e[i];
            }
        }
        // The generic evaluation reads the iterate; the tube reads x.
        if constexpr (!Tube) {
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i)
                it[i] = x[i];
        }
        ++passes;
        float largest = 0.0f;
        // A sum in double of the floats is finite exactly when every one is.
        double total = 0.0;
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i) {
            total += x[i];
            const float error = std::fabs(e[i]) - relative * std::fabs(x[i]);
            if (i == 0 || error > largest)
                largest = error;
        }
        if (!std::isfinite(total)) {
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i)
                it[i] = x[i];
            lastPasses = passes;
            throw VKRException("NewtonSolver: the iteration produced a non-finite value.");
        }
        if (!(largest > absolute))
            break;
    }
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i)
        it[i] = x[i];
    return passes;
}

void NewtonSolver::stepByRoutines() {
    // The general pass's step from the parts the compact pass gathered: F = A x - rhs, the
    // fixed variables eliminated, the free block of J given to the routines.
    const int n = static_cast<int>(dimension);
    const int m = freeVariables;
    const float* a = systemMatrix.data();
    const float* x = iterate.data();
    float* r = rhs.data();
    float* s = step.data();
    float* j = jacobianRows.data();
    for (int i = 0; i < n; ++i)
        r[i] = stepRhs(i) + passRhs(i);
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
    for (size_t t = 0; t < jacobianEntries.size(); ++t)
        j[jacobianEntries[t].index] += static_cast<float>(jacobianValues[t]);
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
        case 1: if (solveByCofactors<1>(j, n, s)) return; break;
        case 2: if (solveByCofactors<2>(j, n, s)) return; break;
        case 3: if (solveByCofactors<3>(j, n, s)) return; break;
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
