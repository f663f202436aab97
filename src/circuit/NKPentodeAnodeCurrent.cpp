/*
 * Computes a pentode's plate current and its slopes against Vgk, Vpk and Vsk. The current and each
 * slope first run evaluate, which condenses Vgk and Vsk into E1, and give 0 when it reports
 * cut-off; Vpk enters only afterwards, through the arctangent. init must have set the parameters
 * before.
 */
#include "circuit/NKPentodeAnodeCurrent.h"

#include <cmath>

#include "circuit/TubeSupport.h"

namespace vkr {

NKPentodeAnodeCurrent::NKPentodeAnodeCurrent() : NKPentodeCurrent("NKPentodeAnodeCurrent") {}

NKPentodeAnodeCurrent::~NKPentodeAnodeCurrent() = default;

bool NKPentodeAnodeCurrent::evaluate(double gk, double sk, Point& point) const {
    // Caught before gk / sk is formed; a negative Vsk gets through here but makes E1 0 or less and
    // is refused below.
    if (sk == 0.0)
        return false;
    const tube::Softplus sp = tube::softplus(p.kp * (1.0 / p.mu + gk / sk));
    point.value = sp.value;
    point.ratio = sp.ratio;
    point.e1 = (sk / p.kp) * sp.value;
    // Cut-off, also where exp underflows or ln(1 + X) rounds to 0: the derivatives
    // I Ex / E1 would be 0/0 there. A NaN goes on to the pentode, which refuses it.
    return !(point.e1 <= 0.0);
}

float NKPentodeAnodeCurrent::getCurrent(float Vgk, float Vpk, float Vsk) {
    Point point;
    if (!evaluate(Vgk, Vsk, point))
        return 0.0f;
    return static_cast<float>(2.0 * std::pow(point.e1, p.ex) / p.kg1 *
                              std::atan(static_cast<double>(Vpk) / p.kvb));
}

float NKPentodeAnodeCurrent::dIdVgk(float Vgk, float Vpk, float Vsk) {
    Point point;
    if (!evaluate(Vgk, Vsk, point))
        return 0.0f;
    const double current = getCurrent(Vgk, Vpk, Vsk);
    // The chain rule, I Ex / E1 times dE1/dVgk; Vsk and Kp cancel in the latter, which leaves the
    // ratio alone.
    return static_cast<float>(current * p.ex / point.e1 * point.ratio);
}

float NKPentodeAnodeCurrent::dIdVpk(float Vgk, float Vpk, float Vsk) {
    Point point;
    if (!evaluate(Vgk, Vsk, point))
        return 0.0f;
    const double q = static_cast<double>(Vpk) / p.kvb;
    // atan(q) has the slope 1 / (1 + q^2): at Vpk = Kvb, q is 1 and the result is half that at Vpk
    // = 0.
    return static_cast<float>(2.0 * std::pow(point.e1, p.ex) / ((1.0 + q * q) * p.kvb * p.kg1));
}

float NKPentodeAnodeCurrent::dIdVsk(float Vgk, float Vpk, float Vsk) {
    Point point;
    if (!evaluate(Vgk, Vsk, point))
        return 0.0f;
    const double current = getCurrent(Vgk, Vpk, Vsk);
    // Vsk acts on E1 twice, as the factor in front and inside the exponent, hence two terms.
    return static_cast<float>(current * p.ex / point.e1 *
                              (point.value / p.kp - static_cast<double>(Vgk) * point.ratio / Vsk));
}

std::shared_ptr<std::vector<float>>& NKPentodeAnodeCurrent::getDerivatives(float Vgk, float Vpk,
                                                                           float Vsk) {
    std::vector<float>& d = derivativeVector();
    d[0] = dIdVgk(Vgk, Vpk, Vsk);
    d[1] = dIdVpk(Vgk, Vpk, Vsk);
    d[2] = dIdVsk(Vgk, Vpk, Vsk);
    return derivatives;
}

} // namespace vkr
