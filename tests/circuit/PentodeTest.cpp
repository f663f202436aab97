// The pentode component: built-in types, node checks, the voltage limiter, the shape of
// its right-hand side and Jacobian, and the refusal of non-finite values.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "NonlinearTestSupport.h"
#include "TubeTestSupport.h"
#include "circuit/NKPentodeAnodeCurrent.h"
#include "circuit/NKPentodeScreenCurrent.h"
#include "circuit/Pentode.h"
#include "circuit/PowerLawPentodeGridCurrent.h"
#include "circuit/TubeTypes.h"
#include "core/VKRException.h"

using namespace vkr;
using namespace vkr::test;

namespace {

using Lone = LoneTube<Pentode>;

// The tests list voltages in this order and index the right-hand side and the Jacobian the same
// way: 0 plate, 1 screen, 2 grid, 3 cathode.
const std::vector<std::string> psgk = {"P", "S", "G", "K"};

// Calls init directly on a bare component, so a refusal reaches the caller with its own type and
// message. The node list is taken by value because it is moved into the shared vector that init
// receives.
void initPentode(const PropertyMap& properties, std::vector<std::string> nodes) {
    auto context = std::make_shared<MNAContext>();
    Pentode pentode;
    auto names = std::make_shared<std::vector<std::string>>(std::move(nodes));
    pentode.init("V1", properties, names, context);
}

} // namespace

TEST(Pentode, BuiltInTypesFillInWhatTheModelLeavesOut) {
    // An explicit Kg2 wins over the value of the built-in type and must reach both the screen and
    // the plate model. Keys that are left out, such as Kg1, still come from the type.
    Lone a({{"Type", "KT66"}, {"Kg2", "5000"}}, psgk);
    auto& screen = dynamic_cast<NKPentodeScreenCurrent&>(*a.tube->getScreenCurrent());
    auto& plate = dynamic_cast<NKPentodeAnodeCurrent&>(*a.tube->getPlateCurrent());
    EXPECT_EQ(screen.getKg2(), 5000.0);
    EXPECT_EQ(plate.getKg2(), 5000.0);
    EXPECT_EQ(plate.getKg1(), 510.9);
    EXPECT_EQ(screen.getMu(), 11.68);

    Lone b({{"Type", "GE6V6GT"}}, psgk);
    PowerLawGridCurrent& grid =
        dynamic_cast<PowerLawPentodeGridCurrent&>(*b.tube->getGridCurrent()).getGridCurrent();
    EXPECT_EQ(grid.getVc(), 0.0);
    EXPECT_EQ(grid.getIgc(), 2.2e-4);
    EXPECT_EQ(grid.getN(), 1.5);
    EXPECT_EQ(grid.getVgkMax(), 30.0f);
    EXPECT_EQ(grid.getCount(), 3002);
    for (const auto& type : pentode::properties)
        Lone({{"Type", type.first}}, psgk);

    // Type names are case-sensitive: "KT66" is accepted above, "kt66" is not.
    expectThrowMessage<InvalidArgumentException>([&] { initPentode({{"Type", "kt66"}}, psgk); },
                                                 "Invalid built-in pentode type: kt66");
    expectThrowMessage<InvalidArgumentException>([&] { initPentode({{"Type", "KT66"}}, {"P", "S", "G"}); },
                                                 "Pentode must have four nodes");
    // The models are initialised grid, plate, screen.
    PropertyMap all = pentode_KT66::properties;
    // Both keys are missing, yet the message names only N, which the grid model reports before a
    // missing Kp can matter.
    all.erase("N");
    all.erase("Kp");
    expectThrowMessage<VKRException>([&] { initPentode(all, psgk); }, "PowerLawGridCurrent: N is not defined.");
    all = pentode_KT66::properties;
    // The fresh copy brings N and Kp back, so Kg1 is the only bad value in this case.
    all["Kg1"] = "-1";
    expectThrowMessage<InvalidArgumentException>([&] { initPentode(all, psgk); },
                                                 "Triode: Kg1 must be greater than or equal to 0. Kg1=-1");
}

TEST(Pentode, LimitsTheVoltagesAndWritesThemBack) {
    Lone t({{"Type", "KT66"}}, psgk);
    // Screen at -5 V and cathode at -0.5 V are both raised to 0 V. The grid may stay negative, and
    // the plate is already high enough. The limiter edits x in place, so the checks read the
    // vector that was passed in.
    auto x = t.x({200.0f, -5.0f, -10.0f, -0.5f});
    t.tube->getRhs(x);
    EXPECT_EQ(t.at(x, "S"), 0.0f);
    EXPECT_EQ(t.at(x, "K"), 0.0f);
    EXPECT_EQ(t.at(x, "G"), -10.0f);
    EXPECT_EQ(t.at(x, "P"), 200.0f);
    // From 200 V an estimate of 50 V is raised to 100 V.
    x = t.x({50.0f, 250.0f, -10.0f, 5.0f});
    // The limit depends on the plate voltage stored by the previous call, here the 200 V from
    // getRhs. getJacobian applies the same limiter and stores its 100 V result for the next call.
    t.tube->getJacobian(x);
    EXPECT_EQ(t.at(x, "P"), 100.0f);
    EXPECT_EQ(t.tube->getPreviousVp(), 100.0f);

    // The plate is raised to max(Vg, Vk, 0), not to the screen.
    Lone u({{"Type", "KT66"}}, psgk);
    // A new tube keeps the plate voltage stored in t out of this case. The floor is max(2, 1, 0) =
    // 2 V; a floor that included the screen would give 250 V.
    x = u.x({-3.0f, 250.0f, 2.0f, 1.0f});
    u.tube->getRhs(x);
    EXPECT_EQ(u.at(x, "P"), 2.0f);
    Lone v({{"Type", "KT66"}}, {"GND", "S", "G", "GND"});
    x = v.x({0.0f, 250.0f, -3.0f, 0.0f});
    v.tube->getRhs(x);
    // No node is called "P" here, so the limited plate voltage is read from the tube: max(-3, 0,
    // 0) = 0 V.
    EXPECT_EQ(v.tube->getVp(), 0.0f);
}

TEST(Pentode, CurrentsAndJacobianFollowTheModels) {
    Lone t({{"Type", "JJEL34"}}, psgk);
    // The points cover vgk = -2 V, vgk = -10 V, a conducting grid at vgk = +5 V, and a screen 15 V
    // below the cathode. Expected currents are computed from v, not from the limited x, so each
    // point must pass the limiter unchanged, including the plate's drop from 300 V to 200 V.
    for (const std::vector<float>& v : std::vector<std::vector<float>>{
             {250.0f, 250.0f, 10.0f, 12.0f}, {180.0f, 300.0f, 0.0f, 10.0f},
             {300.0f, 200.0f, 17.0f, 12.0f}, {200.0f, 5.0f, 12.0f, 20.0f}}) {
        auto x = t.x(v);
        const float* rhs = t.tube->getRhs(x);
        const float vgk = v[2] - v[3], vpk = v[0] - v[3], vsk = v[1] - v[3];
        const float ip = t.tube->getPlateCurrent()->getCurrent(vgk, vpk, vsk);
        const float is = t.tube->getScreenCurrent()->getCurrent(vgk, vpk, vsk);
        const float ig = t.tube->getGridCurrent()->getCurrent(vgk, vpk, vsk);
        EXPECT_EQ(rhs[0], -ip);
        EXPECT_EQ(rhs[1], -is);
        EXPECT_EQ(rhs[2], -ig);
        // The cathode row returns the sum of the other three currents, so the four entries cancel.
        EXPECT_NEAR(rhs[0] + rhs[1] + rhs[2] + rhs[3], 0.0f, 1e-8f);
        float** j = t.tube->getJacobian(x);
        EXPECT_EQ(j[0][0], t.tube->getPlateCurrent()->dIdVpk(vgk, vpk, vsk));
        EXPECT_EQ(j[0][1], t.tube->getPlateCurrent()->dIdVsk(vgk, vpk, vsk));
        EXPECT_EQ(j[1][2], t.tube->getScreenCurrent()->dIdVgk(vgk, vpk, vsk));
        EXPECT_EQ(j[2][2], t.tube->getGridCurrent()->dIdVgk(vgk, vpk, vsk));
        // Each column sums to zero because the currents balance at any voltage. Each row sums to
        // zero because shifting all four nodes together leaves vgk, vpk and vsk as they were.
        for (int a = 0; a < 4; ++a) {
            EXPECT_NEAR(j[0][a] + j[1][a] + j[2][a] + j[3][a], 0.0f, 1e-8f) << a;
            EXPECT_NEAR(j[a][0] + j[a][1] + j[a][2] + j[a][3], 0.0f, 1e-8f) << a;
        }
        // Each column against central differences of the currents into the tube.
        for (int c = 0; c < 4; ++c) {
            const float h = 1e-2f;
            std::vector<float> up = v, down = v;
            up[c] += h;
            down[c] -= h;
            auto xu = t.x(up), xd = t.x(down);
            // Both iterators come from separate calls, so getRhs must return the same buffer each
            // time. Copying it keeps the upper values when the lower point is evaluated.
            std::vector<float> ru(t.tube->getRhs(xu), t.tube->getRhs(xu) + 4);
            std::vector<float> rd(t.tube->getRhs(xd), t.tube->getRhs(xd) + 4);
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(-(ru[r] - rd[r]) / (2.0f * h), j[r][c], 2e-3f * std::fabs(j[r][c]) + 2e-6f)
                    << r << " " << c << " at " << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
        }
        // The last difference left the tube at a shifted cathode. This call returns its stored
        // state to the unshifted point before the limiter sees the next one.
        t.tube->getRhs(x);
    }
    // A cathode above the screen: no plate current, nothing refused.
    auto x = t.x({250.0f, 10.0f, 11.0f, 12.0f});
    EXPECT_EQ(t.tube->getRhs(x)[0], 0.0f);
    float** j = t.tube->getJacobian(x);
    EXPECT_EQ(j[0][0], 0.0f);
    EXPECT_EQ(j[0][1], 0.0f);
}

TEST(Pentode, RefusesNonFiniteValues) {
    // So small a Kg1 passes the check for negative values but makes the plate current infinite
    // once the tube conducts.
    Lone t({{"Type", "KT66"}, {"Kg1", "1e-300"}}, psgk);
    auto x = t.x({250.0f, 250.0f, -1.0f, 5.0f});
    expectThrowMessage<VKRException>([&] { t.tube->getRhs(x); },
                                     "Pentode: rhs[p] is not a valid number: -inf, vg=-1, vp=250, vk=5");
    expectThrowMessage<VKRException>(
        [&] { t.tube->getJacobian(x); },
        "Pentode: dIpdVgk is not a valid number: inf, vg=-1, vp=250, vk=5, vs=250");
    // A refused Jacobian keeps what the last accepted call wrote (here: no screen voltage,
    // no plate current, a screen current from the grid alone).
    x = t.x({250.0f, 20.0f, 25.0f, 20.0f});
    // The pointer j is kept across the refused call below, so comparing j[1][1] afterwards shows
    // whether the tube's own matrix was touched.
    float** j = t.tube->getJacobian(x);
    const float screen = j[1][1];
    EXPECT_GT(screen, 0.0f);
    x = t.x({250.0f, 250.0f, -1.0f, 5.0f});
    EXPECT_THROW(t.tube->getJacobian(x), VKRException);
    EXPECT_EQ(j[1][1], screen);
    // The limited values are already written back when the refusal leaves.
    x = t.x({-100.0f, -250.0f, -1.0f, -5.0f});
    t.tube->getRhs(x);
    EXPECT_EQ(t.at(x, "S"), 0.0f);
}
