#ifndef VKR_DSP_DSPCONTEXT_H
#define VKR_DSP_DSPCONTEXT_H

#include <string>
#include <unordered_map>
#include <vector>

#include "core/Context.h"

namespace vkr {

class Element;
class Filter;

// Registry of one DSP graph's filters. A filter's position in registration order is its
// filter index. The context owns the registered filters and deletes them.
class DSPContext : public Context {
public:
    DSPContext();
    ~DSPContext() override;

    // Stores the rate, then passes it to every filter in filter-index order.
    void setSamplingRate(float rate) override;
    Element* getElementByName(std::string name) override;
    // Registers a filter under its name and takes ownership of it. A refused element
    // (null, not a filter, or a duplicate name) stays with the caller.
    void addElement(Element* element) override;

    // Passes n to every filter in filter-index order.
    void setBlockSize(long n);
    std::vector<Filter*>& getFilters() { return filters; }

private:
    std::unordered_map<std::string, Filter*> filtersByName;
    std::vector<Filter*> filters;
};

} // namespace vkr

#endif
