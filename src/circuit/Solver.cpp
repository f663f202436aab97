#include "circuit/Solver.h"

#include "circuit/MNAContext.h"
#include "core/VKRException.h"

namespace vkr {

Solver::~Solver() = default;

void Solver::init(std::shared_ptr<MNAContext>& mnaContext) {
    if (!mnaContext)
        throw VKRException("Solver: context is not set");
    context = mnaContext;
}

} // namespace vkr
