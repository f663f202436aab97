#ifndef VKR_CIRCUIT_MNACONTEXT_H
#define VKR_CIRCUIT_MNACONTEXT_H

#include <Eigen/Dense>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/AnalysisType.h"
#include "circuit/Capacitor.h"
#include "circuit/Component.h"
#include "circuit/MNAEventListener.h"
#include "circuit/VoltageInputSource.h"
#include "core/Context.h"

namespace vkr {

class Capacitor;
class Component;
class MNAEventListener;
class VoltageInputSource;

// The context of one circuit: owns its components, numbers the nodes and branch currents
// and assembles the system matrix A, the right-hand side rhs(x) and the Jacobian from the
// components' stamps.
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
    // Rebuilds A from every component's present stamps.
    void initA();
    // A from the present stamps. When every change since the last build was announced by
    // its component (stampsChanged), only the entries those components touch are summed
    // again, from the stamps kept of the others, in the order a full build adds them, so the
    // result is the same to the bit; otherwise, or with incremental stamps turned off, A is
    // built afresh.
    Eigen::MatrixXf& getA();
    // How many times getA has built A, and whether the last build summed again only the
    // entries of the announced components; those entries (column-major, possibly repeated)
    // are then the only ones that can differ from the build before.
    unsigned long getABuilds() const { return builds; }
    bool wasPartialBuild() const { return partialBuild; }
    // A range of entry indices, read in place (valid until the next getA).
    struct EntryRange {
        const int* first;
        const int* last;
        const int* begin() const { return first; }
        const int* end() const { return last; }
        size_t size() const { return static_cast<size_t>(last - first); }
    };
    EntryRange getRestampedEntries() const { return restamped; }
    // A solver's copy of A (matrix, column-major) and, per entry of A, the slot of a second
    // copy in double precision (kept; -1 for none) and whether that entry counts as off the
    // diagonal; the build of A the copies hold and whether such an entry was written.
    struct ACopy {
        float* matrix = nullptr;
        const int* slots = nullptr;
        const char* offDiagonal = nullptr;
        double* kept = nullptr;
        unsigned long build = 0;
        bool offDiagonalWritten = true;
    };
    // getA and the copy's update in one, for the case of every step behind a source
    // admittance: when the copy holds the last build and the one change announced since is a
    // single component's stamps, its touched entries are summed again as getA sums them, into
    // A and into the copies, and the copy then holds the new build. False, with nothing
    // done, in every other case.
    bool restampInto(ACopy& copy);
    Eigen::MatrixXf& getJacobian(Eigen::VectorXf& x);
    // Adds the components' Jacobian blocks at x onto target (n x n, column-major), as
    // getJacobian adds them onto its copy of A. They land in rows below N + I only.
    void addJacobian(Eigen::VectorXf& x, float* target);
    void getRhs(Eigen::VectorXf& x, Eigen::VectorXf& rhs);
    // The right-hand side in two parts, for solvers that evaluate it several times in one
    // time step: getStepRhs gathers, once per step, the components whose entries neither read
    // x nor change within a step (capacitors, voltage input sources, batteries); getRhs with
    // that part adds the others at x. The sum is getRhs's up to the order of the additions.
    inline void getStepRhs(Eigen::VectorXf& x, Eigen::VectorXf& stepRhs);
    void getRhs(Eigen::VectorXf& x, const Eigen::VectorXf& stepRhs, Eigen::VectorXf& rhs);
    // What a Newton pass evaluates when it keeps the step's part of the right-hand side apart:
    // the components whose values getRhs with a step part adds at x, and the components with
    // a Jacobian, in insertion order, each with where its values go (built by init).
    struct PassTerm {
        Component* component = nullptr;
        bool rhs = false;       // its getRhs values belong to the pass
        bool jacobian = false;  // it adds a Jacobian block
        // values[source] added to rhs(index) (a free row), or becoming the voltage of the
        // fixed node at index, as getRhs with a step part scatters them.
        struct Value {
            int source;
            int index;
        };
        std::vector<Value> adds;
        std::vector<Value> sets;
        // block[row][column] added to the entry at index (column-major into n x n) as
        // addJacobian adds it; every such entry lies in a row below N + I.
        struct Block {
            int row;
            int column;
            int index;
        };
        std::vector<Block> blocks;
    };
    const std::vector<PassTerm>& getPassTerms() const { return passTerms; }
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
    std::shared_ptr<std::vector<float>>& getInputData() { return inputData; }
    void setInputData(std::shared_ptr<std::vector<float>>& data) { inputData = data; }
    void setOutputNodeNames(std::shared_ptr<std::vector<std::string>>& names);
    std::shared_ptr<std::vector<float>>& getOutput();
    int getNumberOfFixedVoltages() const { return -1 - fixedVoltageCounter; }
    // Raising the flag without naming a component makes the next getA a full build.
    void setElementPropertyChanged(bool value) {
        elementPropertyChanged = value;
        if (value)
            allStampsChanged = true;
    }
    // A component's matrix stamps changed: the next getA reads them again. Every public way
    // of changing a stamp calls it, so A never misses a change; the property-changed flag
    // stays as it is (the circuit resets its solver only when the flag is raised).
    void markStamps(const Component& component) {
        const size_t i = component.contextIndex;
        if (building)
            return;  // a stamp read by the build itself (a capacitor taking the context's rate)
        if (initialized && i < componentList.size() && componentList[i] == &component) {
            if (!stampChangedFlags[i]) {
                stampChangedFlags[i] = 1;
                changedComponents.push_back(i);  // room for every component reserved at init
            }
            return;
        }
        allStampsChanged = true;
    }
    // markStamps, and the property-changed flag raised: the circuit resets its solver before
    // its next sample and the reset's getA reads the component's stamps again.
    void stampsChanged(const Component& component) {
        markStamps(component);
        elementPropertyChanged = true;
    }
    // For tests and benchmarks: false makes every getA a full build.
    void setIncrementalStamps(bool value) {
        incrementalStamps = value;
        allStampsChanged = true;
    }
    // For tests and benchmarks: false makes newTimeStep and getStepRhs call every listener
    // and component through its virtual functions. Otherwise, in AC, capacitors and voltage
    // input sources (of those exact types) give their step values inline, the capacitors take
    // their time steps inline and the sources' empty ones are skipped; the results are the
    // same.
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
    // One entry of a component's node block: block[row][column] is added to the matrix
    // element at index (column-major).
    struct BlockEntry {
        int row;
        int column;
        int index;
    };
    // One entry of a component's rhs vector: values[source] is added to rhs(index), or, for
    // the component's fixed node, becomes that node's voltage.
    struct RhsEntry {
        int source;
        int index;
        bool fixed;
        // For the two-part right-hand side: added, set (the fixed voltage of the last
        // component that fixes the node), or dropped (other values at a fixed node).
        enum Use : char { add, set, drop } use;
    };
    // Adds (or sets) component i's rhs values into target by the entries' use.
    void scatterStepRhs(size_t component, const float* values, float* target) const;

    // Adds component i's k x k node block (k = its node count) at its rows and columns,
    // skipping ground columns and rows that are ground or fixed.
    void addNodeBlock(float* target, float** block, size_t component) const;
    // Builds the entry lists above from the numbering (end of init).
    void buildStampMaps();
    // The incremental build: every entry of A summed from the kept stamps, and one
    // component's stamps read again with the entries it touches summed again.
    void sumEntry(int index);
    void readStamps(size_t component);
    void buildAFromStamps();
    // Sums again the entries component touches; record adds them to restampedEntries.
    void restamp(size_t component, bool record);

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
    // Components with an rhs and with a Jacobian, in insertion order.
    std::vector<size_t> rhsComponents;
    // The same, split into those gathered once per time step and the others.
    std::vector<size_t> stepRhsComponents;
    // getStepRhs's scatter without a clearing pass: per step component (in stepRhsComponents'
    // order, [stepEntryStart[s], stepEntryStart[s + 1])) its values' targets, the first to
    // reach an entry assigning it; and the entries no step component reaches.
    struct StepEntry {
        int source;
        int index;
        bool assign;
        int component;  // its position in stepRhsComponents
    };
    std::vector<StepEntry> stepEntries;
    std::vector<size_t> stepEntryStart;
    std::vector<int> stepUntouched;
    // Per step component, the component itself when it is a Capacitor or a
    // VoltageInputSource (nullptr otherwise), and room for the values it gives at a step.
    std::vector<Capacitor*> stepCapacitors;
    std::vector<VoltageInputSource*> stepSources;
    std::vector<const float*> stepValues;
    // When every step component is a Capacitor or a VoltageInputSource: the scatter read
    // straight from where their values lie, and the components to call at each step.
    struct DirectStepEntry {
        const float* value;
        int index;
        bool assign;
    };
    bool directSteps = false;
    std::vector<DirectStepEntry> directStepEntries;
    std::vector<Capacitor*> directCapacitors;
    std::vector<VoltageInputSource*> directSources;
    // The listeners in order for the inline time steps: capacitor set for a Capacitor, both
    // null for a listener whose time step does nothing.
    struct StepListener {
        MNAEventListener* listener;
        Capacitor* capacitor;
    };
    std::vector<StepListener> stepListeners;
    void classifyListeners();
    bool inlineSteps = true;
    std::vector<size_t> passRhsComponents;
    std::vector<size_t> jacobianComponents;
    std::vector<PassTerm> passTerms;
    // Entries of component i: [blockStart[i], blockStart[i + 1]) and likewise for the rhs,
    // in the order the stamps are added.
    std::vector<BlockEntry> blockEntries;
    std::vector<size_t> blockStart;
    std::vector<RhsEntry> rhsEntries;
    std::vector<size_t> rhsStart;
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
    Eigen::VectorXf fixedVoltages;
    AnalysisType analysisType = AC;
    bool initialized = false;
    bool elementPropertyChanged = false;
    // First index of the fixed-voltage range (N + I), fixed once init has run.
    int firstFixedIndex = 0;

    // Every matrix stamp entry, in the order initA adds them: per component its Y, B, C and D
    // entries. stampValues keeps the value each one last had (0 for a block not given).
    struct StampEntry {
        int index;   // into A's storage
        int block;   // 0 Y, 1 B, 2 C, 3 D
        int row;
        int column;
    };
    std::vector<StampEntry> stampEntries;
    std::vector<size_t> stampStart;
    std::vector<float> stampValues;
    // Per component, the distinct matrix entries it touches.
    std::vector<int> touched;
    std::vector<size_t> touchedStart;
    // getStepRhs past the direct steps, after the untouched entries' clearing.
    void getStepRhsCalled(Eigen::VectorXf& x, Eigen::VectorXf& stepRhs);
    // newTimeStep through the listeners' calls.
    void notifyTimeStep();
    // Set while getA or restampInto reads stamps.
    bool building = false;
    // A matrix entry and its stamp entries' values in initA's order ([first, last) of
    // sumTerms, pointers into stampValues), and their sum from +0 in that order.
    struct TouchedSum {
        int index;
        const float* const* first;
        const float* const* last;
        float sum() const {
            float total = 0.0f;
            for (const float* const* term = first; term != last; ++term)
                total += **term;
            return total;
        }
    };
    std::vector<const float*> sumTerms;
    // Per matrix entry (sumEntry), and per component its touched entries (from touchedStart).
    std::vector<TouchedSum> entrySums;
    std::vector<TouchedSum> touchedSums;
    // Per component what readStamps and restamp read: its stamp entries and where their
    // values are kept, its touched entries' sums, and whether its stamps are its Y alone.
    struct RestampPlan {
        const StampEntry* stampsFirst;
        const StampEntry* stampsLast;
        float* values;
        const TouchedSum* sumsFirst;
        const TouchedSum* sumsLast;
        const int* touchedFirst;
        const int* touchedLast;
        bool onlyY;
    };
    std::vector<RestampPlan> restampPlans;
    // Components that announced a change since the last build.
    std::vector<char> stampChangedFlags;
    std::vector<size_t> changedComponents;
    // What the last getA did (see getABuilds).
    unsigned long builds = 0;
    bool partialBuild = false;
    std::vector<int> restampedEntries;
    // The entries of the last partial build: one component's touched entries, or
    // restampedEntries when several changed.
    EntryRange restamped = {nullptr, nullptr};
    bool allStampsChanged = true;
    bool incrementalStamps = true;
};

// (Inline, for the per-sample path of a circuit: its time steps, and its step's part of the
// right-hand side.)
inline void MNAContext::newTimeStep() {
    if (!initialized)
        return;
    if (!inlineSteps || analysisType != AC) {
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

inline void MNAContext::getStepRhs(Eigen::VectorXf& x, Eigen::VectorXf& stepRhs) {
    // What clearing stepRhs and scattering into it gives, without reading back entries just
    // cleared (a load from inside a wider store, as a fill makes, waits for that store).
    float* target = stepRhs.data();
    for (int index : stepUntouched)
        target[index] = 0.0f;
    if (inlineSteps && analysisType == AC && directSteps) {
        // Capacitors' values are in place since their time step (acRhs checks the rate),
        // input sources fill theirs; then one flat scatter from where they lie.
        for (Capacitor* capacitor : directCapacitors)
            capacitor->acRhs();
        for (VoltageInputSource* source : directSources)
            source->acRhs(x);
        for (const DirectStepEntry& e : directStepEntries)
            target[e.index] = e.assign ? 0.0f + *e.value : target[e.index] + *e.value;
        return;
    }
    getStepRhsCalled(x, stepRhs);
}

} // namespace vkr

#endif
