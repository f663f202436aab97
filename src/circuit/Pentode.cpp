/*
 * Turns the solver's estimate into four terminal currents and their 4 x 4 derivative matrix, in
 * the order plate, screen, grid, cathode. Properties feed three current models, which take
 * voltages relative to the cathode. getRhs and getJacobian each pass the estimate through setVpgks
 * first, so both may change it. They need the models from init and the node numbers from
 * setNodeNumbers beforehand.
 */
#include "circuit/Pentode.h"

#include <cmath>

#include "circuit/NKPentodeAnodeCurrent.h"
#include "circuit/NKPentodeScreenCurrent.h"
#include "circuit/PowerLawPentodeGridCurrent.h"
#include "circuit/TubeTypes.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

namespace {

const char* const tooFew = "Pentode: a current model has fewer than 3 derivatives.";

} // namespace

Pentode::Pentode() = default;

Pentode::~Pentode() = default;

void Pentode::init(const std::string& componentName,
                   const std::unordered_map<std::string, std::string>& properties,
                   std::shared_ptr<std::vector<std::string>>& names,
                   std::shared_ptr<MNAContext>& mnaContext) {
    Component::init(componentName, properties, names, mnaContext);
    checkNodeCount(4, "Pentode must have four nodes");
    setProperties(properties);
}

void Pentode::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    importProperties(tube::withBuiltInType(properties, pentode::properties,
                                           "Invalid built-in pentode type: "));
}

void Pentode::importProperties(const std::unordered_map<std::string, std::string>& properties) {
    // The only pentode models: the keys are read, and these are used whatever they say.
    std::string model = "PowerLaw";
    parseProperty(properties, "GridCurrent", model, Util::strToString);
    auto grid = std::make_unique<PowerLawPentodeGridCurrent>();
    grid->init(properties);
    model = "NormanKoren";
    parseProperty(properties, "AnodeCurrent", model, Util::strToString);
    auto plate = std::make_unique<NKPentodeAnodeCurrent>();
    plate->init(properties);
    model = "NormanKoren";
    parseProperty(properties, "ScreenCurrent", model, Util::strToString);
    auto screen = std::make_unique<NKPentodeScreenCurrent>();
    screen->init(properties);
    // The members change only after all three init calls have returned; moving one up could leave
    // old and new models mixed after a throw.
    gridCurrent = std::move(grid);
    plateCurrent = std::move(plate);
    screenCurrent = std::move(screen);
}

// The size is checked before entries 0 to 3 are read. A negative number marks a terminal without
// an entry in x, and the flags keep setVpgks from indexing with it.
void Pentode::setNodeNumbers(std::shared_ptr<std::vector<int>>& numbers) {
    if (!numbers || numbers->size() != 4)
        throw InvalidArgumentException("Pentode must have four nodes");
    Component::setNodeNumbers(numbers);
    plateConnected = (*numbers)[0] >= 0;
    screenConnected = (*numbers)[1] >= 0;
    gridConnected = (*numbers)[2] >= 0;
    cathodeConnected = (*numbers)[3] >= 0;
}

// An unconnected terminal counts as 0 V. Screen and cathode are cut off at zero, which also turns
// a NaN there into 0, while the grid passes unchanged. The limiter takes vg and the clamped vk, so
// it must run after both. Writing back keeps the solver's estimate equal to the voltages the
// currents belong to; where terminals share a node, the last write stays, in the order cathode,
// plate, screen.
void Pentode::setVpgks(Eigen::VectorXf& x) {
    const std::vector<int>& nodes = *nodeNumbers;
    const float plate = plateConnected ? x(nodes[0]) : 0.0f;
    const float screen = screenConnected ? x(nodes[1]) : 0.0f;
    vg = gridConnected ? x(nodes[2]) : 0.0f;
    const float cathode = cathodeConnected ? x(nodes[3]) : 0.0f;
    vs = screen >= 0.0f ? screen : 0.0f;
    vk = cathode >= 0.0f ? cathode : 0.0f;
    vp = limiter.limit(plate, vg, vk);
    if (cathodeConnected)
        x(nodes[3]) = vk;
    if (plateConnected)
        x(nodes[0]) = vp;
    if (screenConnected)
        x(nodes[1]) = vs;
}

float* Pentode::getRhs(Eigen::VectorXf& x) {
    setVpgks(x);
    const float vgk = vg - vk;
    const float vpk = vp - vk;
    const float vsk = vs - vk;
    rhs[2] = -gridCurrent->getCurrent(vgk, vpk, vsk);
    rhs[1] = -screenCurrent->getCurrent(vgk, vpk, vsk);
    const float ip = plateCurrent->getCurrent(vgk, vpk, vsk);
    rhs[0] = -ip;
    // The cathode returns what the other three draw, so the entries sum to zero up to rounding:
    // currents of 5, 2 and 1 for plate, screen and grid give -5, -2, -1 and 8.
    rhs[3] = ip - rhs[2] - rhs[1];
    static const char* const literals[4] = {"Pentode: rhs[p] is not a valid number: ",
                                            "Pentode: rhs[s] is not a valid number: ",
                                            "Pentode: rhs[g] is not a valid number: ",
                                            "Pentode: rhs[k] is not a valid number: "};
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(rhs[k]))
            tube::refuseValue(literals[k], rhs[k], vg, vp, vk);
    return rhs;
}

float** Pentode::getJacobian(Eigen::VectorXf& x) {
    setVpgks(x);
    const float vgk = vg - vk;
    const float vpk = vp - vk;
    const float vsk = vs - vk;
    // Models list derivatives by vgk, vpk, vsk. Only the first is used for the grid, and the
    // screen's by vpk is skipped, hence the zeros in their rows below.
    const float dIgdV = tube::derivativesOf(gridCurrent->getDerivatives(vgk, vpk, vsk), 3, tooFew)[0];
    const std::vector<float>& plate = tube::derivativesOf(plateCurrent->getDerivatives(vgk, vpk, vsk), 3, tooFew);
    const float dIpdVgk = plate[0];
    const float dIpdVpk = plate[1];
    const float dIpdVsk = plate[2];
    const std::vector<float>& screen = tube::derivativesOf(screenCurrent->getDerivatives(vgk, vpk, vsk), 3, tooFew);
    const float dIsdVgk = screen[0];
    const float dIsdVsk = screen[2];
    const float values[6] = {dIgdV, dIpdVgk, dIpdVpk, dIpdVsk, dIsdVgk, dIsdVsk};
    static const char* const literals[6] = {"Pentode: dIgdV is not a valid number: ",
                                            "Pentode: dIpdVgk is not a valid number: ",
                                            "Pentode: dIpdVpk is not a valid number: ",
                                            "Pentode: dIpdVsk is not a valid number: ",
                                            "Pentode: dIsdVgk is not a valid number: ",
                                            "Pentode: dIsdVsk is not a valid number: "};
    // All six are checked before the matrix is written, so a refusal leaves the previous Jacobian
    // whole.
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(values[k]))
            tube::refuseValue(literals[k], values[k], vg, vp, vk, vs);

    // Columns follow the nodes, not the models' order, so vgk's derivative lands in column 2. Each
    // control voltage subtracts vk, which makes the cathode column minus the row's sum:
    // derivatives 4, 1 and 2 by vgk, vpk and vsk give 1, 2, 4, -7. Signs are opposite to the
    // derivative of rhs, matching a residual of A*x - rhs(x).
    float* plateRow = jacobian[0];
    plateRow[0] = dIpdVpk;
    plateRow[1] = dIpdVsk;
    plateRow[2] = dIpdVgk;
    plateRow[3] = -(dIpdVgk + dIpdVpk + dIpdVsk);
    float* screenRow = jacobian[1];
    screenRow[0] = 0.0f;
    screenRow[1] = dIsdVsk;
    screenRow[2] = dIsdVgk;
    screenRow[3] = -(dIsdVgk + dIsdVsk);
    float* gridRow = jacobian[2];
    gridRow[0] = 0.0f;
    gridRow[1] = 0.0f;
    gridRow[2] = dIgdV;
    gridRow[3] = -dIgdV;
    // Minus the sum of the three rows above, so every column adds up to zero, as the currents do;
    // a term added to one row must be balanced here.
    float* cathodeRow = jacobian[3];
    cathodeRow[0] = -dIpdVpk;
    cathodeRow[1] = -(dIpdVsk + dIsdVsk);
    cathodeRow[2] = -(dIpdVgk + dIgdV + dIsdVgk);
    cathodeRow[3] = dIpdVgk + dIpdVpk + dIpdVsk + dIgdV + dIsdVgk + dIsdVsk;
    return jacobian.get();
}

} // namespace vkr
