/*
 * Gives the concrete circuit solvers their common ground: storage of the context they work on and
 * strict readers for required properties. A reader looks up a key, converts its text and either
 * returns a checked number or throws InvalidArgumentException, so a derived setProperties can
 * gather values into locals before it changes its own state.
 */
#include "circuit/Solver.h"

#include <cmath>

#include "circuit/MNAContext.h"
#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

Solver::~Solver() = default;

// Pure virtual yet defined: an override calls it by its qualified name, as
// Solver::init(mnaContext), to share ownership of the context.
void Solver::init(std::shared_ptr<MNAContext>& mnaContext) {
    if (!mnaContext)
        throw VKRException("Solver: context is not set");
    context = mnaContext;
}

float Solver::requiredPositive(const std::unordered_map<std::string, std::string>& properties,
                               const std::string& prefix, const std::string& key,
                               const std::string& label) {
    auto it = properties.find(key);
    if (it == properties.end())
        throw InvalidArgumentException(prefix + key + " is not defined.");
    const float value = static_cast<float>(Util::atofC(it->second.c_str()));
    // Written as a negated comparison because NaN fails every ordered comparison; a test for value
    // <= 0 would let it through. Negative infinity also stops here, which leaves only positive
    // infinity for the next check.
    if (!(value > 0.0f))
        throw InvalidArgumentException(prefix + key + " must be greater than 0. " + label + "=" +
                                       toString(value));
    if (std::isinf(value))
        throw InvalidArgumentException(prefix + key + " must be a finite number. " + label + "=" +
                                       toString(value));
    return value;
}

int Solver::requiredMaxIterations(const std::unordered_map<std::string, std::string>& properties,
                                  const std::string& prefix) {
    auto it = properties.find("MaxIterations");
    if (it == properties.end())
        throw InvalidArgumentException(prefix + "MaxIterations is not defined.");
    const int value = Util::atoiC(it->second.c_str());
    if (value < 1)
        throw InvalidArgumentException(prefix + "MaxIterations must be greater than 0. MaxIterations=" +
                                       toString(value));
    // Every sample may run this many passes.
    if (value > Limits::maxIterations)
        throw InvalidArgumentException(prefix + "MaxIterations must not be greater than " +
                                       toString(Limits::maxIterations) +
                                       ". MaxIterations=" + toString(value));
    return value;
}

} // namespace vkr
