#ifndef VKR_CIRCUIT_SIMPLIFIEDNEWTONSOLVER_H
#define VKR_CIRCUIT_SIMPLIFIEDNEWTONSOLVER_H

#include <Eigen/Dense>
#include <memory>

#include "circuit/Solver.h"
#include "circuit/XMMatrix.h"

namespace vkr {

// Simplified Newton ("SimplifiedNewton") for circuits with mild nonlinear parts: never forms
// the Jacobian. Each sample makes one chord step with the full-pivoting LU of A, then
// per-variable secant steps whose slopes dx/dF are kept from pass to pass and sample to
// sample.
//
// The passes work on an iterate of their own, which x takes at the end of the solve; a solve
// that throws leaves x as it came. Nothing allocates per sample.
class SimplifiedNewtonSolver : public Solver {
public:
    SimplifiedNewtonSolver();
    ~SimplifiedNewtonSolver() override;

    // Reads and checks every key before any is taken over.
    void setProperties(const std::unordered_map<std::string, std::string>& properties) override;
    void init(std::shared_ptr<MNAContext>& mnaContext) override;
    void reset() override { initMatrix(); }
    bool solve(Eigen::VectorXf& x) override;
    void initMatrix();

    float getRelativeTollerance() const { return relativeTollerance; }
    float getAbsoluteTollerance() const { return absoluteTollerance; }
    int getMaxIterations() const { return maxIterations; }
    const Eigen::VectorXf& getSlopes() const { return slopes; }
    int getLastPasses() const { return lastPasses; }

private:
    float relativeTollerance = 0.0f;
    float absoluteTollerance = 0.0f;
    int maxIterations = 0;
    Eigen::MatrixXf systemMatrix;
    Eigen::FullPivLU<Eigen::MatrixXf> fullPivLU;
    std::unique_ptr<XMMatrix> packedMatrix;
    Eigen::VectorXf rhs;
    Eigen::VectorXf previousIterate;
    Eigen::VectorXf step;
    Eigen::VectorXf errors;
    Eigen::VectorXf residual;
    Eigen::VectorXf previousResidual;
    Eigen::VectorXf slopes;
    bool propertiesSet = false;
    bool initialized = false;
    // The iterate, and scratch of the LU solve.
    Eigen::VectorXf iterate;
    Eigen::VectorXf work;
    int lastPasses = 0;
};

} // namespace vkr

#endif
