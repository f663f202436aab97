// The reduced state-space form of linear circuits against the general path (the linear
// solver sample by sample), run side by side on the same input and the same changes: they
// agree within a stated tolerance, the reduced form is taken again after every change, and
// circuits it cannot stand for never take it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CircuitBuilder.h"
#include "circuit/Capacitor.h"
#include "circuit/Circuit.h"
#include "circuit/ComponentFactory.h"
#include "circuit/MNAContext.h"
#include "circuit/PluginComponentFactory.h"
#include "circuit/StampMatrix.h"
#include "support/AllocationCounter.h"

namespace vkr {
namespace {

using test::CircuitPlan;

// The reduced form computes the same map in double precision where the general path solves
// in single precision; over the runs below the two stay within this fraction of the signal's
// peak (the largest seen is about 1e-5, the tone stack through its changes).
constexpr double tolerance = 5e-5;

// A pair of one circuit plan: "reduced" may take the reduced form, "general" is forced onto
// the solver path. Every change is made to both.
struct Pair {
    explicit Pair(const CircuitPlan& plan, long blockSize = 480)
        : reduced(test::readyCircuit(plan, 48000.0f, blockSize)),
          general(test::readyCircuit(plan, 48000.0f, blockSize)) {
        general->forceGeneralPath(true);
    }

    void both(const std::function<void(Circuit&)>& change) {
        change(*reduced);
        change(*general);
    }

    void set(const std::string& component, const std::string& property, float value) {
        both([&](Circuit& c) {
            c.getMNAContext()->getElementByName(component)->propertyChanged(property, value);
        });
    }

    // One block of the input on both; records the outputs and whether the reduced form ran.
    void block(const std::vector<float>& input) {
        std::vector<float> a(input), b(input);
        std::vector<float*> ia{a.data()}, ib{b.data()};
        reduced->process(ia, input.size());
        general->process(ib, input.size());
        for (size_t o = 0; o < static_cast<size_t>(reduced->getNumberOfOutputs()); ++o) {
            fast.resize(reduced->getNumberOfOutputs());
            slow.resize(reduced->getNumberOfOutputs());
            fast[o].insert(fast[o].end(), reduced->getResult(o), reduced->getResult(o) + input.size());
            slow[o].insert(slow[o].end(), general->getResult(o), general->getResult(o) + input.size());
        }
        paths.push_back(reduced->lastBlockUsedStateSpace());
        EXPECT_FALSE(general->lastBlockUsedStateSpace());
    }

    // The largest difference over the peak of the general path's output o.
    double relativeDifference(size_t o = 0) const {
        double peak = 0.0, difference = 0.0;
        for (size_t i = 0; i < slow[o].size(); ++i) {
            peak = std::max(peak, std::fabs(static_cast<double>(slow[o][i])));
            difference = std::max(difference, std::fabs(static_cast<double>(fast[o][i]) - slow[o][i]));
        }
        return peak > 0.0 ? difference / peak : difference;
    }

    std::shared_ptr<Circuit> reduced, general;
    std::vector<std::vector<float>> fast, slow;
    std::vector<bool> paths;
};

std::vector<float> tone(size_t n, size_t start, double frequency, double level = 0.5) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(level * std::sin(2.0 * M_PI * frequency * static_cast<double>(start + i) / 48000.0) +
                                  0.2 * level * std::sin(0.37 * static_cast<double>(start + i)));
    return v;
}

TEST(LinearStateSpaceTest, TheToneStackFollowsTheSolverThroughEveryKindOfChange) {
    Pair pair(test::toneStackPlan());
    std::vector<std::function<void()>> changes = {
        [&] { pair.set("Bass", "Wiper", 0.9f); },
        [&] { pair.set("Treble", "Wiper", 0.05f); },
        [&] { pair.both([](Circuit& c) { c.setSamplingRate(96000.0f); }); },
        [&] { pair.set("input", "DCOffset", 0.25f); },
        [&] { pair.both([](Circuit& c) { c.resetSolver(); }); },
        [&] { pair.set("C4", "Capacitance", 0.01e-6f); },
        [&] { pair.set("R31", "Resistance", 22000.0f); },
        [&] { pair.both([](Circuit& c) { c.setSamplingRate(44100.0f); }); },
    };
    size_t start = 0;
    for (size_t b = 0; b < 2 * changes.size() + 2; ++b) {
        if (b >= 2 && b % 2 == 0)
            changes[b / 2 - 1]();
        pair.block(tone(480, start, 440.0));
        start += 480;
    }
    // The first block starts the capacitors' history, which the solver path does; every
    // later block, each change included, runs reduced.
    EXPECT_FALSE(pair.paths[0]);
    for (size_t b = 1; b < pair.paths.size(); ++b)
        EXPECT_TRUE(pair.paths[b]) << "block " << b;
    EXPECT_LT(pair.relativeDifference(), tolerance);
}

// A branch-current input source, a battery, an ideal amplifier (its output follows one sample
// late under the linear solver), a differential amplifier and a backward-Euler capacitor,
// with two outputs.
CircuitPlan mixedPlan() {
    CircuitPlan plan;
    plan.name = "mixed";
    plan.components = {
        {"VoltageInputSource", "input", {{"InputNumber", "0"}, {"UseFixedVoltage", "false"}}, {"in", "GND"}},
        {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "a"}},
        {"Capacitor", "C1", {{"Capacitance", "1e-6"}, {"IntegrationScheme", "BackwardEuler"}}, {"a", "GND"}},
        {"IdealAmplifier", "amp", {{"Gain", "0.5"}}, {"a", "b"}},
        {"Resistor", "R2", {{"Resistance", "2000"}}, {"b", "c"}},
        {"Capacitor", "C2", {{"Capacitance", "0.2e-6"}}, {"c", "GND"}},
        {"Battery", "bias", {{"Voltage", "1.5"}}, {"d", "GND"}},
        {"Resistor", "R3", {{"Resistance", "500"}}, {"d", "c"}},
        {"IdealDifferentialAmplifier", "diff", {{"Gain", "2"}}, {"c", "a", "e"}},
        {"Resistor", "R4", {{"Resistance", "1000"}}, {"e", "GND"}},
    };
    plan.outputs = {"c", "e"};
    plan.inputs = 1;
    return plan;
}

TEST(LinearStateSpaceTest, SourcesAmplifiersAndBothSchemesReduceAsTheySolve) {
    Pair pair(mixedPlan());
    size_t start = 0;
    for (int b = 0; b < 8; ++b) {
        if (b == 4)
            pair.set("amp", "Gain", -1.25f);  // reaches the circuit through the rhs alone
        if (b == 6)
            pair.set("bias", "Voltage", -3.0f);
        pair.block(tone(256, start, 1000.0));
        start += 256;
    }
    for (size_t b = 1; b < pair.paths.size(); ++b)
        EXPECT_TRUE(pair.paths[b]) << "block " << b;
    EXPECT_LT(pair.relativeDifference(0), tolerance);
    EXPECT_LT(pair.relativeDifference(1), tolerance);
}

TEST(LinearStateSpaceTest, TheStateCarriesAcrossPathsSwitchesAndEmptyBlocks) {
    Pair pair(test::toneStackPlan("0.2", "0.8"));
    size_t start = 0;
    auto next = [&](size_t n) {
        pair.block(tone(n, start, 220.0));
        start += n;
    };
    next(480);
    next(480);
    // Forced onto the solver for a while, the reduced circuit goes on from where it was.
    pair.reduced->forceGeneralPath(true);
    next(100);
    pair.reduced->forceGeneralPath(false);
    next(0);
    next(37);
    next(1);
    // Bypass and Off pass no time step; the state waits.
    pair.both([](Circuit& c) { c.setBypass(true, 0); });
    next(64);
    pair.both([](Circuit& c) { c.setBypass(false, 0); });
    pair.both([](Circuit& c) { c.setOff(true, 0); });
    next(64);
    pair.both([](Circuit& c) { c.setOff(false, 0); });
    next(480);
    const std::vector<bool> expected = {false, true, false, false, true, true, false, false, true};
    EXPECT_EQ(pair.paths, expected);
    EXPECT_LT(pair.relativeDifference(), tolerance);
    // What the reduced blocks leave behind is what the solver leaves: the solution and the
    // capacitors' history.
    const Eigen::VectorXf& x = pair.reduced->getMNAContext()->getSolutionVector();
    const Eigen::VectorXf& y = pair.general->getMNAContext()->getSolutionVector();
    EXPECT_LT((x - y).cwiseAbs().maxCoeff(), 1e-5f * std::max(1.0f, y.cwiseAbs().maxCoeff()));
    for (const char* name : {"C3", "C4"}) {
        auto history = [&](Circuit& c) {
            return dynamic_cast<Capacitor*>(c.getMNAContext()->getElementByName(name))->getHistory();
        };
        EXPECT_NEAR(history(*pair.reduced), history(*pair.general),
                    1e-5 * std::max(1e-6f, std::fabs(history(*pair.general))))
            << name;
    }
}

TEST(LinearStateSpaceTest, NonFiniteInputRunsTheBlockAsTheSolverDoes) {
    Pair pair(test::toneStackPlan());
    pair.block(tone(480, 0, 300.0));
    std::vector<float> bad = tone(480, 480, 300.0);
    bad[100] = std::numeric_limits<float>::quiet_NaN();
    bad[200] = std::numeric_limits<float>::infinity();
    pair.block(bad);
    pair.block(tone(480, 960, 300.0));
    EXPECT_FALSE(pair.paths[1]);
    EXPECT_TRUE(pair.paths[2]);
    for (float v : pair.fast[0])
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(pair.relativeDifference(), tolerance);
}

// Two circuits run side by side (processWith) against the same two run alone, over blocks
// where the lanes meet different things: each gives the same bits and takes the same path.
// The second circuit is a tone stack with other settings and another capacitor (the same
// shape: run in lanes) or the mixed circuit (another shape: each runs alone).
TEST(LinearStateSpaceTest, TwoCircuitsSideBySideGiveWhatEachGivesAlone) {
    using Change = std::function<void(Circuit& first, Circuit& second)>;
    struct Block {
        const char* what;
        Change change;
        size_t frames;
        bool nanInSecond;
        bool together;  // what processWith answers
    };
    const Block blocks[] = {
        {"first block: the capacitors' first step", nullptr, 480, false, true},
        {"both reduced", nullptr, 480, false, true},
        {"a NaN in the second's input", nullptr, 480, true, true},
        {"the first's wiper moved",
         [](Circuit& a, Circuit&) { a.getMNAContext()->getElementByName("Bass")->propertyChanged("Wiper", 0.9f); },
         480, false, true},
        {"the second off", [](Circuit&, Circuit& b) { b.setOff(true, 0); }, 480, false, false},
        {"the second on again", [](Circuit&, Circuit& b) { b.setOff(false, 0); }, 480, false, true},
        {"a short block", nullptr, 7, false, true},
    };
    const CircuitPlan first = test::toneStackPlan("0.2", "0.8");
    CircuitPlan other = test::toneStackPlan("0.7", "0.3");
    for (test::ComponentPlan& c : other.components)
        if (c.name == "C4")
            c.properties["Capacitance"] = "0.01e-6";
    for (const CircuitPlan& second : {other, mixedPlan()}) {
        // [0]: run alone, [1]: run side by side.
        std::shared_ptr<Circuit> circuits[2][2];
        for (auto& pair : circuits)
            pair[0] = test::readyCircuit(first), pair[1] = test::readyCircuit(second);
        size_t start = 0;
        for (const Block& block : blocks) {
            SCOPED_TRACE(second.name + ": " + block.what);
            if (block.change)
                for (auto& pair : circuits)
                    block.change(*pair[0], *pair[1]);
            const size_t n = block.frames;
            std::vector<float> in[2] = {tone(n, start, 440.0), tone(n, start, 700.0, 0.3)};
            if (block.nanInSecond)
                in[1][n / 2] = std::numeric_limits<float>::quiet_NaN();
            start += n;
            std::vector<float> copies[2][2] = {{in[0], in[1]}, {in[0], in[1]}};
            std::vector<float*> ins[2][2];
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c)
                    ins[r][c] = {copies[r][c].data()};
            circuits[0][0]->process(ins[0][0], n);
            circuits[0][1]->process(ins[0][1], n);
            const bool together = circuits[1][0]->processWith(*circuits[1][1], ins[1][0], ins[1][1], n);
            EXPECT_EQ(together, block.together);
            if (!together) {
                circuits[1][0]->process(ins[1][0], n);
                circuits[1][1]->process(ins[1][1], n);
            }
            for (int c = 0; c < 2; ++c) {
                Circuit& alone = *circuits[0][c];
                Circuit& paired = *circuits[1][c];
                EXPECT_EQ(paired.lastBlockUsedStateSpace(), alone.lastBlockUsedStateSpace()) << "circuit " << c;
                for (int o = 0; o < alone.getNumberOfOutputs(); ++o)
                    EXPECT_EQ(std::vector<float>(paired.getResult(o), paired.getResult(o) + n),
                              std::vector<float>(alone.getResult(o), alone.getResult(o) + n))
                        << "circuit " << c << " output " << o;
            }
        }
        for (int c = 0; c < 2; ++c) {
            const Eigen::VectorXf& x = circuits[1][c]->getMNAContext()->getSolutionVector();
            const Eigen::VectorXf& y = circuits[0][c]->getMNAContext()->getSolutionVector();
            EXPECT_EQ(std::vector<float>(x.data(), x.data() + x.size()), std::vector<float>(y.data(), y.data() + y.size()));
        }
    }
}

TEST(LinearStateSpaceTest, CircuitsItCannotStandForKeepTheSolver) {
    // A nonlinear component, and a linear circuit under an iterative solver.
    CircuitPlan table;
    table.components = {
        {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
        {"Resistor", "R1", {{"Resistance", "1000"}}, {"in", "g"}},
        {"LookupTableAmp", "amp", {{"VinMin", "-1"}, {"VinMax", "1"}, {"DeltaV", "1"}, {"Vout", "1|0|-1"}, {"UseInputCurrent", "0"}}, {"g", "p"}},
        {"Resistor", "R2", {{"Resistance", "1000"}}, {"p", "GND"}},
    };
    table.outputs = {"p"};
    table.inputs = 1;
    CircuitPlan newton = test::toneStackPlan();
    newton.solver = "SuccessiveApproximations";
    for (CircuitPlan* plan : {&table, &newton}) {
        auto circuit = plan == &newton ? test::buildCircuitWith(*plan, [] {
            auto s = SolverFactory::create("SuccessiveApproximations");
            s->setProperties({{"RelativeTollerance", "1e-4"}, {"AbsoluteTollerance", "1e-6"},
                              {"InitialRelaxation", "1"}, {"MinRelaxation", "0.5"},
                              {"MaxRelaxation", "1"}, {"Growth", "1.1"}, {"Reduction", "0.5"},
                              {"MaxIterations", "10"}});
            return s;
        }(), nullptr)
                                       : test::buildCircuit(*plan);
        circuit->setBlockSize(64);
        circuit->setSamplingRate(48000.0f);
        circuit->init();
        std::vector<float> in = tone(64, 0, 1000.0);
        std::vector<float*> ins{in.data()};
        for (int b = 0; b < 3; ++b) {
            circuit->process(ins, in.size());
            EXPECT_FALSE(circuit->lastBlockUsedStateSpace());
        }
    }
}

// A plug-in's conductance between two nodes ("Conductance"), which states itself linear and
// time-invariant when "Linear" is "1" and states nothing otherwise.
class PluginConductance : public Component {
public:
    void init(const std::string& n, const PropertyMap& p, std::shared_ptr<std::vector<std::string>>& names,
              std::shared_ptr<MNAContext>& context) override {
        Component::init(n, p, names, context);
        g = std::stof(p.at("Conductance"));
        linear = p.at("Linear") == "1";
    }
    float** getY() override {
        y[0][0] = y[1][1] = g;
        y[0][1] = y[1][0] = -g;
        return y.get();
    }
    float** getB() override { return nullptr; }
    float** getC() override { return nullptr; }
    float** getD() override { return nullptr; }
    float* getRhs(Eigen::VectorXf&) override { return nullptr; }
    int getNumberOfUnknownCurrents() override { return 0; }
    bool hasJacobian() override { return false; }
    float** getJacobian(Eigen::VectorXf&) override { return nullptr; }
    bool isLinearTimeInvariant() const override { return linear; }

private:
    StampMatrix y{2, 2};
    float g = 0.0f;
    bool linear = false;
};

class PluginConductanceFactory : public PluginComponentFactory {
public:
    Component* createComponent(const std::string&) override { return new PluginConductance(); }
    bool canCreateComponent(const std::string& type) override { return type == "PluginConductance"; }
};

TEST(LinearStateSpaceTest, APluginComponentTakesTheReducedFormByItsTraits) {
    for (const char* linear : {"1", "0"}) {
        CircuitPlan plan;
        plan.components = {
            {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"in", "GND"}},
            {"PluginConductance", "G", {{"Conductance", "1e-3"}, {"Linear", linear}}, {"in", "out"}},
            {"Capacitor", "C", {{"Capacitance", "1e-6"}}, {"out", "GND"}},
        };
        plan.outputs = {"out"};
        plan.inputs = 1;
        ComponentFactory factory;
        std::shared_ptr<PluginComponentFactory> plugin = std::make_shared<PluginConductanceFactory>();
        factory.addPluginfactory(plugin);
        std::vector<float> outputs[2];
        for (int general = 0; general < 2; ++general) {
            auto circuit = test::buildCircuit(plan, &factory);
            circuit->setBlockSize(256);
            circuit->setSamplingRate(48000.0f);
            circuit->init();
            circuit->forceGeneralPath(general == 1);
            for (size_t start = 0; start < 1024; start += 256) {
                std::vector<float> in = tone(256, start, 700.0);
                std::vector<float*> ins{in.data()};
                circuit->process(ins, in.size());
                outputs[general].insert(outputs[general].end(), circuit->getResult(0), circuit->getResult(0) + 256);
                if (start > 0) {
                    EXPECT_EQ(circuit->lastBlockUsedStateSpace(), general == 0 && linear[0] == '1') << linear;
                }
            }
        }
        for (size_t i = 0; i < outputs[0].size(); ++i)
            ASSERT_NEAR(outputs[0][i], outputs[1][i], tolerance) << linear << " sample " << i;
    }
}

TEST(LinearStateSpaceTest, NeitherBlocksNorChangesAllocate) {
    Pair pair(test::toneStackPlan());
    std::vector<float> in = tone(480, 0, 500.0);
    std::vector<float*> ins{in.data()};
    Circuit& circuit = *pair.reduced;
    Element* bass = circuit.getMNAContext()->getElementByName("Bass");
    Element* source = circuit.getMNAContext()->getElementByName("input");
    circuit.process(ins, in.size());
    circuit.process(ins, in.size());
    long allocations = 0;
    {
        test::AllocationCounter counter;
        for (int b = 0; b < 20; ++b) {
            bass->propertyChanged("Wiper", 0.05f * static_cast<float>(b));
            if (b % 5 == 0)
                source->propertyChanged("DCOffset", 0.01f * static_cast<float>(b));
            circuit.process(ins, in.size());
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(circuit.lastBlockUsedStateSpace());
}

} // namespace
} // namespace vkr
