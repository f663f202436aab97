#ifndef VKR_DSP_FILTER_H
#define VKR_DSP_FILTER_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Element.h"
#include "dsp/ElementMeta.h"
#include "dsp/PropertiesHandler.h"

namespace vkr {

class DSPContext;

// Base of every DSP element. A DSP graph drives an element in one of three ways: block
// processing (process(inputs, n)), per-sample processing (the same with n = 1) or the
// iteration protocol (iteration, getLastIterationResults, endIteration).
//
// Family conventions: each element owns one output buffer per output port, allocated by
// setBlockSize (buffers only grow); the results vector and the last iteration results hold
// one entry per output port from init on; processing never allocates.
class Filter : public Element {
public:
    Filter() = default;
    ~Filter() override;

    // Scalar property: forwarded to the properties handler, refused without one.
    void propertyChanged(const std::string& name, float value) override;
    using Element::propertyChanged;

    // Stores name, context and a copy of the properties. Every override calls it first.
    virtual void init(const std::string& name,
                      const std::unordered_map<std::string, std::string>& properties,
                      std::shared_ptr<DSPContext>& context) = 0;
    // Initialisation without properties; the stored property map stays unchanged.
    virtual void init(const std::string& name, std::shared_ptr<DSPContext>& context);

    // One input buffer into one output buffer.
    virtual void process(const float* input, float* output, unsigned long n) = 0;
    // Into the element's own output buffer, which is returned.
    virtual float* process(float* input, unsigned long n) = 0;
    // One buffer per input port into one buffer per output port.
    virtual void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                         unsigned long n) = 0;
    // One buffer per input port into the element's own output buffers.
    virtual void process(std::vector<float*>& inputs, unsigned long n) = 0;
    // One sample in, one sample out, state advanced.
    virtual float process(float input) = 0;

    // Forwarded to the properties handler when there is one.
    virtual void setSamplingRate(float rate);

    // One tentative step for one sample: one input value per input port.
    virtual void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                           int iteration) = 0;
    virtual std::vector<float>& getLastIterationResults() = 0;
    // Commits the last iteration results as the outputs of the sample.
    virtual void endIteration(int sample) = 0;

    virtual void setBlockSize(long n) = 0;
    virtual float* getResult(int index) = 0;
    virtual std::vector<float*>& getResults() = 0;
    virtual std::shared_ptr<ElementMeta> getMeta() = 0;
    // Clears the signal state, leaving properties and buffers.
    virtual void reset() = 0;

    // Twins: this filter and its like in a graph of the same shape, run together so that
    // the two recursions overlap. canRunWith: whether this filter may ever run a block with
    // twin. processWith: runs a block of n samples of this filter (inputs) and of twin
    // (twinInputs), each exactly as its own process(inputs, n) would; false, with neither
    // run, when the two cannot go together for this block. Neither is possible here.
    virtual bool canRunWith(const Filter&) const { return false; }
    virtual bool processWith(Filter&, std::vector<float*>&, std::vector<float*>&, unsigned long) {
        return false;
    }

    // Attaches a handler and hands it the stored model properties when there are any.
    virtual void setPropertiesHandler(std::shared_ptr<PropertiesHandler>& handler);

    long getMaxBlockSize() const { return maxBlockSize; }
    const std::unordered_map<std::string, std::string>& getProperties() const {
        return properties;
    }
    const std::shared_ptr<PropertiesHandler>& getPropertiesHandler() const {
        return propertiesHandler;
    }
    // The context that registers the element; empty once the context is gone.
    std::shared_ptr<DSPContext> getContext() const { return context.lock(); }

protected:
    // Held weak: the context owns its elements, so a shared handle here would be a cycle.
    std::weak_ptr<DSPContext> context;
    long maxBlockSize = 0;
    std::shared_ptr<PropertiesHandler> propertiesHandler;
    std::unordered_map<std::string, std::string> properties;
};

} // namespace vkr

#endif
