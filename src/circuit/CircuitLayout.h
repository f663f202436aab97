#ifndef VKR_CIRCUIT_CIRCUITLAYOUT_H
#define VKR_CIRCUIT_CIRCUITLAYOUT_H

#include <memory>
#include <vector>

namespace vkr {

class Component;

// The numbering an MNA context makes at init, which the assembly of A and the plan of the
// right-hand side are built from. Every list is indexed by the components' insertion order.
struct CircuitLayout {
    int size;        // n = N + I + F
    int firstFixed;  // N + I, the first fixed-voltage index
    const std::vector<Component*>& components;
    // Each component's terminals' variable indices, -1 for ground.
    const std::vector<std::shared_ptr<std::vector<int>>>& nodes;
    // Each component's branch currents and the index of its first one.
    const std::vector<int>& currentCounts;
    const std::vector<int>& firstCurrents;
    // The index of the node each component fixes, -1 for none.
    const std::vector<int>& fixedNodes;
    // The components' hasRhs and hasJacobian answers, as the context took them.
    const std::vector<bool>& rhsFlags;
    const std::vector<bool>& jacobianFlags;

    // The fixed nodes' indices, one per component that fixes one, in insertion order.
    std::vector<int> fixedRows() const {
        std::vector<int> rows;
        for (int index : fixedNodes)
            if (index >= 0)
                rows.push_back(index);
        return rows;
    }
};

} // namespace vkr

#endif
