#ifndef VKR_CIRCUIT_BATTERY_H
#define VKR_CIRCUIT_BATTERY_H

#include "circuit/VoltageSource.h"

namespace vkr {

// A constant source of "Voltage" volts, v(plus) - v(minus).
//
// Final: the context reads its values in place (rhsValues).
class Battery final : public VoltageSource {
public:
    Battery();
    ~Battery() override;

    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    void propertyChanged(const std::string& propertyName, float value) override;
    using Element::propertyChanged;
    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override;
    float** getB() override { return fixed ? nullptr : VoltageSource::getB(); }
    float** getC() override { return fixed ? nullptr : VoltageSource::getC(); }
    float* getRhs(Eigen::VectorXf&) override { return rhs; }
    int getNumberOfUnknownCurrents() override { return fixed ? 0 : 1; }
    bool hasRhs() override { return true; }
    bool isFixedVoltage() override { return fixed; }
    RhsTiming getRhsTiming() const override { return RhsTiming::perStep; }
    bool isLinearTimeInvariant() const override { return true; }
    // Where getRhs's values lie (they stay there).
    const float* rhsValues() const { return rhs; }
    // Validates every key before anything changes.
    void setProperties(const std::unordered_map<std::string, std::string>& properties) override;

    float getVoltage() const { return V; }

private:
    void writeRhs();

    float rhs[3] = {0.0f, 0.0f, 0.0f};
    float V = 0.0f;
    // The unknown count and the B and C stamps must agree on this flag.
    bool fixed = false;
};

} // namespace vkr

#endif
