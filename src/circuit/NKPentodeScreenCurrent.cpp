/*
 * Computes the screen current and its slopes from one combined voltage s, which each of them forms
 * anew from Vgk, Vsk and mu.
 */
#include "circuit/NKPentodeScreenCurrent.h"

#include <cmath>

namespace vkr {

NKPentodeScreenCurrent::NKPentodeScreenCurrent() : NKPentodeCurrent("NKPentodeScreenCurrent") {}

NKPentodeScreenCurrent::~NKPentodeScreenCurrent() = default;

float NKPentodeScreenCurrent::getCurrent(float Vgk, float, float Vsk) {
    const double s = static_cast<double>(Vgk) + static_cast<double>(Vsk) / p.mu;
    // With Vgk = -1, Vsk = 50 and mu = 10, s is 4 and the current 8 / Kg2; with Vgk = -5, s is 0
    // and so is the current. A NaN also fails the test and gives 0.
    return s > 0.0 ? static_cast<float>(std::pow(s, 1.5) / p.kg2) : 0.0f;
}

float NKPentodeScreenCurrent::dIdVgk(float Vgk, float, float Vsk) {
    const double s = static_cast<double>(Vgk) + static_cast<double>(Vsk) / p.mu;
    return s > 0.0 ? static_cast<float>(1.5 * std::sqrt(s) / p.kg2) : 0.0f;
}

float NKPentodeScreenCurrent::dIdVsk(float Vgk, float, float Vsk) {
    const double s = static_cast<double>(Vgk) + static_cast<double>(Vsk) / p.mu;
    // s moves by only 1 / mu per volt of Vsk, hence the extra divisor.
    return s > 0.0 ? static_cast<float>(1.5 * std::sqrt(s) / (p.mu * p.kg2)) : 0.0f;
}

std::shared_ptr<std::vector<float>>& NKPentodeScreenCurrent::getDerivatives(float Vgk, float Vpk,
                                                                            float Vsk) {
    std::vector<float>& d = derivativeVector();
    d[0] = dIdVgk(Vgk, Vpk, Vsk);
    d[2] = dIdVsk(Vgk, Vpk, Vsk);
    return derivatives;
}

} // namespace vkr
