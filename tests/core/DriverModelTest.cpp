#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/Control.h"
#include "core/Driver.h"
#include "core/Graph.h"
#include "core/VKRException.h"
#include "support/AllocationCounter.h"

using namespace vkr;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Loads a model and, as the plug-in does, gives the vector property of the "Tone" control
// a transfer function (the default one yields an empty list, which the biquad refuses).
std::shared_ptr<Driver> load(const std::string& text) {
    auto driver = Driver::create();
    std::istringstream model(text);
    driver->init(model);
    if (!driver->getControls())
        return driver;  // a model without controls
    for (auto& c : *driver->getControls())
        if (c->getName() == "Tone")
            c->setVectorPropertyCalcFunction((*c->getProperties())[0], [](float v) {
                return std::make_shared<std::vector<float>>(std::vector<float>{0.01f * v, 0.02f, 0.01f});
            });
    return driver;
}

std::string chainModel() { return readFile(std::string(VKR_TEST_DATA_DIR) + "/loader/chain.xml"); }

std::shared_ptr<Control> controlNamed(Driver& driver, const std::string& name) {
    for (auto& c : *driver.getControls())
        if (c->getName() == name)
            return c;
    return nullptr;
}

} // namespace

TEST(DriverModel, LoadsOrdersAndRunsAtEachGraphsRate) {
    auto driver = load(chainModel());
    // Model order: Input, Up, Stage, Down, Right, Select.
    EXPECT_EQ(driver->getOrder(), (std::vector<int>{4, 0, 1, 2, 3, 5}));
    EXPECT_EQ(driver->getMultipliers(), (std::vector<double>{1, 1, 4, 4, 1, 1}));
    EXPECT_EQ(driver->getGraph("Down")->getOutputMultiplier(), 1.0);
    ASSERT_EQ(driver->getControls()->size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ((*driver->getControls())[i]->getId(), static_cast<int>(i));

    driver->setBlockSize(64);
    driver->setSamplingRate(48000.0f);
    std::vector<float> left(64), right(64);
    for (size_t k = 0; k < 64; ++k) {
        left[k] = static_cast<float>(k % 7) * 0.125f;
        right[k] = 0.5f - static_cast<float>(k % 5) * 0.0625f;
    }
    std::vector<float*> io = {left.data(), right.data()};
    driver->process(io, 64);
    auto& results = *driver->getResults();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], right.data());  // host input 1 passed straight through
    std::vector<float> filtered(results[0], results[0] + 64);

    // The channel switch picks the right graph and bypasses it: from the next block on the
    // output is the host's second input, unchanged.
    controlNamed(*driver, "Channel")->setValue(1.0f);
    driver->process(io, 64);
    EXPECT_TRUE(driver->getGraph("Right")->isBypassed());
    EXPECT_EQ(std::vector<float>(results[0], results[0] + 64), right);
    controlNamed(*driver, "Channel")->setValue(0.0f);
    driver->process(io, 64);
    EXPECT_NE(std::vector<float>(results[0], results[0] + 64), right);

    // Steady state: no allocation, control changes included.
    controlNamed(*driver, "Volume")->setValue(0.3f);
    test::AllocationCounter counter;
    for (int b = 0; b < 8; ++b)
        driver->process(io, 64);
    EXPECT_EQ(counter.count(), 0);
}

// Halving the input gain halves every sample of the (linear) chain exactly.
TEST(DriverModel, AControlReachesItsElementAtTheNextBlock) {
    auto a = load(chainModel());
    auto b = load(chainModel());
    for (auto& d : {a, b}) {
        d->setBlockSize(32);
        d->setSamplingRate(44100.0f);
    }
    controlNamed(*b, "Volume")->setValue(0.25f);
    std::vector<float> left(32, 0.75f), right(32, 0.0f);
    std::vector<float*> io = {left.data(), right.data()};
    a->process(io, 32);
    b->process(io, 32);
    for (size_t k = 0; k < 32; ++k)
        ASSERT_EQ((*a->getResults())[0][k], 2.0f * (*b->getResults())[0][k]) << k;
}

TEST(DriverModel, AFailedLoadKeepsNothingAndMayBeRetried) {
    std::string bad = chainModel();
    bad.replace(bad.find("Graph=\"Right\" Element=\"RightGain\""), 13, "Graph=\"Nope\" ");
    auto driver = Driver::create();
    std::istringstream model(bad);
    try {
        driver->init(model);
        FAIL();
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage().rfind("Invalid Property: Invalid graph name Nope", 0), 0u) << e.getMessage();
    }
    EXPECT_FALSE(driver->isInitialized());
    EXPECT_FALSE(driver->getControls());
    EXPECT_THROW(driver->getGraph("Input"), InvalidArgumentException);

    std::istringstream good(chainModel());
    driver->init(good);
    EXPECT_TRUE(driver->isInitialized());
    std::istringstream again(chainModel());
    EXPECT_THROW(driver->init(again), VKRException);

    std::istringstream empty("");
    EXPECT_THROW(Driver::create()->init(empty), VKRException);
}

// A graph that runs below the host's rate feeding one that multiplies it back: at a block
// whose slow count is not whole (33 frames at 0.25 is 8.25), the fast graph's 8 frames times 4
// write 32, while its consumer reads 33. The last frame is a stale one from inside the buffer
// (the address sanitizer run would report a read past it).
TEST(DriverModel, AConsumerOfAMultipliedGraphReadsInsideItsBuffer) {
    // A graph of one gain fed from source (a graph, or "System"), at a multiplier.
    auto graph = [](const std::string& name, const char* multiplier, const char* gain, const std::string& source) {
        return "<Graph Name=\"" + name + "\" Type=\"DSP\" Multiplier=\"" + multiplier +
               "\"><Element Type=\"Gain\" Name=\"g\"><Properties Gain=\"" + gain +
               "\"/><Inputs><Input Port=\"in\" Element=\"Graph\" Output=\"0\"/></Inputs></Element>"
               "<Output><Node Name=\"out\" Element=\"g\" Port=\"out\"/></Output><NumberOfInputs>1</NumberOfInputs>"
               "<Inputs><Input Graph=\"" + source + "\" Node=\"" + (source == "System" ? "0" : "out") +
               "\"/></Inputs></Graph>";
    };
    const std::string model = "<System><Graphs>" + graph("Slow", "0.25", "1", "System") +
                              graph("Fast", "4.0", "1", "Slow") + graph("Out", "1.0", "2", "Fast") +
                              "</Graphs><Outputs><Output Graph=\"Out\" Node=\"out\"/></Outputs></System>";
    auto driver = load(model);
    driver->setBlockSize(33);
    driver->setSamplingRate(48000.0f);
    std::vector<float> in(33, 0.5f);
    std::vector<float*> io = {in.data()};
    for (size_t n : {33u, 17u, 33u})
        driver->process(io, n);
    const float* out = (*driver->getResults())[0];
    // The first 8 frames are the ones the slow graph passed on; the rest are stale or silent.
    for (size_t k = 0; k < 8; ++k)
        EXPECT_EQ(out[k], 1.0f) << k;
    for (size_t k = 8; k < 33; ++k)
        EXPECT_TRUE(out[k] == 0.0f || out[k] == 1.0f) << k;
}
