#include "circuit/Battery.h"

#include <cmath>

#include "circuit/MNAContext.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

Battery::Battery() = default;

Battery::~Battery() = default;

void Battery::init(const std::string& componentName,
                   const std::unordered_map<std::string, std::string>& properties,
                   std::shared_ptr<std::vector<std::string>>& names,
                   std::shared_ptr<MNAContext>& mnaContext) {
    VoltageSource::init(componentName, properties, names, mnaContext);
    chooseForm("Battery must have two nodes", fixed);
    setProperties(properties);
    // Set last, so the setProperties call above still runs before the form counts as settled.
    formSettled = true;
}

void Battery::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    bool newFixed = fixed;
    parseProperty(properties, "UseFixedVoltage", newFixed, Util::strToBool);
    float voltage = 0.0f;
    parseProperty(properties, "Voltage", voltage, Util::strToScalar,
                  VKRException("Voltage is not defined. Battery name=" + name));
    if (!std::isfinite(voltage))
        throw InvalidArgumentException("Voltage must be a finite number. Battery name=" + name +
                                       ", value=" + toString(voltage));
    checkForm(newFixed, fixed, "Battery");
    fixed = newFixed;
    V = voltage;
    writeRhs();
    rhsCoefficientsChanged();
}

// Writes all three entries, so none keeps an old value. With V = 9 the fixed form gives 9, -9, 0
// and the other 0, 0, 9.
void Battery::writeRhs() {
    if (fixed) {
        rhs[0] = V;
        rhs[1] = -V;
        rhs[2] = 0.0f;
    } else {
        rhs[0] = 0.0f;
        rhs[1] = 0.0f;
        rhs[2] = V;
    }
}

void Battery::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    setProperties(properties);
    raiseElementPropertyChanged();
}

void Battery::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "Voltage")
        throw InvalidArgumentException("propertyChanged: Invalid property name: " + propertyName +
                                       ". Battery name=" + name);
    if (!std::isfinite(value))
        throw InvalidArgumentException("Voltage must be a finite number. Battery name=" + name +
                                       ", value=" + toString(value));
    V = value;
    writeRhs();
    rhsCoefficientsChanged();
    raiseElementPropertyChanged();
}

} // namespace vkr
