/*
 * Provides what ideal voltage sources have in common: the constant stamps of the branch current
 * and the choice between two forms. chooseForm derives the default form from which nodes are
 * grounded, and checkForm later judges a requested form against that result, so chooseForm has to
 * run first. They share fixedVoltageNodeName, where an empty name means that no node can be fixed.
 */
#include "circuit/VoltageSource.h"

#include "core/VKRException.h"

namespace vkr {

// B puts the branch current into the plus row with +1 and the minus row with -1; C forms v(plus) -
// v(minus). The values hold for any source, so they are set once.
VoltageSource::VoltageSource() {
    B[0][0] = 1.0f;
    B[1][0] = -1.0f;
    C[0][0] = 1.0f;
    C[0][1] = -1.0f;
}

VoltageSource::~VoltageSource() = default;

void VoltageSource::init(const std::string& componentName,
                         const std::unordered_map<std::string, std::string>& properties,
                         std::shared_ptr<std::vector<std::string>>& names,
                         std::shared_ptr<MNAContext>& mnaContext) {
    Component::init(componentName, properties, names, mnaContext);
}

void VoltageSource::chooseForm(const char* nodeCountMessage, bool& fixed) {
    checkNodeCount(2, nodeCountMessage);
    const std::string& plus = (*nodeNames)[0];
    const std::string& minus = (*nodeNames)[1];
    const bool plusGround = isGround(plus);
    const bool minusGround = isGround(minus);
    // Cleared first so that a source with both nodes grounded, or neither, ends with no name and
    // the branch-current form.
    fixedVoltageNodeName.clear();
    fixed = false;
    // Fixing a node is only right when the other node is ground.
    if (!plusGround && minusGround) {
        fixedVoltageNodeName = plus;
        fixed = true;
    } else if (plusGround && !minusGround) {
        // Only the name is kept, not the side. When minus is the free node its voltage is the
        // negated source value, which is why VoltageInputSource fills rhs[1] with the opposite
        // sign.
        fixedVoltageNodeName = minus;
        fixed = true;
    }
}

void VoltageSource::checkForm(bool newFixed, bool currentFixed, const std::string& className) const {
    if (formSettled && newFixed != currentFixed)
        throw InvalidArgumentException("UseFixedVoltage cannot be changed after init. " +
                                       className + " name=" + name);
    if (newFixed && fixedVoltageNodeName.empty())
        throw InvalidArgumentException("UseFixedVoltage needs exactly one grounded node. " +
                                       className + " name=" + name);
}

} // namespace vkr
