#ifndef VKR_CIRCUIT_TRIODECURRENT_H
#define VKR_CIRCUIT_TRIODECURRENT_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vkr {

// One electrode current of a triode as a function of the grid-cathode voltage Vgk and the
// plate-cathode voltage Vpk (volts in, amperes out), with its partial derivatives. A model
// reads its parameters once, in init, from the tube's property map.
class TriodeCurrent {
public:
    virtual ~TriodeCurrent() = default;
    virtual void init(const std::unordered_map<std::string, std::string>& properties) = 0;
    virtual void setProperty(const std::string& name, double value) = 0;
    virtual float getCurrent(float Vgk, float Vpk) = 0;
    // The model's own vector: element 0 = dI/dVgk, element 1 = dI/dVpk; valid until the
    // next call.
    virtual std::shared_ptr<std::vector<float>>& getDerivatives(float Vgk, float Vpk) = 0;
    virtual bool isFunctionOfVgk() = 0;
    virtual bool isFunctionOfVpk() = 0;
    virtual float dIdVgk(float Vgk, float Vpk) = 0;
    virtual float dIdVpk(float Vgk, float Vpk) = 0;
};

} // namespace vkr

#endif
