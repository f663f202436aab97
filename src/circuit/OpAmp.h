#ifndef VKR_CIRCUIT_OPAMP_H
#define VKR_CIRCUIT_OPAMP_H

#include "circuit/Component.h"
#include "circuit/StampMatrix.h"

namespace vkr {

// An ideal operational amplifier (nullor) over the nodes non-inverting input, output,
// inverting input: one branch current into the output holds both inputs at one voltage.
class OpAmp : public Component {
public:
    OpAmp();
    ~OpAmp() override;

    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override;
    float** getY() override { return nullptr; }
    float** getB() override { return B.get(); }
    float** getC() override { return C.get(); }
    float** getD() override { return nullptr; }
    float* getRhs(Eigen::VectorXf&) override { return nullptr; }
    int getNumberOfUnknownCurrents() override { return 1; }
    bool hasJacobian() override { return false; }
    float** getJacobian(Eigen::VectorXf&) override { return nullptr; }
    bool hasRhs() override { return false; }
    bool isFixedVoltage() override { return false; }
    RhsTiming getRhsTiming() const override { return RhsTiming::none; }
    bool isLinearTimeInvariant() const override { return true; }

private:
    StampMatrix B{3, 1};
    StampMatrix C{1, 3};
};

} // namespace vkr

#endif
