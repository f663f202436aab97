#include "VolCtrlPropertiesHandler.h"

#include "TubeTables.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/Filter.h"
#include "dsp/LookupTableFilter.h"

namespace vkr {

namespace {

// Grid of the grid-conductance table and of the grid current it derives from.
const double gridMin = -8.0;
const double gridStep = 0.002;
// Below this index (0.208 V) the grid draws less than 1 nA and counts as 1e10 ohm.
const std::size_t firstConductingIndex = 4104;
const float blockingResistance = 1e10f;
// Above this grid voltage (V) the grid draws current (the grid-conductance table's first
// conducting point lies just past it): the block form then solves the grid node by Newton
// steps on the grid current, until a step moves the grid by less than the tolerance (V; the
// step lands far closer, the table's own step is 2 mV) or after the most steps.
const double conductionThreshold = 0.206;
const double newtonTolerance = 0.01;
const int maxNewtonSteps = 8;
// The iteration form's cap on the grid conductance.
const double maxIterationConductance = 5e-6;
// The biquad's coefficient properties, made once rather than for every sample.
const std::string coefficientsA = "A";
const std::string coefficientsB = "B";

// Rejects NaN and infinity as well as wrong signs, so the reciprocals taken from these values
// cannot be negative and pull the filter's denominator towards 0.
void checkTable(const std::vector<float>& values, std::size_t points, const char* what,
                bool positive) {
    if (values.size() != points)
        throw InvalidArgumentException(std::string("VolCtrlPropertiesHandler: ") + what + " needs " +
                                       toString(points) + " values, got " + toString(values.size()));
    for (float v : values)
        if (!std::isfinite(v) || v < 0.0f || (positive && v == 0.0f))
            throw InvalidArgumentException(std::string("VolCtrlPropertiesHandler: ") + what +
                                           (positive ? " values must be finite and greater than 0"
                                                     : " values must be finite and not negative"));
}

void fillTable(LookupTableFilter& table, const char* name, const char* vinMin,
               const char* vinMax, const char* deltaV, std::vector<float> values,
               std::shared_ptr<DSPContext>& context) {
    table.init(name, {{"VinMin", vinMin}, {"VinMax", vinMax}, {"DeltaV", deltaV}}, context);
    auto shared = std::make_shared<std::vector<float>>(std::move(values));
    table.propertyChanged("Vout", shared);
}

} // namespace

std::vector<float> VolCtrlPropertiesHandler::gridConductances(const std::vector<float>& gridCurrent) {
    checkTable(gridCurrent, gridPoints, "grid current", false);
    std::vector<float> conductances(gridPoints);
    for (std::size_t i = 0; i < gridPoints; ++i) {
        // From index 4104 on the resistance is voltage over current: index 4500 is -8 + 0.002 *
        // 4500 = 1 V, and a current of 1e-5 A there gives 100000 ohm, stored as 1e-5 S. Below it,
        // 1e10 ohm gives 1e-10 S.
        float resistance = blockingResistance;
        if (i >= firstConductingIndex)
            resistance = static_cast<float>((gridMin + gridStep * static_cast<double>(i)) /
                                            static_cast<double>(gridCurrent[i]));
        // A grid current of 0 gives an infinite resistance and so a conductance of 0.
        conductances[i] = 1.0f / resistance;
    }
    return conductances;
}

std::vector<float> VolCtrlPropertiesHandler::sourceResistances(const std::vector<float>& admittance) {
    checkTable(admittance, platePoints, "admittance", true);
    std::vector<float> resistances(platePoints);
    for (std::size_t i = 0; i < platePoints; ++i)
        resistances[i] = 1.0f / admittance[i];
    return resistances;
}

VolCtrlPropertiesHandler::VolCtrlPropertiesHandler(Filter& target,
                                                   const std::vector<float>& gridCurrent,
                                                   const std::vector<float>& admittance)
    : tableContext(std::make_shared<DSPContext>()),
      target(target),
      B(std::make_shared<std::vector<float>>(3, 0.0f)),
      A(std::make_shared<std::vector<float>>(2, 0.0f)) {
    std::vector<float> conductances = gridConductances(gridCurrent);
    const auto [least, largest] = std::minmax_element(conductances.begin(), conductances.end());
    minConductance = static_cast<double>(*least);
    maxConductance = static_cast<double>(*largest);
    fillTable(ygTable, "yg", "-8", "10", "0.002", std::move(conductances), tableContext);
    fillTable(rpTable, "rp", "52", "155", "1", sourceResistances(admittance), tableContext);
    flatEnd = ygTable.flatStartEnd();
    setWiper(wiper);
    setBilinearConstant(k);
    // One full calculation without pushing: every term the iteration form reads back is set.
    rp = static_cast<double>(rpTable.process(0.0f));
    yg = static_cast<double>(ygTable.process(0.0f) * factor);
    computeTerms();
    storeCoefficients(yg, 1.0f);
}

VolCtrlPropertiesHandler::VolCtrlPropertiesHandler(Filter& target)
    : VolCtrlPropertiesHandler(target,
                               std::vector<float>(tubetables::t3, tubetables::t3 + tubetables::t3Count),
                               std::vector<float>(tubetables::t4, tubetables::t4 + tubetables::t4Count)) {}

VolCtrlPropertiesHandler::~VolCtrlPropertiesHandler() = default;

void VolCtrlPropertiesHandler::setWiper(double value) {
    wiper = value;
    Ra = Rpot * wiper;
    Rb = Rpot * (1.0 - wiper);
    // With the wiper at ground the grid is held at 0 V and its capacitor carries nothing; its
    // trapezoidal history would otherwise alternate in sign until the wiper moves again.
    if (Ra == 0.0)
        gridHistory = gridVoltage = 0.0;
}

void VolCtrlPropertiesHandler::setBilinearConstant(double value) {
    // Before the first rate the network is at rest and there is nothing to carry over.
    const NetworkState state = kC1 > 0.0 ? getNetworkState() : NetworkState();
    k = value;
    kC1 = k * C1;
    kC2 = k * C2;
    setNetworkState(state);
}

VolCtrlPropertiesHandler::NetworkState VolCtrlPropertiesHandler::getNetworkState() const {
    // The histories are v + i / kC of the last sample.
    NetworkState state;
    state.couplingCurrent = couplingCurrent;
    state.couplingVoltage = couplingHistory - couplingCurrent / kC1;
    state.gridVoltage = gridVoltage;
    state.gridCapacitorCurrent = (gridHistory - gridVoltage) * kC2;
    state.sourceVoltage = sourceVoltage;
    return state;
}

void VolCtrlPropertiesHandler::setNetworkState(const NetworkState& state) {
    if (!std::isfinite(state.couplingVoltage) || !std::isfinite(state.couplingCurrent) ||
        !std::isfinite(state.gridVoltage) || !std::isfinite(state.gridCapacitorCurrent) ||
        !std::isfinite(state.sourceVoltage))
        throw InvalidArgumentException(
            "VolCtrlPropertiesHandler: the network state must be finite. Element name=" +
            target.getName());
    couplingCurrent = state.couplingCurrent;
    couplingHistory = state.couplingVoltage + state.couplingCurrent / kC1;
    gridVoltage = state.gridVoltage;
    gridHistory = state.gridVoltage + state.gridCapacitorCurrent / kC2;
    sourceVoltage = state.sourceVoltage;
}

void VolCtrlPropertiesHandler::reset() {
    couplingHistory = gridHistory = gridVoltage = couplingCurrent = sourceVoltage = 0.0;
}

void VolCtrlPropertiesHandler::setProperties(
    const std::unordered_map<std::string, std::string>& properties) {
    const std::function<double(const std::string&)> toDouble = strToNumber<double>;
    const std::function<float(const std::string&)> toFloat = strToNumber<float>;
    // The values are parsed and checked in locals first, so a bad one throws with wiper, factor
    // and relaxation still unchanged.
    double newWiper = wiper;
    float newFactor = factor;
    float newRelaxation = relaxation;
    const bool hasWiper = parseProperty(properties, "Wiper", newWiper, toDouble);
    parseProperty(properties, "Factor", newFactor, toFloat);
    parseProperty(properties, "Relaxation", newRelaxation, toFloat);
    // Outside these bounds the network's denominator can reach 0.
    if (hasWiper && !(newWiper >= 0.0 && newWiper <= 1.0))
        throw InvalidArgumentException(
            "VolCtrlPropertiesHandler: Wiper value must be between 0 and 1. Element name=" +
            target.getName() + ", value=" + toString(newWiper));
    if (!(newFactor >= 0.0f) || std::isinf(newFactor))
        throw InvalidArgumentException(
            "VolCtrlPropertiesHandler: Factor must be a finite number not below 0. Element name=" +
            target.getName() + ", value=" + toString(newFactor));
    if (!std::isfinite(newRelaxation))
        throw InvalidArgumentException(
            "VolCtrlPropertiesHandler: Relaxation must be a finite number. Element name=" +
            target.getName() + ", value=" + toString(newRelaxation));
    factor = newFactor;
    relaxation = newRelaxation;
    if (hasWiper)
        setWiper(newWiper);
}

void VolCtrlPropertiesHandler::propertyChanged(const std::string& name, float value) {
    if (name != "Wiper")
        throw VKRException("VolCtrlPropertiesHandler: Unknown property " + name);
    if (!(value >= 0.0f && value <= 1.0f))
        throw InvalidArgumentException(
            "VolCtrlPropertiesHandler: Wiper value must be between 0 and 1. Element name=" +
            target.getName() + ", value=" + toString(value));
    setWiper(static_cast<double>(value));
}

void VolCtrlPropertiesHandler::setSamplingRate(float rate) {
    if (!(rate > 0.0f) || std::isinf(rate))
        return;
    // Bilinear transform: s becomes k * (1 - 1/z) / (1 + 1/z) with k = 2 * rate, so 48000 Hz gives
    // 96000.
    setBilinearConstant(2.0 * static_cast<double>(rate));
}

// The denominator is linear in the conductance g: D0 + D1 * g is its newest coefficient and E + F
// * g its oldest, where the terms with an odd power of k change sign. Splitting g off lets later
// iterations skip this method.
void VolCtrlPropertiesHandler::computeTerms() {
    P = kC1 * kC2 * Ra * (Rb + rp);
    D0 = P + kC1 * Rb + kC2 * Ra + kC1 * Ra + kC1 * rp + 1.0;
    D1 = Ra + kC1 * Ra * Rb + kC1 * Ra * rp;
    E = P - kC1 * Rb - kC2 * Ra - kC1 * Ra - kC1 * rp + 1.0;
    F = Ra - kC1 * Ra * Rb - kC1 * Ra * rp;
}

void VolCtrlPropertiesHandler::storeCoefficients(double g, float numeratorFactor) {
    // With no negative resistance, capacitance or g, D0 is at least 1, so this cannot divide by 0.
    // The scaling makes the leading feedback coefficient 1, which is why A holds only two values.
    const double norm = 1.0 / (D0 + D1 * g);
    const float b0 = static_cast<float>(kC1 * Ra * norm) * numeratorFactor;
    std::vector<float>& b = *B;
    std::vector<float>& a = *A;
    b[0] = b0;
    // b[1] stays at the 0 set in the constructor: the numerator is b0 * (1 - 1/z^2), which blocks
    // DC.
    b[2] = -b0;
    a[0] = static_cast<float>(-2.0 * (P - Ra * g - 1.0) * norm);
    a[1] = static_cast<float>((E + F * g) * norm);
}

// Both vectors are scaled by the same norm, so they are passed on together.
void VolCtrlPropertiesHandler::push() {
    target.propertyChanged(coefficientsA, A);
    target.propertyChanged(coefficientsB, B);
}

void VolCtrlPropertiesHandler::calculate(float input, float lastOutput) {
    rp = static_cast<double>(rpTable.process(input));
    relaxedOutput = lastOutput;
    yg = static_cast<double>(ygTable.process(lastOutput) * factor);
    computeTerms();
    storeCoefficients(yg, 1.0f);
    push();
}

void VolCtrlPropertiesHandler::calculate(float input, float lastOutput, int iteration) {
    if (iteration == 0) {
        calculate(input, lastOutput);
        return;
    }
    relaxedOutput = relaxedOutput + (lastOutput - relaxedOutput) * relaxation;
    yg = std::min(maxIterationConductance, static_cast<double>(ygTable.process(relaxedOutput)));
    storeCoefficients(yg, factor);
    push();
}

bool VolCtrlPropertiesHandler::process(const float* input, float* output, unsigned long n) {
    // At a factor of 1 (the built-in model's) its multiplications change nothing; without
    // them the way from one grid voltage to the next is two steps shorter.
    if (factor == 1.0f)
        filter<true>(input, output, n);
    else
        filter<false>(input, output, n);
    // A non-finite input poisons the capacitors for good: start again from rest.
    if (!std::isfinite(couplingHistory + gridHistory + couplingCurrent + sourceVoltage))
        reset();
    return true;
}

template <bool UnitFactor>
void VolCtrlPropertiesHandler::filter(const float* input, float* output, unsigned long n) {
    // Each capacitor as its trapezoidal companion, with R = 1 / kC: v = H + R i, where the
    // history H = v + R i of the sample before. The source x drives the loop rp, C1, Rb into
    // the grid node, where Ra, the grid (current Ig = yg v) and C2 go to ground. With
    // S = rp + Rb + R1, the grid node reads
    //   a0 v + a1 Ig(v) = b,  a0 = (R2 + Ra) S + Ra R2,  a1 = Ra R2 S,  b = Ra (R2 (x - H1) + S H2),
    // and the loop current is i = (x - H1 - v) / S. With yg of the last sample the grid node
    // is linear and both come out of one division.
    const double r1 = 1.0 / kC1;
    const double r2 = 1.0 / kC2;
    const double raR2 = Ra * r2;
    const float scale = UnitFactor ? 1.0f : factor;
    const float flatG = ygTable.getVout()->front() * scale;
    double h1 = couplingHistory, h2 = gridHistory, v = gridVoltage, i = couplingCurrent;
    for (unsigned long s = 0; s < n; ++s) {
        const double x = static_cast<double>(input[s]);
        const double series = static_cast<double>(rpTable.process(input[s])) + Rb + r1;
        const double drive = x - h1;
        // In the table's flat start the value is known without the table.
        const float vf = static_cast<float>(v);
        const double g = static_cast<double>(
            ygTable.position(vf) < flatEnd ? flatG : ygTable.process(vf) * scale);
        const double d = r2 + Ra + raR2 * g;
        const double q = 1.0 / (d * series + raR2);
        const double previous = v;
        v = Ra * (r2 * drive + series * h2) * q;
        if (v > conductionThreshold || previous > conductionThreshold) {
            // While the grid conducts, the conductance of the last sample is a poor guess of
            // this one's (at 48 kHz the grid would overshoot by volts): Newton steps on the
            // grid node from there, with the grid current yg v and its slope.
            const double a0 = (r2 + Ra) * series + raR2;
            const double a1 = raR2 * series;
            const double b = Ra * (r2 * drive + series * h2);
            // The root lies between the grid voltages for the least and the largest
            // conductance the table holds; a Newton step that leaves the bracket is
            // replaced by its midpoint.
            double low = b / (a0 + a1 * minConductance * scale);
            double high = b / (a0 + a1 * maxConductance * scale);
            if (low > high)
                std::swap(low, high);
            v = std::clamp(v, low, high);
            for (int k = 0; k < maxNewtonSteps; ++k) {
                float slope;
                const double y = static_cast<double>(ygTable.process(static_cast<float>(v), slope) * scale);
                const double dy = static_cast<double>(slope * scale);
                const double f = a0 * v + a1 * y * v - b;
                if (f > 0.0)
                    high = v;
                else
                    low = v;
                const double next = v - f / (a0 + a1 * (y + v * dy));
                const double step = next > low && next < high ? next : 0.5 * (low + high);
                const bool done = std::fabs(step - v) < newtonTolerance;
                v = step;
                if (done)
                    break;
            }
            i = (drive - v) / series;
        } else {
            i = (d * drive - Ra * h2) * q;
        }
        h1 += 2.0 * r1 * i;
        h2 = 2.0 * v - h2;
        output[s] = static_cast<float>(v);
    }
    couplingHistory = h1;
    gridHistory = h2;
    gridVoltage = v;
    couplingCurrent = i;
    if (n > 0)
        sourceVoltage = static_cast<double>(input[n - 1]);
}

} // namespace vkr
