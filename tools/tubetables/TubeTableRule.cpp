#include "TubeTableRule.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "circuit/TubeTypes.h"

namespace vkr {

namespace {

const double supply = 155.0;
const double plateResistor = 100000.0;
const double cathodeResistor = 1200.0;
const double gridResistor = 33000.0;

// The root of an increasing f in [low, high] (f(low) <= 0 <= f(high)), by bisection until
// the bracket cannot shrink any more.
template <typename F>
double rising(F f, double low, double high) {
    for (int i = 0; i < 200; ++i) {
        const double middle = 0.5 * (low + high);
        if (!(middle > low && middle < high))
            break;
        if (f(middle) > 0.0)
            high = middle;
        else
            low = middle;
    }
    return 0.5 * (low + high);
}

} // namespace

TubeTableRule::TubeTableRule() {
    anode.init(triode_12AX7::properties);
    grid.init(triode_12AX7::properties);
    vk0 = rising(
        [this](double vk) {
            return vk - cathodeResistor * plateCurrent(-vk, plate(-vk, vk) - vk);
        },
        0.0, 10.0);
    vp0 = plate(-vk0, vk0);
}

double TubeTableRule::plateCurrent(double vgk, double vpk) {
    return static_cast<double>(anode.getCurrent(static_cast<float>(vgk), static_cast<float>(vpk)));
}

double TubeTableRule::gridCurrent(double vgk) {
    return static_cast<double>(grid.getCurrent(static_cast<float>(vgk)));
}

double TubeTableRule::plate(double vgk, double cathode) {
    // Vp = 155 - 100k Ip(Vgk, Vp - Vk): the left side rises with Vp, the right side falls.
    return rising(
        [&](double vp) {
            return vp - supply + plateResistor * plateCurrent(vgk, vp - cathode);
        },
        cathode, supply);
}

double TubeTableRule::stage1Plate(double input) {
    // (v - Vg) / 33k = Ig(Vg - Vk0); below Vk0 - Vc no grid current flows and Vg = v.
    const double low = std::fmin(input, vk0 - grid.getVc()) - 1.0;
    const double vg = rising(
        [&](double g) { return gridCurrent(g - vk0) - (input - g) / gridResistor; }, low, input);
    return plate(vg - vk0, vk0);
}

void TubeTableRule::stage2(double v, double& vp, double& ig) {
    // Vk = 1200 (Ip + Ig) with the plate at its solution for v - Vk and Vk.
    const double vk = rising(
        [&](double k) {
            const double p = plate(v - k, k);
            return k - cathodeResistor * (plateCurrent(v - k, p - k) + gridCurrent(v - k));
        },
        0.0, 40.0);
    vp = plate(v - vk, vk);
    ig = gridCurrent(v - vk);
}

double TubeTableRule::stage1Admittance(double p) {
    const double current = (supply - p) / plateResistor;
    const double vpk = p - vk0;
    // The grid-to-cathode voltage at which the tube carries that current.
    const double vgk = rising([&](double g) { return plateCurrent(g, vpk) - current; },
                              static_cast<double>(anode.getVgkMin()),
                              static_cast<double>(anode.getVgkMax()));
    return 1.0 / plateResistor +
           static_cast<double>(anode.dIdVpk(static_cast<float>(vgk), static_cast<float>(vpk)));
}

float TubeTableRule::sixDigits(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.5e", value);
    return std::strtof(text, nullptr);
}

std::vector<float> TubeTableRule::t1() {
    std::vector<float> table(t1Grid.count);
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = static_cast<float>(stage1Plate(t1Grid.first + t1Grid.step * static_cast<double>(k)));
    return table;
}

void TubeTableRule::t2t3(std::vector<float>& t2, std::vector<float>& t3) {
    t2.assign(t2Grid.count, 0.0f);
    t3.assign(t2Grid.count, 0.0f);
    for (std::size_t k = 0; k < t2Grid.count; ++k) {
        double vp = 0.0, ig = 0.0;
        stage2(t2Grid.first + t2Grid.step * static_cast<double>(k), vp, ig);
        t2[k] = static_cast<float>(vp);
        t3[k] = static_cast<float>(ig);
    }
}

std::vector<float> TubeTableRule::t4() {
    std::vector<float> table(t4Grid.count);
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = sixDigits(stage1Admittance(t4Grid.first + t4Grid.step * static_cast<double>(k)));
    return table;
}

} // namespace vkr
