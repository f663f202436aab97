/*
 * Runs a linear circuit as a small matrix map instead of a full solve per sample. supports decides
 * whether a circuit qualifies, prepare collects its capacitors and amplifier inputs and sizes the
 * arrays, and reduce solves the circuit once per operand to fill the map. process and processPair
 * then run blocks: begin loads the state from the context, a kernel advances it, and finish writes
 * it back. The operands are, in order, capacitor histories, inputs, a constant 1 and amplifier
 * inputs; the observed rows are capacitor voltages, amplifier inputs and outputs. When isStale
 * reports true, reduce has to run again before the map matches the circuit.
 */
#include "circuit/LinearStateSpace.h"

#include <algorithm>
#include <cmath>

#include "circuit/Capacitor.h"
#include "circuit/LinearSolver.h"
#include "circuit/MNAContext.h"
#include "circuit/MNAEventListener.h"

namespace vkr {

namespace {

// Above this size the reduction's dense double work (n^2 storage, n^3 per change) is not
// worth it; such circuits keep the general path.
constexpr int maxSize = 128;

} // namespace

// Tests the whole circuit and changes nothing. LinearSolver is final, so the cast accepts exactly
// that solver and no subclass with a solve of its own.
bool LinearStateSpace::supports(MNAContext& context, const Solver& solver) {
    if (!dynamic_cast<const LinearSolver*>(&solver) || context.getAnalysisType() != AC ||
        !context.isInitialized() || context.getSize() > maxSize)
        return false;
    const std::vector<Component*>& components = context.getComponents();
    for (const Component* component : components)
        if (!component || !component->isLinearTimeInvariant())
            return false;
    // Every time step must be one this class takes over: a capacitor's of this circuit.
    for (MNAEventListener* listener : context.getListeners()) {
        // Listeners without a time step do no work the kernel would have to reproduce.
        if (!listener->hasTimeStep())
            continue;
        auto* capacitor = dynamic_cast<Capacitor*>(listener);
        // A capacitor that listens here but is not among the components would be missing from the
        // map, so it disqualifies the circuit.
        if (!capacitor || std::find(components.begin(), components.end(), capacitor) == components.end())
            return false;
    }
    return true;
}

// Fixes the layout of operands and rows that reduce, begin and finish share. It must run again
// when the components, their nodes or the outputs change, because the indices and capacitor
// pointers are kept.
void LinearStateSpace::prepare(MNAContext& context, std::size_t inputs) {
    size = context.getSize();
    // Rows below this bound are node and current equations; those from it on belong to fixed
    // voltages.
    freeRows = context.getNumberOfNodes() + context.getNumberOfCurrents();
    inputCount = inputs;
    capacitors.clear();
    capacitorA.clear();
    capacitorB.clear();
    amplifierInputs.clear();
    parameters.clear();
    // Skips ground (a negative index) and duplicates, so two amplifiers reading the same node
    // share one operand.
    auto addInput = [this](int index) {
        if (index >= 0 && std::find(amplifierInputs.begin(), amplifierInputs.end(), index) ==
                              amplifierInputs.end())
            amplifierInputs.push_back(index);
    };
    for (Component* component : context.getComponents()) {
        const std::vector<int>& nodes = *component->getNodeNumbers();
        if (auto* capacitor = dynamic_cast<Capacitor*>(component)) {
            capacitors.push_back(capacitor);
            capacitorA.push_back(nodes.size() > 0 ? nodes[0] : -1);
            capacitorB.push_back(nodes.size() > 1 ? nodes[1] : -1);
        } else if (component->getRhsTiming() == Component::RhsTiming::perPass) {
            // The fixed node is what the component drives, not what it reads, so it is left out. A
            // differential amplifier adds its two inputs and not its output.
            const std::vector<std::string>& names = *component->getNodeNames();
            const std::string fixedName = component->isFixedVoltage() ? component->getFixedVoltageNodeName() : "";
            for (size_t j = 0; j < nodes.size(); ++j)
                if (j >= names.size() || names[j] != fixedName)
                    addInput(nodes[j]);
        }
        // The revision is a placeholder until reduce records the one its map was built from.
        if (component->hasRhs())
            parameters.push_back({component, 0});
    }
    outputs = context.getOutputIndices();

    const std::size_t n = static_cast<std::size_t>(size);
    const std::size_t nc = capacitors.size();
    const std::size_t np = amplifierInputs.size();
    // Two capacitors, one input, no amplifier input and one output give a width of 2 + 1 + 1 + 0 =
    // 4 and 2 + 0 + 1 = 3 rows, so a map of 12 coefficients.
    const std::size_t width = nc + inputCount + 1 + np;
    const std::size_t rows = nc + np + outputs.size();
    lu.assign(n * n, 0.0);
    pivots.assign(n, 0);
    columns.assign(n * width, 0.0);
    probe = Eigen::VectorXf::Zero(size);
    probeRhs = Eigen::VectorXf::Zero(size);
    baseRhs = Eigen::VectorXf::Zero(size);
    map.assign(rows * width, 0.0);
    alpha.assign(nc, 0.0);
    beta.assign(nc, 0.0);
    history.assign(nc, 0.0);
    observed.assign(rows, 0.0);
    operands.assign(width, 0.0);
    // The map holds only zeros now; begin refuses to run until reduce succeeds.
    reduced = false;
}

// Notices changed right-hand-side coefficients only. Changes of the matrix stamps do not show in
// these revisions.
bool LinearStateSpace::isStale() const {
    for (const ParameterRecord& record : parameters)
        if (record.component->getRhsRevision() != record.revision)
            return true;
    return false;
}

// LU factorisation with partial pivoting, in place and column by column: U ends up on and above
// the diagonal, L's multipliers below it with its unit diagonal implied. For rows [1, 2] and [4,
// 2] the rows swap, the multiplier is 0.25 and the last pivot is 2 - 0.25 * 2 = 1.5.
bool LinearStateSpace::factor(int n) {
    for (int k = 0; k < n; ++k) {
        int p = k;
        double largest = std::fabs(lu[static_cast<std::size_t>(k + k * n)]);
        for (int i = k + 1; i < n; ++i) {
            const double magnitude = std::fabs(lu[static_cast<std::size_t>(i + k * n)]);
            if (magnitude > largest) {
                largest = magnitude;
                p = i;
            }
        }
        // Written as a negation so that a NaN pivot fails as well as a zero one.
        if (!(largest > 0.0) || !std::isfinite(largest))
            return false;
        pivots[static_cast<std::size_t>(k)] = p;
        // Whole rows are swapped, the multipliers already stored included. That is why
        // solveInPlace can apply all the swaps before it substitutes.
        if (p != k)
            for (int j = 0; j < n; ++j)
                std::swap(lu[static_cast<std::size_t>(k + j * n)], lu[static_cast<std::size_t>(p + j * n)]);
        const double pivot = lu[static_cast<std::size_t>(k + k * n)];
        for (int i = k + 1; i < n; ++i)
            lu[static_cast<std::size_t>(i + k * n)] /= pivot;
        for (int j = k + 1; j < n; ++j) {
            const double factorKJ = lu[static_cast<std::size_t>(k + j * n)];
            // Circuit matrices have many zeros, and a zero here leaves column j unchanged.
            if (factorKJ == 0.0)
                continue;
            for (int i = k + 1; i < n; ++i)
                lu[static_cast<std::size_t>(i + j * n)] -= lu[static_cast<std::size_t>(i + k * n)] * factorKJ;
        }
    }
    return true;
}

// Solves for count right-hand sides stored one after another, n values each, and overwrites them
// with the solutions. Needs the factors and pivots of a successful factor(n).
void LinearStateSpace::solveInPlace(double* x, int count, int n) const {
    for (int c = 0; c < count; ++c) {
        double* b = x + static_cast<std::ptrdiff_t>(c) * n;
        // The swaps must be replayed in the order factor made them, since later ones act on rows
        // already moved.
        for (int k = 0; k < n; ++k) {
            const int p = pivots[static_cast<std::size_t>(k)];
            if (p != k)
                std::swap(b[k], b[p]);
        }
        for (int k = 0; k < n; ++k)
            for (int i = k + 1; i < n; ++i)
                b[i] -= lu[static_cast<std::size_t>(i + k * n)] * b[k];
        // Back substitution: once b[k] is final, its share is removed from the rows above.
        for (int k = n - 1; k >= 0; --k) {
            b[k] /= lu[static_cast<std::size_t>(k + k * n)];
            for (int i = 0; i < k; ++i)
                b[i] -= lu[static_cast<std::size_t>(i + k * n)] * b[k];
        }
    }
}

// Builds the map from the current matrix and right-hand side. It borrows the capacitors' histories
// and the input values for probing and puts them back before it solves. A false result comes
// before anything is borrowed and leaves the map unusable.
bool LinearStateSpace::reduce(MNAContext& context, std::vector<float>* inputData) {
    // Cleared first, so that an early return cannot leave an old map in use.
    reduced = false;
    const int n = size;
    const Eigen::MatrixXf& a = context.getSystemMatrix();
    if (a.rows() != n || a.cols() != n)
        return false;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            lu[static_cast<std::size_t>(i + j * n)] = static_cast<double>(a(i, j));
    if (!factor(n))
        return false;

    const std::size_t nc = capacitors.size();
    const std::size_t np = amplifierInputs.size();
    const std::size_t width = nc + inputCount + 1 + np;
    std::fill(columns.begin(), columns.end(), 0.0);
    auto column = [&](std::size_t c) { return columns.data() + c * static_cast<std::size_t>(n); };

    // A capacitor's history source h enters as -h at node a and +h at node b; fixed rows
    // take their component's voltage instead.
    for (std::size_t c = 0; c < nc; ++c) {
        // Each test drops a terminal that is grounded or sits on a fixed row; the other terminal
        // still gets its entry.
        if (capacitorA[c] >= 0 && capacitorA[c] < freeRows)
            column(c)[capacitorA[c]] -= 1.0;
        if (capacitorB[c] >= 0 && capacitorB[c] < freeRows)
            column(c)[capacitorB[c]] += 1.0;
    }
    // The rest is read from the context itself, with the capacitors' sources at 0, x at 0 and
    // the inputs at 0 (the base), then one input or one amplifier input at 1 at a time.
    for (std::size_t c = 0; c < nc; ++c)
        history[c] = static_cast<double>(capacitors[c]->getHistory());
    for (Capacitor* capacitor : capacitors)
        capacitor->setHistory(0.0f);
    std::fill(operands.begin(), operands.end(), 0.0);  // keeps the inputs to restore
    const std::size_t probedInputs = inputData ? std::min(inputData->size(), inputCount) : 0;
    for (std::size_t j = 0; j < probedInputs; ++j) {
        operands[j] = static_cast<double>((*inputData)[j]);
        (*inputData)[j] = 0.0f;
    }
    probe.setZero();
    context.getRhs(probe, baseRhs);
    // The right-hand side is affine, so subtracting the base leaves the pure coefficient: with a
    // base of 0.5 and a probed value of 3.5, the column entry is 3.
    auto difference = [&](double* target) {
        context.getRhs(probe, probeRhs);
        for (int i = 0; i < n; ++i)
            target[i] = static_cast<double>(probeRhs(i)) - static_cast<double>(baseRhs(i));
    };
    for (std::size_t j = 0; j < probedInputs; ++j) {
        (*inputData)[j] = 1.0f;
        difference(column(nc + j));
        (*inputData)[j] = 0.0f;
    }
    // The base itself becomes the column of the constant operand, which carries offsets and fixed
    // sources.
    for (int i = 0; i < n; ++i)
        column(nc + inputCount)[i] = static_cast<double>(baseRhs(i));
    for (std::size_t k = 0; k < np; ++k) {
        probe(amplifierInputs[k]) = 1.0f;
        difference(column(nc + inputCount + 1 + k));
        // Back to 0 before the next probe, or the columns would accumulate.
        probe(amplifierInputs[k]) = 0.0f;
    }
    for (std::size_t j = 0; j < probedInputs; ++j)
        (*inputData)[j] = static_cast<float>(operands[j]);
    for (std::size_t c = 0; c < nc; ++c)
        capacitors[c]->setHistory(static_cast<float>(history[c]));

    // Each column now holds the full solution for one unit of its operand. The map takes selected
    // rows from it, and finish uses all rows to rebuild the solution vector.
    solveInPlace(columns.data(), static_cast<int>(width), n);

    // The observed rows: capacitor voltages, amplifier inputs, outputs.
    std::size_t row = 0;
    // Stores the voltage between two nodes as one row of coefficients, with -1 standing for ground
    // at 0. The rows must be added in the order that the kernels and begin index them.
    auto setRow = [&](int plus, int minus) {
        double* target = map.data() + row * width;
        for (std::size_t c = 0; c < width; ++c)
            target[c] = (plus >= 0 ? column(c)[plus] : 0.0) - (minus >= 0 ? column(c)[minus] : 0.0);
        ++row;
    };
    for (std::size_t c = 0; c < nc; ++c)
        setRow(capacitorA[c], capacitorB[c]);
    for (int index : amplifierInputs)
        setRow(index, -1);
    for (int index : outputs)
        setRow(index, -1);

    // The next history is alpha * v + beta * h. With g = 0.5, v = 1 and h = -0.2, the trapezoidal
    // rule gives -1 + 0.2 = -0.8 and the other rule gives -0.5.
    for (std::size_t c = 0; c < nc; ++c) {
        const double g = static_cast<double>(capacitors[c]->getConductance());
        const bool trapezoidal = capacitors[c]->usesTrapezoidalRule();
        alpha[c] = trapezoidal ? -2.0 * g : -g;
        beta[c] = trapezoidal ? -1.0 : 0.0;
    }
    // Recorded together with the map, so isStale compares against exactly what was probed.
    for (ParameterRecord& record : parameters)
        record.revision = record.component->getRhsRevision();
    reduced = true;
    return true;
}

namespace {

// The map's sizes (LinearStateSpace::Shape) known at compile time, so that the kernel's loops unroll.
template <std::size_t NC, std::size_t NI, std::size_t NP, std::size_t NO>
struct FixedShape {
    // The names match those of the run-time shape, so runSamples takes either.
    static constexpr std::size_t nc = NC, ni = NI, np = NP, no = NO;
    static constexpr std::size_t width() { return NC + NI + 1 + NP; }
    static constexpr std::size_t rows() { return NC + NP + NO; }
};

} // namespace

// What the kernel reads and writes of one circuit's block.
struct LinearStateSpace::Lane {
    // h, o and u point into the LinearStateSpace's own arrays, so the state a kernel leaves there
    // is what finish reads.
    double* h;
    double* o;
    double* u;
    // Row-major: the coefficients of row r start at w + r * width.
    const double* w;
    const double* alpha;
    const double* beta;
    // A null input reads as zeros; the kernels write through the output pointers without a test,
    // so those must be valid for n samples.
    float* const* in;
    float* const* out;
    // Stays 0 while the outputs are finite, because y - y is then 0. An infinity or NaN makes it
    // NaN, and no later addition clears that. This relies on the compiler keeping IEEE rules for y
    // - y.
    double guard;
};

namespace {

// n samples of L circuits of one shape, side by side: each lane's operations are those of
// the circuit alone, in the same order, so that the lanes' chains of dependent operations
// overlap. h[l], o[l] and u[l] are lane l's history, observed values and operands.
template <int L, typename S, typename H, typename O, typename U>
[[gnu::always_inline]] inline void runSamples(LinearStateSpace::Lane* lanes, const S& s, std::size_t n, H& h,
                                              O& o, U& u) {
    const std::size_t nc = s.nc, ni = s.ni, np = s.np, no = s.no;
    const std::size_t width = s.width(), rows = s.rows();
    const std::size_t outputRow = nc + np;
    for (std::size_t i = 0; i < n; ++i) {
        #pragma GCC unroll 8
        for (std::size_t c = 0; c < nc; ++c)
            for (int l = 0; l < L; ++l) {
                // Must come before the rows are computed: o still holds the previous sample's
                // capacitor voltages here, and the loop below overwrites them.
                h[l][c] = lanes[l].alpha[c] * o[l][c] + lanes[l].beta[c] * h[l][c];
                u[l][c] = h[l][c];
            }
        #pragma GCC unroll 8
        for (std::size_t j = 0; j < ni; ++j)
            for (int l = 0; l < L; ++l)
                u[l][nc + j] = lanes[l].in[j] ? static_cast<double>(lanes[l].in[j][i]) : 0.0;
        #pragma GCC unroll 8
        // Amplifier inputs come from the previous sample's solution, just as LinearSolver takes
        // its right-hand side at the previous solution. The operand between the inputs and these
        // is the constant 1 and is never written here.
        for (std::size_t k = 0; k < np; ++k)
            for (int l = 0; l < L; ++l)
                u[l][nc + ni + 1 + k] = o[l][nc + k];
        #pragma GCC unroll 8
        for (std::size_t r = 0; r < rows; ++r)
            for (int l = 0; l < L; ++l) {
                const double* coefficients = lanes[l].w + r * width;
                // Adding from +0 in operand order gives each lane the same rounding as a circuit
                // run alone.
                double sum = 0.0;
                #pragma GCC unroll 8
                for (std::size_t c = 0; c < width; ++c)
                    sum += coefficients[c] * u[l][c];
                o[l][r] = sum;
            }
        #pragma GCC unroll 8
        for (std::size_t k = 0; k < no; ++k)
            for (int l = 0; l < L; ++l) {
                const double y = o[l][outputRow + k];
                lanes[l].guard += y - y;
                // Only the output is narrowed to float; the state stays in double for the rest of
                // the block.
                lanes[l].out[k][i] = static_cast<float>(y);
            }
    }
}

// With sizes known at run time the lanes' arrays are worked on in place.
template <int L>
void runLanes(LinearStateSpace::Lane* lanes, const LinearStateSpace::Shape& s, std::size_t n) {
    // Arrays of pointers are indexed like the local arrays of runOne, so both use the same kernel.
    double* h[L];
    double* o[L];
    double* u[L];
    for (int l = 0; l < L; ++l) {
        h[l] = lanes[l].h;
        o[l] = lanes[l].o;
        u[l] = lanes[l].u;
    }
    runSamples<L>(lanes, s, n, h, o, u);
}

// One circuit of a shape known at compile time: the state lives in local arrays the compiler
// keeps in registers, copied from and back to the lane's arrays.
template <std::size_t NC, std::size_t NI, std::size_t NP, std::size_t NO>
void runOne(LinearStateSpace::Lane& lane, std::size_t n) {
    constexpr std::size_t width = NC + NI + 1 + NP, rows = NC + NP + NO;
    // An array of length 0 is not allowed, so a shape without capacitors gets one unused entry.
    double h[1][NC > 0 ? NC : 1], o[1][rows], u[1][width];
    std::copy(lane.h, lane.h + NC, h[0]);
    std::copy(lane.o, lane.o + rows, o[0]);
    std::copy(lane.u, lane.u + width, u[0]);
    runSamples<1>(&lane, FixedShape<NC, NI, NP, NO>{}, n, h, o, u);
    // finish needs the last histories, observed values and operands, so they all go back; the
    // guard was updated in the lane itself.
    std::copy(h[0], h[0] + NC, lane.h);
    std::copy(o[0], o[0] + rows, lane.o);
    std::copy(u[0], u[0] + width, lane.u);
}

// Two circuits of a shape known at compile time in the two lanes of SSE2 registers: the same
// operations in each lane as alone, one instruction for both (the compiler keeps per-lane
// arrays of this size in memory, which puts a store and a load in every step of the chains).
template <std::size_t NC, std::size_t NI, std::size_t NP, std::size_t NO>
void runPair(LinearStateSpace::Lane* lanes, std::size_t n) {
    using Pair = double __attribute__((vector_size(16)));
    constexpr std::size_t width = NC + NI + 1 + NP, rows = NC + NP + NO, outputRow = NC + NP;
    const LinearStateSpace::Lane& a = lanes[0];
    const LinearStateSpace::Lane& b = lanes[1];
    // Both circuits' maps are interleaved entry by entry, so one load yields the same coefficient
    // of each.
    Pair h[NC > 0 ? NC : 1], o[rows], u[width], alpha[NC > 0 ? NC : 1], beta[NC > 0 ? NC : 1], w[rows * width];
    for (std::size_t c = 0; c < NC; ++c) {
        h[c] = Pair{a.h[c], b.h[c]};
        alpha[c] = Pair{a.alpha[c], b.alpha[c]};
        beta[c] = Pair{a.beta[c], b.beta[c]};
    }
    for (std::size_t r = 0; r < rows; ++r)
        o[r] = Pair{a.o[r], b.o[r]};
    for (std::size_t c = 0; c < width; ++c)
        u[c] = Pair{a.u[c], b.u[c]};
    for (std::size_t k = 0; k < rows * width; ++k)
        w[k] = Pair{a.w[k], b.w[k]};
    Pair guard = Pair{a.guard, b.guard};
    for (std::size_t i = 0; i < n; ++i) {
        #pragma GCC unroll 8
        for (std::size_t c = 0; c < NC; ++c) {
            // Uses the previous sample's o, so it has to precede the row loop.
            h[c] = alpha[c] * o[c] + beta[c] * h[c];
            u[c] = h[c];
        }
        #pragma GCC unroll 8
        for (std::size_t j = 0; j < NI; ++j)
            u[NC + j] = Pair{a.in[j] ? static_cast<double>(a.in[j][i]) : 0.0,
                             b.in[j] ? static_cast<double>(b.in[j][i]) : 0.0};
        #pragma GCC unroll 8
        for (std::size_t k = 0; k < NP; ++k)
            u[NC + NI + 1 + k] = o[NC + k];
        #pragma GCC unroll 8
        for (std::size_t r = 0; r < rows; ++r) {
            Pair sum = Pair{0.0, 0.0};
            #pragma GCC unroll 8
            for (std::size_t c = 0; c < width; ++c)
                sum += w[r * width + c] * u[c];
            o[r] = sum;
        }
        #pragma GCC unroll 8
        for (std::size_t k = 0; k < NO; ++k) {
            const Pair y = o[outputRow + k];
            // Each half of the pair tracks its own circuit, so a bad value in one does not mark
            // the other.
            guard += y - y;
            a.out[k][i] = static_cast<float>(y[0]);
            b.out[k][i] = static_cast<float>(y[1]);
        }
    }
    // Unpacks the final state into the lanes that finish will read.
    for (int l = 0; l < 2; ++l) {
        LinearStateSpace::Lane& lane = lanes[l];
        for (std::size_t c = 0; c < NC; ++c)
            lane.h[c] = h[c][l];
        for (std::size_t r = 0; r < rows; ++r)
            lane.o[r] = o[r][l];
        for (std::size_t c = 0; c < width; ++c)
            lane.u[c] = u[c][l];
        lane.guard = guard[l];
    }
}

// The shapes the kernel knows at compile time (the tone stacks': two capacitors, one input,
// one output), others at run time.
template <int L>
void runShape(LinearStateSpace::Lane* lanes, const LinearStateSpace::Shape& s, std::size_t n) {
    if (s.nc == 2 && s.ni == 1 && s.np == 0 && s.no == 1) {
        // The single-circuit branch handles only the first lane, so it is right only for L equal
        // to 1.
        if constexpr (L == 2)
            runPair<2, 1, 0, 1>(lanes, n);
        else
            runOne<2, 1, 0, 1>(*lanes, n);
    } else {
        runLanes<L>(lanes, s, n);
    }
}

} // namespace

// Checks whether the block can run and loads the starting state. A refusal changes nothing in the
// context.
bool LinearStateSpace::begin(MNAContext& context, std::vector<float*>& in, std::vector<float*>& out,
                             std::size_t n, Lane& lane) {
    // n must be positive because finish reads sample n - 1.
    if (!reduced || n == 0 || in.size() < inputCount || out.size() < outputs.size())
        return false;
    // Written in place, a block could not be run again by the general path.
    for (const float* input : in)
        for (const float* output : out)
            if (input && input == output)
                return false;
    // The kernel applies one update rule per capacitor from the first sample on, so a pending
    // first step excludes the block.
    for (const Capacitor* capacitor : capacitors)
        if (capacitor->isFirstStepPending())
            return false;
    const Eigen::VectorXf& x = context.getSolutionVector();
    const std::size_t nc = capacitors.size();
    // The entries of o for the outputs need no loading, as the kernel writes them before it reads
    // them.
    lane = {history.data(), observed.data(), operands.data(), map.data(), alpha.data(), beta.data(),
            in.data(), out.data(), 0.0};
    for (std::size_t c = 0; c < nc; ++c) {
        // Ground has no entry in x and counts as 0 volts.
        const float va = capacitorA[c] >= 0 ? x(capacitorA[c]) : 0.0f;
        const float vb = capacitorB[c] >= 0 ? x(capacitorB[c]) : 0.0f;
        lane.o[c] = static_cast<double>(va - vb);
        // Read afresh for each block, so a history changed between blocks is picked up.
        lane.h[c] = static_cast<double>(capacitors[c]->getHistory());
    }
    for (std::size_t k = 0; k < amplifierInputs.size(); ++k)
        lane.o[nc + k] = static_cast<double>(x(amplifierInputs[k]));
    // The constant operand; the kernels leave this slot alone, so it is set once per block.
    lane.u[nc + inputCount] = 1.0;
    return true;
}

// Commits the block to the context, or refuses before touching it. After a refusal the solution,
// histories and input values are those from before the block, though the output buffers have been
// written.
bool LinearStateSpace::finish(MNAContext& context, std::vector<float>* inputData, std::vector<float*>& in,
                              std::size_t n, Lane& lane) {
    const std::size_t nc = capacitors.size();
    const std::size_t width = nc + inputCount + 1 + amplifierInputs.size();
    const std::size_t rows = nc + amplifierInputs.size() + outputs.size();
    // A value that is not finite poisons everything after it; the guard catches it once.
    double guard = lane.guard;
    // The kernel watched only the outputs; this adds the other observed values and the histories.
    for (std::size_t r = 0; r < rows; ++r)
        guard += lane.o[r] - lane.o[r];
    for (std::size_t c = 0; c < nc; ++c)
        guard += lane.h[c] - lane.h[c];
    // The comparison is false for NaN, so the negation catches it.
    if (!(guard == 0.0))
        return false;

    // The last sample's solution from its right-hand side (u holds its operands).
    Eigen::VectorXf& x = context.getSolutionVector();
    const double* u = lane.u;
    // The kernel computed only the observed rows, so the full vector is formed once per block, not
    // once per sample.
    for (int i = 0; i < size; ++i) {
        double sum = 0.0;
        for (std::size_t c = 0; c < width; ++c)
            sum += columns[c * static_cast<std::size_t>(size) + static_cast<std::size_t>(i)] * u[c];
        x(i) = static_cast<float>(sum);
    }
    for (std::size_t c = 0; c < nc; ++c)
        capacitors[c]->setHistory(static_cast<float>(lane.h[c]));
    // Leaves the inputs as the last sample had them, with 0 for an input that has no buffer.
    if (inputData)
        for (std::size_t j = 0; j < inputCount && j < inputData->size(); ++j)
            (*inputData)[j] = in[j] ? in[j][n - 1] : 0.0f;
    return true;
}

// Returns true only if the whole block ran and was committed; on false the context still stands at
// the start of the block.
bool LinearStateSpace::process(MNAContext& context, std::vector<float>* inputData,
                               std::vector<float*>& in, std::vector<float*>& out, std::size_t n) {
    Lane lane;
    if (!begin(context, in, out, n, lane))
        return false;
    runShape<1>(&lane, shape(), n);
    return finish(context, inputData, in, n, lane);
}

// Runs two blocks, together if their shapes agree, and reports each one's success in ran. The
// blocks need separate LinearStateSpace objects, since the lanes point into their arrays, and
// neither may read the other's output, since the samples are interleaved.
void LinearStateSpace::processPair(Block (&blocks)[2], std::size_t n, bool (&ran)[2]) {
    Lane lanes[2];
    bool began[2];
    for (int l = 0; l < 2; ++l) {
        Block& b = blocks[l];
        began[l] = b.stateSpace->begin(*b.context, *b.in, *b.out, n, lanes[l]);
    }
    const Shape shapes[2] = {blocks[0].stateSpace->shape(), blocks[1].stateSpace->shape()};
    // Shapes of 2 and 3 capacitors, for instance, run one after the other, as does a block whose
    // partner was refused.
    if (began[0] && began[1] && shapes[0].nc == shapes[1].nc && shapes[0].ni == shapes[1].ni &&
        shapes[0].np == shapes[1].np && shapes[0].no == shapes[1].no) {
        runShape<2>(lanes, shapes[0], n);
    } else {
        for (int l = 0; l < 2; ++l)
            if (began[l])
                runShape<1>(&lanes[l], shapes[l], n);
    }
    for (int l = 0; l < 2; ++l) {
        Block& b = blocks[l];
        // The short circuit keeps finish away from a lane that begin never filled.
        ran[l] = began[l] && b.stateSpace->finish(*b.context, b.inputData, *b.in, n, lanes[l]);
    }
}

} // namespace vkr
