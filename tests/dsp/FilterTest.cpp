/*
 * Checks how a filter stores its name, context and properties, what it passes on to an attached
 * PropertiesHandler, and how the meta classes turn port names into indices. The forwarding tests
 * use a handler that logs its calls, so a forwarded value can be told from a dropped one. In them
 * init comes first, because it supplies the property map and the name that appears in error texts.
 * The meta tests need no filter: they query the metas directly and compare the index or the full
 * refusal message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/VKRException.h"
#include "dsp/BasicFilterMeta.h"
#include "dsp/DSPContext.h"
#include "dsp/MixerMeta.h"
#include "dsp/SwitchMeta.h"
#include "ElementTestSupport.h"
#include "ProbeFilter.h"

using namespace vkr;
using vkr::test::messageOf;

namespace {

// Logs what a filter passes to its handler. Both calculate overloads do nothing, because these
// tests look at forwarding and not at computed values.
class RecordingHandler : public PropertiesHandler {
public:
    void setProperties(const std::unordered_map<std::string, std::string>& p) override {
        ++setPropertiesCalls;
        received = p;
    }
    void propertyChanged(const std::string& name, float value) override {
        scalars.emplace_back(name, value);
    }
    void setSamplingRate(float rate) override { rates.push_back(rate); }
    bool isSampleInOutDependent() override { return false; }
    void calculate(float, float) override {}
    void calculate(float, float, int) override {}

    int setPropertiesCalls = 0;
    std::unordered_map<std::string, std::string> received;
    std::vector<std::pair<std::string, float>> scalars;
    std::vector<float> rates;
};

} // namespace

TEST(FilterTest, InitStoresNameContextAndPropertiesAndInitWithoutPropertiesKeepsThem) {
    auto context = std::make_shared<DSPContext>();
    test::ProbeFilter filter(1);
    filter.init("P", {{"A", "1"}, {"B", "x"}}, context);
    EXPECT_EQ(filter.getName(), "P");
    EXPECT_EQ(filter.getContext(), context);
    EXPECT_EQ(filter.getProperties().size(), 2u);

    auto other = std::make_shared<DSPContext>();
    // This overload takes no map: it replaces the name and the context but leaves the map from the
    // first init, so "B" still reads "x".
    filter.init("Q", other);
    EXPECT_EQ(filter.getName(), "Q");
    EXPECT_EQ(filter.getContext(), other);
    EXPECT_EQ(filter.getProperties().at("B"), "x");
}

TEST(FilterTest, HandlerReceivesThePropertyMapOncePerAttachmentOnlyWhenNotEmpty) {
    auto context = std::make_shared<DSPContext>();
    test::ProbeFilter empty(1);
    empty.init("E", {}, context);
    auto handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<PropertiesHandler> h = handler;
    empty.setPropertiesHandler(h);
    // The map is pushed during attachment, and an empty map is not pushed at all, so the count
    // stays at 0.
    EXPECT_EQ(handler->setPropertiesCalls, 0);

    test::ProbeFilter full(1);
    full.init("F", {{"Gain", "1"}, {"Other", "2"}}, context);
    full.setPropertiesHandler(h);
    // Attaching the same handler again is not treated as a duplicate: each attachment pushes the
    // map, which takes the count from 0 to 2.
    full.setPropertiesHandler(h);
    EXPECT_EQ(handler->setPropertiesCalls, 2);
    EXPECT_EQ(handler->received.size(), 2u);
    EXPECT_EQ(handler->received.at("Other"), "2");
}

TEST(FilterTest, ScalarPropertiesAndRateGoToTheHandlerOrAreRefused) {
    auto context = std::make_shared<DSPContext>();
    test::ProbeFilter filter(1);
    filter.init("Vol", {}, context);
    EXPECT_EQ(messageOf([&] { filter.propertyChanged("Gain", 0.5f); }),
              "propertyChanged(scalar) is not supported. Filter: Vol");
    EXPECT_THROW(filter.propertyChanged("Gain", 0.5f), OperationNotSupportedException);
    filter.setSamplingRate(48000.0f); // no handler: nothing happens

    auto handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<PropertiesHandler> h = handler;
    filter.setPropertiesHandler(h);
    filter.propertyChanged("Gain", 0.5f);
    filter.setSamplingRate(96000.0f);
    ASSERT_EQ(handler->scalars.size(), 1u);
    EXPECT_EQ(handler->scalars[0].first, "Gain");
    EXPECT_EQ(handler->scalars[0].second, 0.5f);
    // The 48000 set before the attachment is not replayed to the handler, so the log holds just
    // the later rate.
    EXPECT_EQ(handler->rates, std::vector<float>{96000.0f});
}

TEST(FilterTest, SingleInputMetasCompareNamesExactly) {
    BasicFilterMeta basic;
    MixerMeta mixer;
    // Both metas go through the base pointer, so they have to agree on indices, port counts and
    // message texts.
    for (ElementMeta* meta : std::vector<ElementMeta*>{&basic, &mixer}) {
        EXPECT_EQ(meta->getInputIndex("in"), 0);
        EXPECT_EQ(meta->getOutputIndex("out"), 0);
        EXPECT_EQ(meta->getNumberOfInputs(), 1);
        EXPECT_EQ(meta->getNumberOfOutputs(), 1);
        EXPECT_EQ(messageOf([&] { meta->getInputIndex("In"); }),
                  "Invalid input port name: In. Expected \"in\".");
        // Names are not trimmed: one trailing space is enough for a refusal.
        EXPECT_EQ(messageOf([&] { meta->getInputIndex("in "); }),
                  "Invalid input port name: in . Expected \"in\".");
        EXPECT_EQ(messageOf([&] { meta->getOutputIndex("Out"); }),
                  "Invalid output port name: Out. Expected \"out\".");
        EXPECT_THROW(meta->getInputIndex("x"), InvalidArgumentException);
        EXPECT_THROW(meta->getOutputIndex("x"), InvalidArgumentException);
    }
}

TEST(FilterTest, SwitchMetaReadsTheIndexAfterThePrefix) {
    SwitchMeta meta;
    meta.setNumberOfInputs(2);
    EXPECT_EQ(meta.getNumberOfInputs(), 2);
    EXPECT_EQ(meta.getNumberOfOutputs(), 1);
    EXPECT_EQ(meta.getOutputIndex("out"), 0);

    struct Case {
        const char* port;
        int index; // -1: refused as out of range, -2: refused for the prefix
    };
    // The text after "in_" is read leniently: no digits gives 0, "1b" stops at the b and gives 1,
    // and a plus sign is accepted. The range check follows, so with two inputs 2 and -1 are
    // refused, and so is a number too large for a 32-bit int. A wrong prefix, including a capital
    // I, gets the other message.
    const Case cases[] = {{"in_0", 0}, {"in_1", 1},   {"in_", 0},          {"in_a", 0},
                          {"in_1b", 1}, {"in_+1", 1}, {"in_2", -1},        {"in_-1", -1},
                          {"in_99999999999", -1},     {"in1", -2},         {"In_0", -2},
                          {"", -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        std::string port = c.port;
        if (c.index >= 0) {
            EXPECT_EQ(meta.getInputIndex(port), c.index);
        } else if (c.index == -1) {
            EXPECT_EQ(messageOf([&] { meta.getInputIndex(port); }),
                      "SwitchMeta: Invalid input port " + port + ", NumberOfInputs=2");
        } else {
            EXPECT_EQ(messageOf([&] { meta.getInputIndex(port); }),
                      "Invalid input port name: " + port +
                          ". INput port name must start with \"in_\" followed by a number.");
        }
    }
    EXPECT_THROW(meta.getInputIndex("in_5"), InvalidArgumentException);
}
