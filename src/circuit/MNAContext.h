#ifndef VKR_CIRCUIT_MNACONTEXT_H
#define VKR_CIRCUIT_MNACONTEXT_H

#include <Eigen/Dense>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/AnalysisType.h"
#include "circuit/Capacitor.h"
#include "circuit/CircuitLayout.h"
#include "circuit/Component.h"
#include "circuit/MNAEventListener.h"
#include "circuit/RhsPlan.h"
#include "circuit/StampAssembly.h"
#include "core/Context.h"

namespace vkr {

// The context of one circuit: owns its components, numbers the nodes and branch currents,
// and has the system matrix A (StampAssembly), the right-hand side rhs(x) (RhsPlan) and the
// Jacobian assembled from the components' stamps.
//
// Layout of the solution vector x (n = N + I + F entries): N node voltages in the order
// their names are first met (components in insertion order, terminals in order), then I
// branch currents (components in insertion order, one block each), then F fixed-voltage
// node voltages (fixed-voltage components in insertion order). Ground ("0", "GND") has
// index -1. A fixed node's row of A is the identity row and its rhs entry the voltage its
// component reports; its column carries the other components' entries as usual.
class MNAContext : public Context {
public:
    MNAContext();
    ~MNAContext() override;

    // Stores the rate; once initialised, tells every listener. A rate that is not above 0
    // is refused and nothing changes.
    void setSamplingRate(float rate) override;
    Element* getElementByName(std::string name) override;
    // Adds a component. Every check runs before the context takes ownership: when this
    // throws, the caller still owns the element.
    void addElement(Element* element) override;

    // Numbers the nodes and currents, resolves the outputs and allocates. Once only.
    void init();
    void unkownCurrentIndices();
    // Rebuilds A from every component's present stamps, adding each block as it comes (the
    // reference build).
    void initA();
    // A from the present stamps. When every change since the last build was announced
    // (markStamps), only the entries the announcing components touch are summed again, from
    // the stamps kept of the others, in the order initA adds them, so A is the same to the
    // bit; otherwise every stamp is read again, and with incremental stamps turned off A is
    // built by initA.
    Eigen::MatrixXf& getA();
    // How many times A has been built (getA, restampInto).
    unsigned long getABuilds() const { return builds; }
    // A solver's copy of A (see StampAssembly::SolverCopy).
    using ACopy = StampAssembly::SolverCopy;
    // getA and the copy's update in one: when the copy holds the last build and every change
    // since was announced, the announced components' entries are summed again as getA sums
    // them, into A and into the copies, and the copy then holds the new build. False, with
    // nothing done, otherwise (the solver then takes getA whole).
    bool restampInto(ACopy& copy);
    Eigen::MatrixXf& getJacobian(Eigen::VectorXf& x);
    // Adds the components' Jacobian blocks at x onto target (n x n, column-major), as
    // getJacobian adds them onto its copy of A. They land in rows below N + I only.
    void addJacobian(Eigen::VectorXf& x, float* target);
    void getRhs(Eigen::VectorXf& x, Eigen::VectorXf& rhs) { rhsPlan.gather(x, rhs.data()); }
    // The right-hand side in two parts, for solvers that evaluate it several times in one
    // time step (RhsPlan): getStepRhs gathers, once per step, the components whose values do
    // not read x; getRhs with that part adds the others at x.
    // stepped: every capacitor took this time step inline (capacitorsStepInline), so their
    // values are in place.
    [[gnu::always_inline]] void getStepRhs(Eigen::VectorXf& x, Eigen::VectorXf& stepRhs, bool stepped = false) {
        rhsPlan.gatherStep(x, stepRhs.data(), inlineSteps && analysisType == AC, stepped);
    }
    // Whether newTimeStep and newTimeStepInto take the capacitors' time steps inline, and
    // whether every capacitor of the circuit is among them.
    bool stepsInline() const { return initialized && inlineSteps && analysisType == AC; }
    bool capacitorsStepInline() const { return stepsInline() && capacitorsListen; }
    void getRhs(Eigen::VectorXf& x, const Eigen::VectorXf& stepRhs, Eigen::VectorXf& rhs) {
        rhsPlan.gatherPass(x, stepRhs.data(), rhs.data());
    }
    using PassTerm = RhsPlan::PassTerm;
    const std::vector<PassTerm>& getPassTerms() const { return rhsPlan.getPassTerms(); }
    Eigen::VectorXf& getSolutionVector() { return solution; }
    void setSolutionVector(Eigen::VectorXf& x) {
        // Every sample: a plain copy when the size stays, as it does after init.
        if (solution.size() == x.size()) {
            const float* from = x.data();
            float* to = solution.data();
            for (Eigen::Index i = 0; i < x.size(); ++i)
                to[i] = from[i];
        } else {
            solution = x;
        }
    }
    void setAnalysisType(AnalysisType type);
    AnalysisType getAnalysisType() const { return analysisType; }
    void registerListener(MNAEventListener& listener);
    inline void newTimeStep();
    // newTimeStep for a solver that keeps a copy of A (restampInto): where nothing else changed
    // since the copy's build, a listener's conductance that follows time (conductanceFollower)
    // is summed again straight into A and the copy, which then holds the new build, and no
    // reset is asked for; otherwise the change is announced as the listener's own time step
    // would. True when it summed anything into the copy.
    [[gnu::always_inline]] inline bool newTimeStepInto(ACopy& copy);
    // newTimeStepInto where stepsInline() holds.
    [[gnu::always_inline]] inline bool inlineTimeStepInto(ACopy& copy);
    std::shared_ptr<std::vector<float>>& getInputData() { return inputData; }
    void setInputData(std::shared_ptr<std::vector<float>>& data) { inputData = data; }
    void setOutputNodeNames(std::shared_ptr<std::vector<std::string>>& names);
    std::shared_ptr<std::vector<float>>& getOutput();
    int getNumberOfFixedVoltages() const { return -1 - fixedVoltageCounter; }
    // Raising the flag without naming a component makes the next getA read every stamp.
    void setElementPropertyChanged(bool value) {
        elementPropertyChanged = value;
        if (value)
            assembly.markAll();
    }
    // A component's matrix stamps changed: the next getA reads them again. Every public way
    // of changing a stamp calls it, so A never misses a change; the property-changed flag
    // stays as it is (the circuit resets its solver only when the flag is raised).
    void markStamps(const Component& component) {
        const size_t i = component.contextIndex;
        if (initialized && i < componentList.size() && componentList[i] == &component)
            assembly.mark(i);
        else
            assembly.markAll();
    }
    // markStamps, and the property-changed flag raised: the circuit resets its solver before
    // its next sample and the reset's getA reads the component's stamps again.
    void stampsChanged(const Component& component) {
        markStamps(component);
        elementPropertyChanged = true;
    }
    // For tests and benchmarks: false makes every getA a direct build (initA).
    void setIncrementalStamps(bool value) {
        incrementalStamps = value;
        assembly.markAll();
    }
    // For tests and benchmarks: false makes newTimeStep and getStepRhs call every listener
    // and component through its virtual functions. Otherwise, in AC, capacitors, voltage
    // input sources and batteries give their step values inline, the capacitors take their
    // time steps inline and the empty ones are skipped; the results are the same.
    void setInlineSteps(bool value) { inlineSteps = value; }
    bool getElementPropertyChanged() const { return elementPropertyChanged; }
    int getFirstCurrentIndex(const std::string& componentName) const;

    bool isInitialized() const { return initialized; }
    // N, I and n = N + I + F.
    int getNumberOfNodes() const { return lastNodeIndex + 1; }
    int getNumberOfCurrents() const { return numberOfCurrents; }
    int getSize() const { return lastNodeIndex + 1 + numberOfCurrents - 1 - fixedVoltageCounter; }
    // Variable index of a node name; -1 for ground or an unknown name.
    int getNodeIndex(const std::string& nodeName) const;
    const std::vector<Component*>& getComponents() const { return componentList; }
    const std::vector<MNAEventListener*>& getListeners() const { return listeners; }
    // The variable index of each output node, in output order (set by init).
    const std::vector<int>& getOutputIndices() const { return outputIndices; }
    // A as the last getA built it, without building it again.
    const Eigen::MatrixXf& getSystemMatrix() const { return A; }

private:
    // The steps of init: the fixed nodes' marks, every component's index list, the fixed
    // nodes moved behind the branch currents, the output indices.
    void markFixedNodes();
    void numberNodes();
    void moveFixedNodesLast();
    void resolveOutputs();
    CircuitLayout layout() const;
    // newTimeStep through the listeners' calls.
    void notifyTimeStep();
    // The listeners in order for the inline time steps (stepListeners).
    void classifyListeners();

    int lastNodeIndex = -1;
    int numberOfCurrents = 0;
    int fixedVoltageCounter = -1;
    Eigen::MatrixXf A;
    Eigen::VectorXf solution;
    Eigen::MatrixXf jacobian;
    std::unordered_map<std::string, Component*> components;
    std::vector<Component*> componentList;
    std::unordered_map<std::string, int> nodeIndices;
    std::unordered_map<std::string, int> currentIndices;
    std::vector<int> firstCurrentIndices;
    std::vector<bool> rhsFlags;
    std::vector<bool> jacobianFlags;
    // The components with a Jacobian block, in insertion order.
    std::vector<size_t> jacobianComponents;
    std::vector<int> currentCounts;
    std::vector<std::shared_ptr<std::vector<int>>> nodeNumbers;
    std::vector<MNAEventListener*> listeners;
    std::vector<std::string> componentNames;
    std::shared_ptr<std::vector<float>> inputData;
    std::shared_ptr<std::vector<float>> outputs;
    std::vector<int> outputIndices;
    std::shared_ptr<std::vector<std::string>> outputNodeNames;
    std::vector<bool> fixedVoltageFlags;
    std::vector<int> fixedNodeIndices;
    AnalysisType analysisType = AC;
    bool initialized = false;
    bool elementPropertyChanged = false;
    // First index of the fixed-voltage range (N + I), fixed once init has run.
    int firstFixedIndex = 0;

    StampAssembly assembly;
    RhsPlan rhsPlan;
    // How many times A was built.
    unsigned long builds = 0;
    bool incrementalStamps = true;
    bool inlineSteps = true;
    // The listeners for the inline time steps: capacitor set for a capacitor, follower for a
    // conductance that follows time whose component is this context's and stamps one
    // conductance (component: its index), both null with the listener for any other, all
    // null for a listener without a time step.
    struct StepListener {
        MNAEventListener* listener;
        Capacitor* capacitor;
        Component* follower;
        size_t component;
    };
    std::vector<StepListener> stepListeners;
    // The same split, when every listener with a time step is a follower or a capacitor.
    bool onlyFollowersAndCapacitors = false;
    std::vector<StepListener> followers;
    std::vector<Capacitor*> capacitors;
    // A follower's moved conductance summed into A and the copy (true) where nothing else
    // changed, otherwise announced.
    [[gnu::always_inline]] inline bool takeConductance(const StepListener& step, ACopy& copy);
    // Every capacitor among the components is among the listeners (once initialised).
    bool capacitorsListen = false;
};

// (Inline, for the per-sample path of a circuit.)
inline void MNAContext::newTimeStep() {
    if (!initialized)
        return;
    if (!stepsInline()) {
        notifyTimeStep();
        return;
    }
    const float* x = solution.data();
    for (const StepListener& step : stepListeners) {
        if (step.capacitor)
            step.capacitor->acTimeStep(x);
        else if (step.listener)
            step.listener->newTimeStep();
    }
}

[[gnu::always_inline]] inline bool MNAContext::newTimeStepInto(ACopy& copy) {
    if (!stepsInline()) {
        newTimeStep();
        return false;
    }
    return inlineTimeStepInto(copy);
}

[[gnu::always_inline]] inline bool MNAContext::takeConductance(const StepListener& step, ACopy& copy) {
    if (!elementPropertyChanged && incrementalStamps && copy.build == builds && assembly.nothingMarked()) {
        assembly.restampConductance(step.component, A.data(), copy, builds, builds + 1);
        copy.build = ++builds;
        return true;
    }
    stampsChanged(*step.follower);
    return false;
}

[[gnu::always_inline]] inline bool MNAContext::inlineTimeStepInto(ACopy& copy) {
    const float* x = solution.data();
    bool summed = false;
    if (onlyFollowersAndCapacitors) {
        // (Their steps do not depend on each other: the followers first, then the capacitors.)
        for (const StepListener& step : followers)
            if (step.listener->followConductance(x) && takeConductance(step, copy))
                summed = true;
        for (Capacitor* capacitor : capacitors)
            capacitor->acTimeStep(x);
    } else {
        for (const StepListener& step : stepListeners) {
            if (step.capacitor) {
                step.capacitor->acTimeStep(x);
            } else if (step.follower) {
                if (step.listener->followConductance(x) && takeConductance(step, copy))
                    summed = true;
            } else if (step.listener) {
                step.listener->newTimeStep();
            }
        }
    }
    // A change announced after a conductance was summed in (a capacitor taking the rate)
    // resets the solver now, as it would have with the conductance announced.
    if (summed && !assembly.nothingMarked())
        elementPropertyChanged = true;
    return summed;
}

} // namespace vkr

#endif
