/*
 * Drives a fixed output node from the voltage difference of two input nodes. The gain arrives as
 * text through setProperties (from init and propertiesChanged) or as a number through
 * propertyChanged, and getRhs multiplies it by the difference found in the iterate. The result
 * therefore depends on the x that the solver passes in, not on a solved equation between output
 * and inputs.
 */
#include "circuit/IdealDifferentialAmplifier.h"

#include <cmath>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

IdealDifferentialAmplifier::IdealDifferentialAmplifier() = default;

IdealDifferentialAmplifier::~IdealDifferentialAmplifier() = default;

void IdealDifferentialAmplifier::init(const std::string& componentName,
                                      const std::unordered_map<std::string, std::string>& properties,
                                      std::shared_ptr<std::vector<std::string>>& names,
                                      std::shared_ptr<MNAContext>& mnaContext) {
    // Runs first because the checks below read the node names and the component name that it
    // stores.
    Component::init(componentName, properties, names, mnaContext);
    checkNodeCount(3, "IdealDifferentialAmplifier must have three nodes");
    for (const std::string& nodeName : *nodeNames)
        if (isGround(nodeName))
            throw InvalidArgumentException("IdealDifferentialAmplifier cannot have a grounded "
                                           "node. IdealDifferentialAmplifier name=" + name);
    fixedVoltageNodeName = (*nodeNames)[2];
    setProperties(properties);
}

void IdealDifferentialAmplifier::setProperties(
    const std::unordered_map<std::string, std::string>& properties) {
    auto it = properties.find("Gain");
    if (it == properties.end())
        throw InvalidArgumentException("Gain is not defined. IdealDifferentialAmplifier name=" +
                                       name);
    float value = static_cast<float>(Util::atofC(it->second.c_str()));
    if (!std::isfinite(value))
        throw InvalidArgumentException("Gain must be a finite number. "
                                       "IdealDifferentialAmplifier name=" + name + ", value=" +
                                       toString(value));
    gain = value;
    // The gain enters no matrix stamp, so counting the change is enough and the factors of A stay
    // valid.
    rhsCoefficientsChanged();
}

float* IdealDifferentialAmplifier::getRhs(Eigen::VectorXf& x) {
    const std::vector<int>& nodes = *nodeNumbers;
    // With gain 10 and inputs at 0.5 and 0.2 the output entry becomes 3; equal finite inputs give
    // 0 whatever the gain.
    rhs[2] = gain * (x(nodes[0]) - x(nodes[1]));
    return rhs;
}

void IdealDifferentialAmplifier::propertiesChanged(
    const std::unordered_map<std::string, std::string>& properties) {
    setProperties(properties);
}

void IdealDifferentialAmplifier::propertyChanged(const std::string& propertyName, float value) {
    // The match is exact: "gain" is refused too, and the current gain stays.
    if (propertyName != "Gain")
        throw InvalidArgumentException("propertyChanged: Invalid property name: " + propertyName +
                                       ". IdealDifferentialAmplifier name=" + name);
    if (!std::isfinite(value))
        throw InvalidArgumentException("Gain must be a finite number. "
                                       "IdealDifferentialAmplifier name=" + name + ", value=" +
                                       toString(value));
    gain = value;
    rhsCoefficientsChanged();
}

} // namespace vkr
