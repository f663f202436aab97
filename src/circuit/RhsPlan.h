#ifndef VKR_CIRCUIT_RHSPLAN_H
#define VKR_CIRCUIT_RHSPLAN_H

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

#include "circuit/Battery.h"
#include "circuit/Capacitor.h"
#include "circuit/CircuitLayout.h"
#include "circuit/ExactSum.h"
#include "circuit/Grouped.h"
#include "circuit/StampAssembly.h"
#include "circuit/VoltageInputSource.h"

namespace vkr {

class Component;

// Gathers a circuit's right-hand side rhs(x) from its components' values: whole (gather),
// or in two parts for a solver that evaluates it several times per time step: the step part,
// from the components whose values do not read x (Component::RhsTiming::perStep), once per
// step (gatherStep), and then at each pass the other components added onto it (gatherPass).
// The two parts give gather's sum up to the order of the additions.
//
// A fixed node takes the voltage its component reports, written after everything else (the
// last component that fixes it wins); whatever else lands on a fixed row is dropped.
class RhsPlan {
public:
    // What a Newton pass evaluates when it keeps the step part apart: the components whose
    // values gatherPass adds at x, and the components with a Jacobian, in insertion order,
    // each with where its values go.
    struct PassTerm {
        Component* component = nullptr;
        bool rhs = false;       // its getRhs values belong to the pass
        bool jacobian = false;  // it adds a Jacobian block
        // values[source] added to rhs(index) (a free row), or becoming the voltage of the
        // fixed node at index.
        struct Value {
            int source;
            int index;
        };
        std::vector<Value> adds;
        std::vector<Value> sets;
        // block[row][column] added to the entry at index (column-major into n x n); every
        // such entry lies in a row below N + I.
        using Block = StampAssembly::NodeEntry;
        std::vector<Block> blocks;
    };

    // Makes every table below from the layout and the assembly's node entries.
    void plan(const CircuitLayout& layout, const StampAssembly& assembly);

    // The whole right-hand side at x into rhs (n entries).
    void gather(Eigen::VectorXf& x, float* rhs);
    // The step part at x into stepRhs (n entries). inlineCalls takes the capacitors', input
    // sources' and batteries' values without virtual calls (in an AC analysis only); when
    // every step component is one of those, their values are scattered from where they lie.
    // capacitorsStepped: the capacitors took their time steps inline, which checks the rate
    // as acRhs does.
    [[gnu::always_inline]] inline void gatherStep(Eigen::VectorXf& x, float* stepRhs, bool inlineCalls,
                                                  bool capacitorsStepped = false);
    // The step part plus the pass components' values at x into rhs.
    void gatherPass(Eigen::VectorXf& x, const float* stepRhs, float* rhs);

    const std::vector<PassTerm>& getPassTerms() const { return passTerms; }

private:
    // values[source] of a component goes to rhs(index): added, set (the fixed voltage of the
    // last component that fixes the node) or, at a fixed row otherwise, dropped.
    struct RhsEntry {
        int source;
        int index;
        bool fixed;  // the component's own fixed node: its voltage, stored rather than added
        enum Use : char { add, set, drop } use;
    };
    // One value of the step part: values[source] of step component `component` (its
    // position in stepComponents) assigned to rhs(index) when it is the first to reach it,
    // added otherwise.
    struct StepEntry {
        int source;
        int index;
        bool assign;
        int component;
    };
    // The same from where the value lies.
    struct DirectEntry {
        const float* value;
        int index;
    };
    // A step component and, for the inline calls, what it is.
    struct StepComponent {
        std::size_t index;  // in insertion order
        Component* component;
        Capacitor* capacitor;
        VoltageInputSource* source;
        Battery* battery;
    };

    void planEntries(const CircuitLayout& layout);
    void planFixedUses();
    void planStepPart();
    void planPassTerms(const StampAssembly& assembly);
    // gatherStep through calls: each step component's values, then one scatter.
    void gatherStepCalled(Eigen::VectorXf& x, float* target, bool inlineCalls);

    int size = 0;
    int firstFixed = 0;
    std::vector<Component*> components;
    std::vector<bool> jacobianFlags;
    Grouped<RhsEntry> entries;
    // Components with a right-hand side, split into the step part's and the others.
    std::vector<std::size_t> rhsComponents;
    std::vector<std::size_t> passComponents;
    std::vector<StepComponent> stepComponents;
    std::vector<int> fixedRows;
    Eigen::VectorXf fixedVoltages;
    std::vector<StepEntry> stepEntries;
    // Entries the step part does not reach: cleared instead.
    std::vector<int> untouched;
    std::vector<const float*> stepValues;
    bool direct = false;
    // The direct entries that assign, and those that add, each in the step entries' order.
    std::vector<DirectEntry> directAssigns, directAdds;
    std::vector<Capacitor*> directCapacitors;
    std::vector<VoltageInputSource*> directSources;
    std::vector<PassTerm> passTerms;
};

inline void RhsPlan::gatherStep(Eigen::VectorXf& x, float* target, bool inlineCalls, bool capacitorsStepped) {
    // Entries no step value reaches are cleared, and the first value to reach an entry is
    // assigned, so nothing is read back just after a clearing store (a load from inside a
    // wider store waits for that store).
    for (int index : untouched)
        target[index] = 0.0f;
    if (inlineCalls && direct) {
        // The capacitors' values are in place since their time step (acRhs checks the rate),
        // the input sources fill theirs; then one scatter from where they lie.
        if (!capacitorsStepped)
            for (Capacitor* capacitor : directCapacitors)
                capacitor->acRhs();
        for (VoltageInputSource* source : directSources)
            source->acRhs(x);
        for (const DirectEntry& e : directAssigns)
            target[e.index] = firstTerm(*e.value);
        for (const DirectEntry& e : directAdds)
            target[e.index] += *e.value;
        return;
    }
    gatherStepCalled(x, target, inlineCalls);
}

} // namespace vkr

#endif
