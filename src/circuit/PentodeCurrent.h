#ifndef VKR_CIRCUIT_PENTODECURRENT_H
#define VKR_CIRCUIT_PENTODECURRENT_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vkr {

// One electrode current of a pentode as a function of the control-grid, plate and screen
// voltages, all taken from the cathode (Vgk, Vpk, Vsk), with its partial derivatives.
// Evaluated directly in double precision, the result rounded to float.
class PentodeCurrent {
public:
    virtual ~PentodeCurrent() = default;
    virtual void init(const std::unordered_map<std::string, std::string>& properties) = 0;
    virtual void setProperty(const std::string& name, double value) = 0;
    virtual float getCurrent(float Vgk, float Vpk, float Vsk) = 0;
    // The model's own vector: elements 0, 1, 2 = dI/dVgk, dI/dVpk, dI/dVsk; valid until the
    // next call.
    virtual std::shared_ptr<std::vector<float>>& getDerivatives(float Vgk, float Vpk, float Vsk) = 0;
    virtual bool isFunctionOfVgk() = 0;
    virtual bool isFunctionOfVpk() = 0;
    virtual bool isFunctionOfVsk() = 0;
    virtual float dIdVgk(float Vgk, float Vpk, float Vsk) = 0;
    virtual float dIdVpk(float Vgk, float Vpk, float Vsk) = 0;
    virtual float dIdVsk(float Vgk, float Vpk, float Vsk) = 0;
};

} // namespace vkr

#endif
