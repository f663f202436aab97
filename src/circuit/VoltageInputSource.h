#ifndef VKR_CIRCUIT_VOLTAGEINPUTSOURCE_H
#define VKR_CIRCUIT_VOLTAGEINPUTSOURCE_H

#include <cstddef>
#include <vector>

#include "circuit/MNAEventListener.h"
#include "circuit/VoltageSource.h"

namespace vkr {

// The door of the signal into a circuit: v(plus) - v(minus) = the circuit's input
// "InputNumber" at the present sample plus "DCOffset".
//
// Final: the context gathers its values inline (acRhs) and skips its empty time step.
class VoltageInputSource final : public VoltageSource, public MNAEventListener {
public:
    VoltageInputSource();
    ~VoltageInputSource() override;

    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    void propertyChanged(const std::string& propertyName, float value) override;
    using Element::propertyChanged;
    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override;
    float** getB() override { return fixed ? nullptr : VoltageSource::getB(); }
    float** getC() override { return fixed ? nullptr : VoltageSource::getC(); }
    float* getRhs(Eigen::VectorXf& x) override;
    int getNumberOfUnknownCurrents() override { return fixed ? 0 : 1; }
    bool hasRhs() override { return true; }
    bool isFixedVoltage() override { return fixed; }
    RhsTiming getRhsTiming() const override { return RhsTiming::perStep; }
    bool isLinearTimeInvariant() const override { return true; }
    // Validates every key before anything changes.
    void setProperties(const std::unordered_map<std::string, std::string>& properties) override;
    void newTimeStep() override {}
    bool hasTimeStep() const override { return false; }
    void analysisTypeChanged(AnalysisType oldType, AnalysisType newType) override;

    // getRhs for a context in AC that calls it without the virtual call; the same values.
    float* acRhs(Eigen::VectorXf& x) { return inputDataTaken ? fillRhs() : VoltageInputSource::getRhs(x); }
    // Where acRhs's and getRhs's values lie (they stay there).
    const float* rhsValues() const { return rhs; }

    int getInputNumber() const { return inputNumber; }
    float getDCOffset() const { return dcOffset; }

private:
    // The values at the present input sample.
    float* fillRhs() {
        const std::vector<float>* data = inputData.get();
        s = (data && static_cast<size_t>(inputNumber) < data->size())
                ? (*data)[static_cast<size_t>(inputNumber)]
                : 0.0f;
        if (fixed) {
            rhs[0] = s + dcOffset;
            rhs[1] = -dcOffset - s;
            rhs[2] = 0.0f;
        } else {
            rhs[0] = 0.0f;
            rhs[1] = 0.0f;
            rhs[2] = dcOffset + s;
        }
        return rhs;
    }

    float rhs[3] = {0.0f, 0.0f, 0.0f};
    float s = 0.0f;
    float dcOffset = 0.0f;
    int inputNumber = -1;
    std::shared_ptr<std::vector<float>> inputData;
    bool inputDataTaken = false;
    bool fixed = false;
};

} // namespace vkr

#endif
