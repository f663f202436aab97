#ifndef VKR_CIRCUIT_CIRCUIT_H
#define VKR_CIRCUIT_CIRCUIT_H

#include <Eigen/Dense>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "circuit/Analysis.h"
#include "circuit/LinearStateSpace.h"
#include "core/Graph.h"

namespace vkr {

class MNAContext;
class NewtonSolver;

// A graph of type MNA: an electric circuit solved once per sample by its solver.
class Circuit : public Graph {
public:
    Circuit() = default;
    ~Circuit() override;

    std::shared_ptr<Context> getContext() override;
    // Refused once the circuit is initialised.
    void setContext(std::shared_ptr<MNAContext>& mnaContext);
    // Takes the record over; the argument is left empty. Refused once initialised.
    void setAnalysis(std::unique_ptr<Analysis>& record);
    // The output node names; needs the context and must come before init.
    void setOutputs(std::shared_ptr<std::vector<std::string>>& names);
    // Refused once the circuit is initialised (the input vector is sized by init).
    void setNumberOfInputs(int n) override;
    void setBlockSize(long n) override;
    void setSamplingRate(float rate) override;
    void init() override;
    void process(std::vector<float*>& in, size_t n) override;
    void process(std::vector<float*>& in, std::vector<float*>& out, size_t n) override;
    // Linear circuits that run their reduced form: another such circuit's block is run side
    // by side with this one's.
    bool canRunWith(Graph& other) override;
    bool processWith(Graph& other, std::vector<float*>& in, std::vector<float*>& otherIn, size_t n) override;
    void doBypass(std::vector<float*>& in, std::vector<float*>& out, size_t n);
    void doOff(std::vector<float*>& in, std::vector<float*>& out, size_t n);
    void resetSolver();
    // Back to the solution init left (zeros, or the operating point) with the listeners
    // taking their state from it as after init; the solver starts again from the stamps.
    void resetState() override;

    // For tests and benchmarks: true runs every block through the solver sample by sample,
    // also where the circuit could take its reduced form, with the context building A afresh
    // at every reset and the Newton solver calling its LU routines.
    void forceGeneralPath(bool value);
    bool isGeneralPathForced() const { return generalPathForced; }
    // Whether the last block processed ran the reduced state-space form of a linear circuit.
    bool lastBlockUsedStateSpace() const { return lastBlockReduced; }

    bool isInitialized() const { return initialized; }
    Analysis* getAnalysis() { return analysis.get(); }
    std::shared_ptr<MNAContext> getMNAContext() { return context; }

private:
    size_t bufferFrames = 0;  // length of each result buffer
    // Refuses input numbers of the input sources that name no input of this circuit.
    void checkInputSources();
    // The solver sample by sample.
    void processSamples(std::vector<float*>& in, std::vector<float*>& out, size_t n);
    // Whether a block of n samples from in into the results would be offered to the reduced
    // form (process's checks pass and it neither bypasses nor switches off).
    bool takesReducedBlock(const std::vector<float*>& in, size_t n) const;
    // Makes the reduced form ready for a block (the reset the first sample would make, the
    // reduction when stale); false when the general path must run the block.
    bool reducedFormReady(size_t n);

    std::shared_ptr<MNAContext> context;
    std::unique_ptr<Analysis> analysis;
    NewtonSolver* newton = nullptr;  // the analysis's solver when it is one
    std::shared_ptr<std::vector<std::string>> outputNodeNames;
    std::shared_ptr<std::vector<float>> inputData;
    Eigen::VectorXf solutionVector;
    Eigen::VectorXf quietSolution;  // the solution as init left it
    bool initialized = false;
    // Owns what results points to.
    std::vector<std::unique_ptr<float[]>> resultBuffers;
    // The reduced form of a linear circuit (none for other circuits), and whether it must be
    // computed again before use.
    std::unique_ptr<LinearStateSpace> stateSpace;
    bool stateSpaceStale = true;
    bool generalPathForced = false;
    bool lastBlockReduced = false;
};

} // namespace vkr

#endif
