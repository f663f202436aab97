/*
 * Ties a component to its name, nodes and context, and tells the context when its stamps change.
 * init must run first: it keeps the context both as a weak reference and as a plain pointer, one
 * for each way of reporting.
 */
#include "circuit/Component.h"

#include "circuit/MNAContext.h"
#include "core/VKRException.h"

namespace vkr {

Component::~Component() = default;

void Component::init(const std::string& componentName,
                     const std::unordered_map<std::string, std::string>&,
                     std::shared_ptr<std::vector<std::string>>& names,
                     std::shared_ptr<MNAContext>& mnaContext) {
    // Both checks precede the assignments, so a refused init changes nothing.
    if (!mnaContext)
        throw InvalidArgumentException("Component: context is not set. Component name=" +
                                       componentName);
    if (!names)
        throw InvalidArgumentException("Component: node names are not set. Component name=" +
                                       componentName);
    contextRef = mnaContext;
    context = mnaContext.get();
    name = componentName;
    nodeNames = names;
}

void Component::setNodeNumbers(std::shared_ptr<std::vector<int>>& numbers) { nodeNumbers = numbers; }

void Component::checkNodeCount(size_t expected, const char* message) const {
    // Names not yet set count as a mismatch too.
    if (!nodeNames || nodeNames->size() != expected)
        throw InvalidArgumentException(message);
}

void Component::raiseElementPropertyChanged() {
    // Once the context is gone the lock gives null and the change is dropped.
    if (std::shared_ptr<MNAContext> live = contextRef.lock())
        live->stampsChanged(*this);
}

void Component::markStampsChanged() {
    // Only a context that owns the component has it in its list, and it outlives it.
    if (context && contextIndex != static_cast<size_t>(-1))
        context->markStamps(*this);
}

} // namespace vkr
