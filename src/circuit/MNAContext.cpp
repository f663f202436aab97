#include "circuit/MNAContext.h"

#include <algorithm>

#include "circuit/Battery.h"
#include "circuit/Capacitor.h"
#include "circuit/Component.h"
#include "circuit/VoltageInputSource.h"
#include "circuit/MNAEventListener.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

MNAContext::MNAContext() { samplingRate = 48000.0f; }

MNAContext::~MNAContext() {
    for (Component* component : componentList)
        delete component;
}

void MNAContext::setSamplingRate(float rate) {
    if (!(rate > 0.0f))
        throw InvalidArgumentException("MNAContext: Invalid sampling rate: " + toString(rate));
    Context::setSamplingRate(rate);
    if (!initialized)
        return;
    allStampsChanged = true;  // the capacitors' conductances follow the rate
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
        if (auto* listener = dynamic_cast<MNAEventListener*>(element)) {
            listeners.erase(std::remove(listeners.begin(), listeners.end(), listener),
                            listeners.end());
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
    if (fixed && !rhs)
        refuse("Fixed voltage component must have rhs. Component name=" + componentName);
    int currents = component->getNumberOfUnknownCurrents();
    if (currents < 0)
        refuse("Component: invalid number of unknown currents. Component name=" + componentName);
    bool jacobianFlag = component->hasJacobian();

    components.emplace(componentName, component);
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
    fixedVoltageCounter = -1;
    nodeIndices.clear();
    nodeNumbers.clear();
    fixedNodeIndices.clear();
    outputIndices.clear();

    // Fixed-voltage nodes are marked first, so they never get an index among the free
    // nodes even when another component names them earlier.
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
        if (!nodeIndices.count(fixedName))
            nodeIndices.emplace(fixedName, --fixedVoltageCounter);
    }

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
    if (lastNodeIndex == -1)
        throw VKRException("No MNA nodes.");
    if (outputNodeNames) {
        for (const std::string& outputName : *outputNodeNames)
            if (!nodeIndices.count(outputName))
                throw VKRException("Output node with name " + outputName + " does not exist.");
    }

    unkownCurrentIndices();

    const int nodes = lastNodeIndex + 1;
    firstFixedIndex = nodes + numberOfCurrents;
    if (fixedVoltageCounter < -1) {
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
    for (size_t i = 0; i < componentList.size(); ++i)
        componentList[i]->setNodeNumbers(nodeNumbers[i]);

    if (outputNodeNames) {
        for (const std::string& outputName : *outputNodeNames)
            outputIndices.push_back(nodeIndices.at(outputName));
        outputs = std::make_shared<std::vector<float>>(outputIndices.size(), 0.0f);
    }

    const int n = getSize();
    solution = Eigen::VectorXf::Zero(n);
    fixedVoltages = Eigen::VectorXf::Zero(n);
    A = Eigen::MatrixXf::Zero(n, n);
    jacobian = Eigen::MatrixXf::Zero(n, n);
    buildStampMaps();
    initialized = true;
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
            firstCurrentIndices.push_back(nodes);
        }
    }
}

void MNAContext::buildStampMaps() {
    const int n = getSize();
    blockEntries.clear();
    blockStart.assign(1, 0);
    rhsEntries.clear();
    rhsStart.assign(1, 0);
    rhsComponents.clear();
    jacobianComponents.clear();
    for (size_t i = 0; i < componentList.size(); ++i) {
        const std::vector<int>& nodes = *nodeNumbers[i];
        const int k = static_cast<int>(nodes.size());
        for (int j = 0; j < k; ++j) {
            const int row = nodes[static_cast<size_t>(j)];
            if (row < 0 || row >= firstFixedIndex)
                continue;
            for (int m = 0; m < k; ++m) {
                const int column = nodes[static_cast<size_t>(m)];
                if (column >= 0)
                    blockEntries.push_back({j, m, row + column * n});
            }
        }
        blockStart.push_back(blockEntries.size());

        const int fixedIndex = fixedNodeIndices[i];
        for (int j = 0; j < k; ++j) {
            const int index = nodes[static_cast<size_t>(j)];
            if (index >= 0)
                rhsEntries.push_back({j, index, index == fixedIndex, RhsEntry::add});
        }
        for (int m = 0; m < currentCounts[i]; ++m)
            rhsEntries.push_back({k + m, firstCurrentIndices[i] + m, false, RhsEntry::add});
        rhsStart.push_back(rhsEntries.size());

        if (rhsFlags[i])
            rhsComponents.push_back(i);
        if (jacobianFlags[i])
            jacobianComponents.push_back(i);
    }

    // The two-part right-hand side: a fixed node takes the voltage of the last component
    // that fixes it, and whatever else lands on a fixed row is replaced, so dropped.
    std::vector<int> lastFixer(static_cast<size_t>(n), -1);
    for (size_t i : rhsComponents)
        for (size_t e = rhsStart[i]; e < rhsStart[i + 1]; ++e)
            if (rhsEntries[e].fixed)
                lastFixer[static_cast<size_t>(rhsEntries[e].index)] = static_cast<int>(i);
    for (size_t i = 0; i < componentList.size(); ++i)
        for (size_t e = rhsStart[i]; e < rhsStart[i + 1]; ++e) {
            RhsEntry& entry = rhsEntries[e];
            if (entry.index >= firstFixedIndex)
                entry.use = entry.fixed && lastFixer[static_cast<size_t>(entry.index)] == static_cast<int>(i)
                                ? RhsEntry::set
                                : RhsEntry::drop;
        }
    stepRhsComponents.clear();
    passRhsComponents.clear();
    std::vector<char> perStep(componentList.size(), 0);
    for (size_t i : rhsComponents) {
        perStep[i] = componentList[i]->getRhsTiming() == Component::RhsTiming::perStep;
        (perStep[i] ? stepRhsComponents : passRhsComponents).push_back(i);
    }
    stepCapacitors.clear();
    stepSources.clear();
    for (size_t i : stepRhsComponents) {
        Component* c = componentList[i];
        stepCapacitors.push_back(dynamic_cast<Capacitor*>(c));
        stepSources.push_back(dynamic_cast<VoltageInputSource*>(c));
    }
    stepEntries.clear();
    stepEntryStart.assign(1, 0);
    std::vector<char> reached(static_cast<size_t>(n), 0);
    stepValues.assign(stepRhsComponents.size(), nullptr);
    for (size_t i : stepRhsComponents) {
        const int component = static_cast<int>(stepEntryStart.size()) - 1;
        for (size_t e = rhsStart[i]; e < rhsStart[i + 1]; ++e) {
            const RhsEntry& entry = rhsEntries[e];
            if (entry.use == RhsEntry::drop)
                continue;
            char& first = reached[static_cast<size_t>(entry.index)];
            // A fixed voltage is set; an add is an assignment where nothing came before.
            stepEntries.push_back({entry.source, entry.index, entry.use == RhsEntry::set || !first, component});
            first = 1;
        }
        stepEntryStart.push_back(stepEntries.size());
    }
    directStepEntries.clear();
    directCapacitors.clear();
    directSources.clear();
    directSteps = true;
    for (size_t s = 0; s < stepRhsComponents.size(); ++s) {
        if (stepCapacitors[s])
            directCapacitors.push_back(stepCapacitors[s]);
        else if (stepSources[s])
            directSources.push_back(stepSources[s]);
        else
            directSteps = false;
    }
    if (directSteps)
        for (const StepEntry& entry : stepEntries) {
            const size_t s = static_cast<size_t>(entry.component);
            const float* values = stepCapacitors[s] ? stepCapacitors[s]->rhsValues() : stepSources[s]->rhsValues();
            directStepEntries.push_back({values + entry.source, entry.index, entry.assign});
        }
    stepUntouched.clear();
    for (int index = 0; index < n; ++index)
        if (!reached[static_cast<size_t>(index)])
            stepUntouched.push_back(index);
    passTerms.clear();
    for (size_t i = 0; i < componentList.size(); ++i) {
        PassTerm term;
        term.component = componentList[i];
        term.rhs = rhsFlags[i] && !perStep[i];
        term.jacobian = jacobianFlags[i];
        if (!term.rhs && !term.jacobian)
            continue;
        if (term.rhs)
            for (size_t e = rhsStart[i]; e < rhsStart[i + 1]; ++e) {
                const RhsEntry& entry = rhsEntries[e];
                if (entry.use == RhsEntry::add)
                    term.adds.push_back({entry.source, entry.index});
                else if (entry.use == RhsEntry::set)
                    term.sets.push_back({entry.source, entry.index});
            }
        if (term.jacobian)
            for (size_t e = blockStart[i]; e < blockStart[i + 1]; ++e)
                term.blocks.push_back({blockEntries[e].row, blockEntries[e].column, blockEntries[e].index});
        passTerms.push_back(std::move(term));
    }

    // The stamp entries in initA's order, and per matrix entry the entries that add to it.
    stampEntries.clear();
    stampStart.assign(1, 0);
    for (size_t i = 0; i < componentList.size(); ++i) {
        for (size_t e = blockStart[i]; e < blockStart[i + 1]; ++e)
            stampEntries.push_back({blockEntries[e].index, 0, blockEntries[e].row, blockEntries[e].column});
        const std::vector<int>& nodes = *nodeNumbers[i];
        const int k = static_cast<int>(nodes.size());
        const int count = currentCounts[i];
        const int first = firstCurrentIndices[i];
        if (count >= 1) {
            for (int j = 0; j < k; ++j) {
                const int row = nodes[static_cast<size_t>(j)];
                if (row < 0 || row >= firstFixedIndex)
                    continue;
                for (int m = 0; m < count; ++m)
                    stampEntries.push_back({row + (first + m) * n, 1, j, m});
            }
            for (int r = 0; r < count; ++r)
                for (int m = 0; m < k; ++m)
                    if (nodes[static_cast<size_t>(m)] >= 0)
                        stampEntries.push_back({first + r + nodes[static_cast<size_t>(m)] * n, 2, r, m});
            for (int r = 0; r < count; ++r)
                for (int m = 0; m < count; ++m)
                    stampEntries.push_back({first + r + (first + m) * n, 3, r, m});
        }
        stampStart.push_back(stampEntries.size());
    }
    stampValues.assign(stampEntries.size(), 0.0f);
    // Per matrix entry its stamp entries in order, as pointers to their kept values.
    const size_t entries = static_cast<size_t>(n) * static_cast<size_t>(n);
    std::vector<size_t> termStart(entries + 1, 0);
    for (const StampEntry& entry : stampEntries)
        ++termStart[static_cast<size_t>(entry.index) + 1];
    for (size_t e = 0; e < entries; ++e)
        termStart[e + 1] += termStart[e];
    sumTerms.assign(stampEntries.size(), nullptr);
    std::vector<size_t> fill(termStart.begin(), termStart.end() - 1);
    for (size_t s = 0; s < stampEntries.size(); ++s)
        sumTerms[fill[static_cast<size_t>(stampEntries[s].index)]++] = stampValues.data() + s;
    entrySums.clear();
    for (size_t e = 0; e < entries; ++e)
        entrySums.push_back({static_cast<int>(e), sumTerms.data() + termStart[e], sumTerms.data() + termStart[e + 1]});
    touched.clear();
    touchedSums.clear();
    touchedStart.assign(1, 0);
    for (size_t i = 0; i < componentList.size(); ++i) {
        const size_t begin = touched.size();
        for (size_t s = stampStart[i]; s < stampStart[i + 1]; ++s) {
            const int index = stampEntries[s].index;
            if (std::find(touched.begin() + static_cast<long>(begin), touched.end(), index) == touched.end()) {
                touched.push_back(index);
                touchedSums.push_back(entrySums[static_cast<size_t>(index)]);
            }
        }
        touchedStart.push_back(touched.size());
    }
    restampPlans.clear();
    for (size_t i = 0; i < componentList.size(); ++i)
        restampPlans.push_back({stampEntries.data() + stampStart[i], stampEntries.data() + stampStart[i + 1],
                                stampValues.data() + stampStart[i], touchedSums.data() + touchedStart[i],
                                touchedSums.data() + touchedStart[i + 1], touched.data() + touchedStart[i],
                                touched.data() + touchedStart[i + 1], currentCounts[i] < 1});
    stampChangedFlags.assign(componentList.size(), 0);
    changedComponents.clear();
    changedComponents.reserve(componentList.size());
    restampedEntries.clear();
    restampedEntries.reserve(touched.size());
    partialBuild = false;
    allStampsChanged = true;
}

[[gnu::always_inline]] inline void MNAContext::readStamps(size_t component) {
    const RestampPlan& plan = restampPlans[component];
    Component* c = componentList[component];
    float* value = plan.values;
    if (plan.onlyY) {
        // Without branch currents every entry is one of Y.
        if (float** y = c->getY())
            for (const StampEntry* entry = plan.stampsFirst; entry != plan.stampsLast; ++entry, ++value)
                *value = y[entry->row][entry->column];
        else
            for (const StampEntry* entry = plan.stampsFirst; entry != plan.stampsLast; ++entry, ++value)
                *value = 0.0f;
        return;
    }
    float** blocks[4] = {c->getY(), c->getB(), c->getC(), c->getD()};
    for (const StampEntry* entry = plan.stampsFirst; entry != plan.stampsLast; ++entry, ++value) {
        float** block = blocks[entry->block];
        *value = block ? block[entry->row][entry->column] : 0.0f;
    }
}

void MNAContext::sumEntry(int index) {
    // From +0 and in initA's order; a block that is not given counts as +0, which leaves a
    // sum begun at +0 as it is.
    A.data()[index] = entrySums[static_cast<size_t>(index)].sum();
}

void MNAContext::buildAFromStamps() {
    for (size_t i = 0; i < componentList.size(); ++i)
        readStamps(i);
    const int entries = static_cast<int>(A.size());
    for (int e = 0; e < entries; ++e)
        sumEntry(e);
    for (int index : fixedNodeIndices)
        if (index >= 0)
            A(index, index) = 1.0f;
}

inline void MNAContext::restamp(size_t component, bool record) {
    readStamps(component);
    const RestampPlan& plan = restampPlans[component];
    float* const a = A.data();
    for (const TouchedSum* t = plan.sumsFirst; t != plan.sumsLast; ++t) {
        a[t->index] = t->sum();
        if (record)
            restampedEntries.push_back(t->index);  // reserved for all of them at init
    }
}

void MNAContext::addNodeBlock(float* target, float** block, size_t component) const {
    const BlockEntry* entry = blockEntries.data() + blockStart[component];
    const BlockEntry* end = blockEntries.data() + blockStart[component + 1];
    for (; entry != end; ++entry)
        target[entry->index] += block[entry->row][entry->column];
}

void MNAContext::initA() {
    std::fill(A.data(), A.data() + A.size(), 0.0f);
    for (size_t i = 0; i < componentList.size(); ++i) {
        Component* component = componentList[i];
        const std::vector<int>& nodes = *nodeNumbers[i];
        const size_t k = nodes.size();
        if (float** y = component->getY())
            addNodeBlock(A.data(), y, i);
        const int count = currentCounts[i];
        if (count < 1)
            continue;
        const int first = firstCurrentIndices[i];
        if (float** b = component->getB()) {
            for (size_t j = 0; j < k; ++j) {
                const int row = nodes[j];
                if (row < 0 || row >= firstFixedIndex)
                    continue;
                for (int m = 0; m < count; ++m)
                    A(row, first + m) += b[j][m];
            }
        }
        if (float** c = component->getC()) {
            for (int r = 0; r < count; ++r)
                for (size_t m = 0; m < k; ++m)
                    if (nodes[m] >= 0)
                        A(first + r, nodes[m]) += c[r][m];
        }
        if (float** d = component->getD()) {
            for (int r = 0; r < count; ++r)
                for (int m = 0; m < count; ++m)
                    A(first + r, first + m) += d[r][m];
        }
    }
    for (int index : fixedNodeIndices)
        if (index >= 0)
            A(index, index) = 1.0f;
}

namespace {

// Marks a build in progress for as long as it reads stamps, also when a stamp throws.
struct BuildScope {
    explicit BuildScope(bool& flag) : flag(flag) { flag = true; }
    ~BuildScope() { flag = false; }
    bool& flag;
};

} // namespace

Eigen::MatrixXf& MNAContext::getA() {
    if (!initialized)
        throw VKRException("MNAContext: the context is not initialized");
    ++builds;
    BuildScope scope(building);
    if (incrementalStamps && !allStampsChanged && changedComponents.size() == 1) {
        // One component (a source admittance at every step): its touched entries are the
        // ones summed again.
        const size_t i = changedComponents[0];
        restamp(i, false);
        restamped = {touched.data() + touchedStart[i], touched.data() + touchedStart[i + 1]};
        partialBuild = true;
        stampChangedFlags[i] = 0;
        changedComponents.clear();
        return A;
    }
    restampedEntries.clear();
    restamped = {nullptr, nullptr};
    partialBuild = false;
    if (!incrementalStamps) {
        initA();
    } else if (allStampsChanged || changedComponents.empty()) {
        // Nothing announced: a change may have come unannounced, so everything is read.
        buildAFromStamps();
    } else {
        for (size_t i : changedComponents)
            restamp(i, true);
        restamped = {restampedEntries.data(), restampedEntries.data() + restampedEntries.size()};
        partialBuild = true;
    }
    for (size_t i : changedComponents)
        stampChangedFlags[i] = 0;
    changedComponents.clear();
    allStampsChanged = false;
    return A;
}

bool MNAContext::restampInto(ACopy& copy) {
    if (!(initialized && incrementalStamps && !allStampsChanged && changedComponents.size() == 1 &&
          copy.build == builds))
        return false;
    BuildScope scope(building);
    const size_t i = changedComponents[0];
    readStamps(i);
    // restamp's sums, into A and the copies.
    const RestampPlan& plan = restampPlans[i];
    float* const a = A.data();
    float* const matrix = copy.matrix;
    const int* const slots = copy.slots;
    const char* const offDiagonal = copy.offDiagonal;
    double* const kept = copy.kept;
    bool offDiagonalEntry = false;
    for (const TouchedSum* t = plan.sumsFirst; t != plan.sumsLast; ++t) {
        const float sum = t->sum();
        const int index = t->index;
        a[index] = sum;
        matrix[index] = sum;
        const int slot = slots[index];
        if (slot >= 0) {
            kept[slot] = sum;
            offDiagonalEntry = offDiagonalEntry || offDiagonal[index];
        }
    }
    copy.offDiagonalWritten = copy.offDiagonalWritten || offDiagonalEntry;
    restamped = {plan.touchedFirst, plan.touchedLast};
    partialBuild = true;
    copy.build = ++builds;
    stampChangedFlags[i] = 0;
    changedComponents.clear();
    return true;
}

Eigen::MatrixXf& MNAContext::getJacobian(Eigen::VectorXf& x) {
    jacobian = A;
    addJacobian(x, jacobian.data());
    return jacobian;
}

void MNAContext::addJacobian(Eigen::VectorXf& x, float* target) {
    for (size_t i : jacobianComponents)
        if (float** block = componentList[i]->getJacobian(x))
            addNodeBlock(target, block, i);
}

void MNAContext::getRhs(Eigen::VectorXf& x, Eigen::VectorXf& rhs) {
    float* target = rhs.data();
    std::fill(target, target + rhs.size(), 0.0f);
    float* fixed = fixedVoltages.data();
    for (size_t i : rhsComponents) {
        const float* values = componentList[i]->getRhs(x);
        if (!values)
            continue;
        const RhsEntry* entry = rhsEntries.data() + rhsStart[i];
        const RhsEntry* end = rhsEntries.data() + rhsStart[i + 1];
        for (; entry != end; ++entry) {
            if (entry->fixed)
                fixed[entry->index] = values[entry->source];
            else
                target[entry->index] += values[entry->source];
        }
    }
    for (int index : fixedNodeIndices)
        if (index >= 0)
            target[index] = fixed[index];
}

void MNAContext::scatterStepRhs(size_t component, const float* values, float* target) const {
    const RhsEntry* entry = rhsEntries.data() + rhsStart[component];
    const RhsEntry* end = rhsEntries.data() + rhsStart[component + 1];
    for (; entry != end; ++entry) {
        if (entry->use == RhsEntry::add)
            target[entry->index] += values[entry->source];
        else if (entry->use == RhsEntry::set)
            target[entry->index] = values[entry->source];
    }
}

void MNAContext::getStepRhsCalled(Eigen::VectorXf& x, Eigen::VectorXf& stepRhs) {
    float* target = stepRhs.data();
    const StepEntry* entry = stepEntries.data();
    const StepEntry* const entriesEnd = entry + stepEntries.size();
    if (inlineSteps && analysisType == AC) {
        // Every component's values first (capacitors' and input sources' inline), then one
        // flat scatter.
        const size_t count = stepRhsComponents.size();
        const float** values = stepValues.data();
        bool given = true;
        for (size_t s = 0; s < count; ++s) {
            if (Capacitor* capacitor = stepCapacitors[s])
                values[s] = capacitor->acRhs();
            else if (VoltageInputSource* source = stepSources[s])
                values[s] = source->acRhs(x);
            else
                values[s] = componentList[stepRhsComponents[s]]->getRhs(x);
            given = given && values[s];
        }
        if (given) {
            for (; entry != entriesEnd; ++entry) {
                const float value = values[entry->component][entry->source];
                target[entry->index] = entry->assign ? 0.0f + value : target[entry->index] + value;
            }
            return;
        }
        for (; entry != entriesEnd; ++entry) {
            const float* v = values[entry->component];
            if (entry->assign)
                target[entry->index] = v ? 0.0f + v[entry->source] : 0.0f;
            else if (v)
                target[entry->index] += v[entry->source];
        }
        return;
    }
    for (size_t s = 0; s < stepRhsComponents.size(); ++s) {
        const float* values = componentList[stepRhsComponents[s]]->getRhs(x);
        const StepEntry* end = stepEntries.data() + stepEntryStart[s + 1];
        for (; entry != end; ++entry) {
            if (entry->assign)
                target[entry->index] = values ? 0.0f + values[entry->source] : 0.0f;
            else if (values)
                target[entry->index] += values[entry->source];
        }
    }
}

void MNAContext::getRhs(Eigen::VectorXf& x, const Eigen::VectorXf& stepRhs, Eigen::VectorXf& rhs) {
    float* target = rhs.data();
    const float* from = stepRhs.data();
    for (Eigen::Index i = 0; i < stepRhs.size(); ++i)
        target[i] = from[i];
    for (size_t i : passRhsComponents)
        if (const float* values = componentList[i]->getRhs(x))
            scatterStepRhs(i, values, target);
}

void MNAContext::setAnalysisType(AnalysisType type) {
    allStampsChanged = true;  // capacitors stamp nothing in DC
    if (initialized)
        for (MNAEventListener* listener : listeners)
            listener->analysisTypeChanged(analysisType, type);
    analysisType = type;
}

void MNAContext::registerListener(MNAEventListener& listener) {
    if (std::find(listeners.begin(), listeners.end(), &listener) == listeners.end()) {
        listeners.push_back(&listener);
        classifyListeners();
    }
}

void MNAContext::classifyListeners() {
    stepListeners.clear();
    for (MNAEventListener* listener : listeners) {
        if (auto* capacitor = dynamic_cast<Capacitor*>(listener))
            stepListeners.push_back({listener, capacitor});
        else if (!listener->hasTimeStep())
            stepListeners.push_back({nullptr, nullptr});
        else
            stepListeners.push_back({listener, nullptr});
    }
}

void MNAContext::notifyTimeStep() {
    for (MNAEventListener* listener : listeners)
        listener->newTimeStep();
}

void MNAContext::setOutputNodeNames(std::shared_ptr<std::vector<std::string>>& names) {
    if (initialized)
        throw VKRException("MNAContext: output node names must be set before init");
    outputNodeNames = names;
}

std::shared_ptr<std::vector<float>>& MNAContext::getOutput() {
    if (outputs) {
        std::vector<float>& values = *outputs;
        for (size_t i = 0; i < outputIndices.size(); ++i)
            values[i] = solution(outputIndices[i]);
    }
    return outputs;
}

int MNAContext::getFirstCurrentIndex(const std::string& componentName) const {
    auto it = currentIndices.find(componentName);
    return it == currentIndices.end() ? -1 : it->second;
}

int MNAContext::getNodeIndex(const std::string& nodeName) const {
    auto it = nodeIndices.find(nodeName);
    return it == nodeIndices.end() ? -1 : it->second;
}

} // namespace vkr
