/*
 * Runs an electric circuit block by block, choosing for each block between bypass, silence, a
 * reduced state-space form and a solve per sample. The context, analysis, outputs and number of
 * inputs are set first; init then sizes the input vector, finds the starting solution and readies
 * the solver, and from there on those setters throw. The changed flag on the context and
 * stateSpaceStale carry changes into processing: the first makes the next solved block reset the
 * solver, the second makes the reduction be computed again before the reduced form runs.
 */
#include "circuit/Circuit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "circuit/LinearStateSpace.h"
#include "circuit/MNAContext.h"
#include "circuit/NewtonSolver.h"
#include "circuit/Solver.h"
#include "circuit/VoltageInputSource.h"
#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

Circuit::~Circuit() = default;

std::shared_ptr<Context> Circuit::getContext() { return context; }

void Circuit::setContext(std::shared_ptr<MNAContext>& mnaContext) {
    if (initialized)
        throw VKRException("Circuit: the context cannot be changed after init. Circuit Name: " +
                           name);
    context = mnaContext;
}

void Circuit::setAnalysis(std::unique_ptr<Analysis>& record) {
    if (initialized)
        throw VKRException("Circuit: the analysis cannot be changed after init. Circuit Name: " +
                           name);
    analysis = std::move(record);
}

void Circuit::setOutputs(std::shared_ptr<std::vector<std::string>>& names) {
    if (initialized)
        throw VKRException("Circuit: the outputs cannot be changed after init. Circuit Name: " +
                           name);
    if (!context)
        throw VKRException("Context not set for Circuit " + name);
    if (!names)
        throw InvalidArgumentException("Circuit: output node names are not set. Circuit Name: " +
                                       name);
    // The context takes the names first: if it throws, the circuit's own names, count and buffers
    // are still as they were.
    context->setOutputNodeNames(names);
    outputNodeNames = names;
    numberOfOutputs = static_cast<int>(names->size());
    // Outputs added after the block size was set get their buffers now.
    resultBuffers.resize(names->size());
    results.resize(names->size());
    // Without a block size the new buffers, and so the results, stay null until setBlockSize
    // allocates them. A buffer that already exists is kept.
    for (size_t i = 0; i < resultBuffers.size(); ++i) {
        if (!resultBuffers[i] && blockSize > 0)
            resultBuffers[i] = std::make_unique<float[]>(bufferFrames);
        results[i] = resultBuffers[i].get();
    }
}

void Circuit::setNumberOfInputs(int n) {
    if (initialized)
        throw VKRException(
            "Circuit: the number of inputs cannot be changed after init. Circuit Name: " + name);
    Graph::setNumberOfInputs(n);
}

void Circuit::setBlockSize(long n) {
    if (n <= 0)
        throw VKRException("Graph: Invalid maxBlockSize" + toString(n));
    // Consumers read the results at this graph's output rate: with a Multiplier above 1 they
    // take more frames than the circuit solves, and must find them inside the buffer.
    const size_t frames = resultFrames(static_cast<size_t>(n));
    Limits::blockSize(static_cast<long long>(frames), "Circuit");
    // The buffers only grow. With blockSize at 512, a call with 256 returns here as long as its
    // frames fit too, and the pointers in results stay valid.
    if (n <= blockSize && frames <= bufferFrames)
        return;
    // All new buffers are allocated before the swap, so a failed allocation leaves the old ones in
    // use. The swap leads to the old ones being freed, so pointers read from results earlier must
    // be read again.
    std::vector<std::unique_ptr<float[]>> fresh(resultBuffers.size());
    for (auto& buffer : fresh)
        buffer = std::make_unique<float[]>(frames);  // zeroed
    resultBuffers.swap(fresh);
    bufferFrames = frames;
    blockSize = std::max(blockSize, n);
    results.resize(resultBuffers.size());
    for (size_t i = 0; i < resultBuffers.size(); ++i)
        results[i] = resultBuffers[i].get();
}

void Circuit::setSamplingRate(float rate) {
    if (!context)
        throw VKRException("Context not set for Circuit " + name);
    context->setSamplingRate(rate);
    // Conductances depend on the rate: a capacitor of 1e-6 under the trapezoidal rule has 2 * 1e-6
    // * 48000 = 0.096 at 48000 and 0.192 at 96000. What the solver derived from the old stamps is
    // therefore dropped. Before init there is nothing to drop.
    if (initialized)
        resetSolver();
}

void Circuit::checkInputSources() {
    for (Component* component : context->getComponents()) {
        // Input numbers count from zero: with two inputs, 0 and 1 pass and 2 is refused.
        // Components of other types give a null cast and are passed over.
        auto* source = dynamic_cast<VoltageInputSource*>(component);
        if (source && source->getInputNumber() >= numberOfInputs)
            throw VKRException("VoltageInputSource: InputNumber " +
                               toString(source->getInputNumber()) +
                               " is beyond the inputs of Circuit " + name +
                               ". Number of inputs: " + toString(numberOfInputs) +
                               " VoltageInputSource name=" + source->getName());
    }
}

void Circuit::init() {
    if (initialized)
        throw VKRException("Circuit is already initialized. Circuit Name: " + name);
    if (!analysis)
        throw VKRException("Analysis is not set for Circuit " + name);
    if (!analysis->solver)
        throw VKRException("Analysis: Solver is not set for Circuit " + name);
    if (!context)
        throw VKRException("Context not set for Circuit " + name);
    if (analysis->analysisType != AC && analysis->analysisType != DC)
        throw VKRException("Invalid analysis type for Circuit " + name);
    checkInputSources();

    // A circuit without inputs keeps inputData null, which processSamples and the preparation of
    // the reduced form read as zero inputs.
    if (numberOfInputs > 0)
        inputData = std::make_shared<std::vector<float>>(static_cast<size_t>(numberOfInputs), 0.0f);

    if (analysis->analysisType == AC) {
        if (analysis->initialCondition == Analysis::Zero) {
            context->setAnalysisType(AC);
            context->init();
            context->setInputData(inputData);
            solutionVector = Eigen::VectorXf::Zero(context->getSize());
            context->setSolutionVector(solutionVector);
        } else if (analysis->initialCondition == Analysis::OperatingPoint) {
            if (!analysis->dcSolver)
                throw VKRException("DC Solver is not set for Circuit " + name);
            // The operating point is solved in DC, where capacitors are open, and with the input
            // values still zero. The solution must be in the context before the switch to AC,
            // since the listeners read it during that switch.
            context->setAnalysisType(DC);
            context->init();
            context->setInputData(inputData);
            analysis->dcSolver->init(context);
            solutionVector = Eigen::VectorXf::Zero(context->getSize());
            analysis->dcSolver->solve(solutionVector);
            context->setSolutionVector(solutionVector);
            // The listeners take their state from the operating point.
            context->setAnalysisType(AC);
        } else {
            throw VKRException("Invalid initial condition for Circuit " + name);
        }
    } else {
        context->setAnalysisType(DC);
        context->init();
        context->setInputData(inputData);
        solutionVector = Eigen::VectorXf::Zero(context->getSize());
        context->setSolutionVector(solutionVector);
    }
    // The main solver is initialised last, when the context already has its final analysis type
    // and starting solution.
    analysis->solver->init(context);
    newton = dynamic_cast<NewtonSolver*>(analysis->solver.get());
    // The solver has just been set up from the present stamps, so a change flagged during setup
    // need not make the first sample reset it again.
    context->setElementPropertyChanged(false);
    // For a circuit that is not supported stateSpace stays null, and that null is what sends its
    // blocks to processSamples and makes canRunWith refuse it.
    if (LinearStateSpace::supports(*context, *analysis->solver)) {
        stateSpace = std::make_unique<LinearStateSpace>();
        stateSpace->prepare(*context, inputData ? inputData->size() : 0);
    }
    stateSpaceStale = true;
    // A copy for resetState, taken from the context because its vector is the one the solves
    // overwrite.
    quietSolution = context->getSolutionVector();
    initialized = true;
}

void Circuit::resetState() {
    if (!initialized)
        return;
    context->getSolutionVector() = quietSolution;  // the same size: nothing is allocated
    // The detour through DC gives the listeners a change of type to react to, as at the end of
    // init from an operating point. The solution has to be restored before it, or they would take
    // their state from the last sample. In DC there is no history to rebuild.
    if (context->getAnalysisType() == AC) {
        context->setAnalysisType(DC);
        context->setAnalysisType(AC);
    }
    context->setElementPropertyChanged(true);
    stateSpaceStale = true;
}

void Circuit::process(std::vector<float*>& in, size_t n) {
    // The negative test comes first: a block size not yet set, cast to size_t, would become a huge
    // number that lets any n pass.
    if (blockSize < 0 || n > static_cast<size_t>(blockSize))
        throw VKRException("maxBlockSize is less than input size. Circuit name: " + name +
                           " maxBlockSize: " + toString(blockSize) + " input size:" + toString(n));
    process(in, results, n);
}

void Circuit::process(std::vector<float*>& in, std::vector<float*>& out, size_t n) {
    if (!initialized)
        throw VKRException("Circuit is not initialized. Circuit Name: " + name);
    if (numberOfInputs > 0 && in.size() < static_cast<size_t>(numberOfInputs))
        throw VKRException("Circuit:process: number of inputs does not match the number of "
                           "arrays in the input vector. Circuit Name: " + name);
    if (out.size() != static_cast<size_t>(numberOfOutputs))
        throw VKRException("Circuit:process: number of outputs does not match the number of "
                           "arrays in the output vector. Circuit Name: " + name);
    // Cleared before the early returns, so a bypassed or silent block never reports the reduced
    // form. Bypass wins when both switches are on.
    lastBlockReduced = false;
    if (bypass) {
        doBypass(in, out, n);
        return;
    }
    if (off) {
        doOff(in, out, n);
        return;
    }
    // The order matters: reducedFormReady may reset the solver and recompute the reduction, so it
    // is asked only when a form exists and the general path is not forced. If the form then
    // declines the block, processSamples runs it.
    lastBlockReduced = stateSpace && !generalPathForced && reducedFormReady(n) &&
                       stateSpace->process(*context, inputData.get(), in, out, n);
    if (!lastBlockReduced)
        processSamples(in, out, n);
}

void Circuit::processSamples(std::vector<float*>& in, std::vector<float*>& out, size_t n) {
    // A Newton solver is offered the whole block first; the loop below runs when it declines or
    // the solver is of another kind.
    if (newton && newton->solveBlock({in.data(), out.data(), out.size(), inputData.get(), context->getOutputIndices().data(),
                                      &context->getSolutionVector()},
                                     n))
        return;
    MNAContext& mna = *context;
    Solver& solver = *analysis->solver;
    std::vector<float>* inputs = inputData.get();
    const size_t inputCount = inputs ? inputs->size() : 0;
    const size_t outputCount = out.size();
    const int* outputIndices = mna.getOutputIndices().data();
    // Solved in place: a solver that throws leaves the vector as it was.
    Eigen::VectorXf& solution = mna.getSolutionVector();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < inputCount; ++j)
            (*inputs)[j] = in[j] ? in[j][i] : 0.0f;  // an unconnected input is silent
        // The step must come before the solve, while the vector still holds the previous sample. A
        // trapezoidal capacitor with G = 0.1, v = 2 and previous h = 0.1 gets h = -2 * 0.1 * 2 -
        // 0.1 = -0.5 from it.
        if (mna.getAnalysisType() == AC)
            mna.newTimeStep();
        // Tested after the time step, so a change raised by the step itself is caught before this
        // solve. The flag is cleared only once the reset has returned; a reset that throws leaves
        // it set and ends the block.
        if (mna.getElementPropertyChanged()) {
            solver.reset();
            mna.setElementPropertyChanged(false);
        }
        try {
            solver.solve(solution);
        } catch (VKRException&) {
            // The sample keeps the previous solution.
        }
        // The output nodes' voltages as getOutput gives them, read in place.
        const float* solved = solution.data();
        for (size_t j = 0; j < outputCount; ++j)
            out[j][i] = solved[outputIndices[j]];
    }
}

bool Circuit::canRunWith(Graph& other) {
    auto* twin = dynamic_cast<Circuit*>(&other);
    // Only lasting conditions are tested here; those that vary by block are left to processWith. A
    // circuit cannot be its own partner, as both blocks would advance the same state.
    return twin && twin != this && initialized && twin->initialized && stateSpace && twin->stateSpace;
}

bool Circuit::takesReducedBlock(const std::vector<float*>& in, size_t n) const {
    // Repeats the checks of process as a plain answer: a block that process would refuse makes
    // processWith return false, and the error is left to process.
    return initialized && !bypass && !off && stateSpace && !generalPathForced && blockSize >= 0 &&
           n <= static_cast<size_t>(blockSize) &&
           !(numberOfInputs > 0 && in.size() < static_cast<size_t>(numberOfInputs)) &&
           results.size() == static_cast<size_t>(numberOfOutputs);
}

bool Circuit::processWith(Graph& other, std::vector<float*>& in, std::vector<float*>& otherIn, size_t n) {
    auto* twin = dynamic_cast<Circuit*>(&other);
    // False means that neither block has run, so the caller must still process both. True means
    // both are done, whichever path each took.
    if (!twin || twin == this || !takesReducedBlock(in, n) || !twin->takesReducedBlock(otherIn, n))
        return false;
    // (A form made ready stays ready: when the other's is not, both blocks run alone after all.)
    if (!reducedFormReady(n) || !twin->reducedFormReady(n))
        return false;
    LinearStateSpace::Block blocks[2] = {
        {stateSpace.get(), context.get(), inputData.get(), &in, &results},
        {twin->stateSpace.get(), twin->context.get(), twin->inputData.get(), &otherIn, &twin->results}};
    bool ran[2];
    LinearStateSpace::processPair(blocks, n, ran);
    lastBlockReduced = ran[0];
    twin->lastBlockReduced = ran[1];
    // The pair may run one block and decline the other; the declined one is solved here sample by
    // sample.
    if (!ran[0])
        processSamples(in, results, n);
    if (!ran[1])
        twin->processSamples(otherIn, twin->results, n);
    return true;
}

void Circuit::forceGeneralPath(bool value) {
    generalPathForced = value;
    if (context) {
        context->setIncrementalStamps(!value);
        context->setInlineSteps(!value);
    }
    // The solver is looked up again rather than taken from the member newton, which is null until
    // init, so the call also works before it.
    if (auto* newton = dynamic_cast<NewtonSolver*>(analysis ? analysis->solver.get() : nullptr))
        newton->forceGeneralPath(value);
}

bool Circuit::reducedFormReady(size_t n) {
    MNAContext& mna = *context;
    if (n == 0 || mna.getAnalysisType() != AC) {
        // The reduced form only serves AC blocks with samples; after any other the next one
        // reduces again.
        stateSpaceStale = true;
        return false;
    }
    // The stamps change only between blocks here, so the reset the first sample would make
    // is made before it, as the general path would make it.
    if (mna.getElementPropertyChanged()) {
        try {
            analysis->solver->reset();
        } catch (...) {
            // The general path makes the same reset after the first time step and reports
            // its failure as it always did.
            return false;
        }
        mna.setElementPropertyChanged(false);
        stateSpaceStale = true;
    }
    // When the reduction fails the flag stays true: this block takes the general path and the next
    // one tries again.
    if (stateSpaceStale || stateSpace->isStale())
        stateSpaceStale = !stateSpace->reduce(mna, inputData.get());
    return !stateSpaceStale;
}

void Circuit::doBypass(std::vector<float*>& in, std::vector<float*>& out, size_t n) {
    if (numberOfInputs != numberOfOutputs || in.size() < out.size())
        throw VKRException("Circuit:doBypass: number of inputs does not match the number of "
                           "outptus. Circuit Name: " + name);
    for (size_t i = 0; i < out.size(); ++i) {
        // An unconnected input gives silence. Equal pointers need no copy, and memmove allows
        // arrays that partly overlap.
        if (!in[i])
            std::fill(out[i], out[i] + n, 0.0f);
        else if (out[i] != in[i])
            std::memmove(out[i], in[i], n * sizeof(float));
    }
}

void Circuit::doOff(std::vector<float*>&, std::vector<float*>& out, size_t n) {
    // The context is not touched, so solution and histories wait as the last solved block left
    // them.
    for (float* buffer : out)
        std::fill(buffer, buffer + n, 0.0f);
}

void Circuit::resetSolver() {
    if (!analysis || !analysis->solver)
        throw VKRException("Analysis: Solver is not set for Circuit " + name);
    analysis->solver->reset();
    // The reduction was computed from the state before this reset, so it is renewed as well.
    stateSpaceStale = true;
}

} // namespace vkr
