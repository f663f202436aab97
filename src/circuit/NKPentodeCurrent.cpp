/*
 * Loads and checks the parameter set the pentode current models compute with, and owns the vector
 * their derivatives are returned in. init fills a copy, validates it and only then assigns it to
 * p, so an exception on the way leaves the earlier set in force.
 */
#include "circuit/NKPentodeCurrent.h"

#include <functional>

#include "circuit/TubeSupport.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

// The name is kept as a bare pointer, so the argument must outlive the object, as a string literal
// does.
NKPentodeCurrent::NKPentodeCurrent(const char* name)
    : derivatives(std::make_shared<std::vector<float>>(3, 0.0f)), className(name) {}

NKPentodeCurrent::~NKPentodeCurrent() = default;

void NKPentodeCurrent::init(const std::unordered_map<std::string, std::string>& properties) {
    const std::function<double(const std::string&)> toDouble = strToNumber<double>;
    const std::string prefix = std::string(className) + ": ";
    Parameters n = p;
    auto required = [&](const char* key, double& target) {
        parseProperty(properties, key, target, toDouble, VKRException(prefix + key + " is not defined."));
    };
    required("Vct", n.vct);
    required("Kp", n.kp);
    required("Kvb", n.kvb);
    required("mu", n.mu);
    required("Ex", n.ex);
    required("Kg1", n.kg1);
    required("Kg2", n.kg2);
    validate(n);
    p = n;
}

void NKPentodeCurrent::setProperty(const std::string&, double) {
    throw VKRException(std::string(className) + "::setProperty is not yet implemented.");
}

void NKPentodeCurrent::validateParameters() { validate(p); }

void NKPentodeCurrent::validate(const Parameters& n) {
    // Kp, Kvb, mu, Kg1 and Kg2 divide in the equations.
    tube::checkNKParameter("Vct", n.vct, false);
    // The flag is true for the divisors alone; Ex is an exponent.
    tube::checkNKParameter("Kp", n.kp, true);
    tube::checkNKParameter("Kvb", n.kvb, true);
    tube::checkNKParameter("mu", n.mu, true);
    tube::checkNKParameter("Ex", n.ex, false);
    tube::checkNKParameter("Kg1", n.kg1, true);
    tube::checkNKParameter("Kg2", n.kg2, true);
}

std::vector<float>& NKPentodeCurrent::derivativeVector() {
    // getDerivatives hands out the shared pointer itself by reference, so a caller can reset it or
    // shrink the vector; this is checked before elements are written.
    if (!derivatives || derivatives->size() < 3)
        throw VKRException(std::string(className) + ": the derivative vector has fewer than 3 elements.");
    return *derivatives;
}

} // namespace vkr
