/*
 * Works out once, from the circuit's layout, where each component's right-hand-side values go, so
 * that gathering them is a walk over prepared lists. Values split into a step part, from
 * components timed per step, and a pass part, from the other components that have a right-hand
 * side. gatherStepCalled fills the step part, and gatherPass copies it and puts the pass part on
 * top. gather does both in one sweep without that split. Rows of fixed nodes hold a voltage
 * instead of a sum of currents.
 */
#include "circuit/RhsPlan.h"

#include <algorithm>

#include "circuit/Component.h"

namespace vkr {

// The order matters: planFixedUses marks the entries planEntries made, planStepPart relies on
// those marks and sorts out passComponents, and planPassTerms needs both. The lists are cleared or
// reassigned as they are built, so planning again replaces the old plan.
void RhsPlan::plan(const CircuitLayout& layout, const StampAssembly& assembly) {
    size = layout.size;
    firstFixed = layout.firstFixed;
    components = layout.components;
    jacobianFlags = layout.jacobianFlags;
    fixedRows = layout.fixedRows();
    fixedVoltages = Eigen::VectorXf::Zero(size);
    planEntries(layout);
    planFixedUses();
    planStepPart();
    planPassTerms(assembly);
}

void RhsPlan::planEntries(const CircuitLayout& layout) {
    // Per component one entry per non-ground terminal, then one per branch current.
    entries.clear();
    rhsComponents.clear();
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::vector<int>& terminals = *layout.nodes[i];
        const int k = static_cast<int>(terminals.size());
        for (int j = 0; j < k; ++j) {
            // The source index j counts ground terminals although they get no entry, because it
            // indexes the component's own value array. Terminals {4, -1, 2} with one branch
            // current at row 7 give source to row pairs 0 to 4, 2 to 2 and 3 to 7.
            const int index = terminals[static_cast<std::size_t>(j)];
            if (index >= 0)
                entries.add({j, index, index == layout.fixedNodes[i], RhsEntry::add});
        }
        for (int m = 0; m < layout.currentCounts[i]; ++m)
            entries.add({k + m, layout.firstCurrents[i] + m, false, RhsEntry::add});
        entries.closeGroup();
        if (layout.rhsFlags[i])
            rhsComponents.push_back(i);
    }
}

void RhsPlan::planFixedUses() {
    // A fixed node takes the voltage of the last component that fixes it; anything else at
    // a fixed row is replaced by it, so dropped.
    std::vector<int> lastFixer(static_cast<std::size_t>(size), -1);
    for (std::size_t i : rhsComponents)
        for (const RhsEntry& e : entries.group(i))
            if (e.fixed)
                lastFixer[static_cast<std::size_t>(e.index)] = static_cast<int>(i);
    // If components 2 and 5 both fix row 9, lastFixer holds 5 there, so 5's entry becomes set and
    // 2's becomes drop. A plain current entry at row 9 is dropped too. Entries below firstFixed
    // stay add.
    for (std::size_t i = 0; i < components.size(); ++i)
        for (RhsEntry& e : entries.group(i))
            if (e.index >= firstFixed)
                e.use = e.fixed && lastFixer[static_cast<std::size_t>(e.index)] == static_cast<int>(i)
                            ? RhsEntry::set
                            : RhsEntry::drop;
}

void RhsPlan::planStepPart() {
    stepComponents.clear();
    passComponents.clear();
    for (std::size_t i : rhsComponents) {
        Component* c = components[i];
        // The casts are done here once, so a later gather only tests pointers to find the concrete
        // type.
        if (c->getRhsTiming() == Component::RhsTiming::perStep)
            stepComponents.push_back({i, c, dynamic_cast<Capacitor*>(c), dynamic_cast<VoltageInputSource*>(c),
                                      dynamic_cast<Battery*>(c)});
        else
            passComponents.push_back(i);
    }
    // The scatter in the step components' order; an add that comes first to its entry
    // assigns, and a fixed voltage is set.
    stepEntries.clear();
    std::vector<char> reached(static_cast<std::size_t>(size), 0);
    for (std::size_t s = 0; s < stepComponents.size(); ++s) {
        for (const RhsEntry& e : entries.group(stepComponents[s].index)) {
            if (e.use == RhsEntry::drop)
                continue;
            // Despite its name, first is nonzero once the row has been reached. With two
            // capacitors on row 3, the earlier one assigns and the later one adds, so the row
            // needs no clearing beforehand.
            char& first = reached[static_cast<std::size_t>(e.index)];
            stepEntries.push_back({e.source, e.index, e.use == RhsEntry::set || !first, static_cast<int>(s)});
            first = 1;
        }
    }
    // Rows that no step entry writes. The scatter leaves them alone, so they have to be zeroed
    // separately.
    untouched.clear();
    for (int index = 0; index < size; ++index)
        if (!reached[static_cast<std::size_t>(index)])
            untouched.push_back(index);
    stepValues.assign(stepComponents.size(), nullptr);
    // Scattered straight from the values' places when every step component keeps them in
    // one place: capacitors, input sources and batteries.
    direct = true;
    directCapacitors.clear();
    directSources.clear();
    for (const StepComponent& s : stepComponents) {
        if (s.capacitor)
            directCapacitors.push_back(s.capacitor);
        else if (s.source)
            directSources.push_back(s.source);
        else if (!s.battery)
            direct = false;
    }
    // Every entry's assignment comes before its additions, so all assignments can go first.
    directAssigns.clear();
    directAdds.clear();
    for (const StepEntry& e : stepEntries) {
        if (!direct)
            break;
        // When direct holds, a component that is neither capacitor nor source is a battery, so the
        // last branch has a valid pointer. The lists store addresses inside the components, not
        // values, so later changes in place are seen without planning again.
        const StepComponent& s = stepComponents[static_cast<std::size_t>(e.component)];
        const float* values = s.capacitor ? s.capacitor->rhsValues()
                              : s.source  ? s.source->rhsValues()
                                          : s.battery->rhsValues();
        (e.assign ? directAssigns : directAdds).push_back({values + e.source, e.index});
    }
}

// One term per component that takes part in a Newton pass, with a right-hand side, a Jacobian or
// both. A component with only a Jacobian gets blocks but no adds or sets, and dropped entries are
// left out, so a consumer need not test for them.
void RhsPlan::planPassTerms(const StampAssembly& assembly) {
    passTerms.clear();
    for (std::size_t i = 0; i < components.size(); ++i) {
        PassTerm term;
        term.component = components[i];
        term.rhs = std::find(passComponents.begin(), passComponents.end(), i) != passComponents.end();
        term.jacobian = jacobianFlags[i];
        if (!term.rhs && !term.jacobian)
            continue;
        for (const RhsEntry& e : entries.group(i)) {
            if (!term.rhs)
                break;
            if (e.use == RhsEntry::add)
                term.adds.push_back({e.source, e.index});
            else if (e.use == RhsEntry::set)
                term.sets.push_back({e.source, e.index});
        }
        if (term.jacobian)
            for (const StampAssembly::NodeEntry& e : assembly.nodeEntries(i))
                term.blocks.push_back(e);
        passTerms.push_back(std::move(term));
    }
}

// fixedVoltages outlives the call: if a fixing component returns no values, its row keeps the last
// voltage, or the zero set by plan. Where several fix one node, the last in component order
// overwrites the others, which matches lastFixer. Currents added to a fixed row are replaced at
// the end.
void RhsPlan::gather(Eigen::VectorXf& x, float* target) {
    std::fill(target, target + size, 0.0f);
    float* fixed = fixedVoltages.data();
    for (std::size_t i : rhsComponents) {
        const float* values = components[i]->getRhs(x);
        if (!values)
            continue;
        for (const RhsEntry& e : entries.group(i)) {
            if (e.fixed)
                fixed[e.index] = values[e.source];
            else
                target[e.index] += values[e.source];
        }
    }
    for (int index : fixedRows)
        target[index] = fixed[index];
}

// Pointers are collected from all step components first and scattered afterwards. inlineCalls
// replaces the virtual getRhs with the concrete type's own function where the type is known. An
// assigning entry without values still writes 0, so that later additions to the row do not build
// on an old value.
void RhsPlan::gatherStepCalled(Eigen::VectorXf& x, float* target, bool inlineCalls) {
    const float** values = stepValues.data();
    for (std::size_t s = 0; s < stepComponents.size(); ++s) {
        const StepComponent& c = stepComponents[s];
        if (!inlineCalls)
            values[s] = c.component->getRhs(x);
        else if (c.capacitor)
            values[s] = c.capacitor->acRhs();
        else if (c.source)
            values[s] = c.source->acRhs(x);
        else if (c.battery)
            values[s] = c.battery->rhsValues();
        else
            values[s] = c.component->getRhs(x);
    }
    // A component without values (a capacitor in DC) adds nothing.
    for (const StepEntry& e : stepEntries) {
        const float* v = values[e.component];
        if (e.assign)
            target[e.index] = v ? firstTerm(v[e.source]) : 0.0f;
        else if (v)
            target[e.index] += v[e.source];
    }
}

void RhsPlan::gatherPass(Eigen::VectorXf& x, const float* stepRhs, float* target) {
    // (A plain loop: for the few entries of a circuit it beats a call to memmove.)
    for (int i = 0; i < size; ++i)
        target[i] = stepRhs[i];
    // stepRhs is only read, so the same step part can serve pass after pass. x is not const
    // because a component may limit its voltages and write them back, as Pentode does, and
    // components later in this order then see the limited ones. A set entry overwrites what the
    // step part left in its row.
    for (std::size_t i : passComponents) {
        const float* values = components[i]->getRhs(x);
        if (!values)
            continue;
        for (const RhsEntry& e : entries.group(i)) {
            if (e.use == RhsEntry::add)
                target[e.index] += values[e.source];
            else if (e.use == RhsEntry::set)
                target[e.index] = values[e.source];
        }
    }
}

} // namespace vkr
