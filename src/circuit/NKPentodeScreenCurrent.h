#ifndef VKR_CIRCUIT_NKPENTODESCREENCURRENT_H
#define VKR_CIRCUIT_NKPENTODESCREENCURRENT_H

#include "circuit/NKPentodeCurrent.h"

namespace vkr {

// The Norman-Koren pentode screen current: s^1.5 / Kg2 with s = Vgk + Vsk / mu, 0 where s
// is 0 or less; it does not depend on Vpk.
class NKPentodeScreenCurrent : public NKPentodeCurrent {
public:
    NKPentodeScreenCurrent();
    ~NKPentodeScreenCurrent() override;

    float getCurrent(float Vgk, float Vpk, float Vsk) override;
    // Elements 0 and 2; element 1 stays 0.
    std::shared_ptr<std::vector<float>>& getDerivatives(float Vgk, float Vpk, float Vsk) override;
    bool isFunctionOfVgk() override { return true; }
    bool isFunctionOfVpk() override { return false; }
    bool isFunctionOfVsk() override { return true; }
    float dIdVgk(float Vgk, float Vpk, float Vsk) override;
    float dIdVpk(float, float, float) override { return 0.0f; }
    float dIdVsk(float Vgk, float Vpk, float Vsk) override;
};

} // namespace vkr

#endif
