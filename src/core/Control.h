#ifndef VKR_CORE_CONTROL_H
#define VKR_CORE_CONTROL_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Property.h"
#include "core/UIProperties.h"

namespace vkr {

// One user parameter: its value (0 to 1 as the host sends it), the properties it drives
// and one transfer function per property.
//
// Lock protocol: writers (setValue and the set...CalcFunction calls) spin on the control's
// flag until they own it, recompute every property under it and mark the control updated.
// The driver only tries the flag once per block with lock(), delivers the property values
// while holding it, clears the mark and unlocks; it never waits for a writer.
class Control {
public:
    using PropertyList = std::vector<std::shared_ptr<Property>>;
    using ScalarMapping = std::function<float(float)>;
    using VectorMapping = std::function<std::shared_ptr<std::vector<float>>(float)>;

    Control();
    Control(const std::string& name, const std::string& displayName, int id, float value);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    std::string& getName() { return name; }
    std::string& getDisplayName() { return displayName; }
    void setName(const std::string& n) { name = n; }
    int getId() const { return id; }
    void setId(int i) { id = i; }
    // Safe from any thread; writers change the value under the lock.
    float getValue() const { return value.load(); }
    std::shared_ptr<PropertyList>& getProperties() { return properties; }
    UIProperties* getUIProperties() { return &uiProperties; }
    bool getIsUpdated() const { return isUpdated.load(); }
    // Clears the updated mark; returns whether it was set.
    bool clearIsUpdated() { return isUpdated.exchange(false); }

    // Reads the layout keys present in map; absent keys leave their fields unchanged.
    void setUiProperties(const std::unordered_map<std::string, std::string>& map);

    // Installs the property list once, with identity scalar and empty-vector mappings,
    // every property's value set to the control's value. Runs before the control is shared.
    void setProperties(const std::shared_ptr<PropertyList>& list);

    // Installs the transfer function of the first property whose id equals property's id
    // and recomputes that property from the control's value.
    void setPropertyCalcFunction(std::shared_ptr<Property>& property, ScalarMapping fn);
    void setVectorPropertyCalcFunction(std::shared_ptr<Property>& property, VectorMapping fn);

    // Stores v and recomputes every property through its mapping, under the lock.
    void setValue(float v);

    // Try-lock: false means the caller now holds the lock, true that it is held elsewhere.
    bool lock() { return lockFlag.exchange(true); }
    void unlock() { lockFlag.store(false); }

    // A control whose owner applies its properties itself (for example along a ramp): the
    // driver leaves it alone; the owner takes each new value through the updated mark.
    void setAppliedByOwner(bool value) { appliedByOwner.store(value); }
    bool isAppliedByOwner() const { return appliedByOwner.load(); }
    // The transfer function of property i, for an owner that computes property values for
    // values of its own. Read while no writer installs mappings (after construction).
    const ScalarMapping& getScalarMapping(std::size_t i) const { return scalarMappings.at(i); }

protected:
    UIProperties uiProperties;
    int id = 0;
    std::string name;
    std::string displayName;
    std::atomic<float> value{0.0f};
    std::atomic<bool> isUpdated{false};
    std::atomic<bool> lockFlag{false};
    std::atomic<bool> appliedByOwner{false};
    std::shared_ptr<PropertyList> properties;
    std::vector<ScalarMapping> scalarMappings;
    std::vector<VectorMapping> vectorMappings;

private:
    class SpinGuard;
    // The property list is shared with its creator and may have grown since setProperties:
    // gives every property a mapping (the defaults) so entry i always exists.
    void growMappings();
    // Index of the first property with the given id, or -1.
    long findProperty(int propertyId) const;
    // Installs fn as the mapping of the property with the given property's id and stores
    // fn(value) through store; shared by the scalar and the vector form.
    template <typename Mapping, typename Store>
    void installMapping(std::shared_ptr<Property>& property, Mapping fn,
                        std::vector<Mapping>& mappings, Store store);
};

} // namespace vkr

#endif
