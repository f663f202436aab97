#ifndef VKR_TOOLS_TUBETABLERULE_H
#define VKR_TOOLS_TUBETABLERULE_H

#include <cstddef>
#include <vector>

#include "circuit/NKTriodeAnodeCurrent.h"
#include "circuit/PowerLawGridCurrent.h"

namespace vkr {

// The DC circuits that give the plug-in's four tube tables, solved with the library's own
// tabulated "12AX7" triode. Both stages draw from a 155 V supply through a 100 kohm plate
// resistor and have a 1200 ohm cathode resistor to ground.
//
//   T1(v): stage 1, its cathode held at the quiescent Vk0 (bypassed), its grid fed from the
//          input v through 33 kohm and drawing grid current; the plate voltage.
//   T2(v), T3(v): stage 2, its grid at v and its cathode resistor unbypassed, carrying plate
//          and grid current; the plate voltage and the grid current.
//   T4(p): stage 1's output admittance 1/100 kohm + dIp/dVpk at plate voltage p, where the
//          tube carries the plate resistor's current (155 - p) / 100 kohm; rounded to six
//          significant digits.
//
// Every equation is monotone in its one unknown and is solved by bisection to the last bit
// of a double; the tube models are read with float arguments, as the circuits read them.
class TubeTableRule {
public:
    TubeTableRule();

    // The quiescent cathode and plate voltages of stage 1 (zero input, no grid current).
    double quiescentCathode() const { return vk0; }
    double quiescentPlate() const { return vp0; }

    double stage1Plate(double input);
    // Stage 2 at grid voltage v: plate voltage and grid current.
    void stage2(double grid, double& plate, double& gridCurrent);
    double stage1Admittance(double plate);

    // The tables on their grids: entry k at first + k * step.
    struct Grid {
        double first;
        double step;
        std::size_t count;
    };
    static constexpr Grid t1Grid{-2.0, 0.002, 3001};
    static constexpr Grid t2Grid{-8.0, 0.002, 9001};
    static constexpr Grid t4Grid{52.0, 1.0, 104};

    std::vector<float> t1();
    // T2 and T3 come from the same solutions.
    void t2t3(std::vector<float>& t2, std::vector<float>& t3);
    std::vector<float> t4();

    // value rounded to six significant decimal digits, then to float.
    static float sixDigits(double value);

private:
    double plateCurrent(double vgk, double vpk);
    double gridCurrent(double vgk);
    // The plate voltage for the given grid-to-cathode and cathode voltages.
    double plate(double vgk, double cathode);

    NKTriodeAnodeCurrent anode;
    PowerLawGridCurrent grid;
    double vk0 = 0.0;
    double vp0 = 0.0;
};

} // namespace vkr

#endif
