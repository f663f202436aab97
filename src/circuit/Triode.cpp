/*
 * Models a three-terminal tube as voltage-controlled currents for an iterative solver. The
 * property map is completed and handed to one grid and one plate current model; node numbers then
 * tell which terminals are connected. Both getRhs and getJacobian first pass the solver's estimate
 * through setVpgk, which sets the shared terminal voltages, and then evaluate the models at the
 * grid-cathode and plate-cathode differences. Both return storage owned by the triode, overwritten
 * by the next such call.
 */
#include "circuit/Triode.h"

#include <cmath>

#include "circuit/NKTriodeAnodeCurrent.h"
#include "circuit/PowerLawTriodeGridCurrent.h"
#include "circuit/TubeTypes.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

Triode::Triode() = default;

Triode::~Triode() = default;

void Triode::init(const std::string& componentName,
                  const std::unordered_map<std::string, std::string>& properties,
                  std::shared_ptr<std::vector<std::string>>& names,
                  std::shared_ptr<MNAContext>& mnaContext) {
    Component::init(componentName, properties, names, mnaContext);
    checkNodeCount(3, "Triode must have three nodes");
    setProperties(properties);
}

void Triode::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    importProperties(tube::withBuiltInType(properties, triode::properties,
                                           "Invalid built-in triode type: "));
}

void Triode::importProperties(const std::unordered_map<std::string, std::string>& properties) {
    // The only triode models: the keys are read, and these are used whatever they say.
    std::string gridModel = "PowerLaw";
    parseProperty(properties, "GridCurrent", gridModel, Util::strToString);
    auto grid = std::make_unique<PowerLawTriodeGridCurrent>();
    grid->init(properties);
    std::string plateModel = "NormanKoren";
    parseProperty(properties, "AnodeCurrent", plateModel, Util::strToString);
    auto plate = std::make_unique<NKTriodeAnodeCurrent>();
    plate->init(properties);
    // Moved in only after both models have initialised, so the members never mix an old model with
    // a new one.
    gridCurrent = std::move(grid);
    plateCurrent = std::move(plate);
}

void Triode::setNodeNumbers(std::shared_ptr<std::vector<int>>& numbers) {
    if (!numbers || numbers->size() != 3)
        throw InvalidArgumentException("Triode must have three nodes");
    Component::setNodeNumbers(numbers);
    // A negative number marks a terminal without an unknown in x; setVpgk reads it as 0 V and
    // writes nothing back.
    plateConnected = (*numbers)[0] >= 0;
    gridConnected = (*numbers)[1] >= 0;
    cathodeConnected = (*numbers)[2] >= 0;
}

void Triode::setVpgk(Eigen::VectorXf& x) {
    const std::vector<int>& nodes = *nodeNumbers;
    const float plate = plateConnected ? x(nodes[0]) : 0.0f;
    vg = gridConnected ? x(nodes[1]) : 0.0f;
    const float cathode = cathodeConnected ? x(nodes[2]) : 0.0f;
    // The cathode is clamped before the plate because the limiter uses vk as a lower bound. A
    // negative or NaN estimate becomes 0.
    vk = cathode >= 0.0f ? cathode : 0.0f;
    // The limiter remembers its result, so each call counts as a step, whether it came from getRhs
    // or getJacobian. After 100 V an estimate of 350 V gives 200 V, and one of 20 V gives 50 V if
    // grid and cathode lie below that.
    vp = limiter.limit(plate, vg, vk);
    if (cathodeConnected)
        x(nodes[2]) = vk;
    if (plateConnected)
        x(nodes[0]) = vp;
}

float* Triode::getRhs(Eigen::VectorXf& x) {
    setVpgk(x);
    const float vgk = vg - vk;
    const float vpk = vp - vk;
    const float ig = gridCurrent->getCurrent(vgk, vpk);
    rhs[1] = -ig;
    const float ip = plateCurrent->getCurrent(vgk, vpk);
    rhs[0] = -ip;
    // The three entries cancel, as the cathode returns what plate and grid take: ip = 0.001 and ig
    // = 0.0002 give -0.001, -0.0002 and 0.0012.
    rhs[2] = ip + ig;
    static const char* const literals[3] = {"Triode: rhs[p] is not a valid number: ",
                                            "Triode: rhs[g] is not a valid number: ",
                                            "Triode: rhs[k] is not a valid number: "};
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(rhs[k]))
            tube::refuseValue(literals[k], rhs[k], vg, vp, vk);
    return rhs;
}

float** Triode::getJacobian(Eigen::VectorXf& x) {
    setVpgk(x);
    const float vgk = vg - vk;
    const float vpk = vp - vk;
    const std::vector<float>& plate = tube::derivativesOf(
        plateCurrent->getDerivatives(vgk, vpk), 2, "Triode: the plate current has fewer than 2 derivatives.");
    const float d = plate[0];
    const float e = plate[1];
    const float c = gridCurrent->dIdVgk(vgk, vpk);
    if (!std::isfinite(d))
        tube::refuseValue("Triode: dIpdVgk is not a valid number: ", d, vg, vp, vk);
    if (!std::isfinite(e))
        tube::refuseValue("Triode: dIpdVpk is not a valid number: ", e, vg, vp, vk);
    if (!std::isfinite(c))
        tube::refuseValue("Triode: dIgdV is not a valid number: ", c, vg, vp, vk);
    // Rows are the plate, grid and cathode currents, columns the three node voltages in the same
    // order. The signs are those of -rhs, as in A*x - rhs(x). The cathode voltage enters both
    // differences negatively, hence -d - e: with d = 0.002 and e = 0.00002 the plate row is
    // 0.00002, 0.002, -0.00202. Each row and each column adds up to 0, apart from rounding.
    float* plateRow = jacobian[0];
    plateRow[0] = e;
    plateRow[1] = d;
    plateRow[2] = -d - e;
    float* gridRow = jacobian[1];
    gridRow[0] = 0.0f;
    gridRow[1] = c;
    gridRow[2] = -c;
    float* cathodeRow = jacobian[2];
    cathodeRow[0] = -e;
    cathodeRow[1] = -d - c;
    cathodeRow[2] = d + e + c;
    return jacobian.get();
}

} // namespace vkr
