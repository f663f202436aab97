#include "circuit/Capacitor.h"

#include <cmath>

#include "circuit/MNAContext.h"
#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

Capacitor::Capacitor() = default;

Capacitor::~Capacitor() = default;

void Capacitor::init(const std::string& componentName,
                     const std::unordered_map<std::string, std::string>& properties,
                     std::shared_ptr<std::vector<std::string>>& names,
                     std::shared_ptr<MNAContext>& mnaContext) {
    Component::init(componentName, properties, names, mnaContext);
    checkNodeCount(2, "Capacitor must have two nodes");
    setProperties(properties);
    // Registered last, so a capacitor whose nodes or properties are refused does not become a
    // listener.
    context->registerListener(*this);
}

void Capacitor::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    std::string scheme;
    bool schemeGiven = parseProperty(properties, "IntegrationScheme", scheme, Util::strToString);
    if (schemeGiven && scheme != "BackwardEuler" && scheme != "Trapezoidal")
        throw InvalidArgumentException("Unknown IntegrationScheme " + scheme);
    float c = 0.0f;
    parseProperty(properties, "Capacitance", c, Util::strToScalar,
                  VKRException("Capacitance is not defined. Capacitor name=" + name));
    checkCapacitance(c);
    if (!schemeGiven) {
        setCapacitance(c);
        return;
    }
    const bool previousTrapezoidal = trapezoidal;
    trapezoidal = scheme == "Trapezoidal";
    try {
        setCapacitance(c);
    } catch (...) {
        trapezoidal = previousTrapezoidal;
        throw;
    }
}

void Capacitor::checkCapacitance(float c) const {
    if (!(c >= 0.0f)) // negative or NaN
        throw InvalidArgumentException(
            "propertyChanged: Capacitance cannot be negative. Capacitor name=" + name +
            ", value=" + toString(c));
    Limits::finiteComponent(c, "Capacitor", "Capacitance", name);
}

void Capacitor::refuseConductance(float c) const {
    throw InvalidArgumentException(
        "Capacitance times sampling rate must give a finite conductance. Capacitor name=" + name +
        ", value=" + toString(c));
}

void Capacitor::setCapacitance(float c) {
    checkCapacitance(c);
    if (!(fs > 0.0f)) {
        C = c;  // G follows once a rate is known
        return;
    }
    // The scheme's conductance reads C: computed with the new value, kept only when finite.
    const float previous = C;
    C = c;
    const float conductance = schemeConductance();
    if (!std::isfinite(conductance)) {
        C = previous;
        refuseConductance(c);
    }
    G = conductance;
    markStampsChanged();
}

void Capacitor::setSamplingRate(float rate) {
    if (!(rate > 0.0f) || std::isinf(rate))
        throw InvalidArgumentException("Capacitor: Invalid sampling rate: " + toString(rate));
    const float previous = fs;
    fs = rate;
    const float conductance = schemeConductance();
    if (!std::isfinite(conductance)) {
        fs = previous;
        refuseConductance(C);
    }
    G = conductance;
    markStampsChanged();
}

void Capacitor::checkSamplingRate() {
    // A missing context yields -1, which the next test refuses like an unset rate.
    float rate = context ? context->getSamplingRate() : -1.0f;
    if (!(rate > 0.0f))
        throw VKRException("Capacitor: Sampling Rate has not been set for AC analysis");
    setSamplingRate(rate);
}

void Capacitor::setNodeNumbers(std::shared_ptr<std::vector<int>>& numbers) {
    Component::setNodeNumbers(numbers);
    // A negative number means ground. The index then falls back to 0, which is a real node, so the
    // flag must be tested before the index is used: numbers {3, -1} give v = x[3] - 0.
    aNotGround = numbers && numbers->size() > 0 && (*numbers)[0] >= 0;
    bNotGround = numbers && numbers->size() > 1 && (*numbers)[1] >= 0;
    nodeA = aNotGround ? (*numbers)[0] : 0;
    nodeB = bNotGround ? (*numbers)[1] : 0;
}

void Capacitor::analysisTypeChanged(AnalysisType oldType, AnalysisType newType) {
    // Leaving DC restarts the history. The next step sets h = -(G * v), so a steady operating
    // point begins with no capacitor current: G = 0.1 and v = 5 give h = -0.5, which cancels G *
    // v. Leaving AC keeps the history.
    if (oldType != newType && oldType != AC) {
        firstStep = true;
        h = 0.0f;
    }
}

inline bool Capacitor::inDC() const { return !context || context->getAnalysisType() == DC; }

void Capacitor::newTimeStep() {
    if (inDC())
        return;
    // The rate must be positive before acTimeStep runs, since that method calls back here when it
    // is not.
    if (!(fs > 0.0f))
        checkSamplingRate();
    acTimeStep(context->getSolutionVector().data());
}

float** Capacitor::getY() {
    if (inDC())
        return nullptr;
    if (!(fs > 0.0f))
        checkSamplingRate();
    Y[0][0] = G;
    Y[0][1] = -G;
    Y[1][0] = -G;
    Y[1][1] = G;
    return Y.get();
}

float* Capacitor::getRhs(Eigen::VectorXf&) {
    if (inDC())
        return nullptr;
    if (!(fs > 0.0f))
        checkSamplingRate();
    return rhs;
}

void Capacitor::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    setProperties(properties);
    // Raised only after the new values were accepted; the context learns here that the stamps in
    // its matrix are out of date.
    raiseElementPropertyChanged();
}

void Capacitor::propertyChanged(const std::string& propertyName, float value) {
    if (propertyName != "Capacitance")
        throw InvalidArgumentException("propertyChanged: Invalid property: " + propertyName +
                                       ". Capacitor name=" + name);
    setCapacitance(value);
    raiseElementPropertyChanged();
}

} // namespace vkr
