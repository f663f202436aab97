/*
 * Keeps one set of filter pointers in two containers: the vector gives the order for rate and
 * block size changes and drives deletion, and the map finds a filter by name. addElement fills
 * both together.
 */
#include "dsp/DSPContext.h"

#include "core/VKRException.h"
#include "dsp/Filter.h"

namespace vkr {

DSPContext::DSPContext() { samplingRate = 0.0f; }

DSPContext::~DSPContext() {
    for (Filter* filter : filters)
        delete filter;
}

void DSPContext::setSamplingRate(float rate) {
    Context::setSamplingRate(rate);
    // Read back so that the filters get the value the base class holds, not the raw argument.
    float stored = getSamplingRate();
    for (Filter* filter : filters)
        filter->setSamplingRate(stored);
}

Element* DSPContext::getElementByName(std::string elementName) {
    auto it = filtersByName.find(elementName);
    if (it == filtersByName.end())
        throw InvalidArgumentException("DSOContext: Cannot find element with name " +
                                       elementName);
    return it->second;
}

void DSPContext::addElement(Element* element) {
    if (!element)
        throw InvalidArgumentException("DSPContext: Cannot add a null element.");
    Filter* filter = dynamic_cast<Filter*>(element);
    if (!filter)
        throw InvalidArgumentException("DSPContext: Element is not a filter: " +
                                       element->getName());
    const std::string& elementName = filter->getName();
    if (filtersByName.count(elementName))
        throw VKRException("DSPContext: Duplicate element name: " + elementName);
    // Room is made before the map changes, so push_back cannot throw and leave a filter in the map
    // alone.
    filters.reserve(filters.size() + 1);
    filtersByName.emplace(elementName, filter);
    filters.push_back(filter);
}

void DSPContext::setBlockSize(long n) {
    for (Filter* filter : filters)
        filter->setBlockSize(n);
}

} // namespace vkr
