// Tubes loaded from a model text: their properties as the text gives them, completed by
// the built-in type, and their refusals passed on unchanged by the loader.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "circuit/Circuit.h"
#include "circuit/MNAContext.h"
#include "circuit/NKPentodeAnodeCurrent.h"
#include "circuit/NKTriodeAnodeCurrent.h"
#include "circuit/Pentode.h"
#include "circuit/Triode.h"
#include "loader/LoaderTestSupport.h"

namespace vkr {
namespace {

using test::loadError;
using test::model;
using test::parseModel;

// A circuit graph "C" with a triode "V1" and a pentode "V2" of the given properties and nodes.
std::string tubes(const std::string& triodeProperties, const std::string& pentodeProperties,
                  const std::string& triodeNodes = R"(<Node Name="P"/><Node Name="G"/><Node Name="K"/>)",
                  const std::string& pentodeNodes =
                      R"(<Node Name="P"/><Node Name="S"/><Node Name="G"/><Node Name="K"/>)") {
    // Properties arguments land inside an unclosed Properties tag, so they must be bare
    // attributes, while node arguments are whole Node elements. By default the tubes share P, G
    // and K, and S belongs to the pentode alone. A node argument replaces the whole list, which
    // lets a case pass two or five nodes.
    return model(R"(<Graph Name="C" Type="MNA">
  <Element Type="Triode" Name="V1"><Properties )" + triodeProperties + "/>" + triodeNodes + R"(</Element>
  <Element Type="Pentode" Name="V2"><Properties )" + pentodeProperties + "/>" + pentodeNodes + R"(</Element>
  <Element Type="Resistor" Name="R"><Properties Resistance="1000"/><Node Name="K"/><Node Name="GND"/></Element>
  <Output><Node Name="P"/></Output>
  <Analysis Type="DC"><Solver Type="NewtonRaphson"><Properties RelativeTollerance="1e-3"
    AbsoluteTollerance="1e-6" MaxIterations="10"/></Solver></Analysis></Graph>)");
}

TEST(TubeModel, LoadsTubesWithTheirTypes) {
    // Each tube gets a type plus one constant of its own, so the checks below can tell an override
    // from a value filled in by the type.
    auto parser = parseModel(tubes(R"(Type="12AY7" mu="50" DoNotInterpolate="true")",
                                   R"(Type="5881" Kg1="2000")"));
    // The cast yields null if the graph is not a Circuit, and the assertion then stops the test
    // before the pointer is used.
    auto circuit = std::dynamic_pointer_cast<Circuit>(parser->getGraphs()->front());
    ASSERT_TRUE(circuit);
    // Casts to references throw std::bad_cast on a wrong class, so a tube or current of another
    // kind fails the test here.
    auto& triode = dynamic_cast<Triode&>(*circuit->getMNAContext()->getElementByName("V1"));
    auto& plate = dynamic_cast<NKTriodeAnodeCurrent&>(*triode.getPlateCurrent());
    // The text sets mu to 50 but gives no Kp, so 409.96 can come only from the built-in 12AY7.
    // Likewise for the pentode, Kg1 is the text's 2000 and Kvb is the 5881's 14.4.
    EXPECT_EQ(plate.getMu(), 50.0);
    EXPECT_EQ(plate.getKp(), 409.96);
    EXPECT_TRUE(plate.getDoNotInterpolate());
    auto& pentode = dynamic_cast<Pentode&>(*circuit->getMNAContext()->getElementByName("V2"));
    auto& pentodePlate = dynamic_cast<NKPentodeAnodeCurrent&>(*pentode.getPlateCurrent());
    EXPECT_EQ(pentodePlate.getKg1(), 2000.0);
    EXPECT_EQ(pentodePlate.getKvb(), 14.4);
}

TEST(TubeModel, RefusalsReachTheLoader) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Each row spoils one tube and leaves the other valid, so the message has a single cause.
    // Kp="600" without a Type leaves nothing to supply Vc. In the first table case Vgk spans 12 in
    // steps of 0.01 and Vp spans 4e9 in steps of 0.5, about 1200 by 8e9 entries. VgkMax="1e300" is
    // reported as 3.40282e+38, the largest float.
    const std::vector<Case> cases = {
        {tubes(R"(Type="12AX8")", R"(Type="KT66")"), "Invalid built-in triode type: 12AX8"},
        {tubes(R"(Type="12AX7")", R"(Type="EL34")"), "Invalid built-in pentode type: EL34"},
        {tubes(R"(Type="12AX7")", R"(Type="KT66")", R"(<Node Name="P"/><Node Name="G"/>)"),
         "Triode must have three nodes"},
        {tubes(R"(Type="12AX7")", R"(Type="KT66")", R"(<Node Name="P"/><Node Name="G"/><Node Name="K"/>)",
               R"(<Node Name="P"/><Node Name="S"/><Node Name="G"/><Node Name="K"/><Node Name="X"/>)"),
         "Pentode must have four nodes"},
        {tubes(R"(Kp="600")", R"(Type="KT66")"), "PowerLawGridCurrent: Vc is not defined."},
        {tubes(R"(Type="12AX7" Kp="0")", R"(Type="KT66")"), "Triode: Kp must be greater than 0. Kp=0"},
        {tubes(R"(Type="12AX7" VgkMin="nan")", R"(Type="KT66")"),
         "Triode: VgkMin must be a finite number. VgkMin=nan"},
        // A grid that would need billions of entries is refused before anything is made.
        {tubes(R"(Type="12AX7" VpMax="4e9" DeltaVpk="0.5")", R"(Type="KT66")"),
         "Triode: the tables would have more than 2097152 entries. VgkMax=4 VgkMin=-8 "
         "DeltaVgk=0.01 VpMax=4e+09 DeltaVpk=0.5"},
        {tubes(R"(Type="12AX7")", R"(Type="KT66" VgkMax="1e300")"),
         "PowerLawGridCurrent: the table would have more than 1048576 entries. VgkMax=3.40282e+38 "
         "DeltaVgk=0.01"},
        {tubes(R"(Type="12AX7")", R"(Type="KT66" Kvb="0")"), "Triode: Kvb must be greater than 0. Kvb=0"},
    };
    // Whole messages are compared, so a prefix or position added by the loader would fail too.
    // EXPECT lets the remaining cases run after a mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(loadError(c.text), c.message);
}

} // namespace
} // namespace vkr
