#ifndef VKR_CIRCUIT_NKPENTODEANODECURRENT_H
#define VKR_CIRCUIT_NKPENTODEANODECURRENT_H

#include "circuit/NKPentodeCurrent.h"

namespace vkr {

// The Norman-Koren pentode plate current
//   E1 = (Vsk / Kp) ln(1 + exp(Kp (1/mu + Vgk / Vsk))),  I = 2 E1^Ex / Kg1 atan(Vpk / Kvb),
// 0 in cut-off (E1 of 0 or less: Vsk of 0 or below, or exp underflowing). The voltages are
// not limited: a negative Vpk gives a negative current.
class NKPentodeAnodeCurrent : public NKPentodeCurrent {
public:
    NKPentodeAnodeCurrent();
    ~NKPentodeAnodeCurrent() override;

    float getCurrent(float Vgk, float Vpk, float Vsk) override;
    std::shared_ptr<std::vector<float>>& getDerivatives(float Vgk, float Vpk, float Vsk) override;
    bool isFunctionOfVgk() override { return true; }
    bool isFunctionOfVpk() override { return true; }
    bool isFunctionOfVsk() override { return true; }
    float dIdVgk(float Vgk, float Vpk, float Vsk) override;
    float dIdVpk(float Vgk, float Vpk, float Vsk) override;
    float dIdVsk(float Vgk, float Vpk, float Vsk) override;

private:
    struct Point {
        double value, ratio, e1;
    };
    // False in cut-off, where the current and its derivatives are 0.
    bool evaluate(double gk, double sk, Point& point) const;
};

} // namespace vkr

#endif
