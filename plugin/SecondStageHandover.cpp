#include "SecondStageHandover.h"

#include <cmath>

#include "VolCtrlPropertiesHandler.h"
#include "circuit/Capacitor.h"
#include "circuit/MNAContext.h"
#include "core/Driver.h"
#include "core/Graph.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/Filter.h"
#include "dsp/LookupTableFilter.h"

namespace {

[[noreturn]] void refuse(const std::string& what) {
    throw vkr::VKRException("SecondStageHandover: " + what);
}

} // namespace

SecondStageHandover::SecondStageHandover(vkr::Driver& driver, const std::string& cheapGraph,
                                         const std::string& couplingFilter, const std::string& circuitGraph) {
    cheapForm = driver.getGraph(cheapGraph).get();
    circuitForm = driver.getGraph(circuitGraph).get();
    auto* dsp = dynamic_cast<vkr::DSPContext*>(cheapForm->getContext().get());
    circuit = dynamic_cast<vkr::MNAContext*>(circuitForm->getContext().get());
    if (!dsp || !circuit)
        refuse(cheapGraph + " is not a DSP graph or " + circuitGraph + " not a circuit");
    auto* filter = dynamic_cast<vkr::Filter*>(dsp->getElementByName(couplingFilter));
    handler = filter ? dynamic_cast<vkr::VolCtrlPropertiesHandler*>(filter->getPropertiesHandler().get()) : nullptr;
    plateTable = dynamic_cast<vkr::LookupTableFilter*>(dsp->getElementByName("V2"));
    coupling = dynamic_cast<vkr::Capacitor*>(circuit->getElementByName("Cp"));
    grid = dynamic_cast<vkr::Capacitor*>(circuit->getElementByName("Cpg2"));
    source = circuit->getNodeIndex("1");
    plate = circuit->getNodeIndex("P");
    top = circuit->getNodeIndex("POT1");
    gridNode = circuit->getNodeIndex("G2");
    output = circuit->getNodeIndex("P2");
    if (!handler || !plateTable || !coupling || !grid || source < 0 || plate < 0 || top < 0 || gridNode < 0 ||
        output < 0)
        refuse("the second stage of " + cheapGraph + " and " + circuitGraph + " is not the preamp's");
}

void SecondStageHandover::handOverToIncoming() {
    if (circuitForm->isOff() && !cheapForm->isOff())
        circuitFromCheap();
    else if (cheapForm->isOff() && !circuitForm->isOff())
        cheapFromCircuit();
}

void SecondStageHandover::circuitFromCheap() {
    const vkr::VolCtrlPropertiesHandler::NetworkState s = handler->getNetworkState();
    Eigen::VectorXf& x = circuit->getSolutionVector();
    const double wiperTop = s.gridVoltage + s.couplingCurrent * handler->getUpperResistance();
    x[source] = static_cast<float>(s.sourceVoltage);
    x[top] = static_cast<float>(wiperTop);
    x[plate] = static_cast<float>(wiperTop + s.couplingVoltage);
    x[gridNode] = static_cast<float>(s.gridVoltage);
    x[output] = plateTable->process(static_cast<float>(s.gridVoltage));
    // A capacitor's current is G v + h after its step: the histories that give these
    // currents at these voltages.
    coupling->resumeFrom(static_cast<float>(s.couplingCurrent - coupling->getConductance() * s.couplingVoltage));
    grid->resumeFrom(static_cast<float>(s.gridCapacitorCurrent - grid->getConductance() * s.gridVoltage));
}

void SecondStageHandover::cheapFromCircuit() {
    const Eigen::VectorXf& x = circuit->getSolutionVector();
    vkr::VolCtrlPropertiesHandler::NetworkState s;
    s.couplingVoltage = static_cast<double>(x[plate]) - static_cast<double>(x[top]);
    s.couplingCurrent = coupling->getConductance() * s.couplingVoltage + coupling->getHistory();
    s.gridVoltage = x[gridNode];
    s.gridCapacitorCurrent = grid->getConductance() * s.gridVoltage + grid->getHistory();
    s.sourceVoltage = x[source];
    // A circuit that never ran, or whose state is not finite, leaves the cheap form as it is.
    if (coupling->isFirstStepPending() || grid->isFirstStepPending() ||
        !std::isfinite(s.couplingVoltage + s.couplingCurrent + s.gridVoltage + s.gridCapacitorCurrent +
                       s.sourceVoltage))
        return;
    handler->setNetworkState(s);
}
