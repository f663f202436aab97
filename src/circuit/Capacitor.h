#ifndef VKR_CIRCUIT_CAPACITOR_H
#define VKR_CIRCUIT_CAPACITOR_H

#include "circuit/Component.h"
#include "circuit/MNAEventListener.h"
#include "circuit/StampMatrix.h"

namespace vkr {

// A capacitance between nodes a and b. In AC it is its companion model at the sampling
// rate: a conductance G with a history current source, by backward Euler or the
// trapezoidal rule ("IntegrationScheme", default "Trapezoidal"). In DC it is open.
//
// Final: the context takes its time steps inline (acTimeStep, acRhs) and the state-space form
// of linear circuits follows its history rule itself.
class Capacitor final : public Component, public MNAEventListener {
public:
    Capacitor();
    ~Capacitor() override;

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
    float* getRhs(Eigen::VectorXf& x) override;
    int getNumberOfUnknownCurrents() override { return 0; }
    bool hasJacobian() override { return false; }
    float** getJacobian(Eigen::VectorXf&) override { return nullptr; }
    void setNodeNumbers(std::shared_ptr<std::vector<int>>& numbers) override;
    bool hasRhs() override { return true; }
    RhsTiming getRhsTiming() const override { return RhsTiming::perStep; }
    bool isLinearTimeInvariant() const override { return true; }
    void setSamplingRate(float rate) override;
    void newTimeStep() override;
    void analysisTypeChanged(AnalysisType oldType, AnalysisType newType) override;

    // Validates every key before anything changes.
    void setProperties(const std::unordered_map<std::string, std::string>& properties);
    // Refuses a negative, NaN or infinite capacitance, and one whose conductance at the
    // present rate is not finite; the capacitor then keeps its values.
    void setCapacitance(float c);
    void checkSamplingRate();

    float getCapacitance() const { return C; }
    float getConductance() const { return G; }
    float getHistory() const { return h; }
    bool isFirstStepPending() const { return firstStep; }
    bool usesTrapezoidalRule() const { return trapezoidal; }
    // A state handed over: the history source as a step leaves it, which the next step
    // follows on from, also when the capacitor has not stepped yet.
    void resumeFrom(float history) {
        firstStep = false;
        setHistory(history);
    }
    // Sets the history source and the right-hand side [-h, h] it gives, as a time step would:
    // for code that takes the capacitor's time steps over.
    void setHistory(float history) {
        h = history;
        rhs[0] = -h;
        rhs[1] = h;
    }
    // newTimeStep and getRhs for a context in AC that calls them without the virtual call
    // (x is the solution vector's data); the same steps and values. The time step takes the
    // capacitor's voltage v from the last solution and makes the history source h: -G v by
    // backward Euler, -2 G v - h (the previous h) by the trapezoidal rule; the right-hand side
    // is [-h, h].
    void acTimeStep(const float* x) {
        if (!(fs > 0.0f)) {
            Capacitor::newTimeStep();
            return;
        }
        v = (aNotGround ? x[nodeA] : 0.0f) - (bNotGround ? x[nodeB] : 0.0f);
        if (firstStep) {
            firstStep = false;
            h = -(G * v);  // the trapezoidal rule starts from a branch current of zero
        } else {
            h = trapezoidal ? -2.0f * G * v - h : -(G * v);
        }
        rhs[0] = -h;
        rhs[1] = h;
    }
    const float* acRhs() {
        if (!(fs > 0.0f))
            checkSamplingRate();
        return rhs;
    }
    // Where acRhs's values lie (they stay there).
    const float* rhsValues() const { return rhs; }

private:
    bool inDC() const;
    // Refuses a negative, NaN or infinite capacitance.
    void checkCapacitance(float c) const;
    [[noreturn]] void refuseConductance(float c) const;

    StampMatrix Y{2, 2};
    float rhs[2] = {0.0f, 0.0f};
    float C = 0.0f;
    float fs = -1.0f;
    float G = 0.0f;
    float h = 0.0f;
    float v = 0.0f;
    bool aNotGround = false;
    bool bNotGround = false;
    int nodeA = 0;  // the node numbers, valid where not ground
    int nodeB = 0;
    bool firstStep = true;
    // The integration scheme: the trapezoidal rule, or backward Euler. Its conductance
    // follows below; its history rule is acTimeStep's.
    bool trapezoidal = true;
    float schemeConductance() const { return trapezoidal ? 2.0f * C * fs : C * fs; }
};

} // namespace vkr

#endif
