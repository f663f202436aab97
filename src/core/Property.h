#ifndef VKR_CORE_PROPERTY_H
#define VKR_CORE_PROPERTY_H

#include <memory>
#include <string>
#include <vector>

namespace vkr {

class Element;
class Graph;

namespace property {

// Which value of a property a control computes and which element hook receives it.
// A fixed underlying type keeps every integer a valid value, so an unknown type can be
// detected and reported instead of being undefined.
enum PropertyType : int { Scalar = 0, Vector = 1 };

} // namespace property

// One element or graph property driven by a control. Shared by its control and the
// driver's property list; the driver binds element and graph by name and delivers value
// (or vectorValue) while it holds the control's lock.
class Property {
public:
    Property() = default;
    Property(const std::string& name, property::PropertyType type, const std::string& graphName,
             const std::string& elementName);

    int id = -1;
    std::string name;
    property::PropertyType type = property::Scalar;
    float value = 0.0f;
    std::shared_ptr<std::vector<float>> vectorValue;
    std::string graphName;
    std::string elementName; // empty: the property belongs to the graph itself
    Element* element = nullptr; // owned by the graph's context
    std::shared_ptr<Graph> graph;
};

} // namespace vkr

#endif
