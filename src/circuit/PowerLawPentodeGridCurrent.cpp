/*
 * Fits the one-voltage grid model to the three-voltage pentode interface by forwarding to
 * gridCurrent and dropping the plate and screen voltages. The derivative vector is made once in
 * the constructor and rewritten in place, so asking for derivatives allocates nothing here.
 */
#include "circuit/PowerLawPentodeGridCurrent.h"

#include "core/VKRException.h"

namespace vkr {

PowerLawPentodeGridCurrent::PowerLawPentodeGridCurrent()
    : derivatives(std::make_shared<std::vector<float>>(3, 0.0f)) {}

PowerLawPentodeGridCurrent::~PowerLawPentodeGridCurrent() = default;

void PowerLawPentodeGridCurrent::init(const std::unordered_map<std::string, std::string>& properties) {
    gridCurrent.init(properties);
}

void PowerLawPentodeGridCurrent::setProperty(const std::string&, double) {
    throw VKRException("PowerLawPentodeGridCurrent::setProperty is not yet implemented.");
}

float PowerLawPentodeGridCurrent::getCurrent(float Vgk, float, float) {
    return gridCurrent.getCurrent(Vgk);
}

float PowerLawPentodeGridCurrent::dIdVgk(float Vgk, float, float) { return gridCurrent.dIdVgk(Vgk); }

std::shared_ptr<std::vector<float>>& PowerLawPentodeGridCurrent::getDerivatives(float Vgk, float Vpk,
                                                                                float Vsk) {
    // Callers get a reference to the shared pointer itself and could reset it or clear the vector,
    // so it is checked before element 0 is written.
    if (!derivatives || derivatives->empty())
        throw VKRException("PowerLawPentodeGridCurrent: the derivative vector is empty.");
    (*derivatives)[0] = dIdVgk(Vgk, Vpk, Vsk);
    return derivatives;
}

} // namespace vkr
