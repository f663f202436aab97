#ifndef VKR_TESTS_PLUGIN_SYNTHETICTUBETABLES_H
#define VKR_TESTS_PLUGIN_SYNTHETICTUBETABLES_H

// Stand-ins for the four tube tables: each runs straight between a few of the real tables'
// values at their grid points, and holds those values exactly there. Their shapes are the
// real ones (falling plate voltages, a grid current that starts near 0.2 V, a falling
// output admittance), which is all the model and the handler need of them in these tests.

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace vkr::test {

// A table of count entries, entry k standing for first + k*step, through the (input, value)
// knots (inputs rising, the first at first and the last at the end of the grid).
inline std::vector<float> tableThrough(double first, double step, std::size_t count,
                                       const std::vector<std::pair<double, double>>& knots) {
    std::vector<long> at;
    for (const auto& knot : knots)
        at.push_back(std::lround((knot.first - first) / step));
    std::vector<float> table(count);
    std::size_t segment = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const long index = static_cast<long>(k);
        while (segment + 2 < knots.size() && index > at[segment + 1])
            ++segment;
        const double t = static_cast<double>(index - at[segment]) /
                         static_cast<double>(at[segment + 1] - at[segment]);
        table[k] = static_cast<float>(knots[segment].second +
                                      t * (knots[segment + 1].second - knots[segment].second));
    }
    return table;
}

// T1: stage-1 plate voltage over the input voltage, -2 V to 4 V in steps of 2 mV.
inline std::vector<float> syntheticT1() {
    return tableThrough(-2.0, 0.002, 3001,
                        {{-2.0, 154.92032}, {-1.0, 147.20128}, {-0.5, 129.07112}, {0.0, 102.02517},
                         {0.5, 80.038788}, {1.0, 71.79911}, {2.0, 62.518929}, {3.0, 56.406498},
                         {4.0, 51.719624}});
}

// T2: stage-2 plate voltage over the grid voltage, -8 V to 10 V in steps of 2 mV.
inline std::vector<float> syntheticT2() {
    return tableThrough(-8.0, 0.002, 9001,
                        {{-8.0, 155.0}, {-3.92, 155.0}, {-3.918, 154.99998}, {-3.0, 154.98785},
                         {-2.0, 153.16261}, {-1.0, 134.03806}, {0.0, 102.02516}, {1.0, 67.239105},
                         {2.0, 39.68465}, {4.0, 17.771481}, {7.388, 14.098212}, {10.0, 14.781281}});
}

// T3: stage-2 grid current over the grid voltage, the same grid.
inline std::vector<float> syntheticT3() {
    return tableThrough(-8.0, 0.002, 9001,
                        {{-8.0, 0.0}, {0.2, 0.0}, {0.202, 2.8745151e-10}, {0.204, 5.7610178e-10},
                         {0.5, 1.8241559e-6}, {1.0, 2.7475158e-5}, {2.0, 2.1767528e-4},
                         {4.0, 1.1268692e-3}, {10.0, 5.2428888e-3}});
}

// T4: stage-1 output admittance over its plate voltage, 52 V to 155 V in steps of 1 V.
inline std::vector<float> syntheticT4() {
    return tableThrough(52.0, 1.0, 104,
                        {{52.0, 3.28215e-5}, {53.0, 3.26666e-5}, {80.0, 2.99003e-5},
                         {100.0, 2.76273e-5}, {120.0, 2.39391e-5}, {140.0, 1.78639e-5},
                         {150.0, 1.32822e-5}, {154.0, 1.0808e-5}, {155.0, 1.00001e-5}});
}

} // namespace vkr::test

#endif
