#ifndef VKR_CIRCUIT_TRIODE_H
#define VKR_CIRCUIT_TRIODE_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/Component.h"
#include "circuit/StampMatrix.h"
#include "circuit/TriodeCurrent.h"
#include "circuit/TubeSupport.h"

namespace vkr {

// A triode between its plate, grid and cathode nodes (in that order). No conductance stamp:
// it injects its plate current (Norman-Koren) and grid current (power law) into the
// right-hand side and their derivatives into the Jacobian, after limiting the plate and
// cathode voltages of the solver's estimate and writing them back.
//
// "Type" ("12AX7", "12AY7") fills in every parameter the model text does not give. A
// non-finite current or derivative is refused with a VKRException, which the circuit
// absorbs by keeping the previous solution.
class Triode : public Component {
public:
    Triode();
    ~Triode() override;

    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override;
    float** getY() override { return nullptr; }
    float** getB() override { return nullptr; }
    float** getC() override { return nullptr; }
    float** getD() override { return nullptr; }
    float* getRhs(Eigen::VectorXf& x) override;
    int getNumberOfUnknownCurrents() override { return 0; }
    bool hasJacobian() override { return true; }
    float** getJacobian(Eigen::VectorXf& x) override;
    void setNodeNumbers(std::shared_ptr<std::vector<int>>& numbers) override;
    bool hasRhs() override { return true; }

    // Completes the map with the built-in type, then imports it.
    void setProperties(const std::unordered_map<std::string, std::string>& properties);
    // Creates and initialises the grid current model, then the plate current model; on a
    // refusal the models held before stay.
    void importProperties(const std::unordered_map<std::string, std::string>& properties);
    // Reads and limits the terminal voltages of x, writing the plate and cathode back.
    void setVpgk(Eigen::VectorXf& x);

    TriodeCurrent* getPlateCurrent() const { return plateCurrent.get(); }
    TriodeCurrent* getGridCurrent() const { return gridCurrent.get(); }
    float getVp() const { return vp; }
    float getVg() const { return vg; }
    float getVk() const { return vk; }
    float getPreviousVp() const { return limiter.getPrevious(); }

private:
    std::unique_ptr<TriodeCurrent> plateCurrent;
    std::unique_ptr<TriodeCurrent> gridCurrent;
    float rhs[3] = {0.0f, 0.0f, 0.0f};
    StampMatrix jacobian{3, 3};
    bool plateConnected = false;
    bool gridConnected = false;
    bool cathodeConnected = false;
    float vp = 0.0f;
    tube::PlateLimiter limiter;
    float vg = 0.0f;
    float vk = 0.0f;
};

} // namespace vkr

#endif
