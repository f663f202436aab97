/*
 * Checks how a type name is turned into a filter: the built-in table is consulted first, and then
 * the registered plugin factories in turn until one accepts the name. The plugin side is observed
 * through a small factory that writes each question and each creation to a log shared by its
 * instances, so the tests can compare the exact sequence of calls. An unknown name ends in an
 * exception once all have declined.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dsp/DSPElementFactory.h"
#include "dsp/Gain.h"
#include "dsp/LookupTableFilter.h"
#include "dsp/Mixer.h"
#include "dsp/Relaxation.h"
#include "dsp/Switch.h"
#include "ElementTestSupport.h"

using namespace vkr;

namespace {

class CountingFactory : public PluginDSPElementFactory {
public:
    CountingFactory(std::string type, std::vector<std::string>* log, std::string id)
        : type(std::move(type)), log(log), id(std::move(id)) {}
    // Returns a Gain whatever the type, since the tests look at the log and not at the filter. The
    // caller owns the result.
    Filter* createFilter(const std::string& t) override {
        log->push_back(id + " create " + t);
        return new Gain();
    }
    bool canCreateFilter(const std::string& t) override {
        log->push_back(id + " can " + t);
        return t == type;
    }

private:
    std::string type;
    // Borrowed, not owned: the vector must outlive the factories that write to it.
    std::vector<std::string>* log;
    std::string id;
};

} // namespace

TEST(DSPElementFactoryTest, BuiltInTypesComeFromTheTable) {
    DSPElementFactory factory;
    std::unique_ptr<Filter> gain(factory.create("Gain"));
    EXPECT_NE(dynamic_cast<Gain*>(gain.get()), nullptr);
    std::unique_ptr<Filter> lut(factory.create("LookupTableFilter"));
    EXPECT_NE(dynamic_cast<LookupTableFilter*>(lut.get()), nullptr);
    std::unique_ptr<Filter> mixer(factory.create("Mixer"));
    EXPECT_NE(dynamic_cast<Mixer*>(mixer.get()), nullptr);
    std::unique_ptr<Filter> relaxation(factory.create("Relaxation"));
    EXPECT_NE(dynamic_cast<Relaxation*>(relaxation.get()), nullptr);
    std::unique_ptr<Filter> sw(factory.create("Switch"));
    EXPECT_NE(dynamic_cast<Switch*>(sw.get()), nullptr);
    EXPECT_EQ(gain->getName(), ""); // not initialised
    EXPECT_EQ(test::messageOf([&] { factory.create("Resistor"); }),
              "Unknown element type: Resistor");
}

TEST(DSPElementFactoryTest, PluginFactoriesAreAskedInRegistrationOrderAfterTheTable) {
    std::vector<std::string> log;
    std::shared_ptr<PluginDSPElementFactory> first =
        std::make_shared<CountingFactory>("gain", &log, "A");
    std::shared_ptr<PluginDSPElementFactory> second =
        std::make_shared<CountingFactory>("gain", &log, "B");
    DSPElementFactory factory;
    factory.addPluginFactory(first);
    factory.addPluginFactory(second);

    std::unique_ptr<Filter> builtIn(factory.create("Gain"));
    EXPECT_TRUE(log.empty()); // the table wins

    // Lower-case "gain" is not in the table, so the plugins are asked. A accepts, so B is not even
    // questioned.
    std::unique_ptr<Filter> made(factory.create("gain"));
    EXPECT_EQ(log, (std::vector<std::string>{"A can gain", "A create gain"}));

    log.clear();
    EXPECT_THROW(factory.create("Other"), VKRException);
    EXPECT_EQ(log, (std::vector<std::string>{"A can Other", "B can Other"}));

    log.clear();
    DSPElementFactory twice;
    // Registering the same factory twice is not filtered out; it is then asked twice.
    twice.addPluginFactory(second);
    twice.addPluginFactory(second);
    EXPECT_THROW(twice.create("x"), VKRException);
    EXPECT_EQ(log, (std::vector<std::string>{"B can x", "B can x"}));

    std::shared_ptr<PluginDSPElementFactory> empty;
    EXPECT_THROW(factory.addPluginFactory(empty), InvalidArgumentException);
}
