#ifndef VKR_CIRCUIT_POTENTIOMETER_H
#define VKR_CIRCUIT_POTENTIOMETER_H

#include "circuit/Component.h"
#include "circuit/StampMatrix.h"

namespace vkr {

// A track of "Resistance" ohms over the nodes end A, wiper, end B; "Wiper" (0 at end A,
// 1 at end B) splits it, kept within 0.001 ... 0.999 so neither part becomes a short.
class Potentiometer : public Component {
public:
    Potentiometer();
    ~Potentiometer() override;

    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    void propertyChanged(const std::string& propertyName, float value) override;
    using Element::propertyChanged;
    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override;
    float** getY() override;
    float** getB() override { return nullptr; }
    float** getC() override { return nullptr; }
    float** getD() override { return nullptr; }
    float* getRhs(Eigen::VectorXf&) override { return nullptr; }
    int getNumberOfUnknownCurrents() override { return 0; }
    bool hasJacobian() override { return false; }
    float** getJacobian(Eigen::VectorXf&) override { return nullptr; }
    RhsTiming getRhsTiming() const override { return RhsTiming::none; }
    bool isLinearTimeInvariant() const override { return true; }

    // Validates both keys before anything changes.
    void setProperties(const std::unordered_map<std::string, std::string>& properties);
    void setWiper(float w);
    float getWiper() const { return wiper; }
    float getResistance() const { return R; }
    float getG1() const { return G1; }
    float getG2() const { return G2; }

    static constexpr float minWiper = 0.001f;
    static constexpr float maxWiper = 0.999f;

private:
    // Refuses w outside 0 ... 1 (NaN included) with the wiper message.
    void checkWiper(float w) const;
    void apply(float resistance, float w);

    StampMatrix Y{3, 3};
    float G1 = 0.0f;
    float G2 = 0.0f;
    float R = 0.0f;
    float wiper = 0.0f;
};

} // namespace vkr

#endif
