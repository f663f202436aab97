#ifndef VKR_CIRCUIT_PENTODE_H
#define VKR_CIRCUIT_PENTODE_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/Component.h"
#include "circuit/PentodeCurrent.h"
#include "circuit/StampMatrix.h"
#include "circuit/TubeSupport.h"

namespace vkr {

// A pentode between its plate, screen, grid and cathode nodes (in that order). No
// conductance stamp: it injects its plate, screen and control-grid currents into the
// right-hand side and their derivatives into the Jacobian, after limiting the plate, screen
// and cathode voltages of the solver's estimate and writing them back.
//
// "Type" ("JJEL34", "5881", "GE6L6GC", "KT66", "GE6V6GT") fills in every parameter the
// model text does not give. A non-finite current or derivative is refused with a
// VKRException, which the circuit absorbs by keeping the previous solution.
class Pentode : public Component {
public:
    Pentode();
    ~Pentode() override;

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
    // Creates and initialises the grid, plate and screen current models in this order; on
    // a refusal the models held before stay.
    void importProperties(const std::unordered_map<std::string, std::string>& properties);
    // Reads and limits the terminal voltages of x, writing cathode, plate and screen back.
    void setVpgks(Eigen::VectorXf& x);

    PentodeCurrent* getPlateCurrent() const { return plateCurrent.get(); }
    PentodeCurrent* getGridCurrent() const { return gridCurrent.get(); }
    PentodeCurrent* getScreenCurrent() const { return screenCurrent.get(); }
    float getVp() const { return vp; }
    float getVs() const { return vs; }
    float getVg() const { return vg; }
    float getVk() const { return vk; }
    float getPreviousVp() const { return limiter.getPrevious(); }

private:
    std::unique_ptr<PentodeCurrent> plateCurrent;
    std::unique_ptr<PentodeCurrent> gridCurrent;
    std::unique_ptr<PentodeCurrent> screenCurrent;
    float rhs[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    StampMatrix jacobian{4, 4};
    bool plateConnected = false;
    bool screenConnected = false;
    bool gridConnected = false;
    bool cathodeConnected = false;
    float vp = 0.0f;
    float vs = 0.0f;
    tube::PlateLimiter limiter;
    float vg = 0.0f;
    float vk = 0.0f;
};

} // namespace vkr

#endif
