/*
 * Turns an input node's voltage into a fixed output voltage, gain times the input, through the
 * right-hand side alone. init and propertiesChanged both read the gain through setProperties,
 * propertyChanged takes it as a number, and getRhs applies it to the iterate it is given. A new
 * gain raises only the right-hand-side revision, which lets a reduced form of the circuit notice
 * it.
 */
#include "circuit/IdealAmplifier.h"

#include <cmath>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

IdealAmplifier::IdealAmplifier() = default;

IdealAmplifier::~IdealAmplifier() = default;

void IdealAmplifier::init(const std::string& componentName,
                          const std::unordered_map<std::string, std::string>& properties,
                          std::shared_ptr<std::vector<std::string>>& names,
                          std::shared_ptr<MNAContext>& mnaContext) {
    Component::init(componentName, properties, names, mnaContext);
    checkNodeCount(2, "IdealAmplifier must have two nodes");
    // getRhs indexes x by node number without a ground test, so a ground node is refused here.
    for (const std::string& nodeName : *nodeNames)
        if (isGround(nodeName))
            throw InvalidArgumentException(
                "IdealAmplifier cannot have a grounded node. IdealAmplifier name=" + name);
    fixedVoltageNodeName = (*nodeNames)[1];
    setProperties(properties);
}

void IdealAmplifier::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    auto it = properties.find("Gain");
    if (it == properties.end())
        throw InvalidArgumentException("Gain is not defined. IdealAmplifier name=" + name);
    float value = static_cast<float>(Util::atofC(it->second.c_str()));
    if (!std::isfinite(value))
        throw InvalidArgumentException("Gain must be a finite number. IdealAmplifier name=" + name +
                                       ", value=" + toString(value));
    // Assigned only after the check, so a refused value leaves the previous gain in force.
    gain = value;
    rhsCoefficientsChanged();
}

float* IdealAmplifier::getRhs(Eigen::VectorXf& x) {
    const int input = (*nodeNumbers)[0];
    // With a gain of 2 and 0.5 at the input, entry 1 (the output node) becomes 1.0.
    rhs[1] = gain * x(input);
    return rhs;
}

void IdealAmplifier::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    setProperties(properties);
}

void IdealAmplifier::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "Gain")
        throw InvalidArgumentException("propertyChanged: Invalid property name: " + propertyName +
                                       ". IdealAmplifier name=" + name);
    if (!std::isfinite(value))
        throw InvalidArgumentException("Gain must be a finite number. IdealAmplifier name=" + name +
                                       ", value=" + toString(value));
    gain = value;
    rhsCoefficientsChanged();
}

} // namespace vkr
