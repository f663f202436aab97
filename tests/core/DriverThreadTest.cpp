// ctest-label: threads
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/Context.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/Element.h"
#include "core/Graph.h"
#include "core/Property.h"
#include "core/VKRException.h"

using namespace vkr;

namespace {

// Holds the last pair of values a control delivered; both come from one setValue.
class PairElement : public Element {
public:
    // Same text as the properties' elementName. OneContext returns its element whatever name is
    // asked for.
    PairElement() { name = "E"; }
    // A name other than "A" lands in b; the test wires up just "A" and "B".
    void propertyChanged(const std::string& property, float value) override {
        (property == "A" ? a : b) = value;
    }
    float a = 0, b = 0;
};

class OneContext : public Context {
public:
    // The context owns the element, which therefore has to come from new.
    ~OneContext() override { delete element; }
    Element* getElementByName(std::string) override { return element; }
    void addElement(Element* e) override { element = e; }
    Element* element = nullptr;
};

// One input, one output: each sample is scaled by the element's a, so the output shows which
// control value was in force for the block.
class PassGraph : public Graph {
public:
    PassGraph() : context(std::make_shared<OneContext>()) {
        name = "G";
        numberOfInputs = numberOfOutputs = 1;
    }
    std::shared_ptr<Context> getContext() override { return context; }
    void setBlockSize(long n) override {
        // Size the buffer before taking its address, since assign may reallocate and would leave
        // results dangling. process writes n samples here, so n must not exceed the block size.
        buffer.assign(static_cast<size_t>(n), 0.0f);
        results = {buffer.data()};
    }
    void setSamplingRate(float) override {}
    void process(std::vector<float*>& in, std::vector<float*>&, size_t n) override { process(in, n); }
    void process(std::vector<float*>& in, size_t n) override {
        // The cast is unchecked and relies on the test adding nothing but a PairElement.
        auto* e = static_cast<PairElement*>(context->element);
        // Every delivered pair belongs to one setValue: b == 2a.
        if (e->b != 2.0f * e->a)
            ++torn;
        // setSuspend waits for a running block, so none runs while suspended.
        if (context->getDriver()->getSuspend())
            ++ranWhileSuspended;
        for (size_t k = 0; k < n; ++k)
            buffer[k] = in[0][k] * e->a;
    }
    void init() override {}
    std::shared_ptr<OneContext> context;
    std::vector<float> buffer;
    int torn = 0;
    int ranWhileSuspended = 0;
};

} // namespace

TEST(DriverThreads, ControlsAndSuspendFromAnotherThreadWhileBlocksRun) {
    auto driver = Driver::create();
    auto graph = std::make_shared<PassGraph>();
    graph->context->addElement(new PairElement());
    auto pa = std::make_shared<Property>();
    pa->name = "A";
    pa->graphName = "G";
    pa->elementName = "E";
    // Copying pa keeps the same graph and element, so one control reaches both fields of the
    // PairElement.
    auto pb = std::make_shared<Property>(*pa);
    pb->name = "B";
    auto control = std::make_shared<Control>("C", "C", -1, 0.0f);
    control->setProperties(std::make_shared<std::vector<std::shared_ptr<Property>>>(
        std::vector<std::shared_ptr<Property>>{pa, pb}));
    driver->setGraphs(std::make_shared<Driver::GraphList>(Driver::GraphList{graph}));
    auto inputs = std::make_shared<Driver::IndexTable>(1, std::make_shared<std::vector<int>>(1, -1));
    auto indices = std::make_shared<Driver::IndexTable>(1, std::make_shared<std::vector<int>>(1, 0));
    driver->setInputGraphs(inputs);
    driver->setInputIndices(indices);
    driver->setOutputGraphs(std::make_shared<std::vector<int>>(1, 0));
    driver->setOutputIndices(std::make_shared<std::vector<int>>(1, 0));
    driver->setControls(std::make_shared<Driver::ControlList>(Driver::ControlList{control}));
    driver->setBlockSize(32);
    driver->init();
    // Makes setValue(3) deliver a = 3 and b = 6. It is set before the writer starts; otherwise b
    // would equal a and be counted as torn.
    control->setPropertyCalcFunction(pb, [](float v) { return 2.0f * v; });

    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Every 100th value toggles suspension, giving 20 suspend and resume pairs spread among
        // the 2000 updates.
        for (int i = 1; i <= 2000; ++i) {
            control->setValue(static_cast<float>(i));
            if (i % 100 == 0) {
                driver->setSuspend(true);
                driver->setSuspend(false);
            }
        }
        done = true;
    });
    std::vector<float> in(32, 1.0f);
    std::vector<float*> io = {in.data()};
    long blocks = 0, refused = 0;
    // The second condition keeps the loop going until ten blocks have succeeded, even if the
    // writer finishes before the first one runs.
    while (!done.load() || blocks < 10) {
        try {
            driver->process(io, 32);
            ++blocks;
        } catch (const VKRException& e) {
            // A block refused during suspension is expected, but only with this message.
            EXPECT_EQ(e.getMessage(), "Driver: Cannot process. Driver is in the suspend state.");
            ++refused;
        }
    }
    // After the join no suspension can be pending and the last setValue has returned, so the next
    // block must succeed.
    writer.join();
    driver->process(io, 32);
    EXPECT_EQ(graph->torn, 0);
    EXPECT_EQ(graph->ranWhileSuspended, 0);
    // Input 1.0 times the final a of 2000. Whole numbers this small are exact in float, so
    // equality is fair here and in the b == 2a check.
    EXPECT_EQ((*driver->getResults())[0][0], 2000.0f);
    EXPECT_FALSE(driver->getIsProcessing());
}
