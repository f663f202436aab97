/*
 * Supplies the default property handlers, which throw with the element's name, so a derived class
 * must override the forms it accepts and a change of another form is reported instead of lost.
 */
#include "core/Element.h"

#include "core/VKRException.h"

namespace vkr {

// The destructor is pure virtual yet still needs a body, because derived destructors call it.
Element::~Element() = default;

void Element::propertiesChanged(const std::unordered_map<std::string, std::string>&) {
    throw OperationNotSupportedException("propertiesChanged is not supported. Element: " + name);
}

void Element::propertyChanged(const std::string&, std::shared_ptr<std::vector<float>>&) {
    throw OperationNotSupportedException("propertyChanged(vector) is not supported. Element: " + name);
}

void Element::propertyChanged(const std::string&, float) {
    throw OperationNotSupportedException("propertyChanged(scalar) is not supported. Element: " + name);
}

} // namespace vkr
