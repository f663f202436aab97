/*
 * Declares a pentode current that depends on the grid voltage only and leaves the calculation to
 * an inner model it owns. init has to run first to give that model its parameters.
 */
#ifndef VKR_CIRCUIT_POWERLAWPENTODEGRIDCURRENT_H
#define VKR_CIRCUIT_POWERLAWPENTODEGRIDCURRENT_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/PentodeCurrent.h"
#include "circuit/PowerLawGridCurrent.h"

namespace vkr {

// The power-law grid current as a pentode current: a function of Vgk alone.
class PowerLawPentodeGridCurrent : public PentodeCurrent {
public:
    PowerLawPentodeGridCurrent();
    ~PowerLawPentodeGridCurrent() override;

    void init(const std::unordered_map<std::string, std::string>& properties) override;
    // Not offered: always throws.
    void setProperty(const std::string& name, double value) override;
    float getCurrent(float Vgk, float Vpk, float Vsk) override;
    // Element 0 = dI/dVgk; elements 1 and 2 stay 0.
    std::shared_ptr<std::vector<float>>& getDerivatives(float Vgk, float Vpk, float Vsk) override;
    // These flags have to agree with the derivatives below: the two voltages reported as unused
    // are the ones whose derivative is a constant 0.
    bool isFunctionOfVgk() override { return true; }
    bool isFunctionOfVpk() override { return false; }
    bool isFunctionOfVsk() override { return false; }
    float dIdVgk(float Vgk, float Vpk, float Vsk) override;
    float dIdVpk(float, float, float) override { return 0.0f; }
    float dIdVsk(float, float, float) override { return 0.0f; }

    // Gives access to the inner model itself, so calling init through it changes what this object
    // returns.
    PowerLawGridCurrent& getGridCurrent() { return gridCurrent; }

private:
    // Held by value; as it cannot be copied, neither can this class.
    PowerLawGridCurrent gridCurrent;
    std::shared_ptr<std::vector<float>> derivatives;
};

} // namespace vkr

#endif
