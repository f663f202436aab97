/*
 * Checks how the XML of a Controls element becomes a list of Control objects with their layout and
 * properties, and which message ends a faulty one. XML text goes through one helper that loads it
 * with pugixml and hands the Controls node to the parser; a second helper wraps the first and
 * turns the outcome into a string. Accepted input is checked field by field, while rejected input
 * sits in tables of rows that feed a single parameterized test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Control.h"
#include "core/Property.h"
#include "core/VKRException.h"
#include "loader/ControlsParser.h"
#include "loader/LoaderTestSupport.h"
#include "loader/PropertiesParser.h"

namespace vkr {
namespace {

using ControlList = std::vector<std::shared_ptr<Control>>;

// The text goes to saveToCorpus before parsing, so input that makes the parser throw has been
// handed over too. The XML document is local and dies on return, so the controls the tests read
// afterwards must not depend on its nodes.
std::shared_ptr<ControlList> parseControls(const std::string& text) {
    test::saveToCorpus(test::model(test::gainGraph("A"), text));
    pugi::xml_document document;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(document.load_string(text.c_str()));
    return ControlsParser::parse(document.child("Controls"));
}

// Returns the exception's message, or a marker in angle brackets when nothing or something else
// was thrown. A wrong outcome then shows up as a plain string mismatch in the calling test.
std::string controlsError(const std::string& text) {
    try {
        parseControls(text);
    } catch (const VKRException& e) {
        return e.getMessage();
    } catch (...) {
        return "<not a VKRException>";
    }
    return "<no error>";
}

// The input mixes in things that must leave no trace: an unknown attribute, a second Properties
// block and a commented-out Control. Three controls remain, with ids 0 to 2 taken from their
// position.
TEST(ControlsParser, BuildsControlsInDocumentOrder) {
    auto controls = parseControls(R"(<Controls>
      <Control Name="Gain" DisplayName="Gain knob" Value="0.75dB">
        <UIProperties ControlType="CAnimKnob" Image="knob.png" X="10" Y="-4" Width="64"
                      Height="32" NumberOfImages="3" HeightOfOneImage="12.5" Other="x"/>
        <Properties>
          <Property Name="Gain" Graph="A" Element="g"/>
          <Property Name="Bypass_1" Graph="B" Element=""/>
          <Property Name="Vout" Graph="A" Element="t" Type="Vector"/>
          <Property Name="Off" Graph="B" Type="Scalar"/>
        </Properties>
        <Properties><Property Name="Ignored" Graph="A"/></Properties>
      </Control>
      <!-- <Control Name="Hidden" DisplayName="" Value="1"><Properties/></Control> -->
      <Control Name="Gain" DisplayName="" Value=""><UIProperties/><Properties/></Control>
      <Control Name="" DisplayName="x" Value="1"><UIProperties X="10"/><Properties/></Control>
    </Controls>)");
    // The assertions are fatal here because the lines below dereference the pointer and index the
    // list.
    ASSERT_TRUE(controls);
    ASSERT_EQ(controls->size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((*controls)[i]->getId(), i);

    Control& first = *(*controls)[0];
    EXPECT_EQ(first.getName(), "Gain");
    EXPECT_EQ(first.getDisplayName(), "Gain knob");
    // The number at the start of "0.75dB" is read and the unit dropped. 0.75 has an exact binary
    // form, so comparing with EXPECT_EQ is sound.
    EXPECT_EQ(first.getValue(), 0.75f);
    EXPECT_TRUE(first.getIsUpdated());
    const UIProperties& layout = *first.getUIProperties();
    EXPECT_EQ(layout.controlType, "CAnimKnob");
    EXPECT_EQ(layout.image, "knob.png");
    EXPECT_EQ(layout.x, 10);
    EXPECT_EQ(layout.y, -4);
    EXPECT_EQ(layout.width, 64);
    EXPECT_EQ(layout.height, 32);
    EXPECT_EQ(layout.numberOfImages, 3);
    EXPECT_EQ(layout.heightOfOneImage, 12.5);

    auto& properties = *first.getProperties();
    ASSERT_EQ(properties.size(), 4u);
    struct Expected {
        const char* name;
        property::PropertyType type;
        const char* graph;
        const char* element;
    };
    // A missing Type gives Scalar, and a missing Element reads the same as an empty one, as the
    // "Off" row shows.
    const Expected expected[] = {{"Gain", property::Scalar, "A", "g"},
                                 {"Bypass_1", property::Scalar, "B", ""},
                                 {"Vout", property::Vector, "A", "t"},
                                 {"Off", property::Scalar, "B", ""}};
    for (size_t i = 0; i < 4; ++i) {
        const Property& p = *properties[i];
        // Parsing records only names: the id stays -1 and the element and graph pointers stay
        // empty, so a property is not yet tied to a graph.
        EXPECT_EQ(p.id, -1);
        EXPECT_EQ(p.name, expected[i].name);
        EXPECT_EQ(p.type, expected[i].type);
        EXPECT_EQ(p.graphName, expected[i].graph);
        EXPECT_EQ(p.elementName, expected[i].element);
        // Each property starts with its control's value, even the Vector one, whose vectorValue
        // stays unset.
        EXPECT_EQ(p.value, 0.75f);
        EXPECT_FALSE(p.vectorValue);
        EXPECT_EQ(p.element, nullptr);
        EXPECT_FALSE(p.graph);
    }

    // Two controls of one name each get their own id; an empty Value reads 0; empty
    // UIProperties leave the constructor's layout.
    Control& second = *(*controls)[1];
    EXPECT_EQ(second.getName(), "Gain");
    EXPECT_EQ(second.getValue(), 0.0f);
    ASSERT_TRUE(second.getProperties());
    EXPECT_TRUE(second.getProperties()->empty());
    EXPECT_TRUE(second.getIsUpdated());
    EXPECT_EQ(second.getUIProperties()->controlType, "");
    EXPECT_EQ(second.getUIProperties()->x, 0);

    // This control has an empty Name and is still accepted; only a missing attribute is an error.
    // Layout fields without an attribute keep their defaults next to the X that was given.
    const UIProperties& onlyX = *(*controls)[2]->getUIProperties();
    EXPECT_EQ(onlyX.x, 10);
    EXPECT_EQ(onlyX.y, 0);
    EXPECT_EQ(onlyX.image, "");
    EXPECT_EQ(onlyX.heightOfOneImage, 0.0);
}

// Callers must test the pointer before using the list. A child element of another name does not
// count as a control.
TEST(ControlsParser, NoControlGivesAnEmptyPointer) {
    EXPECT_FALSE(parseControls("<Controls/>"));
    EXPECT_FALSE(parseControls("<Controls><Other/></Controls>"));
}

// Unlike the control list, an empty property list is a real object, so it can be walked without a
// null check. Name and Graph on the Properties element itself do not make a property.
TEST(PropertiesParser, NoPropertyGivesAnEmptyList) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<Properties Name="x" Graph="y"/>)"));
    auto list = PropertiesParser::parse(document.child("Properties"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

// The fault is only a label for test output; control is the XML fragment under test, and message
// must match in full.
struct FailureRow {
    const char* fault;
    std::string control;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureRow. Without it a failing row would not be printed by its label.
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.fault; }

// Both tables below run through this fixture. In the numeric one, 1e39 fits a double but exceeds
// the float maximum of about 3.4e38, while -1e999 overflows even a double. The message repeats the
// raw text, so " NaN" keeps its leading space.
class ControlFailure : public ::testing::TestWithParam<FailureRow> {};

// The leading control has no UIProperties, so that element must stay optional or these rows would
// fail on the wrong control.
TEST_P(ControlFailure, EndsInTheMessage) {
    // A valid control stands before the faulty one, so the fault ends a half-built list.
    std::string text = R"(<Controls><Control Name="ok" DisplayName="ok" Value="1"><Properties>
        <Property Name="Gain" Graph="A" Element="g"/></Properties></Control>)" +
                       GetParam().control + "</Controls>";
    EXPECT_EQ(controlsError(text), GetParam().message);
}

// Everything around the property is valid, so the error can only come from the attributes passed
// in.
std::string withProperty(const std::string& attributes) {
    return R"(<Control Name="C" DisplayName="C" Value="0"><Properties><Property )" + attributes +
           "/></Properties></Control>";
}

// Type is matched by case, so "scalar" is rejected, and an empty Type is an error although a
// missing one means Scalar. In the row without Properties, a Property placed directly under the
// Control does not stand in for the block.
INSTANTIATE_TEST_SUITE_P(
    TableFaults, ControlFailure,
    ::testing::Values(
        FailureRow{"Control without Name", R"(<Control DisplayName="C" Value="0"><Properties/></Control>)",
                   "Control without a name."},
        FailureRow{"Control without DisplayName", R"(<Control Name="C" Value="0"><Properties/></Control>)",
                   "Control without a display name. Control name: C"},
        FailureRow{"Control without Value", R"(<Control Name="C" DisplayName="C"><Properties/></Control>)",
                   "Control without a Value. Control name: C"},
        FailureRow{"Control without Properties",
                   R"(<Control Name="C" DisplayName="C" Value="0"><UIProperties X="1"/><Property Name="x" Graph="A"/></Control>)",
                   "Control without properties. Control name: C"},
        FailureRow{"Property without Name", withProperty(R"(Graph="A")"), "Property without a name."},
        FailureRow{"Property without Graph", withProperty(R"(Name="Gain" Element="g")"),
                   "Property without a graph. Property name: Gain"},
        FailureRow{"Property Type in lower case", withProperty(R"(Name="Gain" Graph="A" Type="vector")"),
                   "Unknown property type vector"},
        FailureRow{"Property Type scalar", withProperty(R"(Name="Gain" Graph="A" Type="scalar")"),
                   "Unknown property type scalar"},
        FailureRow{"Property Type empty", withProperty(R"(Name="Gain" Graph="A" Type="")"),
                   "Unknown property type "}));

// A starting value that is not a finite float would reach every property it drives.
INSTANTIATE_TEST_SUITE_P(
    UnsafeInput, ControlFailure,
    ::testing::Values(
        FailureRow{"Value inf", R"(<Control Name="C" DisplayName="C" Value="inf"><Properties/></Control>)",
                   "Invalid Control Value. Control name: C Value: inf"},
        FailureRow{"Value nan", R"(<Control Name="C" DisplayName="C" Value=" NaN"><Properties/></Control>)",
                   "Invalid Control Value. Control name: C Value:  NaN"},
        FailureRow{"Value overflowing a double", R"(<Control Name="C" DisplayName="C" Value="-1e999"><Properties/></Control>)",
                   "Invalid Control Value. Control name: C Value: -1e999"},
        FailureRow{"Value overflowing a float", R"(<Control Name="C" DisplayName="C" Value="1e39"><Properties/></Control>)",
                   "Invalid Control Value. Control name: C Value: 1e39"}));

} // namespace
} // namespace vkr
