/*
 * Keeps the name, context and property map of a DSP element and passes scalar changes and sampling
 * rates to an attached handler. The map stored by init is handed over only when
 * setPropertiesHandler runs, so a handler attached before init does not receive those properties
 * from here.
 */
#include "dsp/Filter.h"

#include "core/VKRException.h"
#include "dsp/DSPContext.h"

namespace vkr {

Filter::~Filter() = default;

void Filter::init(const std::string& elementName,
                  const std::unordered_map<std::string, std::string>& elementProperties,
                  std::shared_ptr<DSPContext>& dspContext) {
    name = elementName;
    context = dspContext;
    // A caller may pass the element's own map, in which case there is nothing to copy.
    if (&elementProperties != &properties)
        properties = elementProperties;
}

void Filter::init(const std::string& elementName, std::shared_ptr<DSPContext>& dspContext) {
    name = elementName;
    context = dspContext;
}

void Filter::propertyChanged(const std::string& propertyName, float value) {
    if (propertiesHandler) {
        propertiesHandler->propertyChanged(propertyName, value);
        return;
    }
    throw OperationNotSupportedException("propertyChanged(scalar) is not supported. Filter: " +
                                         name);
}

void Filter::setSamplingRate(float rate) {
    if (propertiesHandler)
        propertiesHandler->setSamplingRate(rate);
}

void Filter::setPropertiesHandler(std::shared_ptr<PropertiesHandler>& handler) {
    propertiesHandler = handler;
    if (propertiesHandler && !properties.empty())
        propertiesHandler->setProperties(properties);
}

} // namespace vkr
