/*
 * Turns a list of components into one numbered equation system and keeps its matrix A current from
 * sample to sample. addElement fills several vectors that share one index per component; init
 * reads them to number nodes and currents, plans the assembly and only then sets initialized.
 * Components and output names therefore have to be in place before init. Afterwards, changed
 * stamps are marked in assembly, and getA or restampInto sums them into A. The counter builds ties
 * a solver's copy to the state of A it was taken from.
 */
#include "circuit/MNAContext.h"

#include <algorithm>

#include "circuit/Capacitor.h"
#include "circuit/Component.h"
#include "circuit/MNAEventListener.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

MNAContext::MNAContext() { samplingRate = 48000.0f; }

// Each accepted component is deleted once, through componentList. The other containers, listeners
// included, hold plain pointers and delete nothing.
MNAContext::~MNAContext() {
    for (Component* component : componentList)
        delete component;
}

void MNAContext::setSamplingRate(float rate) {
    // The test is negated so that NaN, for which every comparison is false, is refused along with
    // zero and negative rates.
    if (!(rate > 0.0f))
        throw InvalidArgumentException("MNAContext: Invalid sampling rate: " + toString(rate));
    Context::setSamplingRate(rate);
    if (!initialized)
        return;
    assembly.markAll();  // the capacitors' conductances follow the rate
    for (MNAEventListener* listener : listeners)
        listener->setSamplingRate(rate);
}

Element* MNAContext::getElementByName(std::string elementName) {
    auto it = components.find(elementName);
    if (it == components.end())
        throw InvalidArgumentException("MNAContext cannot find element with name " + elementName);
    return it->second;
}

void MNAContext::addElement(Element* element) {
    // Every refusal happens before the context takes the element over; a refused
    // component that registered itself as a listener is taken off the list again.
    auto refuse = [this, element](const std::string& message) {
        // The element may inherit the listener interface beside Element, so this cast goes across
        // the hierarchy and gives null for a component that is no listener.
        if (auto* listener = dynamic_cast<MNAEventListener*>(element)) {
            listeners.erase(std::remove(listeners.begin(), listeners.end(), listener),
                            listeners.end());
            // stepListeners, followers and capacitors are rebuilt too, so none of them keeps a
            // pointer to an element the caller still owns and may delete.
            classifyListeners();
        }
        throw VKRException(message);
    };
    if (!element)
        throw InvalidArgumentException("MNAContext: cannot add a null element");
    if (initialized)
        refuse("Cannot add components after the context was initialized");
    auto* component = dynamic_cast<Component*>(element);
    if (!component)
        refuse("MNAContext: element is not a circuit component. Element name=" + element->getName());
    const std::string& componentName = component->getName();
    if (components.count(componentName))
        refuse("Duplicate component name: " + componentName);
    if (!component->getNodeNames())
        refuse("Component is not initialized. Component name=" + componentName);
    bool rhs = component->hasRhs();
    bool fixed = component->isFixedVoltage();
    // A fixed node's row is an identity row whose right-hand side is the component's voltage, so a
    // component without rhs would have nothing to put there.
    if (fixed && !rhs)
        refuse("Fixed voltage component must have rhs. Component name=" + componentName);
    int currents = component->getNumberOfUnknownCurrents();
    if (currents < 0)
        refuse("Component: invalid number of unknown currents. Component name=" + componentName);
    bool jacobianFlag = component->hasJacobian();

    // From here on the element belongs to the context. The vectors below grow together: entry i of
    // each describes the same component, which the loops of init rely on.
    components.emplace(componentName, component);
    // Read before the push, the size is the position the component is about to get: 0 for the
    // first, 1 for the second. markStamps uses it to find the component again.
    component->contextIndex = componentList.size();
    componentList.push_back(component);
    componentNames.push_back(componentName);
    rhsFlags.push_back(rhs);
    currentCounts.push_back(currents);
    fixedVoltageFlags.push_back(fixed);
    jacobianFlags.push_back(jacobianFlag);
}

void MNAContext::init() {
    if (initialized)
        throw VKRException("MNAContext: the context is already initialized");
    // A failed earlier attempt may have left numbering behind: start afresh.
    lastNodeIndex = -1;
    numberOfCurrents = 0;
    // -1 is kept for ground. The counter is lowered before use, so the first fixed node gets -2.
    fixedVoltageCounter = -1;
    nodeIndices.clear();
    nodeNumbers.clear();
    fixedNodeIndices.clear();
    outputIndices.clear();

    // The order of the steps matters: marks before free indices, the free node count before the
    // currents, and both counts before the fixed nodes can move behind them.
    markFixedNodes();
    numberNodes();
    // Only free nodes count here, so a circuit whose nodes are all ground or fixed is refused as
    // well.
    if (lastNodeIndex == -1)
        throw VKRException("No MNA nodes.");
    // Ground never enters nodeIndices, so naming it as an output is refused like an unknown name.
    if (outputNodeNames) {
        for (const std::string& outputName : *outputNodeNames)
            if (!nodeIndices.count(outputName))
                throw VKRException("Output node with name " + outputName + " does not exist.");
    }
    unkownCurrentIndices();
    moveFixedNodesLast();
    // The components get their lists only now, when the negative marks have been replaced by final
    // indices.
    for (size_t i = 0; i < componentList.size(); ++i)
        componentList[i]->setNodeNumbers(nodeNumbers[i]);
    resolveOutputs();

    const int n = getSize();
    solution = Eigen::VectorXf::Zero(n);
    A = Eigen::MatrixXf::Zero(n, n);
    jacobian = Eigen::MatrixXf::Zero(n, n);
    jacobianComponents.clear();
    for (size_t i = 0; i < componentList.size(); ++i)
        if (jacobianFlags[i])
            jacobianComponents.push_back(i);
    // The layout needs firstFixedIndex and the remapped lists, and rhsPlan takes the assembly
    // after it has been planned.
    const CircuitLayout numbering = layout();
    assembly.plan(numbering);
    rhsPlan.plan(numbering, assembly);
    // Set before classifyListeners, which accepts no follower while the flag is false. An
    // exception further up leaves it false, so init can be called again.
    initialized = true;
    classifyListeners();  // the followers' components are known now
}

void MNAContext::markFixedNodes() {
    // Fixed-voltage nodes are marked first (-2, -3, ... in order), so they never get an index
    // among the free nodes even when another component names them earlier.
    for (size_t i = 0; i < componentList.size(); ++i) {
        if (!fixedVoltageFlags[i])
            continue;
        Component* component = componentList[i];
        const std::string fixedName = component->getFixedVoltageNodeName();
        const std::vector<std::string>& names = *component->getNodeNames();
        if (Component::isGround(fixedName) ||
            std::find(names.begin(), names.end(), fixedName) == names.end())
            throw VKRException("Fixed voltage node must be a non-ground node of the component. "
                               "Component name=" + component->getName());
        // A node fixed by two components keeps its first mark and counts once in F.
        if (!nodeIndices.count(fixedName))
            nodeIndices.emplace(fixedName, --fixedVoltageCounter);
    }
}

void MNAContext::numberNodes() {
    // Each component's terminals in order: ground -1, a known name its index (or mark), a
    // new name the next node index.
    for (size_t i = 0; i < componentList.size(); ++i) {
        Component* component = componentList[i];
        const std::vector<std::string>& names = *component->getNodeNames();
        auto numbers = std::make_shared<std::vector<int>>();
        numbers->reserve(names.size());
        for (const std::string& nodeName : names) {
            if (Component::isGround(nodeName)) {
                numbers->push_back(-1);
                continue;
            }
            auto it = nodeIndices.find(nodeName);
            // Fixed nodes are found here through their marks, so they do not advance lastNodeIndex
            // and leave no gap among the free nodes.
            if (it != nodeIndices.end()) {
                numbers->push_back(it->second);
            } else {
                ++lastNodeIndex;
                nodeIndices.emplace(nodeName, lastNodeIndex);
                numbers->push_back(lastNodeIndex);
            }
        }
        nodeNumbers.push_back(numbers);
        // Only a component that really fixes a voltage gets an identity row.
        fixedNodeIndices.push_back(fixedVoltageFlags[i]
                                       ? nodeIndices.at(component->getFixedVoltageNodeName())
                                       : -1);
    }
}

void MNAContext::unkownCurrentIndices() {
    const int nodes = lastNodeIndex + 1;
    numberOfCurrents = 0;
    currentIndices.clear();
    firstCurrentIndices.clear();
    for (size_t i = 0; i < componentList.size(); ++i) {
        Component* component = components.at(componentNames[i]);
        int count = currentCounts[i];
        if (count >= 1) {
            int first = nodes + numberOfCurrents;
            component->setFirstCurrentIndex(first);
            currentIndices[componentNames[i]] = first;
            firstCurrentIndices.push_back(first);
            numberOfCurrents += count;
        } else {
            // A placeholder that keeps the vector aligned with componentList; the count of 0 tells
            // that no current belongs to it.
            firstCurrentIndices.push_back(nodes);
        }
    }
}

// With N = 2, I = 1 and two fixed nodes, firstFixedIndex is 3, so mark -2 becomes 3 and -3 becomes
// 4; getSize then gives 2 + 1 - 1 + 3 = 5.
void MNAContext::moveFixedNodesLast() {
    // The marks become N + I, N + I + 1, ... in the order the fixed nodes were found.
    firstFixedIndex = lastNodeIndex + 1 + numberOfCurrents;
    if (fixedVoltageCounter == -1)
        return;
    // Ground's -1 and the free indices pass unchanged. A remapped index is no longer negative, so
    // a second pass would not move it.
    auto remap = [this](int& index) {
        if (index <= -2)
            index = firstFixedIndex + (-index - 2);
    };
    for (auto& entry : nodeIndices)
        remap(entry.second);
    for (auto& numbers : nodeNumbers)
        for (int& index : *numbers)
            remap(index);
    for (int& index : fixedNodeIndices)
        remap(index);
}

void MNAContext::resolveOutputs() {
    if (!outputNodeNames)
        return;
    // The lookup cannot fail, since init has already checked each name.
    for (const std::string& outputName : *outputNodeNames)
        outputIndices.push_back(nodeIndices.at(outputName));
    outputs = std::make_shared<std::vector<float>>(outputIndices.size(), 0.0f);
}

CircuitLayout MNAContext::layout() const {
    return {getSize(),     firstFixedIndex,     componentList,    nodeNumbers, currentCounts,
            firstCurrentIndices, fixedNodeIndices, rhsFlags,         jacobianFlags};
}

void MNAContext::initA() { assembly.buildDirect(A.data()); }

Eigen::MatrixXf& MNAContext::getA() {
    if (!initialized)
        throw VKRException("MNAContext: the context is not initialized");
    // Raising the count leaves every copy with an older number behind, and restampInto refuses
    // such a copy until it is brought up to date.
    ++builds;
    if (!incrementalStamps)
        assembly.buildDirect(A.data());
    else if (assembly.onlyMarkedChanged())
        assembly.restampMarked(A.data());
    else
        // Nothing announced: a change may have come unannounced, so everything is read.
        assembly.buildFull(A.data());
    return A;
}

bool MNAContext::restampInto(ACopy& copy) {
    // The copy must match A exactly, because only the marked entries are written to it. A copy at
    // build 7 is refused once getA has made build 8.
    if (!(initialized && incrementalStamps && copy.build == builds && assembly.onlyMarkedChanged()))
        return false;
    assembly.restampMarked(A.data(), copy);
    // A and the copy now hold the same sums, so both move to the same new number.
    copy.build = ++builds;
    return true;
}

// Starts from A as it stands and does not call getA, so announced stamp changes show up only after
// A has been built again. The returned matrix is overwritten by the next call.
Eigen::MatrixXf& MNAContext::getJacobian(Eigen::VectorXf& x) {
    jacobian = A;
    addJacobian(x, jacobian.data());
    return jacobian;
}

void MNAContext::addJacobian(Eigen::VectorXf& x, float* target) {
    // A component may return null for this x and then adds nothing.
    for (size_t i : jacobianComponents)
        if (float** block = componentList[i]->getJacobian(x))
            assembly.addNodeBlock(target, block, i);
}

void MNAContext::setAnalysisType(AnalysisType type) {
    assembly.markAll();  // capacitors stamp nothing in DC
    // The listeners are told before the new type is stored, so during these calls getAnalysisType
    // still gives the old one.
    if (initialized)
        for (MNAEventListener* listener : listeners)
            listener->analysisTypeChanged(analysisType, type);
    analysisType = type;
}

void MNAContext::registerListener(MNAEventListener& listener) {
    // A listener registered twice would otherwise take its time step twice per sample. The order
    // of registration is the order of the calls.
    if (std::find(listeners.begin(), listeners.end(), &listener) == listeners.end()) {
        listeners.push_back(&listener);
        classifyListeners();
    }
}

// Sorts the listeners once so that the per-sample loops need no casts. It has to run again
// whenever listeners or initialized change, as the result depends on both.
void MNAContext::classifyListeners() {
    stepListeners.clear();
    for (MNAEventListener* listener : listeners) {
        Component* follower = listener->conductanceFollower();
        const size_t index = follower ? follower->contextIndex : 0;
        // A follower counts only if it sits at its own index in this context, since contextIndex
        // alone could refer to another context's list, and if it stamps a single conductance. Any
        // other is stepped through newTimeStep.
        if (!(initialized && follower && index < componentList.size() && componentList[index] == follower &&
              assembly.isConductance(index)))
            follower = nullptr;
        // Tested first, so a capacitor is stepped as a capacitor whatever its other answers are.
        if (auto* capacitor = dynamic_cast<Capacitor*>(listener))
            stepListeners.push_back({listener, capacitor, nullptr, 0});
        else if (!listener->hasTimeStep())
            stepListeners.push_back({nullptr, nullptr, nullptr, 0});
        else
            stepListeners.push_back({listener, nullptr, follower, index});
    }
    followers.clear();
    capacitors.clear();
    // Listeners without a time step do not clear this. A single plain listener does, and the steps
    // then run in registration order through stepListeners.
    onlyFollowersAndCapacitors = true;
    for (const StepListener& step : stepListeners) {
        if (step.capacitor)
            capacitors.push_back(step.capacitor);
        else if (step.follower)
            followers.push_back(step);
        else if (step.listener)
            onlyFollowersAndCapacitors = false;
    }
    // False before init. After it, one capacitor component missing from the listeners makes it
    // false, while a circuit without capacitors leaves it true.
    capacitorsListen = initialized;
    for (Component* component : componentList)
        if (auto* capacitor = dynamic_cast<Capacitor*>(component))
            capacitorsListen = capacitorsListen && std::any_of(stepListeners.begin(), stepListeners.end(),
                                                               [capacitor](const StepListener& step) {
                                                                   return step.capacitor == capacitor;
                                                               });
}

// The path for analyses other than AC and for inline steps turned off; it also calls the listeners
// that report no time step.
void MNAContext::notifyTimeStep() {
    for (MNAEventListener* listener : listeners)
        listener->newTimeStep();
}

void MNAContext::setOutputNodeNames(std::shared_ptr<std::vector<std::string>>& names) {
    if (initialized)
        throw VKRException("MNAContext: output node names must be set before init");
    // The list is shared with the caller, and its names are looked up during init. A null pointer
    // means no outputs.
    outputNodeNames = names;
}

// Refills the same vector on each call, so a caller that keeps the pointer sees later values. It
// stays null when no output names were set.
std::shared_ptr<std::vector<float>>& MNAContext::getOutput() {
    if (outputs) {
        std::vector<float>& values = *outputs;
        for (size_t i = 0; i < outputIndices.size(); ++i)
            values[i] = solution(outputIndices[i]);
    }
    return outputs;
}

// Gives -1 for an unknown name, for a component without branch currents, and before the currents
// are numbered.
int MNAContext::getFirstCurrentIndex(const std::string& componentName) const {
    auto it = currentIndices.find(componentName);
    return it == currentIndices.end() ? -1 : it->second;
}

int MNAContext::getNodeIndex(const std::string& nodeName) const {
    auto it = nodeIndices.find(nodeName);
    return it == nodeIndices.end() ? -1 : it->second;
}

} // namespace vkr
