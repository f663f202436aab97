/*
 * Runs Newton's iteration for small circuits on flat lists and fixed-size local arrays. The plan
 * step flattens the pass terms into those lists, and the prepare step copies the free rows of A
 * and lends the solver copy pointers into this object's own storage. A solve then starts from the
 * step part, and each pass adds the pass components' values and slopes, solves for the free
 * variables and tests the largest error. Planning and preparing must come first, with the same
 * sizes as the template arguments, because the passes index the lists and rows without checking
 * them.
 */
#include "circuit/NewtonCompactPasses.h"

#include "circuit/Cofactors.h"
#include "circuit/Component.h"
#include "circuit/ExactSum.h"
#include "circuit/NewtonSolver.h"

namespace vkr {

void NewtonCompactPasses::plan(const std::vector<RhsPlan::PassTerm>& terms, int n, int m) {
    size = n;
    free = m;
    components.clear();
    adds.clear();
    sets.clear();
    blocks.clear();
    jacobianEntries.clear();
    for (const RhsPlan::PassTerm& term : terms) {
        adds.insert(adds.end(), term.adds.begin(), term.adds.end());
        sets.insert(sets.end(), term.sets.begin(), term.sets.end());
        for (const RhsPlan::PassTerm::Block& b : term.blocks) {
            size_t slot = 0;
            // Blocks that stamp the same matrix entry share one slot, so their slopes are summed
            // before the solve. Slots are numbered by first appearance, so the first block always
            // has slot 0.
            while (slot < jacobianEntries.size() && jacobianEntries[slot].index != b.index)
                ++slot;
            // The index is column-major: with n = 4, index 6 is row 2, column 1.
            if (slot == jacobianEntries.size())
                jacobianEntries.push_back({b.index, b.index % n, b.index / n});
            blocks.push_back({b.row, b.column, static_cast<int>(slot)});
        }
        // The ends are the list sizes after this term's items went in, so a term without sets gets
        // the same end as the one before it. The components must therefore be walked in this
        // order.
        components.push_back({term.component, term.rhs, term.jacobian, static_cast<int>(adds.size()),
                              static_cast<int>(sets.size()), static_cast<int>(blocks.size())});
    }
    jacobianValues.assign(jacobianEntries.size(), 0.0);
    passRhs = Eigen::VectorXf::Zero(n);
}

// Input and output are written only when a tube is returned; on nullptr they keep the caller's
// values.
LookupTableAmp* NewtonCompactPasses::loneTube(int& input, int& output) const {
    // (Its block's entry against the output column stays 0 without feedback.)
    if (components.size() != 1 || !components[0].rhs || !components[0].jacobian || adds.size() != 1 ||
        sets.size() != 1 || blocks.empty() || blocks.size() > 2)
        return nullptr;
    auto* amp = dynamic_cast<LookupTableAmp*>(components[0].component);
    const PassValue& add = adds[0];
    const PassValue& set = sets[0];
    const PassBlock& block = blocks[0];
    const JacobianEntry& entry = jacobianEntries[0];
    const bool outputColumnOnly = blocks.size() == 1 || (blocks[1].row == 0 && blocks[1].column == 1);
    // Source 0 must be added at a free row and the block's entry must lie in that same row; the
    // tube passes add both at the single index input.
    const bool currentIntoAFreeRow = add.source == 0 && add.index < free && entry.row == add.index;
    const bool outputAtAFixedNode = set.source == 1 && set.index >= free;
    const bool slopeOnTheDiagonal =
        block.row == 0 && block.column == 0 && block.slot == 0 && entry.column == add.index;
    if (!amp || amp->getUseFeedback() || !currentIntoAFreeRow || !outputAtAFixedNode || !slopeOnTheDiagonal ||
        !outputColumnOnly)
        return nullptr;
    input = add.index;
    output = set.index;
    return amp;
}

void NewtonCompactPasses::prepare(const Eigen::MatrixXf& a, int m, StampAssembly::SolverCopy& copy) {
    const int n = static_cast<int>(a.rows());
    copy.offDiagonalWritten = true;
    // The slots depend on the sizes alone: made again only when they change.
    if (slots.size() != static_cast<size_t>(n) * static_cast<size_t>(n) || slotsFree != m) {
        // A slot maps an entry of the n x n matrix to its place in the m x n rows, with -1 for
        // fixed rows. For n = 3 and m = 2, row 1 of column 2 goes from index 7 to slot 5. Only
        // entries between two different free variables are marked off-diagonal.
        slots.assign(static_cast<size_t>(n) * static_cast<size_t>(n), -1);
        offDiagonal.assign(slots.size(), 0);
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < m; ++r) {
                slots[static_cast<size_t>(r + c * n)] = r + c * m;
                offDiagonal[static_cast<size_t>(r + c * n)] = c < m && r != c;
            }
        slotsFree = m;
    }
    // The values are copied on every call, even when the slots are kept. The column stride changes
    // from n to m, which puts the free block in the first m * m entries.
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < m; ++r)
            rows[r + c * m] = a.data()[r + c * n];
    // These pointers refer to this object's members, so they hold only while it lives and until a
    // change of size reassigns the slots.
    copy.slots = slots.data();
    copy.offDiagonal = offDiagonal.data();
    copy.kept = rows;
}

[[gnu::always_inline]] inline void NewtonCompactPasses::evaluate(Eigen::VectorXf& x, float* __restrict p,
                                                                 double* __restrict g) {
    const size_t entries = jacobianEntries.size();
    // Only g is cleared here; p must arrive zeroed, since adds accumulate into it.
    for (size_t t = 0; t < entries; ++t)
        g[t] = 0.0;
    const PassValue* add = adds.data();
    const PassValue* set = sets.data();
    const PassBlock* blk = blocks.data();
    const PassValue* const addsBegin = add;
    const PassValue* const setsBegin = set;
    const PassBlock* const blocksBegin = blk;
    for (const PassComponent& c : components) {
        float* values = nullptr;
        float** block = nullptr;
        c.component->evaluate(x, c.rhs, c.jacobian, values, block);
        const PassValue* addsEnd = addsBegin + c.addsEnd;
        const PassValue* setsEnd = setsBegin + c.setsEnd;
        const PassBlock* blocksEnd = blocksBegin + c.blocksEnd;
        if (values) {
            for (; add != addsEnd; ++add)
                p[add->index] += values[add->source];
            for (; set != setsEnd; ++set)
                p[set->index] = values[set->source];
        }
        // The cursors move to the range ends even when the component gave no values, otherwise the
        // next component would read this one's indices.
        add = addsEnd;
        set = setsEnd;
        if (block)
            for (; blk != blocksEnd; ++blk)
                g[blk->slot] += block[blk->row][blk->column];
        blk = blocksEnd;
    }
}

template <int N, int M, bool Tube>
NewtonRule::Passes NewtonCompactPasses::run(const State& state, const LookupTableAmp::Tables& tables, int input,
                                            int output, int done) {
    // Each pass solves the linearised system for the new iterate itself, J x' = rhs(x) +
    // (J - A) x on the free rows with the fixed variables at their voltages: the iterate the
    // Newton step reaches. (Entries picked at run time are picked by compile-time loops, so
    // no wide load waits for narrow stores.)
    constexpr int n = N;
    const NewtonRule rule = state.rule;  // in registers: the stores below may not alias it
    float* const it = state.iterate.data();
    float* const pass = passRhs.data();
    double* const g = jacobianValues.data();
    const JacobianEntry* const entries = jacobianEntries.data();
    const JacobianEntry* const entriesEnd = entries + jacobianEntries.size();
    float r0[n];
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i)
        r0[i] = state.stepRhs[i];
    double c[M], outputColumn[M];
    // A does not change between the passes, so its share of the fixed voltages is moved over once.
    // The output column is kept apart because the tube's output voltage differs from pass to pass.
    const bool outputCoupled = freeRowsStep<N, M>(rows, r0, output, c, outputColumn);
    float x[n];
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i)
        x[i] = it[i];
    // Passes made elsewhere count towards the limit; if they have used it up, the loop is skipped
    // and the iterate stays as it was.
    int passes = done;
    while (rule.mayPass(passes)) {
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
            // What the general scatter gives with the pass's part 0 but at the input row (the
            // current) and the output node (its voltage).
            tubeCurrent = firstTerm(-current);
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
                // The current is linearised about x: its slope times the new value goes to the
                // left side, on the diagonal, and its slope times the old value stays on the
                // right. With slope 2 and x = 3, the diagonal gains 2 and the sum gains 6.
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
            evaluate(state.iterate, pass, g);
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
                // c already accounts for the step part of the fixed voltages, so only what this
                // pass sets at the fixed nodes is moved over here.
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
                // A free column is an unknown and goes into the matrix. A fixed column's new value
                // is known, so its whole term goes to the right side: d = 2, x = 5 and fixed = 4
                // add 2. Both b and j hold free rows only, so each entry's row must be below M.
                if (column < M) {
                    j[t->row + column * M] += d;
                    b[t->row] += d * x[column];
                } else if constexpr (N > M) {
                    b[t->row] += d * (static_cast<double>(x[column]) - fixed[column]);
                }
            }
        }
        // The step e and the point reached, from the cofactor solve or, for a free block
        // singular in double precision, from the general pass's step.
        double next[M];
        float e[n], reached[n];
        if (cofactors::solve<M>(j, b, next)) {
            #pragma GCC unroll 8
            for (int i = 0; i < M; ++i) {
                // The difference is taken in double before narrowing, so a small step is not lost
                // by first rounding the new value to float.
                e[i] = static_cast<float>(x[i] - next[i]);
                reached[i] = static_cast<float>(next[i]);
            }
            #pragma GCC unroll 8
            for (int k = M; k < n; ++k) {
                e[k] = x[k] - fixed[k];
                reached[k] = fixed[k];
            }
        } else {
            // The tube branch never fills pass and g, so they are rebuilt here for the general
            // step. The slope belongs to entry 0, as loneTube checked; a second entry, against the
            // output column, stays 0.
            if constexpr (Tube) {
                for (int i = 0; i < n; ++i)
                    pass[i] = i == input ? tubeCurrent : i == output ? tubeOut : 0.0f;
                for (size_t t = 0; t < jacobianValues.size(); ++t)
                    g[t] = t == 0 ? tubeSlope : 0.0;
            }
            #pragma GCC unroll 8
            // During tube passes only x is current, so the iterate must be brought up to date
            // before the solver takes its own step.
            for (int i = 0; i < n; ++i)
                it[i] = x[i];
            state.solver.stepByRoutines(pass, entries, g, jacobianValues.size());
            const float* s = state.solver.stepData();
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i) {
                e[i] = s[i];
                reached[i] = x[i] - s[i];
            }
        }
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i)
            x[i] = rule.next(x[i], e[i], reached[i]);
        // The generic evaluation reads the iterate; the tube reads x.
        if constexpr (!Tube) {
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i)
                it[i] = x[i];
        }
        ++passes;
        float error[n], largest;
        bool allFinite;
        #pragma GCC unroll 8
        // The error uses the full step even when relaxation shortens the move. With relative =
        // 0.01, a step of 0.03 to a new value of 5 gives -0.02, which passes for any absolute
        // limit of 0 or more.
        for (int i = 0; i < n; ++i)
            error[i] = rule.error(e[i], x[i]);
        NewtonRule::largestAndFinite<n>(error, largest, allFinite);
        // This test must precede goesOn: a NaN compares false there and would end the loop as if
        // it had converged.
        if (!allFinite) {
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i)
                it[i] = x[i];
            // The throw does not return, so the pass count and the iterate are stored first.
            state.lastPasses = passes;
            NewtonRule::throwNonFinite();
        }
        if (!rule.goesOn(largest))
            break;
    }
    #pragma GCC unroll 8
    // The tube passes write their result back only here; until then it exists only in x.
    for (int i = 0; i < n; ++i)
        it[i] = x[i];
    return {passes, false};
}

// The body of run is visible only in this source file, so each size and both Tube variants are
// instantiated explicitly; a size outside the list would fail at link time.
#define VKR_COMPACT_PASSES(N, M)                                                                      \
    template NewtonRule::Passes NewtonCompactPasses::run<N, M, false>(                                  \
        const State&, const LookupTableAmp::Tables&, int, int, int);                                   \
    template NewtonRule::Passes NewtonCompactPasses::run<N, M, true>(                                   \
        const State&, const LookupTableAmp::Tables&, int, int, int);
VKR_NEWTON_COMPACT_SIZES(VKR_COMPACT_PASSES)
#undef VKR_COMPACT_PASSES

} // namespace vkr
