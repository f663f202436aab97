#ifndef VKR_CIRCUIT_STAMPASSEMBLY_H
#define VKR_CIRCUIT_STAMPASSEMBLY_H

#include <cstddef>
#include <vector>

#include "circuit/CircuitLayout.h"
#include "circuit/Component.h"
#include "circuit/Grouped.h"

namespace vkr {

// Builds a circuit's system matrix A (n x n, column-major) from its components' matrix
// stamps: in full, or, after the components whose stamps changed announced it (mark), only
// at the entries those components touch.
//
// The rule that makes every build give the same bits: an entry of A is the sum of its stamp
// values, from +0, in the order of a direct build (components in insertion order, each with
// its Y, B, C and D blocks, each block row by row); a fixed-voltage row is the identity row.
// EntrySum::value is that sum, and every build goes through it except the direct one, which
// adds the blocks as they come and so is the reference the others are tested against.
class StampAssembly {
    // The most terms after a conductance's in one entry that restampConductance keeps.
    static constexpr int maxFollowing = 3;

public:
    // One entry of a component's node block (its Y, or a Jacobian block of the same shape):
    // block[row][column] goes to the element at index (column-major), for every free row
    // (neither ground nor fixed) and every non-ground column.
    struct NodeEntry {
        int row;
        int column;
        int index;
    };

    // A solver's copy of A (matrix, column-major) and, per entry of A, the slot of a second
    // copy in double precision (kept; -1 for none) and whether that entry counts as off the
    // diagonal; the build of A the copies hold and whether such an off-diagonal entry was
    // written since the solver last looked.
    struct SolverCopy {
        float* matrix = nullptr;
        const int* slots = nullptr;
        const char* offDiagonal = nullptr;
        double* kept = nullptr;
        unsigned long build = 0;
        bool offDiagonalWritten = true;
    };

    // Makes every table below from the layout; afterwards every component counts as changed.
    void plan(const CircuitLayout& layout);

    Range<const NodeEntry> nodeEntries(std::size_t component) const { return nodes.group(component); }
    // Adds a component's node block onto target (n x n) at its entries.
    void addNodeBlock(float* target, float** block, std::size_t component) const;

    // Announcements: the component's stamps changed (mark), or anybody's may have (markAll).
    void mark(std::size_t component) {
        if (!changedFlags[component]) {
            changedFlags[component] = 1;
            changed.push_back(component);  // room for every component reserved by plan
        }
    }
    void markAll() { allChanged = true; }
    // Whether only the marked components' entries need summing again (at least one is marked
    // and nobody marked everything).
    bool onlyMarkedChanged() const { return !allChanged && !changed.empty(); }
    // Whether nothing was announced since the last build.
    bool nothingMarked() const { return !allChanged && changed.empty(); }
    // Whether the component's stamps are one two-terminal conductance (conductanceStamp).
    bool isConductance(std::size_t component) const { return plans[component].conductance != nullptr; }

    // Each build takes every mark made before it; a mark a component makes while its own
    // stamps are read (a capacitor taking the context's rate) is taken by that read.
    //
    // The reference build: A cleared and every stamp block added as it comes.
    void buildDirect(float* a);
    // Every stamp read again and every entry summed.
    void buildFull(float* a);
    // The marked components' stamps read again and their entries summed again into a, and
    // with a copy into the solver's copies too (copy.build is left to the caller). Needs
    // onlyMarkedChanged().
    void restampMarked(float* a);
    [[gnu::always_inline]] void restampMarked(float* a, SolverCopy& copy) { restamp<true>(a, &copy); }
    // A component whose stamps are one conductance (isConductance) changed it, unannounced,
    // while nothing else is marked: its entries summed again into a and the solver's copies,
    // as restampMarked would after its mark (copy.build is left to the caller). build is the
    // present build of a, next the one this makes: while no other build comes between, the
    // sums start from the kept sum of the terms before the conductance's.
    [[gnu::always_inline]] inline void restampConductance(std::size_t component, float* a, SolverCopy& copy,
                                                          unsigned long build, unsigned long next);

private:
    // One matrix stamp entry: block[row][column] of the component's Y (0), B (1), C (2) or
    // D (3) goes to the element at index.
    struct StampEntry {
        int index;
        int block;
        int row;
        int column;
    };
    // An element of A and its stamp values, in the rule's order, as pointers to where they
    // are kept.
    struct EntrySum {
        int index;
        const float* const* first;
        const float* const* last;
        // The rule: the values summed from +0 in order.
        float value() const {
            float total = 0.0f;
            for (const float* const* term = first; term != last; ++term)
                total += **term;
            return total;
        }
    };
    // What a component's restamp reads: its stamp entries and where their values are kept,
    // the sums of the entries it touches, whether its stamps are its Y alone, and the
    // conductance that makes them when they are a two-terminal one (Component::conductanceStamp).
    struct RestampPlan {
        Range<const StampEntry> stamps;
        float* values;
        Range<const EntrySum> sums;
        bool onlyY;
        const float* conductance;
    };

    void planNodeEntries(const CircuitLayout& layout);
    void planStampEntries(const CircuitLayout& layout);
    void planEntrySums();
    void planRestamps();
    // What restampConductance keeps of a conductance's entries between two of its builds:
    // per entry of A it touches, the sum from +0 of the terms before the conductance's, the
    // terms after it (the other components' terms stay as they are while only the
    // conductance changes) and where the entry goes in the solver's copy; and where the
    // conductance's own stamp values are kept. Made for one build and one copy; not usable
    // where an entry holds the conductance more than once or too many terms.
    struct ConductancePlan {
        // An entry's sum is before + (+-g) + after[0] + after[1] + after[2], the terms
        // missing as +0, which leaves a sum from +0 as it is (such a sum is never -0).
        struct Entry {
            float* a;
            float* matrix;
            double* kept;  // &spare where the copy keeps no double
            bool negated;
            float before;
            float after[maxFollowing];
        };
        // The plan's build and copy (a copy's places change only along with a build of A).
        unsigned long build = 0;
        const SolverCopy* copy = nullptr;
        // 1, 2 or 4 entries, as many as stamp values; 0: not usable.
        int entries = 0;
        bool offDiagonal = false;
        Entry entry[4];
        float* values[4];
        bool valueNegated[4];
        double spare = 0.0;
    };
    template <int K>
    [[gnu::always_inline]] static void sumConductance(ConductancePlan& p, float g);
    // Makes the component's plan for the build, a and the copy.
    void planConductance(std::size_t component, float* a, const SolverCopy& copy, unsigned long build);
    // The component's present stamp values into their kept places.
    [[gnu::always_inline]] inline void readStamps(std::size_t component);
    void setIdentityRows(float* a) const;
    template <bool Copy>
    [[gnu::always_inline]] inline void restamp(float* a, SolverCopy* copy);
    // One component's stamps read and its entries summed again (offDiagonalEntry: whether a
    // copied entry off the diagonal was written).
    template <bool Copy>
    [[gnu::always_inline]] inline void restampComponent(std::size_t component, float* a, SolverCopy* copy,
                                                        bool& offDiagonalEntry);
    void clearMarks();

    int size = 0;
    std::vector<Component*> components;
    std::vector<int> fixedRows;
    Grouped<NodeEntry> nodes;
    Grouped<StampEntry> stamps;
    // Every stamp entry's last value, in the order of stamps (0 for a block not given).
    std::vector<float> values;
    // Per element of A (column-major) its sum, over the terms in order.
    std::vector<const float*> terms;
    std::vector<EntrySum> sums;
    // Per component the sums of the distinct elements it touches.
    Grouped<EntrySum> touched;
    std::vector<RestampPlan> plans;
    std::vector<ConductancePlan> conductancePlans;
    std::vector<char> changedFlags;
    std::vector<std::size_t> changed;
    bool allChanged = true;
};

// (Inline: a restamp into a solver's copies runs at every sample behind a source admittance.)
[[gnu::always_inline]] inline void StampAssembly::readStamps(std::size_t component) {
    const RestampPlan& plan = plans[component];
    Component* c = components[component];
    float* value = plan.values;
    if (plan.conductance) {
        // Y = [g, -g; -g, g], read without the call.
        const float g = *plan.conductance;
        for (const StampEntry& e : plan.stamps)
            *value++ = e.row == e.column ? g : -g;
        return;
    }
    if (plan.onlyY) {
        // Without branch currents every entry is one of Y.
        if (float** y = c->getY())
            for (const StampEntry& e : plan.stamps)
                *value++ = y[e.row][e.column];
        else
            for (std::size_t k = 0; k < plan.stamps.size(); ++k)
                *value++ = 0.0f;
        return;
    }
    float** blocks[4] = {c->getY(), c->getB(), c->getC(), c->getD()};
    for (const StampEntry& e : plan.stamps) {
        float** block = blocks[e.block];
        *value++ = block ? block[e.row][e.column] : 0.0f;
    }
}


template <bool Copy>
[[gnu::always_inline]] inline void StampAssembly::restampComponent(std::size_t component, float* a, SolverCopy* copy,
                                                                   bool& offDiagonalEntry) {
    readStamps(component);
    for (const EntrySum& sum : plans[component].sums) {
        const float value = sum.value();
        const int index = sum.index;
        a[index] = value;
        if constexpr (Copy) {
            copy->matrix[index] = value;
            const int slot = copy->slots[index];
            if (slot >= 0) {
                copy->kept[slot] = value;
                offDiagonalEntry = offDiagonalEntry || copy->offDiagonal[index];
            }
        }
    }
}

[[gnu::always_inline]] inline void StampAssembly::restampConductance(std::size_t component, float* a, SolverCopy& copy,
                                                                     unsigned long build, unsigned long next) {
    ConductancePlan& p = conductancePlans[component];
    if (p.build != build || p.copy != &copy)
        planConductance(component, a, copy, build);
    const float g = *plans[component].conductance;
    // The plan follows this build, also one that is not usable: whether it is depends on the
    // entries' terms alone, so it is not made again at every sample.
    p.build = next;
    switch (p.entries) {
    case 1: sumConductance<1>(p, g); break;
    case 2: sumConductance<2>(p, g); break;
    case 4: sumConductance<4>(p, g); break;
    default: {
        bool offDiagonalEntry = false;
        restampComponent<true>(component, a, &copy, offDiagonalEntry);
        copy.offDiagonalWritten = copy.offDiagonalWritten || offDiagonalEntry;
        return;
    }
    }
    copy.offDiagonalWritten = copy.offDiagonalWritten || p.offDiagonal;
}

template <int K>
[[gnu::always_inline]] inline void StampAssembly::sumConductance(ConductancePlan& p, float g) {
    // The stamp values as readStamps keeps them, and each entry summed in the rule's order.
    const float minus = -g;
    #pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
        *p.values[k] = p.valueNegated[k] ? minus : g;
        const ConductancePlan::Entry& e = p.entry[k];
        float value = e.before + (e.negated ? minus : g);
        value += e.after[0];
        value += e.after[1];
        value += e.after[2];
        *e.a = value;
        *e.matrix = value;
        *e.kept = value;
    }
}

template <bool Copy>
[[gnu::always_inline]] inline void StampAssembly::restamp(float* a, SolverCopy* copy) {
    bool offDiagonalEntry = false;
    // Each mark is taken once the component's stamps are read. (The list was reserved for
    // every component, and a marked component does not enter it again, so it never grows
    // while it is walked.)
    for (std::size_t component : changed) {
        restampComponent<Copy>(component, a, copy, offDiagonalEntry);
        changedFlags[component] = 0;
    }
    if constexpr (Copy)
        copy->offDiagonalWritten = copy->offDiagonalWritten || offDiagonalEntry;
    changed.clear();
    allChanged = false;
}

} // namespace vkr

#endif
