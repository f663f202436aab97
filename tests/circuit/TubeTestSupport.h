#ifndef VKR_TESTS_CIRCUIT_TUBETESTSUPPORT_H
#define VKR_TESTS_CIRCUIT_TUBETESTSUPPORT_H

// A tube alone in an initialised context, evaluated at solution vectors made by hand.

#include <memory>
#include <string>
#include <vector>

#include "circuit/MNAContext.h"
#include "core/Util.h"

namespace vkr::test {

template <typename Tube>
struct LoneTube {
    std::shared_ptr<MNAContext> context = std::make_shared<MNAContext>();
    Tube* tube = nullptr;
    std::vector<std::string> nodes;

    // nodes: the tube's node names; "GND" grounds a terminal.
    LoneTube(const PropertyMap& properties, std::vector<std::string> nodeNames) : nodes(nodeNames) {
        auto owned = std::make_unique<Tube>();
        auto names = std::make_shared<std::vector<std::string>>(std::move(nodeNames));
        owned->init("V1", properties, names, context);
        context->addElement(owned.get());
        tube = owned.release();
        context->init();
    }
    // A solution vector with the given terminal voltages (grounded terminals skipped).
    Eigen::VectorXf x(const std::vector<float>& voltages) const {
        Eigen::VectorXf v = Eigen::VectorXf::Zero(context->getSize());
        for (size_t k = 0; k < nodes.size(); ++k)
            if (context->getNodeIndex(nodes[k]) >= 0)
                v(context->getNodeIndex(nodes[k])) = voltages[k];
        return v;
    }
    float at(const Eigen::VectorXf& v, const std::string& node) const {
        return v(context->getNodeIndex(node));
    }
};

} // namespace vkr::test

#endif
