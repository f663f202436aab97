// The triode component: built-in types, node checks, the plate and cathode limiter, the
// shape of its right-hand side and Jacobian, and the refusal of non-finite values.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "TubeTestSupport.h"
#include "circuit/ComponentFactory.h"
#include "circuit/NKTriodeAnodeCurrent.h"
#include "circuit/PowerLawTriodeGridCurrent.h"
#include "circuit/Triode.h"
#include "circuit/TubeTypes.h"
#include "core/VKRException.h"

using namespace vkr;
using namespace vkr::test;

namespace {

using Lone = LoneTube<Triode>;

const std::vector<std::string> pgk = {"P", "G", "K"};

NKTriodeAnodeCurrent& plateOf(Triode& t) { return dynamic_cast<NKTriodeAnodeCurrent&>(*t.getPlateCurrent()); }
PowerLawGridCurrent& gridOf(Triode& t) {
    return dynamic_cast<PowerLawTriodeGridCurrent&>(*t.getGridCurrent()).getGridCurrent();
}

void initTriode(const PropertyMap& properties, std::vector<std::string> nodes) {
    auto context = std::make_shared<MNAContext>();
    Triode triode;
    auto names = std::make_shared<std::vector<std::string>>(std::move(nodes));
    triode.init("V1", properties, names, context);
}

} // namespace

TEST(Triode, BuiltInTypesFillInWhatTheModelLeavesOut) {
    Lone a({{"Type", "12AX7"}, {"Kp", "700"}}, pgk);
    NKTriodeAnodeCurrent& plate = plateOf(*a.tube);
    EXPECT_EQ(plate.getKp(), 700.0);
    EXPECT_EQ(plate.getMu(), 100.0);
    EXPECT_EQ(plate.getKg(), 1060.0);
    EXPECT_EQ(plate.getRows(), 1201);
    EXPECT_EQ(plate.getCols(), 201);
    EXPECT_EQ(gridOf(*a.tube).getCount(), 402);
    EXPECT_DOUBLE_EQ(gridOf(*a.tube).getVc(), 0.53);

    Lone b({{"Type", "12AY7"}}, pgk);
    EXPECT_EQ(plateOf(*b.tube).getRows(), 96);
    EXPECT_EQ(plateOf(*b.tube).getCols(), 41);
    EXPECT_FLOAT_EQ(plateOf(*b.tube).getDeltaVpk(), 10.0f);
    EXPECT_EQ(gridOf(*b.tube).getCount(), 802);

    // Without a type every key must be given; the grid current is read first.
    PropertyMap all = triode_12AX7::properties;
    Lone c(all, pgk);
    EXPECT_EQ(plateOf(*c.tube).getKp(), 600.0);
    all.erase("Vc");
    all.erase("Kp");
    expectThrowMessage<VKRException>([&] { initTriode(all, pgk); },
                                     "PowerLawGridCurrent: Vc is not defined.");
    expectThrowMessage<VKRException>([&] { initTriode({{"Vc", "0.5"}, {"Igc", "1e-4"}, {"N", "1.5"}}, pgk); },
                                     "NKTriodeAnodeCurrent: Vct is not defined.");
    expectThrowMessage<InvalidArgumentException>([&] { initTriode({{"Type", "12ax7"}}, pgk); },
                                                 "Invalid built-in triode type: 12ax7");
    expectThrowMessage<InvalidArgumentException>([&] { initTriode({{"Type", "12AX7"}}, {"P", "G"}); },
                                                 "Triode must have three nodes");
    expectThrowMessage<InvalidArgumentException>(
        [&] { initTriode({{"Type", "12AX7"}}, {"P", "G", "K", "X"}); }, "Triode must have three nodes");
    // Errors of the models pass through.
    expectThrowMessage<InvalidArgumentException>(
        [&] { initTriode({{"Type", "12AX7"}, {"Kg", "0"}}, pgk); }, "Triode: Kg must be greater than 0. Kg=0");

    // The factory makes both tubes.
    ComponentFactory factory;
    std::unique_ptr<Component> triode(factory.createComponent("Triode"));
    std::unique_ptr<Component> pentode(factory.createComponent("Pentode"));
    EXPECT_NE(dynamic_cast<Triode*>(triode.get()), nullptr);
    EXPECT_NE(pentode.get(), nullptr);
    // Parameters are fixed after init.
    EXPECT_THROW(c.tube->propertiesChanged({{"Kp", "1"}}), OperationNotSupportedException);
    EXPECT_THROW(c.tube->propertyChanged("Kp", 1.0f), OperationNotSupportedException);
}

TEST(Triode, LimitsPlateAndCathodeAndWritesThemBack) {
    Lone t({{"Type", "12AX7"}}, pgk);
    // First evaluation: not step-limited. A negative cathode becomes 0.
    auto x = t.x({100.0f, -1.0f, -0.5f});
    t.tube->getRhs(x);
    EXPECT_EQ(t.at(x, "K"), 0.0f);
    EXPECT_EQ(t.at(x, "P"), 100.0f);
    EXPECT_EQ(t.at(x, "G"), -1.0f);
    // From 100 V at most a factor of two either way.
    x = t.x({300.0f, -1.0f, 1.0f});
    t.tube->getRhs(x);
    EXPECT_EQ(t.at(x, "P"), 200.0f);
    x = t.x({20.0f, -1.0f, 1.0f});
    t.tube->getJacobian(x);
    EXPECT_EQ(t.at(x, "P"), 100.0f);
    EXPECT_EQ(t.tube->getPreviousVp(), 100.0f);
    // An unchanged estimate stays unchanged by the second evaluation.
    t.tube->getRhs(x);
    EXPECT_EQ(t.at(x, "P"), 100.0f);

    // The plate is raised to the grid (and the cathode).
    Lone u({{"Type", "12AX7"}}, pgk);
    x = u.x({1.0f, 3.0f, 2.0f});
    u.tube->getRhs(x);
    EXPECT_EQ(u.at(x, "P"), 3.0f);

    // A grounded plate starts from 0 and is raised to max(Vg, Vk, 0); a grounded cathode is 0.
    Lone grounded({{"Type", "12AX7"}}, {"GND", "G", "K"});
    x = grounded.x({0.0f, -2.0f, 1.5f});
    grounded.tube->getRhs(x);
    EXPECT_EQ(grounded.tube->getVp(), 1.5f);
    Lone cathodeGrounded({{"Type", "12AX7"}}, {"P", "G", "0"});
    x = cathodeGrounded.x({150.0f, -1.0f, 0.0f});
    const float* rhs = cathodeGrounded.tube->getRhs(x);
    EXPECT_EQ(cathodeGrounded.tube->getVk(), 0.0f);
    EXPECT_LT(rhs[0], 0.0f);
}

TEST(Triode, CurrentsAndJacobianFollowTheModels) {
    for (const std::string tables : {"false", "true"}) {
        Lone t({{"Type", "12AX7"}, {"DoNotInterpolate", tables}}, pgk);
        for (const std::vector<float>& v : std::vector<std::vector<float>>{
                 {150.0f, 0.5f, 1.0f}, {100.0f, 1.2f, 0.4f}, {190.0f, -2.0f, 1.5f}, {110.0f, 4.0f, 0.7f}}) {
            // Within a factor of two of each other: the limiter leaves them as they are.
            auto x = t.x(v);
            const float* rhs = t.tube->getRhs(x);
            const float vgk = v[1] - v[2], vpk = v[0] - v[2];
            const float ip = t.tube->getPlateCurrent()->getCurrent(vgk, vpk);
            const float ig = t.tube->getGridCurrent()->getCurrent(vgk, vpk);
            EXPECT_EQ(rhs[0], -ip);
            EXPECT_EQ(rhs[1], -ig);
            EXPECT_EQ(rhs[2], ip + ig);
            EXPECT_NEAR(rhs[0] + rhs[1] + rhs[2], 0.0f, 1e-9f);
            float** j = t.tube->getJacobian(x);
            EXPECT_EQ(j[0][1], t.tube->getPlateCurrent()->dIdVgk(vgk, vpk));
            EXPECT_EQ(j[0][0], t.tube->getPlateCurrent()->dIdVpk(vgk, vpk));
            EXPECT_EQ(j[1][1], t.tube->getGridCurrent()->dIdVgk(vgk, vpk));
            EXPECT_EQ(j[1][0], 0.0f);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(j[0][c] + j[1][c] + j[2][c], 0.0f, 1e-9f) << c;
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR(j[r][0] + j[r][1] + j[r][2], 0.0f, 1e-9f) << r;
            // The Jacobian is the derivative of the currents into the tube, -rhs.
            const float h = 1e-3f;
            auto up = t.x({v[0], v[1] + h, v[2]});
            auto down = t.x({v[0], v[1] - h, v[2]});
            const float plateUp = -t.tube->getRhs(up)[0];
            const float plateDown = -t.tube->getRhs(down)[0];
            EXPECT_NEAR((plateUp - plateDown) / (2.0f * h), j[0][1], 2e-2f * std::fabs(j[0][1]) + 1e-7f);
        }
    }
}

TEST(Triode, RefusesNonFiniteCurrentsAndTheCircuitKeepsItsSolution) {
    // A divisor so small that the plate current overflows.
    Lone t({{"Type", "12AX7"}, {"Kg", "1e-300"}, {"DoNotInterpolate", "true"}}, pgk);
    auto x = t.x({200.0f, -1.0f, 0.0f});
    expectThrowMessage<VKRException>([&] { t.tube->getRhs(x); },
                                     "Triode: rhs[p] is not a valid number: -inf, vg=-1, vp=200, vk=0");
    expectThrowMessage<VKRException>([&] { t.tube->getJacobian(x); },
                                     "Triode: dIpdVgk is not a valid number: inf, vg=-1, vp=200, vk=0");
    // Below cut-off the same tube is finite.
    x = t.x({200.0f, -9.0f, 0.0f});
    EXPECT_EQ(t.tube->getRhs(x)[0], 0.0f);

    // In a circuit the refused samples keep the previous solution.
    Net net;
    net.components = {{"Battery", "B", {{"Voltage", "155"}}, {"B+", "GND"}},
                      {"Resistor", "Rp", {{"Resistance", "100000"}}, {"B+", "P"}},
                      {"Triode", "V1", {{"Type", "12AX7"}, {"Kg", "1e-300"}}, {"P", "G", "GND"}},
                      {"VoltageInputSource", "input", {{"InputNumber", "0"}}, {"G", "GND"}}};
    net.outputs = {"P"};
    net.inputs = 1;
    net.analysisType = DC;
    auto circuit = readyWithSolver(net, newton());
    auto cut = run(*circuit, std::vector<float>(3, -10.0f));
    EXPECT_EQ(cut.back(), 155.0f);
    auto refused = run(*circuit, std::vector<float>(3, 0.0f));
    EXPECT_EQ(refused.back(), 155.0f);
}
