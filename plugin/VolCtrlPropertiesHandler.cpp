/*
 * Recomputes a second-order filter's coefficients from the signal, so the volume network follows
 * the resistance feeding it and the conductance loading it. A full calculation looks rp up by the
 * input and yg by the last output, forms the terms that do not depend on yg, then derives the
 * coefficients and pushes them to the target. Later iterations reuse those terms and refine only
 * yg, so iteration 0 must come first for each sample. setWiper and setBilinearConstant push
 * nothing; they change what the next full calculation works from.
 */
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

std::unique_ptr<LookupTableFilter> makeTable(const char* name, const char* vinMin,
                                             const char* vinMax, const char* deltaV,
                                             std::vector<float> values,
                                             std::shared_ptr<DSPContext>& context) {
    auto table = std::make_unique<LookupTableFilter>();
    table->init(name, {{"VinMin", vinMin}, {"VinMax", vinMax}, {"DeltaV", deltaV}}, context);
    auto shared = std::make_shared<std::vector<float>>(std::move(values));
    table->propertyChanged("Vout", shared);
    return table;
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
    ygTable = makeTable("yg", "-8", "10", "0.002", gridConductances(gridCurrent), tableContext);
    rpTable = makeTable("rp", "52", "155", "1", sourceResistances(admittance), tableContext);
    setWiper(wiper);
    setBilinearConstant(k);
    // One full calculation without pushing: every term the iteration form reads back is set.
    rp = static_cast<double>(rpTable->process(0.0f));
    // 0 V is index 4000, below the conducting range, so this starts from 1e-10 S times factor.
    yg = static_cast<double>(ygTable->process(0.0f) * factor);
    computeTerms();
    storeCoefficients(yg, 1.0f);
}

VolCtrlPropertiesHandler::VolCtrlPropertiesHandler(Filter& target)
    : VolCtrlPropertiesHandler(target,
                               std::vector<float>(tubetables::t3, tubetables::t3 + tubetables::t3Count),
                               std::vector<float>(tubetables::t4, tubetables::t4 + tubetables::t4Count)) {}

VolCtrlPropertiesHandler::~VolCtrlPropertiesHandler() = default;

// Splits the potentiometer so that Ra + Rb stays Rpot: at 0.25, Ra is a quarter and Rb three
// quarters. storeCoefficients reads Ra directly while the stored terms still hold the old value,
// so a change between two iterations of one sample would mix both.
void VolCtrlPropertiesHandler::setWiper(double value) {
    wiper = value;
    Ra = Rpot * wiper;
    Rb = Rpot * (1.0 - wiper);
}

void VolCtrlPropertiesHandler::setBilinearConstant(double value) {
    k = value;
    kC1 = k * C1;
    kC2 = k * C2;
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
    rp = static_cast<double>(rpTable->process(input));
    relaxedOutput = lastOutput;
    yg = static_cast<double>(ygTable->process(lastOutput) * factor);
    computeTerms();
    storeCoefficients(yg, 1.0f);
    push();
}

void VolCtrlPropertiesHandler::calculate(float input, float lastOutput, int iteration) {
    if (iteration == 0) {
        calculate(input, lastOutput);
        return;
    }
    // Moves the estimate by a share of the gap, which damps the iteration: from 0.2 towards 0.6
    // with a relaxation of 0.5 gives 0.4.
    relaxedOutput = relaxedOutput + (lastOutput - relaxedOutput) * relaxation;
    // Factor is applied to the numerator below, not to the conductance as in iteration 0. A table
    // value of 1e-5 is cut to 5e-6.
    yg = std::min(maxIterationConductance, static_cast<double>(ygTable->process(relaxedOutput)));
    storeCoefficients(yg, factor);
    push();
}

} // namespace vkr
