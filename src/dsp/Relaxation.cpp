/*
 * Smooths a value that an iterative graph is solving for. During a sample, each iteration call
 * moves relaxedValue part of the way to the input and publishes it in lastIterationResults;
 * endIteration then closes the sample and may replace both with a prediction for the next one. An
 * init must run first, because it gives the result vector the element that iteration writes.
 */
#include "dsp/Relaxation.h"

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> Relaxation::meta = std::make_shared<BasicFilterMeta>();

void Relaxation::init(const std::string& elementName,
                      const std::unordered_map<std::string, std::string>& elementProperties,
                      std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    // Both settings are parsed into locals and stored after the checks, so a throw leaves the old
    // ones active. Without an Extrapolate property the current setting stays.
    float factor = 0.0f;
    parseProperty(properties, "Relaxation", factor, Util::strToScalar,
                  VKRException("Relaxation: Relaxation is not defined. Relaxation name=" + name));
    // Written as a negation so that NaN is refused along with zero and negative factors. Factors
    // above 1 are accepted.
    if (!(factor > 0.0f))
        throw InvalidArgumentException("Relaxation: Relaxation must be greater than 0. Relaxation=" +
                                       toString<float>(factor) + " Relaxation name=" + name);
    Limits::finite(factor, "Relaxation", "Relaxation", name);
    bool extrapolateValue = extrapolate;
    parseProperty(properties, "Extrapolate", extrapolateValue, Util::strToBool);
    relaxation = factor;
    extrapolate = extrapolateValue;
    lastIterationResults.resize(1, 0.0f);
}

// Leaves the relaxation factor as it is. At its default of 0, iteration ignores the input until
// setRelaxation supplies a factor.
void Relaxation::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    lastIterationResults.resize(1, 0.0f);
}

// Because this never returns, the forms with a return type can call it without a return statement.
void Relaxation::refuseBlockMode() {
    throw OperationNotSupportedException(
        "Relaxation: Block processing mode is not supported. Name: " + name);
}

void Relaxation::process(const float*, float*, unsigned long) { refuseBlockMode(); }

float* Relaxation::process(float*, unsigned long) { refuseBlockMode(); }

void Relaxation::process(std::vector<float*>&, std::vector<float*>&, unsigned long) {
    refuseBlockMode();
}

void Relaxation::process(std::vector<float*>&, unsigned long) { refuseBlockMode(); }

float Relaxation::process(float) { refuseBlockMode(); }

float* Relaxation::getResult(int) { refuseBlockMode(); }

std::vector<float*>& Relaxation::getResults() { refuseBlockMode(); }

void Relaxation::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long, int) {
    float x = inputs && !inputs->empty() ? (*inputs)[0] : 0.0f;
    // With relaxation 0.25, a running value of 2 and an input of 6, the result is 1.5 + 1.5 = 3. A
    // missing or empty input list counts as 0, which pulls the value towards zero.
    relaxedValue = (1.0f - relaxation) * relaxedValue + relaxation * x;
    lastIterationResults[0] = relaxedValue;
}

void Relaxation::endIteration(int) {
    if (!extrapolate)
        return;
    // Continues the line through the last two sample ends: 2 before and 3 now predict 4. Double
    // precision keeps the doubled value from overflowing when the difference still fits a float.
    float predicted = static_cast<float>(2.0 * static_cast<double>(relaxedValue) -
                                         static_cast<double>(previousValue));
    lastIterationResults[0] = predicted;
    // The settled value must be saved before the prediction overwrites it, or the next slope would
    // start from a guess.
    previousValue = relaxedValue;
    relaxedValue = predicted;
}

} // namespace vkr
