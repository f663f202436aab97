/*
 * Puts one of a circuit's input samples, plus an offset, into the right-hand side of the circuit
 * equations. init settles the form of the source, fixed node voltage or branch current, and then
 * registers it as a listener of the context. The first getRhs after the context is initialised
 * takes a shared handle to the input vector; from then on each call reads the present sample
 * through it. A new offset or form is announced through rhsCoefficientsChanged.
 */
#include "circuit/VoltageInputSource.h"

#include <cmath>

#include "circuit/MNAContext.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

VoltageInputSource::VoltageInputSource() = default;

VoltageInputSource::~VoltageInputSource() = default;

void VoltageInputSource::init(const std::string& componentName,
                              const std::unordered_map<std::string, std::string>& properties,
                              std::shared_ptr<std::vector<std::string>>& names,
                              std::shared_ptr<MNAContext>& mnaContext) {
    VoltageSource::init(componentName, properties, names, mnaContext);
    inputDataTaken = false;
    chooseForm("VoltageInputSource must have two nodes", fixed);
    // Runs after chooseForm, so a UseFixedVoltage entry overrides the default form, and before
    // formSettled is set, so this first choice does not count as a change of form.
    setProperties(properties);
    auto it = properties.find("InputNumber");
    if (it == properties.end())
        throw InvalidArgumentException("InputNumber is not defined. VoltageInputSource name=" +
                                       name);
    int number = Util::atoiC(it->second.c_str());
    // The upper bound is the circuit's number of inputs, checked when the circuit is
    // initialised.
    if (number < 0)
        throw InvalidArgumentException("InputNumber cannot be negative. VoltageInputSource name=" +
                                       name + ", value=" + toString(number));
    inputNumber = number;
    formSettled = true;
    // Comes last, so that a source refused by one of the throws above is never registered.
    context->registerListener(*this);
}

void VoltageInputSource::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    // Both values are worked out in locals first: a throw from the parsing, the finite test or
    // checkForm leaves fixed and dcOffset as they were.
    bool newFixed = fixed;
    parseProperty(properties, "UseFixedVoltage", newFixed, Util::strToBool);
    float offset = dcOffset;
    auto it = properties.find("DCOffset");
    if (it != properties.end()) {
        offset = static_cast<float>(Util::atofC(it->second.c_str()));
        if (!std::isfinite(offset))
            throw InvalidArgumentException("DCOffset must be a finite number. "
                                           "VoltageInputSource name=" + name + ", value=" +
                                           toString(offset));
    }
    checkForm(newFixed, fixed, "VoltageInputSource");
    fixed = newFixed;
    dcOffset = offset;
    rhsCoefficientsChanged();
}

float* VoltageInputSource::getRhs(Eigen::VectorXf&) {
    // The circuit hands its input vector to the context when it initialises; from then on
    // it writes every sample's inputs into that same vector.
    if (!inputDataTaken && context && context->isInitialized()) {
        inputData = context->getInputData();
        // Set even when the handle is null; fillRhs then takes 0 as the sample.
        inputDataTaken = true;
    }
    return fillRhs();
}

void VoltageInputSource::analysisTypeChanged(AnalysisType oldType, AnalysisType newType) {
    if (oldType == DC && newType == AC)
        s = 0.0f;
}

void VoltageInputSource::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    setProperties(properties);
}

void VoltageInputSource::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "DCOffset")
        throw InvalidArgumentException("propertyChanged: Invalid property name: " + propertyName +
                                       ". VoltageInputSource name=" + name);
    if (!std::isfinite(value))
        throw InvalidArgumentException("DCOffset must be a finite number. VoltageInputSource name=" +
                                       name + ", value=" + toString(value));
    dcOffset = value;
    rhsCoefficientsChanged();
}

} // namespace vkr
