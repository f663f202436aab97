// The plug-in's element factories on their own and behind the engine's factories.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SourceAdmittance.h"
#include "VkrComponentFactory.h"
#include "VkrDSPElementFactory.h"
#include "circuit/ComponentFactory.h"
#include "circuit/Resistor.h"
#include "core/VKRException.h"
#include "dsp/BiQuad.h"
#include "dsp/DSPElementFactory.h"
#include "loader/LoaderTestSupport.h"

namespace vkr {
namespace {

// Runs the call and returns the text of the VKRException it throws, so a test can compare the
// exact wording. An exception of another type is not caught here and fails the test that made the
// call.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const VKRException& e) {
        return e.getMessage();
    }
    // Reached only when nothing was thrown; the marker differs from the expected texts, so a
    // missing error shows up as a failed comparison.
    return "<no error>";
}

TEST(PluginFactoriesTest, TheComponentFactoryMakesExactlySourceAdmittance) {
    VkrComponentFactory factory;
    EXPECT_TRUE(factory.canCreateComponent("SourceAdmittance"));
    // Near misses: wrong case, a trailing blank, a type the engine makes itself and the empty
    // name. They pin the match to the exact string.
    for (const char* other : {"sourceadmittance", "SourceAdmittance ", "Resistor", ""})
        EXPECT_FALSE(factory.canCreateComponent(other)) << '"' << other << '"';

    // The factory hands back raw pointers that the caller owns. Both objects stay alive together,
    // so different addresses prove that each call makes a new one.
    std::unique_ptr<Component> first(factory.createComponent("SourceAdmittance"));
    std::unique_ptr<Component> second(factory.createComponent("SourceAdmittance"));
    ASSERT_NE(first.get(), second.get());
    for (Component* made : {first.get(), second.get()}) {
        auto* admittance = dynamic_cast<SourceAdmittance*>(made);
        ASSERT_NE(admittance, nullptr);
        // No properties have been loaded yet, so these are the values a new element starts with,
        // before it has a table.
        EXPECT_EQ(admittance->getThreshold(), 0.1f);
        EXPECT_EQ(admittance->getLastAdmittance(), 0.0f);
        EXPECT_FALSE(admittance->getTable());
    }
    // The delete matters only if creation wrongly succeeds: the object is then freed and message
    // returns its marker. The plug-in's component factory says "component type" where the engine's
    // says "element type", so the wording tells which of them refused.
    EXPECT_EQ(message([&] { delete factory.createComponent("Resistor"); }),
              "Unknown component type: Resistor");
    EXPECT_EQ(message([&] { delete factory.createComponent(""); }), "Unknown component type: ");
}

TEST(PluginFactoriesTest, TheDSPElementFactoryMakesNothing) {
    VkrDSPElementFactory factory;
    EXPECT_TRUE(VkrDSPElementFactory::filtersMap.empty());
    for (const char* type : {"BiQuad", "SourceAdmittance", ""})
        EXPECT_FALSE(factory.canCreateFilter(type)) << type;
    EXPECT_EQ(message([&] { delete factory.createFilter("BiQuad"); }), "Unknown element type: BiQuad");
}

TEST(PluginFactoriesTest, TheEngineFactoriesAskThePluginOnlyForTypesTheyLack) {
    ComponentFactory components;
    std::shared_ptr<PluginComponentFactory> plugin = std::make_shared<VkrComponentFactory>();
    components.addPluginfactory(plugin);
    std::unique_ptr<Component> resistor(components.createComponent("Resistor"));
    // Through a reference to the base class typeid gives the object's dynamic type, and unlike
    // dynamic_cast it would not accept a class derived from Resistor.
    const Component& made = *resistor;
    EXPECT_EQ(typeid(made), typeid(Resistor));
    std::unique_ptr<Component> admittance(components.createComponent("SourceAdmittance"));
    EXPECT_NE(dynamic_cast<SourceAdmittance*>(admittance.get()), nullptr);
    // One letter in the wrong case is enough for both the engine and the plug-in to lack the type,
    // and the error that comes out has the engine's wording.
    EXPECT_EQ(message([&] { delete components.createComponent("Sourceadmittance"); }),
              "Unknown element type: Sourceadmittance");

    DSPElementFactory elements;
    std::shared_ptr<PluginDSPElementFactory> dsp = std::make_shared<VkrDSPElementFactory>();
    elements.addPluginFactory(dsp);
    std::unique_ptr<Filter> biquad(elements.create("BiQuad"));
    const Filter& filter = *biquad;
    EXPECT_EQ(typeid(filter), typeid(BiQuad));
    EXPECT_EQ(message([&] { delete elements.create("SourceAdmittance"); }),
              "Unknown element type: SourceAdmittance");
}

TEST(PluginFactoriesTest, AModelNamesSourceAdmittanceInCircuitsOnly) {
    // The three values of out fit the input range: from 0 to 2 in steps of 1 there are points at
    // 0, 1 and 2.
    const std::string circuit = R"(<Graph Name="c" Type="MNA">
      <Element Type="SourceAdmittance" Name="Rp">
        <Properties VinMin="0" VinMax="2" DeltaV="1" out="1|2|3"/>
        <Node Name="1"/><Node Name="GND"/></Element>
      <Analysis Type="DC"><Solver Type="Linear"/></Analysis></Graph>)";
    auto parser = std::make_unique<NewParser>();
    auto components = std::make_shared<ComponentFactory>();
    std::shared_ptr<PluginComponentFactory> plugin = std::make_shared<VkrComponentFactory>();
    components->addPluginfactory(plugin);
    parser->setComponentFactory(components);
    std::istringstream text(test::model(circuit));
    parser->parse(text);
    ASSERT_EQ(parser->getGraphs()->size(), 1u);

    // The engine's own factories know no such type, in either kind of graph.
    EXPECT_EQ(test::loadError(test::model(circuit)), "Unknown element type: SourceAdmittance");
    const std::string dsp = R"(<Graph Name="d" Type="DSP">
      <Element Type="SourceAdmittance" Name="Rp"/><NumberOfInputs>1</NumberOfInputs></Graph>)";
    auto dspParser = std::make_unique<NewParser>();
    auto elements = std::make_shared<DSPElementFactory>();
    std::shared_ptr<PluginDSPElementFactory> dspPlugin = std::make_shared<VkrDSPElementFactory>();
    elements->addPluginFactory(dspPlugin);
    // This parser also gets the component factory that can make SourceAdmittance, so the error
    // below shows that a DSP graph does not fall back on circuit components.
    dspParser->setComponentFactory(components);
    dspParser->setDSPElementFactory(elements);
    std::istringstream dspText(test::model(dsp));
    EXPECT_EQ(message([&] { dspParser->parse(dspText); }), "Unknown element type: SourceAdmittance");
}

} // namespace
} // namespace vkr
