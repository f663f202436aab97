#ifndef VKR_CIRCUIT_NEWTONCOMPACTPASSES_H
#define VKR_CIRCUIT_NEWTONCOMPACTPASSES_H

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

#include "circuit/LookupTableAmp.h"
#include "circuit/NewtonRule.h"
#include "circuit/RhsPlan.h"
#include "circuit/StampAssembly.h"

namespace vkr {

class Component;
class NewtonSolver;

// Every size the compact passes serve, n variables of which m are free, as X(n, m).
#define VKR_NEWTON_COMPACT_SIZES(X)                                                                \
    X(1, 1) X(2, 1) X(2, 2) X(3, 1) X(3, 2) X(3, 3) X(4, 1) X(4, 2) X(4, 3) X(5, 1) X(5, 2) X(5, 3) \
    X(6, 1) X(6, 2) X(6, 3) X(7, 1) X(7, 2) X(7, 3) X(8, 1) X(8, 2) X(8, 3)


// The Newton passes of a small circuit: up to maxSize variables of which 1 to maxFree are
// free. Each pass evaluates only the components whose values change within the time step
// (the pass components; the rest of the right-hand side is the step part, gathered once per
// solve) and solves J x' = rhs(x) + (J - A) x on the free rows, with the fixed variables at
// their voltages, for the iterate x' the Newton step reaches, by cofactors in double
// precision. The loops run over compile-time sizes, unrolled, on local copies, so the few
// values stay in registers. Same rule (NewtonRule) and failures as the general passes; a free
// block singular in double precision takes the general pass's step (with the LU routines
// reporting the failure).
class NewtonCompactPasses {
public:
    static constexpr int maxSize = 8;
    static constexpr int maxFree = 3;

    // One distinct entry of the pass components' Jacobian blocks.
    struct JacobianEntry {
        int index;  // into n x n, column-major
        int row;
        int column;
    };

    // The pass plan from the context's pass terms, for n variables of which m are free.
    void plan(const std::vector<RhsPlan::PassTerm>& terms, int n, int m);
    // The lone pass component when it is a tube amplifier the tube passes can take: with
    // input current and no feedback, its current into a free row (input), its output at a
    // fixed node (output) and its slope on the input's diagonal alone. nullptr otherwise.
    LookupTableAmp* loneTube(int& input, int& output) const;

    // A's free rows in double precision (m x n, column-major), taken from a and kept up to
    // date through copy (its slots and off-diagonal marks are set here).
    void prepare(const Eigen::MatrixXf& a, int m, StampAssembly::SolverCopy& copy);
    const double* getRows() const { return rows; }

    // From A's free rows (M x N, column-major) and the step part of the right-hand side r0:
    // c, that part on the free rows with the fixed voltages it sets moved over (the step part
    // is 0 at a fixed node a pass component sets), and the free rows' column at the output
    // node; returns whether that column holds anything.
    template <int N, int M>
    [[gnu::always_inline]] static bool freeRowsStep(const double* rows, const float* r0, int output,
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

    // What the passes work on: the solver (its iterate, n entries, which holds the start on
    // entry and the last iterate on return, and its general step), the step part of the
    // right-hand side and the rule.
    struct State {
        NewtonSolver& solver;
        Eigen::VectorXf& iterate;
        const float* stepRhs;
        const NewtonRule& rule;
        int& lastPasses;  // set before a non-finite pass throws
    };
    // The passes after `done` passes made elsewhere; with Tube, the tube amplifier at the
    // input row and the output node, its tables read inline.
    template <int N, int M, bool Tube>
    NewtonRule::Passes run(const State& state, const LookupTableAmp::Tables& tables, int input, int output,
                           int done);

private:
    // The pass components' values at the iterate added into p (or set at their fixed nodes)
    // and their Jacobian blocks summed per distinct entry into g.
    void evaluate(Eigen::VectorXf& x, float* __restrict p, double* __restrict g);

    int size = 0;
    int free = 0;
    double rows[maxFree * maxSize] = {};
    std::vector<int> slots;
    std::vector<char> offDiagonal;
    int slotsFree = -1;  // the free variables the slots were made for
    // The plan, flattened: per component the ends of its ranges in the lists below (each
    // range begins where the last ended).
    struct PassComponent {
        Component* component;
        bool rhs;
        bool jacobian;
        int addsEnd;
        int setsEnd;
        int blocksEnd;
    };
    using PassValue = RhsPlan::PassTerm::Value;
    // block[row][column] adds to the distinct Jacobian entry jacobianEntries[slot].
    struct PassBlock {
        int row;
        int column;
        int slot;
    };
    std::vector<PassComponent> components;
    std::vector<PassValue> adds;
    std::vector<PassValue> sets;
    std::vector<PassBlock> blocks;
    std::vector<JacobianEntry> jacobianEntries;
    std::vector<double> jacobianValues;
    // A pass's right-hand side from the pass components (n entries).
    Eigen::VectorXf passRhs;
};

} // namespace vkr

#endif
