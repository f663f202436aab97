/*
 * Fits the one-voltage grid model to the two-voltage triode interface: init, getCurrent and dIdVgk
 * forward to gridCurrent, and the plate voltage is ignored. getDerivatives refreshes element 0 of
 * a vector made in the constructor.
 */
#include "circuit/PowerLawTriodeGridCurrent.h"

#include "core/VKRException.h"

namespace vkr {

PowerLawTriodeGridCurrent::PowerLawTriodeGridCurrent()
    : derivatives(std::make_shared<std::vector<float>>(2, 0.0f)) {}

PowerLawTriodeGridCurrent::~PowerLawTriodeGridCurrent() = default;

void PowerLawTriodeGridCurrent::init(const std::unordered_map<std::string, std::string>& properties) {
    gridCurrent.init(properties);
}

void PowerLawTriodeGridCurrent::setProperty(const std::string&, double) {
    throw VKRException("PowerLawTriodeGridCurrent::setProperty is not yet implemented.");
}

float PowerLawTriodeGridCurrent::getCurrent(float Vgk, float) { return gridCurrent.getCurrent(Vgk); }

float PowerLawTriodeGridCurrent::dIdVgk(float Vgk, float) { return gridCurrent.dIdVgk(Vgk); }

std::shared_ptr<std::vector<float>>& PowerLawTriodeGridCurrent::getDerivatives(float Vgk, float Vpk) {
    // The pointer is handed out by reference, so a caller may have emptied it since the last call.
    if (!derivatives || derivatives->empty())
        throw VKRException("PowerLawTriodeGridCurrent: the derivative vector is empty.");
    (*derivatives)[0] = dIdVgk(Vgk, Vpk);
    // The same vector each time; a caller that needs older values has to copy them.
    return derivatives;
}

} // namespace vkr
