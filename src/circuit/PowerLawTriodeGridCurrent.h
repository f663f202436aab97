#ifndef VKR_CIRCUIT_POWERLAWTRIODEGRIDCURRENT_H
#define VKR_CIRCUIT_POWERLAWTRIODEGRIDCURRENT_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/PowerLawGridCurrent.h"
#include "circuit/TriodeCurrent.h"

namespace vkr {

// The power-law grid current as a triode current: a function of Vgk alone.
class PowerLawTriodeGridCurrent : public TriodeCurrent {
public:
    PowerLawTriodeGridCurrent();
    ~PowerLawTriodeGridCurrent() override;

    void init(const std::unordered_map<std::string, std::string>& properties) override;
    // Not offered: always throws.
    void setProperty(const std::string& name, double value) override;
    float getCurrent(float Vgk, float Vpk) override;
    // Element 0 = dI/dVgk; element 1 stays 0.
    std::shared_ptr<std::vector<float>>& getDerivatives(float Vgk, float Vpk) override;
    bool isFunctionOfVgk() override { return true; }
    bool isFunctionOfVpk() override { return false; }
    float dIdVgk(float Vgk, float Vpk) override;
    float dIdVpk(float, float) override { return 0.0f; }

    PowerLawGridCurrent& getGridCurrent() { return gridCurrent; }

private:
    PowerLawGridCurrent gridCurrent;
    std::shared_ptr<std::vector<float>> derivatives;
};

} // namespace vkr

#endif
