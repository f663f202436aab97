#ifndef VKR_DSP_PROPERTIESHANDLER_H
#define VKR_DSP_PROPERTIESHANDLER_H

#include <string>
#include <unordered_map>

namespace vkr {

// Optional per-element object that turns control values into an element's coefficients.
// It receives the element's model properties once when attached, its scalar properties and
// its sampling rate, and, when it asks for it, is called before every sample. A handler
// that models the element's whole response, state included, may instead filter the
// element's blocks itself.
class PropertiesHandler {
public:
    virtual ~PropertiesHandler() = default;

    virtual void setProperties(const std::unordered_map<std::string, std::string>& properties) = 0;
    virtual void propertyChanged(const std::string& name, float value) = 0;
    virtual void setSamplingRate(float rate) = 0;
    // True makes the element call calculate before each sample.
    virtual bool isSampleInOutDependent() = 0;
    virtual void calculate(float input, float lastOutput) = 0;
    virtual void calculate(float input, float lastOutput, int iteration) = 0;

    // Filters n samples of input into output (both non-null) in place of the element's own
    // arithmetic and history, and returns true; false leaves the block to the element, as
    // the default does.
    virtual bool process(const float* /*input*/, float* /*output*/, unsigned long /*n*/) {
        return false;
    }
    // Called when the element clears its state: a handler with state of its own clears it.
    virtual void reset() {}
};

} // namespace vkr

#endif
