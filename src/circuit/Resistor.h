#ifndef VKR_CIRCUIT_RESISTOR_H
#define VKR_CIRCUIT_RESISTOR_H

#include "circuit/Component.h"
#include "circuit/StampMatrix.h"

namespace vkr {

// A conductance between two nodes ("Resistance" in ohms; 0 is a near short of 1e12 S).
class Resistor : public Component {
public:
    Resistor();
    ~Resistor() override;

    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    void propertyChanged(const std::string& propertyName, float value) override;
    using Element::propertyChanged;
    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override;
    // Final: conductanceStamp stands for it.
    float** getY() final;
    float** getB() override { return nullptr; }
    float** getC() override { return nullptr; }
    float** getD() override { return nullptr; }
    float* getRhs(Eigen::VectorXf&) override { return nullptr; }
    int getNumberOfUnknownCurrents() override { return 0; }
    bool hasJacobian() override { return false; }
    float** getJacobian(Eigen::VectorXf&) override { return nullptr; }
    RhsTiming getRhsTiming() const override { return RhsTiming::none; }
    bool isLinearTimeInvariant() const override { return true; }
    const float* conductanceStamp() const final { return &G; }

    void setProperties(const std::unordered_map<std::string, std::string>& properties);
    // Sets the conductance without a check and without raising the property-changed flag
    // (the next build of A still reads it).
    void setAdmittance(float g) {
        G = g;
        markStampsChanged();
    }
    float getAdmittance() const { return G; }

    // Conductance of a resistor of 0 ohms.
    static constexpr float shortCircuitConductance = 1e12f;
    // 1/resistance for a resistance of 0 or more (an infinite one is open: 0); a short
    // (shortCircuitConductance) for 0 and for a resistance too small for its reciprocal to
    // be a float.
    static float conductance(float resistance);

protected:
    // The conductance alone, for a subclass that announces the change itself.
    void setConductance(float g) { G = g; }

private:
    StampMatrix Y{2, 2};
    float G = 0.0f;
};

} // namespace vkr

#endif
