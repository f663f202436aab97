/*
 * Turns a track resistance and a wiper position into two conductances in series and stamps them
 * over three nodes. init, a new property map and a wiper move all end in apply, which limits the
 * wiper, derives both conductances and marks the stamps as changed. The checks run before apply,
 * so a refused value throws with the previous resistance and wiper still in place.
 */
#include "circuit/Potentiometer.h"

#include "circuit/MNAContext.h"
#include "circuit/Resistor.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

Potentiometer::Potentiometer() = default;

Potentiometer::~Potentiometer() = default;

void Potentiometer::init(const std::string& componentName,
                         const std::unordered_map<std::string, std::string>& properties,
                         std::shared_ptr<std::vector<std::string>>& names,
                         std::shared_ptr<MNAContext>& mnaContext) {
    Component::init(componentName, properties, names, mnaContext);
    checkNodeCount(3, "Potentiometer must have three nodes");
    setProperties(properties);
}

void Potentiometer::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    float r = 0.0f;
    parseProperty(properties, "Resistance", r, Util::strToScalar,
                  VKRException("Resistance is not defined. Potentiometer name=" + name));
    // The negated comparison refuses NaN as well, since NaN > 0 is false.
    if (!(r > 0.0f))
        throw InvalidArgumentException(
            "Resistance cannot be negative or zero. Potentiometer name=" + name + ", value=" +
            toString(r));
    float w = 0.0f;
    parseProperty(properties, "Wiper", w, Util::strToScalar,
                  VKRException("Wiper is not defined. Potentiometer name=" + name));
    checkWiper(w);
    apply(r, w);
}

void Potentiometer::checkWiper(float w) const {
    if (!(w >= 0.0f && w <= 1.0f))
        throw InvalidArgumentException("Wiper value must be between 0 and 1. Potentiometer name=" +
                                       name + ", value=" + toString(w));
}

// With R = 100000 and w = 0, the wiper moves to 0.001 and the parts become 100 and 99900 ohms, so
// G1 is 0.01 S instead of a short. getWiper then reports the limited 0.001, not the 0 that was
// asked for.
void Potentiometer::apply(float resistance, float w) {
    if (w < minWiper)
        w = minWiper;
    else if (w > maxWiper)
        w = maxWiper;
    R = resistance;
    wiper = w;
    G1 = Resistor::conductance(w * R);
    G2 = Resistor::conductance((1.0f - w) * R);
    markStampsChanged();
}

void Potentiometer::setWiper(float w) {
    checkWiper(w);
    apply(R, w);
}

void Potentiometer::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    setProperties(properties);
    raiseElementPropertyChanged();
}

void Potentiometer::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "Wiper")
        throw InvalidArgumentException("propertyChanged: Invalid property name: " + propertyName +
                                       ". Potentiometer name=" + name);
    // Throws for a value outside 0 to 1, in which case the flag below is not raised.
    setWiper(value);
    raiseElementPropertyChanged();
}

// Each row sums to zero, so equal voltages on all three nodes drive no current.
float** Potentiometer::getY() {
    Y[0][0] = G1;
    Y[0][1] = -G1;
    Y[0][2] = 0.0f;
    Y[1][0] = -G1;
    Y[1][1] = G1 + G2;
    Y[1][2] = -G2;
    Y[2][0] = 0.0f;
    Y[2][1] = -G2;
    Y[2][2] = G2;
    return Y.get();
}

} // namespace vkr
