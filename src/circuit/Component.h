#ifndef VKR_CIRCUIT_COMPONENT_H
#define VKR_CIRCUIT_COMPONENT_H

#include <Eigen/Dense>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Element.h"

namespace vkr {

class MNAContext;

// Base of every circuit component. A component solves nothing: it describes its share of
// the circuit equations as small dense blocks (stamps) in its own node order, and the
// context adds them into the system matrix, the right-hand side and the Jacobian.
//
// The context owns its components, so the component holds it weakly (and a plain pointer
// for the hooks the context itself calls while solving).
class Component : public Element {
public:
    Component() = default;
    ~Component() override;

    // Stores the context, the name and the node names; the property map is the subclass's.
    virtual void init(const std::string& name,
                      const std::unordered_map<std::string, std::string>& properties,
                      std::shared_ptr<std::vector<std::string>>& nodeNames,
                      std::shared_ptr<MNAContext>& context) = 0;
    virtual float** getY() = 0;
    virtual float** getB() = 0;
    virtual float** getC() = 0;
    virtual float** getD() = 0;
    virtual float* getRhs(Eigen::VectorXf& x) = 0;
    virtual int getNumberOfUnknownCurrents() = 0;
    virtual bool hasJacobian() = 0;
    virtual float** getJacobian(Eigen::VectorXf& x) = 0;
    // One Newton pass's evaluation at x: getRhs's values when rhs is asked for and
    // getJacobian's block when jacobian is (nullptr otherwise), as those calls give them.
    // Components whose two evaluations share work do both at once.
    virtual void evaluate(Eigen::VectorXf& x, bool rhs, bool jacobian, float*& values, float**& block) {
        values = rhs ? getRhs(x) : nullptr;
        block = jacobian ? getJacobian(x) : nullptr;
    }
    virtual void setNodeNumbers(std::shared_ptr<std::vector<int>>& numbers);
    virtual std::shared_ptr<std::vector<int>>& getNodeNumbers() { return nodeNumbers; }
    virtual std::shared_ptr<std::vector<std::string>>& getNodeNames() { return nodeNames; }
    virtual void setFirstCurrentIndex(int index) { firstCurrentIndex = index; }
    virtual bool hasRhs() { return false; }
    virtual bool isFixedVoltage() { return false; }
    virtual std::string getFixedVoltageNodeName() { return fixedVoltageNodeName; }

    // Traits the solvers' fast paths rely on (see docs/circuit-solver.md). The defaults are
    // the safe ones: a component that states nothing is evaluated at every pass and never
    // reduced.
    //
    // How the values of getRhs change: not at all (no right-hand side), only at time steps and
    // property changes (perStep: they do not read x, so a Newton solve gathers them once), or
    // with the iterate x (perPass: evaluated at every pass).
    enum class RhsTiming { none, perStep, perPass };
    virtual RhsTiming getRhsTiming() const { return RhsTiming::perPass; }
    // Linear and time-invariant: the matrix stamps change only through the setters that
    // announce them (markStampsChanged, raiseElementPropertyChanged), and the right-hand side
    // is an affine function of the circuit's inputs, the component's own time-step state (a
    // capacitor's history) and, for perPass timing, the voltages of its terminals other than
    // its fixed node, whose coefficients change only with getRhsRevision. Linear circuits of
    // such components are reduced to a state-space map (LinearStateSpace).
    virtual bool isLinearTimeInvariant() const { return false; }
    // The conductance g whose two-terminal stamp [g, -g; -g, g] is the whole of this
    // component's matrix stamps (no branch currents), for the assembly to read without calling
    // getY; nullptr (the default) for any other stamps.
    virtual const float* conductanceStamp() const { return nullptr; }
    // Counts the changes of right-hand-side coefficients that raise no flag (an input's
    // offset, an amplifier's gain), so a reduced form knows when to follow them.
    unsigned long getRhsRevision() const { return rhsRevision; }

    // The context this component was initialised with; empty once it is gone.
    std::shared_ptr<MNAContext> getContext() const { return contextRef.lock(); }
    int getFirstCurrentIndex() const { return firstCurrentIndex; }

    // "0" and "GND" are ground.
    static bool isGround(const std::string& nodeName) {
        return nodeName == "0" || nodeName == "GND";
    }

protected:
    // Refuses a node list of another length with InvalidArgumentException(message).
    void checkNodeCount(size_t expected, const char* message) const;
    // Tells the context that this component's matrix stamps changed and raises its
    // property-changed flag, so the circuit resets its solver (when the context still exists).
    void raiseElementPropertyChanged();
    // Tells the context that owns this component that its matrix stamps changed, without
    // raising the flag: the next build of A reads them again. Every public setter of a stamp
    // value calls it (or raiseElementPropertyChanged).
    void markStampsChanged();
    // Counts a change of the right-hand side's coefficients (getRhsRevision).
    void rhsCoefficientsChanged() { ++rhsRevision; }

    // Valid while the context owns this component; used by the hooks the context calls.
    MNAContext* context = nullptr;
    std::shared_ptr<std::vector<std::string>> nodeNames;
    std::shared_ptr<std::vector<int>> nodeNumbers;
    int firstCurrentIndex = -1;
    std::string fixedVoltageNodeName;

private:
    friend class MNAContext;
    std::weak_ptr<MNAContext> contextRef;
    // Position in the context's component list, set when the context takes the component.
    size_t contextIndex = static_cast<size_t>(-1);
    unsigned long rhsRevision = 0;
};

} // namespace vkr

#endif
