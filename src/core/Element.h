#ifndef VKR_CORE_ELEMENT_H
#define VKR_CORE_ELEMENT_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vkr {

// One processing block inside a graph: a DSP filter or a circuit component.
class Element {
public:
    Element() = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    virtual ~Element() = 0;

    // A new property map for the element.
    virtual void propertiesChanged(const std::unordered_map<std::string, std::string>& properties);
    // One vector-valued control property.
    virtual void propertyChanged(const std::string& name, std::shared_ptr<std::vector<float>>& value);
    // One scalar control property.
    virtual void propertyChanged(const std::string& name, float value);

    virtual const std::string& getName() const { return name; }

protected:
    std::string name;
};

} // namespace vkr

#endif
