/*
 * Fills the constant stamps of an ideal amplifier and checks its nodes at init.
 */
#include "circuit/OpAmp.h"

#include "core/VKRException.h"

namespace vkr {

OpAmp::OpAmp() {
    B[1][0] = 1.0f;
    // With neither D nor a right-hand side, the branch row reads v0 - v2 = 0, whatever current B
    // feeds into node 1.
    C[0][0] = 1.0f;
    C[0][2] = -1.0f;
}

OpAmp::~OpAmp() = default;

void OpAmp::init(const std::string& componentName,
                 const std::unordered_map<std::string, std::string>& properties,
                 std::shared_ptr<std::vector<std::string>>& names,
                 std::shared_ptr<MNAContext>& mnaContext) {
    Component::init(componentName, properties, names, mnaContext);
    checkNodeCount(3, "OpAmp must have three nodes");
    if (isGround((*nodeNames)[1]))
        throw InvalidArgumentException("OpAmp cannot have a grounded output node. OpAmp name=" +
                                       name);
}

} // namespace vkr
