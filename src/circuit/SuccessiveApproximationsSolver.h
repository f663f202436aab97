#ifndef VKR_CIRCUIT_SUCCESSIVEAPPROXIMATIONSSOLVER_H
#define VKR_CIRCUIT_SUCCESSIVEAPPROXIMATIONSSOLVER_H

#include <Eigen/Dense>
#include <memory>

#include "circuit/Solver.h"
#include "circuit/XMMatrix.h"

namespace vkr {

// Successive approximations ("SuccessiveApproximations"): repeats x = A^-1 * rhs(x) with a
// relaxation that grows while the error falls and shrinks while it grows. A^-1 is formed
// once per reset and packed, so a pass is one matrix-vector product; a singular A falls
// back to the full-pivoting LU solve.
//
// The passes work on an iterate of their own, which x takes at the end of the solve; a solve
// that throws leaves x as it came. Nothing allocates per sample.
class SuccessiveApproximationsSolver : public Solver {
public:
    SuccessiveApproximationsSolver();
    ~SuccessiveApproximationsSolver() override;

    // Reads and checks every key before any is taken over.
    void setProperties(const std::unordered_map<std::string, std::string>& properties) override;
    void init(std::shared_ptr<MNAContext>& mnaContext) override;
    void reset() override { initMatrix(); }
    bool solve(Eigen::VectorXf& x) override;
    void initMatrix();

    float getRelativeTollerance() const { return relativeTollerance; }
    float getAbsoluteTollerance() const { return absoluteTollerance; }
    float getMinRelaxation() const { return minRelaxation; }
    float getInitialRelaxation() const { return initialRelaxation; }
    float getMaxRelaxation() const { return maxRelaxation; }
    float getGrowth() const { return growth; }
    float getReduction() const { return reduction; }
    int getMaxIterations() const { return maxIterations; }
    bool isInvertible() const { return invertible; }
    // Relaxation reached by the last solve, and its passes.
    float getLastRelaxation() const { return lastRelaxation; }
    int getLastPasses() const { return lastPasses; }

private:
    // Records the passes and the relaxation, and throws.
    [[noreturn]] void fail(int passes, float relaxation);

    float relativeTollerance = 0.0f;
    float absoluteTollerance = 0.0f;
    float minRelaxation = 0.0f;
    float initialRelaxation = 0.0f;
    float maxRelaxation = 0.0f;
    float growth = 0.0f;
    float reduction = 0.0f;
    int maxIterations = 0;
    Eigen::MatrixXf systemMatrix;
    Eigen::MatrixXf inverse;
    Eigen::FullPivLU<Eigen::MatrixXf> fullPivLU;
    bool invertible = false;
    std::unique_ptr<XMMatrix> packedMatrix;
    Eigen::VectorXf rhs;
    Eigen::VectorXf previousIterate;
    Eigen::VectorXf step;
    Eigen::VectorXf errors;
    bool propertiesSet = false;
    bool initialized = false;
    // The iterate; scratch of the LU solves.
    Eigen::VectorXf iterate;
    Eigen::VectorXf work;
    Eigen::VectorXf unit;
    Eigen::VectorXf column;
    float lastRelaxation = 0.0f;
    int lastPasses = 0;
};

} // namespace vkr

#endif
