/*
 * Builds the system matrix as sums of the components' block values, from tables that plan works
 * out beforehand. Each stamp entry names one matrix element and owns one slot in values, and each
 * element's sum points at its slots. A build either adds the blocks straight into the matrix
 * (buildDirect) or goes through the slots (buildFull). Tables per component list the elements it
 * reaches, for restamping it alone. The tables point into one another's storage, so plan must run
 * before a build and again for a new layout.
 */
#include "circuit/StampAssembly.h"

#include <algorithm>

#include "circuit/Component.h"

namespace vkr {

// The order of the four steps matters: the stamp entries copy the node entries, the sums point
// into values, which the stamp step sizes, and the restamp tables look up the sums.
void StampAssembly::plan(const CircuitLayout& layout) {
    size = layout.size;
    components = layout.components;
    fixedRows = layout.fixedRows();
    planNodeEntries(layout);
    planStampEntries(layout);
    planEntrySums();
    planRestamps();
    changedFlags.assign(components.size(), 0);
    changed.clear();
    changed.reserve(components.size());
    allChanged = true;
}

// Keeps only free rows, and skips negative terminals as columns. With size 3, terminals {0, 2} and
// both rows free, the indices are 0, 6, 2 and 8; with firstFixed 2, only 0 and 6 remain. The group
// is closed even when empty, so group i belongs to component i.
void StampAssembly::planNodeEntries(const CircuitLayout& layout) {
    nodes.clear();
    for (std::size_t i = 0; i < layout.components.size(); ++i) {
        const std::vector<int>& terminals = *layout.nodes[i];
        for (std::size_t j = 0; j < terminals.size(); ++j) {
            const int row = terminals[j];
            if (row < 0 || row >= layout.firstFixed)
                continue;
            for (std::size_t m = 0; m < terminals.size(); ++m)
                if (terminals[m] >= 0)
                    nodes.add({static_cast<int>(j), static_cast<int>(m), row + terminals[m] * size});
        }
        nodes.closeGroup();
    }
}

void StampAssembly::planStampEntries(const CircuitLayout& layout) {
    // Per component its Y entries (its node entries), then with branch currents its B
    // entries (free rows), C entries (non-ground columns) and D entries, each row by row.
    stamps.clear();
    for (std::size_t i = 0; i < layout.components.size(); ++i) {
        for (const NodeEntry& e : nodes.group(i))
            stamps.add({e.index, 0, e.row, e.column});
        const std::vector<int>& terminals = *layout.nodes[i];
        const int k = static_cast<int>(terminals.size());
        const int count = layout.currentCounts[i];
        const int first = layout.firstCurrents[i];
        for (int j = 0; count >= 1 && j < k; ++j) {
            const int row = terminals[static_cast<std::size_t>(j)];
            if (row >= 0 && row < layout.firstFixed)
                for (int m = 0; m < count; ++m)
                    stamps.add({row + (first + m) * size, 1, j, m});
        }
        for (int r = 0; r < count; ++r)
            for (int m = 0; m < k; ++m)
                if (terminals[static_cast<std::size_t>(m)] >= 0)
                    stamps.add({first + r + terminals[static_cast<std::size_t>(m)] * size, 2, r, m});
        for (int r = 0; r < count; ++r)
            for (int m = 0; m < count; ++m)
                stamps.add({first + r + (first + m) * size, 3, r, m});
        stamps.closeGroup();
    }
    // One slot per stamp entry, in the same order. The sums and plans keep pointers into this
    // storage, so it must not be resized without redoing them.
    values.assign(stamps.all().size(), 0.0f);
}

void StampAssembly::planEntrySums() {
    // Counting sort of the stamp entries by element, keeping their order within an element.
    const std::vector<StampEntry>& entries = stamps.all();
    const std::size_t elements = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    std::vector<std::size_t> start(elements + 1, 0);
    for (const StampEntry& e : entries)
        ++start[static_cast<std::size_t>(e.index) + 1];
    // After this, start[e] is where element e's terms begin. For entries with indices 2, 0, 2 and
    // four elements, start becomes 0, 1, 1, 3, 3: element 0 has one term, element 2 has two, and
    // the others are empty.
    for (std::size_t e = 0; e < elements; ++e)
        start[e + 1] += start[e];
    terms.assign(entries.size(), nullptr);
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t s = 0; s < entries.size(); ++s)
        terms[next[static_cast<std::size_t>(entries[s].index)]++] = values.data() + s;
    // Empty elements get a sum as well, so sums[index] is the sum of the element at that index.
    sums.clear();
    for (std::size_t e = 0; e < elements; ++e)
        sums.push_back({static_cast<int>(e), terms.data() + start[e], terms.data() + start[e + 1]});
}

void StampAssembly::planRestamps() {
    touched.clear();
    std::vector<int> seen;
    for (std::size_t i = 0; i < components.size(); ++i) {
        seen.clear();
        // A component with both terminals on one node has several stamp entries for one element;
        // that element is listed once, so it is not summed again for each entry.
        for (const StampEntry& e : stamps.group(i))
            if (std::find(seen.begin(), seen.end(), e.index) == seen.end()) {
                seen.push_back(e.index);
                touched.add(sums[static_cast<std::size_t>(e.index)]);
            }
        touched.closeGroup();
    }
    plans.clear();
    conductancePlans.assign(components.size(), ConductancePlan());
    // A second loop, because the plans take their ranges from touched, which must have stopped
    // growing by then.
    for (std::size_t i = 0; i < components.size(); ++i) {
        const Range<const StampEntry> entries = stamps.group(i);
        bool onlyY = true;
        for (const StampEntry& e : entries)
            onlyY = onlyY && e.block == 0;
        plans.push_back({entries, values.data() + stamps.start(i), touched.group(i), onlyY,
                         onlyY ? components[i]->conductanceStamp() : nullptr});
    }
}

// Prepares a component's elements so that each can be recomputed from its own value and stored
// partial sums. Those are copies of the other components' values as they stand now, so the plan
// holds only while these stay unchanged. On an early return entries stays 0, which marks the
// component as having no such plan.
void StampAssembly::planConductance(std::size_t component, float* a, const SolverCopy& copy, unsigned long build) {
    ConductancePlan& p = conductancePlans[component];
    p.build = build;
    p.copy = &copy;
    p.entries = 0;
    const RestampPlan& r = plans[component];
    // A two-terminal component has 1 entry with one end free and the other at ground, 2 with one
    // free and one fixed, and 4 with both free. Both ends on the same free node give 4 entries but
    // one sum, which is turned away here.
    const std::size_t count = r.stamps.size();
    if (!(count == 1 || count == 2 || count == 4) || r.sums.size() != count)
        return;
    float* const own = r.values;
    float* const ownEnd = r.values + count;
    int k = 0;
    for (const StampEntry& e : r.stamps) {
        p.values[k] = own + k;
        p.valueNegated[k] = e.row != e.column;
        ++k;
    }
    p.offDiagonal = false;
    k = 0;
    for (const EntrySum& sum : r.sums) {
        ConductancePlan::Entry& e = p.entry[k++];
        const float* const* term = sum.first;
        float before = 0.0f;
        // The component's slots are contiguous, so an address within [own, ownEnd) identifies its
        // own term. For terms 0.5, 0.25, own, 0.125, before becomes 0.75 and after[0] becomes
        // 0.125.
        for (; term != sum.last && !(*term >= own && *term < ownEnd); ++term)
            before += **term;
        if (term == sum.last)
            return;
        e.negated = p.valueNegated[*term - own];
        e.before = before;
        int following = 0;
        for (++term; term != sum.last; ++term) {
            if ((*term >= own && *term < ownEnd) || following == maxFollowing)
                return;
            e.after[following++] = **term;
        }
        for (; following < maxFollowing; ++following)
            e.after[following] = 0.0f;
        const int index = sum.index;
        const int slot = copy.slots[index];
        e.a = a + index;
        e.matrix = copy.matrix + index;
        // An element without a slot in the solver's copy gets the plan's own spare as its target,
        // so kept is a valid pointer in either case. It points into this plan, which therefore
        // must not be moved.
        e.kept = slot >= 0 ? copy.kept + slot : &p.spare;
        p.offDiagonal = p.offDiagonal || (slot >= 0 && copy.offDiagonal && copy.offDiagonal[index]);
    }
    p.entries = static_cast<int>(count);
}

void StampAssembly::addNodeBlock(float* target, float** block, std::size_t component) const {
    for (const NodeEntry& e : nodes.group(component))
        target[e.index] += block[e.row][e.column];
}

inline void StampAssembly::clearMarks() {
    // Visits only the listed components, which relies on each raised flag having its component in
    // changed.
    for (std::size_t i : changed)
        changedFlags[i] = 0;
    changed.clear();
    allChanged = false;
}


// Node and B entries are never planned for fixed rows, so the 1 on the diagonal makes such a row
// read x = rhs.
void StampAssembly::setIdentityRows(float* a) const {
    for (int index : fixedRows)
        a[index + index * size] = 1.0f;
}

void StampAssembly::buildDirect(float* a) {
    std::fill(a, a + static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0.0f);
    for (std::size_t i = 0; i < components.size(); ++i) {
        Component* c = components[i];
        if (float** y = c->getY())
            addNodeBlock(a, y, i);
        if (plans[i].onlyY)
            continue;
        // The B, C and D entries follow the Y ones.
        float** blocks[4] = {nullptr, c->getB(), c->getC(), c->getD()};
        const Range<const StampEntry> entries = stamps.group(i);
        // Starts past the Y entries, which addNodeBlock has already added. A null block adds
        // nothing.
        for (const StampEntry* e = entries.first + nodes.group(i).size(); e != entries.last; ++e)
            if (float** block = blocks[e->block])
                a[e->index] += block[e->row][e->column];
    }
    setIdentityRows(a);
    clearMarks();
}

void StampAssembly::buildFull(float* a) {
    for (std::size_t i = 0; i < components.size(); ++i)
        readStamps(i);
    // Every element is assigned, so a needs no clearing first; the identity rows must follow, or
    // these sums would overwrite their diagonal.
    for (const EntrySum& sum : sums)
        a[sum.index] = sum.value();
    setIdentityRows(a);
    clearMarks();
}

void StampAssembly::restampMarked(float* a) { restamp<false>(a, nullptr); }

} // namespace vkr
