#ifndef VKR_CORE_DRIVER_H
#define VKR_CORE_DRIVER_H

#include <atomic>
#include <memory>

namespace vkr {

// The system of graphs: owns the graphs, their connection tables and controls, and runs
// them block by block. Made only through create(), since it hands out handles to itself;
// it holds itself weakly so dropping the last outside handle frees the whole system.
class Driver : public std::enable_shared_from_this<Driver> {
public:
    static std::shared_ptr<Driver> create();
    virtual ~Driver() = default;
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Asks for the rate multipliers to be recomputed at the start of the next block.
    virtual void multiplierChanged() { multipliersChanged.store(true); }
    bool getMultipliersChanged() const { return multipliersChanged.load(); }

protected:
    Driver() = default;

    std::atomic<bool> multipliersChanged{false};
};

} // namespace vkr

#endif
