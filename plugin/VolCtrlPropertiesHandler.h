#ifndef VKR_PLUGIN_VOLCTRLPROPERTIESHANDLER_H
#define VKR_PLUGIN_VOLCTRLPROPERTIESHANDLER_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/LookupTableFilter.h"
#include "dsp/PropertiesHandler.h"

namespace vkr {

class DSPContext;
class Filter;

// Makes a biquad stand for the coupling network between two tube stages: a source of
// internal resistance rp (the first stage's, looked up at the biquad's input, the plate
// voltage), the capacitor C1 to the top of the gain potentiometer Rpot, Rb from the top to
// the wiper and Ra from the wiper to ground, and C2 with the grid conductance yg (looked up
// at the biquad's last output, the grid voltage) from the wiper to ground. Before every
// sample it pushes the bilinear transform (s = 2 fs (1 - 1/z) / (1 + 1/z), no prewarping) of
// that network's transfer function from source to wiper,
//   H(s) = s C1 Ra / (s^2 C1 C2 Ra (Rb + rp)
//                     + s (C1 (Rb + Ra + rp) + C2 Ra + yg C1 Ra (Rb + rp)) + 1 + yg Ra),
// to the biquad as "A" (a1|a2), then "B" (b0|0|-b0). The terms run in double precision and
// only the coefficients are rounded to float.
//
// In block processing the handler filters the biquad's blocks itself, as the network it
// stands for: both capacitors by the trapezoidal rule, the same discretisation the
// coefficients are the transform of, so at a fixed operating point the output is the
// biquad's. The state is the network's own (the capacitors' voltages and currents), so the
// per-sample changes of rp and yg move the response without creating or destroying charge:
// the coupling capacitor keeps the plate's DC and the grid's bias follows grid conduction as
// in the circuit. A biquad's history would turn every coefficient change into a step.
//
// "Wiper" (the fraction of Rpot between wiper and ground, 0 to 1) comes from the element's
// model properties and from the scalar property of that name; "Factor" (scales the grid
// conductance, the numerator in the iteration form) and "Relaxation" (the iteration form's
// smoothing weight) only from the model properties.
class VolCtrlPropertiesHandler : public PropertiesHandler {
public:
    // target: the biquad, which will own the handler. gridCurrent: the second stage's grid
    // current in A at the grid voltages -8 V to 10 V in steps of 2 mV (gridPoints values);
    // admittance: the first stage's output admittance in S at the plate voltages 52 V to
    // 155 V in steps of 1 V (platePoints values). The handler builds its own tables from
    // them and keeps no reference. Starts at Wiper 1, Factor 1, Relaxation 0.1 and a
    // bilinear constant of 1, with every term of a first calculation (input and output 0)
    // in place, so no call order meets an undefined member.
    VolCtrlPropertiesHandler(Filter& target, const std::vector<float>& gridCurrent,
                             const std::vector<float>& admittance);
    // The same with the built-in model's tube tables: the grid current T3 and the output
    // admittance T4.
    explicit VolCtrlPropertiesHandler(Filter& target);
    ~VolCtrlPropertiesHandler() override;
    VolCtrlPropertiesHandler(const VolCtrlPropertiesHandler&) = delete;
    VolCtrlPropertiesHandler& operator=(const VolCtrlPropertiesHandler&) = delete;

    // "Wiper" (0 to 1), "Factor" (0 or more) and "Relaxation", each finite, where present;
    // all are checked before any changes. Other keys are ignored.
    void setProperties(const std::unordered_map<std::string, std::string>& properties) override;
    // "Wiper" only, 0 to 1.
    void propertyChanged(const std::string& name, float value) override;
    // A rate that is not a positive finite number is ignored.
    void setSamplingRate(float rate) override;
    bool isSampleInOutDependent() override { return true; }
    // The full calculation from the input (plate voltage) and the last output (grid voltage).
    void calculate(float input, float lastOutput) override;
    // Iteration 0 is the full calculation; later iterations relax the output estimate and
    // update only the grid conductance, capped at 5e-6 S, on the terms of the last full one.
    void calculate(float input, float lastOutput, int iteration) override;
    // The network driven by n plate voltages (V): n grid voltages (V). Always true. A state
    // that has turned non-finite is cleared at the end of the block.
    bool process(const float* input, float* output, unsigned long n) override;
    // The network at rest: both capacitors discharged.
    void reset() override;

    // The network's state after the last sample: the coupling capacitor's voltage (plate
    // side minus potentiometer side, V) and current (A, towards the potentiometer), the grid
    // voltage (V) and the grid capacitor's current (A, into the capacitor).
    // Also the source voltage (the plate's, V) of that sample.
    struct NetworkState {
        double couplingVoltage = 0.0;
        double couplingCurrent = 0.0;
        double gridVoltage = 0.0;
        double gridCapacitorCurrent = 0.0;
        double sourceVoltage = 0.0;
    };
    NetworkState getNetworkState() const;
    // Takes over a state, for example the circuit form's. Non-finite values are refused.
    void setNetworkState(const NetworkState& state);

    // The grid conductance table: 1 / (grid voltage / grid current), with 1e10 ohm below the
    // first 2 mV step past 0.206 V, where the grid draws less than a nanoampere.
    static std::vector<float> gridConductances(const std::vector<float>& gridCurrent);
    // The source resistance table: 1 / admittance.
    static std::vector<float> sourceResistances(const std::vector<float>& admittance);

    static constexpr std::size_t gridPoints = 9001;
    static constexpr std::size_t platePoints = 104;

    double getWiper() const { return wiper; }
    // The potentiometer's part between its top and the wiper (ohms).
    double getUpperResistance() const { return Rb; }
    float getFactor() const { return factor; }
    float getRelaxation() const { return relaxation; }
    // The coefficients as last computed: a1|a2 and b0|b1|b2.
    const std::vector<float>& getA() const { return *A; }
    const std::vector<float>& getB() const { return *B; }

private:
    void setWiper(double value);
    // Also carries the network's state over to the new companion resistances.
    void setBilinearConstant(double value);
    // P, D0, D1, E and F from Ra, Rb, rp, kC1 and kC2.
    void computeTerms();
    // Coefficients for the grid conductance g from the kept terms, numerator scaled by
    // numeratorFactor; stored into A and B.
    void storeCoefficients(double g, float numeratorFactor);
    void push();
    // The block form's loop; UnitFactor when the factor is 1.
    template <bool UnitFactor>
    void filter(const float* input, float* output, unsigned long n);

    std::shared_ptr<DSPContext> tableContext;
    // Held by value, so the per-sample lookups are direct calls.
    LookupTableFilter ygTable;
    LookupTableFilter rpTable;
    // The least and the largest grid conductance the table holds (S).
    double minConductance = 0.0;
    double maxConductance = 0.0;
    // The end of the grid-conductance table's flat start: below this position the lookup
    // gives the table's first value exactly. The block form takes that value without the
    // lookup there, so while the grid does not conduct the next sample does not wait for
    // the table.
    float flatEnd = 0.0f;
    Filter& target;
    double wiper = 1.0;
    double rp = 100000.0;
    const double Rpot = 100000.0;
    const double C1 = 1.5e-7;
    const double C2 = 7.5e-11;
    double k = 1.0;
    double kC1 = 0.0, kC2 = 0.0;
    double yg = 0.0;
    double Ra = 0.0, Rb = 0.0;
    double P = 0.0, D0 = 1.0, D1 = 0.0, E = 0.0, F = 0.0;
    float relaxedOutput = 0.0f;
    float factor = 1.0f;
    float relaxation = 0.1f;
    std::shared_ptr<std::vector<float>> B;
    std::shared_ptr<std::vector<float>> A;

    // The network's state as the trapezoidal rule carries it from sample to sample: each
    // capacitor's voltage plus its companion resistance (1 / kC) times its current, the
    // grid voltage and the coupling current of the last sample.
    double couplingHistory = 0.0;
    double gridHistory = 0.0;
    double gridVoltage = 0.0;
    double couplingCurrent = 0.0;
    double sourceVoltage = 0.0;
};

} // namespace vkr

#endif
