#ifndef VKR_FUZZ_MODELGENERATOR_H
#define VKR_FUZZ_MODELGENERATOR_H

// Builds model texts from a stream of choices (the fuzzer's input bytes): one to three
// graphs in a chain, DSP graphs of elements and circuits of components of every type the
// factories make, with property values taken from the types' typical values or from edge
// sets (0, negative, huge, NaN, infinite, texts that overflow their type, empty and long
// lists), and controls aimed at those properties. Every input gives a well-formed document,
// so the fuzzer's mutations go to the structure and the values rather than to the XML.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "circuit/ComponentFactory.h"
#include "dsp/DSPElementFactory.h"
#include "ModelVocabulary.h"

namespace vkr::fuzz {

// Edge sets, by kind of value.
inline const std::vector<std::string>& edgeValues(Value value) {
    static const std::vector<std::string> scalar = {
        "0", "-0", "-1", "1e-45", "1e-38", "1e38", "3.4e38", "-3.4e38", "1e39", "-1e39", "nan", "-nan",
        "inf", "-inf", "1e999", "99999999999999999999999", "", "x", "0.5", "2", "1e-30", "-1e-30"};
    static const std::vector<std::string> integer = {
        "0", "-1", "1", "2", "3", "10", "11", "64", "65", "255", "256", "257", "1023", "1024", "1025",
        "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999", "", "x", "1.5",
        "2000000000"};
    static const std::vector<std::string> text = {"", "bogus", " Block", "block"};
    static const std::vector<std::string> boolean = {"true", "false", "TRUE", "", "1"};
    switch (value) {
    case Value::Scalar:
        return scalar;
    case Value::Integer:
        return integer;
    case Value::Text:
        return text;
    case Value::Bool:
        return boolean;
    case Value::List:
        break;
    }
    return scalar;  // lists are built from scalars
}

// The types the generator picks from: the vocabulary's entries that the factories make,
// then the factories' types that have no entry.
class TypeTable {
public:
    TypeTable() {
        std::set<std::string> known;
        for (const TypeEntry& entry : entries()) {
            known.insert(entry.type);
            if (entry.kind == Kind::Element && DSPElementFactory::filtersMap.count(entry.type))
                elements.push_back(entry);
            else if (entry.kind == Kind::Component && ComponentFactory::creatorsMap.count(entry.type))
                components.push_back(entry);
            else if (entry.kind == Kind::Solver)
                solvers.push_back(entry);
            else if (entry.kind == Kind::Graph)
                graph = entry;
        }
        for (const auto& entry : DSPElementFactory::filtersMap)
            if (!known.count(entry.first))
                elements.push_back(unknown(Kind::Element, entry.first, {"in"}));
        for (const auto& entry : ComponentFactory::creatorsMap)
            if (!known.count(entry.first))
                components.push_back(unknown(Kind::Component, entry.first, {"in", "out", "a", "GND"}));
    }

    std::vector<TypeEntry> elements;
    std::vector<TypeEntry> components;
    std::vector<TypeEntry> solvers;
    TypeEntry graph;

private:
    static TypeEntry unknown(Kind kind, const std::string& type, std::vector<std::string> ports) {
        std::fprintf(stderr, "fuzz: type %s has no entry in ModelVocabulary.h; generic properties\n",
                     type.c_str());
        return TypeEntry{kind, type, std::move(ports), genericProperties()};
    }
};

inline const TypeTable& typeTable() {
    static const TypeTable table;
    return table;
}

class ModelGenerator {
public:
    explicit ModelGenerator(FuzzedDataProvider& choices) : in(choices) {}

    std::string model() {
        const TypeTable& types = typeTable();
        const int graphCount = in.ConsumeIntegralInRange<int>(1, 3);
        std::string text = "<System><Graphs>";
        // Rates: every graph but the last may run faster than its source; the last brings
        // the chain back to the host rate, as system outputs need.
        double rate = 1.0;
        for (int g = 0; g < graphCount; ++g) {
            double multiplier = 1.0;
            if (g + 1 < graphCount)
                multiplier = pick<double>({1.0, 1.0, 2.0, 4.0});
            else
                multiplier = 1.0 / rate;
            rate *= multiplier;
            const std::string source = g == 0 ? "System" : "G" + std::to_string(g - 1);
            const std::string sourceNode = g == 0 ? "0" : "out";
            if (in.ConsumeIntegralInRange<int>(0, 2) == 0 && !types.components.empty())
                text += circuit(g, multiplier, source, sourceNode);
            else
                text += dspGraph(g, multiplier, source, sourceNode);
        }
        text += "</Graphs><Outputs>";
        const std::string last = "G" + std::to_string(graphCount - 1);
        text += R"(<Output Graph=")" + last + R"(" Node="out"/>)";
        if (in.ConsumeBool())
            text += in.ConsumeBool() ? R"(<Output Graph="System" Node="1"/>)"
                                     : R"(<Output Graph=")" + last + R"(" Node="out"/>)";
        text += "</Outputs>" + controls() + "</System>";
        return text;
    }

    // Values a control is set to while the system runs.
    float controlValue() {
        return pick<float>({0.0f, 0.25f, 0.5f, 1.0f, -1.0f, 1e30f, -1e30f, 3.4e38f, 1e-40f});
    }

private:
    struct Target {
        std::string graph;
        std::string element;
        std::string property;
    };

    template <typename T>
    T pick(std::initializer_list<T> values) {
        return values.begin()[in.ConsumeIntegralInRange<std::size_t>(0, values.size() - 1)];
    }

    const std::string& pickOf(const std::vector<std::string>& values) {
        return values[in.ConsumeIntegralInRange<std::size_t>(0, values.size() - 1)];
    }

    // A value for one property: usually a typical one, now and then one of the edge set, so
    // that a model with a few elements often loads and runs and each edge value meets
    // working neighbours.
    std::string valueOf(const PropertyEntry& entry) {
        const int roll = in.ConsumeIntegralInRange<int>(0, 99);
        const bool edge = roll >= 92;
        if (entry.value == Value::List) {
            if (!edge && !entry.typical.empty())
                return pickOf(entry.typical);
            return list();
        }
        if (edge || entry.typical.empty())
            return pickOf(edgeValues(entry.value));
        return pickOf(entry.typical);
    }

    // Empty, short and long lists of typical or edge numbers.
    std::string list() {
        const std::size_t count =
            pick<std::size_t>({0, 1, 2, 3, 4, 5, 9, 255, 256, 257, 1024, 1025, 4097, 20000});
        const std::string item = in.ConsumeBool() ? pickOf(edgeValues(Value::Scalar))
                                                  : pick<const char*>({"0", "0.5", "1", "-1"});
        const int form = in.ConsumeIntegralInRange<int>(0, 3);
        if (form == 0)
            return pick<const char*>({"", "|", "||", "1|", "|1"});
        std::string text;
        text.reserve(count * (item.size() + 1));
        for (std::size_t i = 0; i < count; ++i) {
            if (i)
                text += '|';
            // Mostly the item; now and then a different value inside the list.
            text += (form == 3 && i % 7 == 3) ? std::string("nan") : item;
        }
        return text;
    }

    // A Properties element: each property of the type present or not, with its value.
    std::string properties(const std::vector<PropertyEntry>& keys) {
        std::string text = "<Properties";
        for (const PropertyEntry& entry : keys) {
            const int roll = in.ConsumeIntegralInRange<int>(0, 99);
            if (roll < (entry.rare ? 85 : 1))
                continue;
            text += " " + entry.name + "=\"" + valueOf(entry) + "\"";
        }
        return text + "/>";
    }

    std::string dspGraph(int g, double multiplier, const std::string& source,
                         const std::string& sourceNode) {
        const TypeTable& types = typeTable();
        const std::string name = "G" + std::to_string(g);
        std::string text = graphHead(name, multiplier, "DSP");
        bool iterative = false;
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
            const std::string graphProperties = properties(types.graph.properties);
            iterative = graphProperties.find(R"(ProcessingMethod="Iterative")") != std::string::npos;
            text += graphProperties;
        }
        const int count = in.ConsumeIntegralInRange<int>(1, 4);
        for (int e = 0; e < count; ++e) {
            const TypeEntry* chosen = nullptr;
            // An element that needs the iterative method is picked again, mostly, elsewhere.
            for (int attempt = 0; attempt < 3; ++attempt) {
                chosen = &types.elements[in.ConsumeIntegralInRange<std::size_t>(0, types.elements.size() - 1)];
                if (iterative || !chosen->iterativeOnly)
                    break;
            }
            const TypeEntry& entry = *chosen;
            const std::string element = "e" + std::to_string(e);
            text += R"(<Element Type=")" + entry.type + R"(" Name=")" + element + R"(">)" +
                    properties(entry.properties) + "<Inputs>";
            for (const std::string& port : entry.ports) {
                // Mostly the element before; now and then another element, possibly later
                // (a loop), or the graph input.
                const int from = in.ConsumeIntegralInRange<int>(0, 19) > 0
                                     ? e - 1
                                     : in.ConsumeIntegralInRange<int>(-1, count - 1);
                if (from < 0)
                    text += R"(<Input Port=")" + port + R"(" Element="Graph" Output="0"/>)";
                else
                    text += R"(<Input Port=")" + port + R"(" Element="e)" + std::to_string(from) +
                            R"(" Output="out"/>)";
            }
            text += "</Inputs></Element>";
            targets.push_back({name, element, pickProperty(entry)});
        }
        text += R"(<Output><Node Name="out" Element="e)" + std::to_string(count - 1) +
                R"(" Port="out"/></Output>)";
        return text + graphTail(source, sourceNode);
    }

    std::string circuit(int g, double multiplier, const std::string& source,
                        const std::string& sourceNode) {
        const TypeTable& types = typeTable();
        const std::string name = "G" + std::to_string(g);
        std::string text = graphHead(name, multiplier, "MNA");
        text += R"(<Element Type="VoltageInputSource" Name="vin"><Properties InputNumber="0"/>)"
                R"(<Node Name="in"/><Node Name="GND"/></Element>)"
                R"(<Element Type="Resistor" Name="rl"><Properties Resistance="10000"/>)"
                R"(<Node Name="out"/><Node Name="tail"/></Element>)"
                R"(<Element Type="Resistor" Name="rt"><Properties Resistance="10000"/>)"
                R"(<Node Name="tail"/><Node Name="GND"/></Element>)";
        static const std::vector<std::string> nodePool = {"in", "a", "out", "GND", "b"};
        const int count = in.ConsumeIntegralInRange<int>(1, 4);
        for (int c = 0; c < count; ++c) {
            const TypeEntry& entry =
                types.components[in.ConsumeIntegralInRange<std::size_t>(0, types.components.size() - 1)];
            const std::string component = "x" + std::to_string(c);
            text += R"(<Element Type=")" + entry.type + R"(" Name=")" + component + R"(">)" +
                    properties(entry.properties);
            for (const std::string& node : entry.ports)
                text += R"(<Node Name=")" +
                        (in.ConsumeIntegralInRange<int>(0, 19) > 0 ? node : pickOf(nodePool)) + R"("/>)";
            text += "</Element>";
            targets.push_back({name, component, pickProperty(entry)});
        }
        text += R"(<Output><Node Name="out"/></Output>)" + analysis();
        return text + graphTail(source, sourceNode);
    }

    std::string analysis() {
        const int form = in.ConsumeIntegralInRange<int>(0, 4);
        if (form == 0)
            return R"(<Analysis Type="DC">)" + solver() + "</Analysis>";
        if (form == 1)
            return R"(<Analysis Type="AC"><InitialCondition Type="OperatingPoint">)" + solver() +
                   "</InitialCondition>" + solver() + "</Analysis>";
        return R"(<Analysis Type="AC"><InitialCondition Type="Zero"/>)" + solver() + "</Analysis>";
    }

    std::string solver() {
        const std::vector<TypeEntry>& solvers = typeTable().solvers;
        const TypeEntry& entry = solvers[in.ConsumeIntegralInRange<std::size_t>(0, solvers.size() - 1)];
        return R"(<Solver Type=")" + entry.type + R"(">)" + properties(entry.properties) + "</Solver>";
    }

    std::string graphHead(const std::string& name, double multiplier, const char* type) {
        std::string text = R"(<Graph Name=")" + name + R"(" Type=")" + type + R"(")";
        if (multiplier != 1.0) {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", multiplier);
            text += std::string(R"( Multiplier=")") + number + R"(")";
        }
        return text + ">";
    }

    static std::string graphTail(const std::string& source, const std::string& node) {
        return R"(<NumberOfInputs>1</NumberOfInputs><Inputs><Input Graph=")" + source +
               R"(" Node=")" + node + R"("/></Inputs></Graph>)";
    }

    // A property of the type that a control may drive; empty when it has none.
    std::string pickProperty(const TypeEntry& entry) {
        std::vector<const PropertyEntry*> driven;
        for (const PropertyEntry& property : entry.properties)
            if (property.control)
                driven.push_back(&property);
        if (driven.empty())
            return "";
        const PropertyEntry& property = *driven[in.ConsumeIntegralInRange<std::size_t>(0, driven.size() - 1)];
        return property.value == Value::List ? "~" + property.name : property.name;
    }

    // Controls aimed at the generated elements' properties and at the graphs' switches.
    std::string controls() {
        const int count = targets.empty() ? 0 : in.ConsumeIntegralInRange<int>(0, 2);
        if (count == 0)
            return "";
        std::string text = "<Controls>";
        std::set<std::size_t> aimed;
        for (int c = 0; c < count; ++c) {
            const std::size_t t = in.ConsumeIntegralInRange<std::size_t>(0, targets.size() - 1);
            if (!aimed.insert(t).second)
                continue;  // one control per property
            const Target& target = targets[t];
            const int aim = in.ConsumeIntegralInRange<int>(0, 9);
            // "~" marks a list property, driven as a vector.
            const bool vector = !target.property.empty() && target.property[0] == '~';
            const std::string name = vector ? target.property.substr(1) : target.property;
            std::string property;
            if (aim == 0 || name.empty())
                property = R"(Name="Bypass" Graph=")" + target.graph + R"(")";
            else if (aim == 1)
                property = R"(Name="Off_1" Graph=")" + target.graph + R"(")";
            else
                property = R"(Name=")" + name + R"(" Graph=")" + target.graph + R"(" Element=")" +
                           target.element + R"(")" + (vector ? R"( Type="Vector")" : "");
            const PropertyEntry value{"Value", Value::Scalar, {"0", "0.5", "1"}};
            text += R"(<Control Name="c)" + std::to_string(c) + R"(" DisplayName="c" Value=")" +
                    valueOf(value) + R"("><Properties><Property )" + property +
                    "/></Properties></Control>";
        }
        return text + "</Controls>";
    }

    FuzzedDataProvider& in;
    std::vector<Target> targets;
};

} // namespace vkr::fuzz

#endif
