#include "core/Driver.h"

namespace vkr {

std::shared_ptr<Driver> Driver::create() { return std::shared_ptr<Driver>(new Driver()); }

} // namespace vkr
