/*
 * Keeps one conductance derived from a resistance and stamps it between two nodes. Text properties
 * and single-value changes go through the same range test and the same conversion, which the
 * potentiometer also uses for its two parts. The stamp is refilled from that conductance on each
 * getY call.
 */
#include "circuit/Resistor.h"

#include <cmath>

#include "circuit/MNAContext.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

Resistor::Resistor() = default;

Resistor::~Resistor() = default;

void Resistor::init(const std::string& componentName,
                    const std::unordered_map<std::string, std::string>& properties,
                    std::shared_ptr<std::vector<std::string>>& names,
                    std::shared_ptr<MNAContext>& mnaContext) {
    Component::init(componentName, properties, names, mnaContext);
    checkNodeCount(2, "Resistor must have two nodes");
    setProperties(properties);
}

void Resistor::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    float r = 0.0f;
    parseProperty(properties, "Resistance", r, Util::strToScalar,
                  VKRException("Resistance is not defined. Resistor name=" + name));
    if (!(r >= 0.0f)) // negative or NaN
        throw InvalidArgumentException("Resistance cannot be negative. Resistor name=" + name +
                                       ", value=" + toString(r));
    G = conductance(r);
    markStampsChanged();
}

// The result is finite for any input. 1000 gives 0.001 and infinity gives 0. For 1e-39 the
// reciprocal exceeds the largest float, about 3.4e38, and becomes infinite, so the second test
// replaces it with the short. NaN fails the > test and gives the short too, which is why callers
// refuse it beforehand.
float Resistor::conductance(float resistance) {
    const float g = resistance > 0.0f ? 1.0f / resistance : shortCircuitConductance;
    return std::isfinite(g) ? g : shortCircuitConductance;
}

void Resistor::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    setProperties(properties);
    raiseElementPropertyChanged();
}

// Both tests throw before G is touched, so a refused call leaves the conductance as it was.
void Resistor::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "Resistance")
        throw InvalidArgumentException("propertyChanged: Invalid property name: " + propertyName +
                                       ". Resistor name=" + name);
    if (!(value >= 0.0f))
        throw InvalidArgumentException(
            "propertyChanged: Resistance cannot be negative. Resistor name=" + name +
            ", value=" + toString(value));
    G = conductance(value);
    raiseElementPropertyChanged();
}

float** Resistor::getY() {
    Y[0][0] = G;
    Y[0][1] = -G;
    Y[1][0] = -G;
    Y[1][1] = G;
    return Y.get();
}

} // namespace vkr
