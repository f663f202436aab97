#ifndef VKR_CORE_CONTEXT_H
#define VKR_CORE_CONTEXT_H

#include <memory>
#include <string>

namespace vkr {

class Driver;
class Element;
class Graph;

// What the elements of one graph share: the graph's sampling rate, the graph and the driver.
// The back-references are held weak: the driver owns the graphs and each graph owns its
// context, so shared handles here would keep the whole system alive forever. The getters
// hand out shared handles made from the weak ones (empty once the owner is gone).
class Context {
public:
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    virtual ~Context() = default;

    virtual float getSamplingRate() { return samplingRate; }
    virtual void setSamplingRate(float rate) { samplingRate = rate; }
    virtual Element* getElementByName(std::string name) = 0;
    virtual void addElement(Element* element) = 0;
    virtual std::shared_ptr<Driver> getDriver() { return driverRef.lock(); }
    virtual void setDriver(const std::shared_ptr<Driver>& driver) { driverRef = driver; }
    virtual std::shared_ptr<Graph> getGraph() { return graphRef.lock(); }
    virtual void setGraph(const std::shared_ptr<Graph>& graph) { graphRef = graph; }

protected:
    float samplingRate = -1.0f;

private:
    std::weak_ptr<Driver> driverRef;
    std::weak_ptr<Graph> graphRef;
};

} // namespace vkr

#endif
