#ifndef VKR_CIRCUIT_LINEARSTATESPACE_H
#define VKR_CIRCUIT_LINEARSTATESPACE_H

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

namespace vkr {

class Capacitor;
class Component;
class MNAContext;
class Solver;

// The per-sample work of a linear, time-invariant circuit under the linear solver, reduced to
// a small state-space update.
//
// Each sample the linear solver computes x = A^-1 rhs, where the right-hand side is an affine
// function of the capacitors' history sources h, the circuit's input samples s and, through
// the ideal amplifiers, the previous solution. Between stamp changes A is constant, so every
// voltage the next sample needs (the capacitors' voltages v, the amplifiers' inputs p) and
// every output is a fixed linear map of (h, s, 1, p). Per sample:
//   h <- alpha v + beta h        (the capacitors' own history rules, first step excluded)
//   [v; p; y] <- W (h, s, 1, p_previous)
// with W computed in double precision by reduce() whenever the stamps, the rate or the
// properties that enter the right-hand side change. The state is read from the components at
// the start of a block and written back at its end (the context's solution, the capacitors'
// history, the input vector), so the general path can take over at any block boundary.
class LinearStateSpace {
public:
    // Whether the circuit of the context, solved by the solver, is one this class reduces:
    // an AC analysis under the linear solver whose components are all linear and
    // time-invariant (Component::isLinearTimeInvariant), and whose listeners are its own
    // capacitors or components without a time step.
    static bool supports(MNAContext& context, const Solver& solver);

    // Sizes every buffer for the context (initialised) and the number of circuit inputs.
    void prepare(MNAContext& context, std::size_t inputs);

    // Recomputes the map from the context's present system matrix (built by the last solver
    // reset) and the components' present right-hand sides. Allocates nothing. False when A
    // is singular; the map is then not usable until the next successful reduction.
    bool reduce(MNAContext& context, std::vector<float>* inputData);
    bool isReduced() const { return reduced; }
    // Whether a coefficient that enters the right-hand side without raising the
    // property-changed flag (an input offset, an amplifier's gain) has changed since reduce
    // (Component::getRhsRevision).
    bool isStale() const;

    // Runs n samples from in into out and writes the state back. Returns false, having
    // changed nothing, when a capacitor still has its first step to take or when the block
    // would produce a value that is not finite (the general path then handles the block as
    // it always did).
    bool process(MNAContext& context, std::vector<float>* inputData, std::vector<float*>& in,
                 std::vector<float*>& out, std::size_t n);

    // One circuit's block as process takes it.
    struct Block {
        LinearStateSpace* stateSpace;
        MNAContext* context;
        std::vector<float>* inputData;
        std::vector<float*>* in;
        std::vector<float*>* out;
    };
    // Two circuits' blocks of n samples side by side, each exactly as process would run it
    // alone (ran: what process would have returned), so that the two circuits' chains of
    // dependent operations overlap.
    static void processPair(Block (&blocks)[2], std::size_t n, bool (&ran)[2]);

    // The map's sizes: nc capacitors, ni inputs, np amplifier inputs, no outputs; the
    // operands (h, s, 1, p) and the rows [v; p; y].
    struct Shape {
        std::size_t nc, ni, np, no;
        std::size_t width() const { return nc + ni + 1 + np; }
        std::size_t rows() const { return nc + np + no; }
    };
    // What the per-sample kernel reads and writes of one circuit's block.
    struct Lane;

private:
    struct ParameterRecord {
        const Component* component;
        unsigned long revision;
    };

    Shape shape() const { return {capacitors.size(), inputCount, amplifierInputs.size(), outputs.size()}; }
    // A block's start: false, with nothing changed, when process could not run it; otherwise
    // the lane holds the state read from the components. Its end: false, with nothing written
    // back, when the block produced a value that is not finite.
    bool begin(MNAContext& context, std::vector<float*>& in, std::vector<float*>& out, std::size_t n, Lane& lane);
    bool finish(MNAContext& context, std::vector<float>* inputData, std::vector<float*>& in, std::size_t n,
                Lane& lane);
    // lu (n x n, holding A) factored in place with partial pivoting; false when a pivot is 0.
    bool factor(int n);
    // The count columns of n entries each, replaced by A^-1 times them (after factor).
    void solveInPlace(double* columns, int count, int n) const;

    std::vector<Capacitor*> capacitors;
    std::vector<int> capacitorA, capacitorB;  // variable index or -1
    // The variables the right-hand side reads: terminals of the components whose values
    // follow the iterate, other than their fixed nodes.
    std::vector<int> amplifierInputs;
    std::vector<int> outputs;                 // variable index of each output
    std::vector<ParameterRecord> parameters;
    std::size_t inputCount = 0;
    int size = 0;           // n, the size of A
    int freeRows = 0;       // N + I: the rows that are not fixed voltages

    // Reduction scratch, sized by prepare.
    std::vector<double> lu;                 // n x n, column-major
    std::vector<int> pivots;
    std::vector<double> columns;            // n x (nc + ni + 1 + np): A^-1 times the rhs map
    Eigen::VectorXf probe, probeRhs, baseRhs;

    // The map: rows (nc + np + no) of (nc + ni + 1 + np) coefficients each.
    std::vector<double> map;
    std::vector<double> alpha, beta;
    // Per-sample state: h; the observed values [v; p; y]; the operands (h, s, 1, p) of the
    // last sample.
    std::vector<double> history, observed, operands;
    bool reduced = false;
};

} // namespace vkr

#endif
