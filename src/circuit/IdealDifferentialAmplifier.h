/*
 * Declares a three-terminal amplifier that acts only through its right-hand side: its matrix
 * blocks are null, and it has no branch current and no Jacobian. Its output is a fixed-voltage
 * node whose value getRhs supplies. It keeps the base class's perPass timing, which it needs
 * because that value is computed from x.
 */
#ifndef VKR_CIRCUIT_IDEALDIFFERENTIALAMPLIFIER_H
#define VKR_CIRCUIT_IDEALDIFFERENTIALAMPLIFIER_H

#include "circuit/Component.h"

namespace vkr {

// Fixes its output node at "Gain" times the difference of its inputs (nodes non-inverting
// input, inverting input, output), computed from the solver's iterate.
class IdealDifferentialAmplifier : public Component {
public:
    IdealDifferentialAmplifier();
    ~IdealDifferentialAmplifier() override;

    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    void propertyChanged(const std::string& propertyName, float value) override;
    using Element::propertyChanged;
    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override;
    float** getY() override { return nullptr; }
    float** getB() override { return nullptr; }
    float** getC() override { return nullptr; }
    float** getD() override { return nullptr; }
    float* getRhs(Eigen::VectorXf& x) override;
    int getNumberOfUnknownCurrents() override { return 0; }
    bool hasJacobian() override { return false; }
    float** getJacobian(Eigen::VectorXf&) override { return nullptr; }
    bool hasRhs() override { return true; }
    bool isFixedVoltage() override { return true; }
    bool isLinearTimeInvariant() const override { return true; }

    void setProperties(const std::unordered_map<std::string, std::string>& properties);
    float getGain() const { return gain; }

private:
    // One entry per node. Only entry 2 is ever written, so the inputs contribute nothing; the next
    // getRhs overwrites the array it returned before.
    float rhs[3] = {0.0f, 0.0f, 0.0f};
    // Finite once init has succeeded, since both setters refuse other values.
    float gain = 0.0f;
};

} // namespace vkr

#endif
