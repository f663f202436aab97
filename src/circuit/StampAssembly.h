#ifndef VKR_CIRCUIT_STAMPASSEMBLY_H
#define VKR_CIRCUIT_STAMPASSEMBLY_H

#include <cstddef>
#include <vector>

#include "circuit/CircuitLayout.h"
#include "circuit/Grouped.h"

namespace vkr {

class Component;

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
    // copy in double precision (kept; -1 for none) and
    // whether that entry counts as off the diagonal; the build of A the copies hold and
    // whether such an off-diagonal entry was written since the solver last looked.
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

    // Each build takes every mark made before it. While one reads stamps, isBuilding is true
    // (a mark made then is one of the stamps it reads).
    //
    // The reference build: A cleared and every stamp block added as it comes.
    void buildDirect(float* a);
    // Every stamp read again and every entry summed.
    void buildFull(float* a);
    // The marked components' stamps read again and their entries summed again into a, and
    // with a copy into the solver's copies too (copy.build is left to the caller). Needs
    // onlyMarkedChanged().
    void restampMarked(float* a);
    void restampMarked(float* a, SolverCopy& copy);
    bool isBuilding() const { return building; }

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
    // the sums of the entries it touches, and whether its stamps are its Y alone.
    struct RestampPlan {
        Range<const StampEntry> stamps;
        float* values;
        Range<const EntrySum> sums;
        bool onlyY;
    };

    void planNodeEntries(const CircuitLayout& layout);
    void planStampEntries(const CircuitLayout& layout);
    void planEntrySums();
    void planRestamps();
    // The component's present stamp values into their kept places.
    void readStamps(std::size_t component);
    void setIdentityRows(float* a) const;
    template <bool Copy>
    void restamp(float* a, SolverCopy* copy);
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
    std::vector<char> changedFlags;
    std::vector<std::size_t> changed;
    bool allChanged = true;
    bool building = false;
};

} // namespace vkr

#endif
