/*
 * Computes a grid current and its slope from Vgk, either from the power law itself or from two
 * tables sampled from it. init reads the map into a copy, checks and commits it, and has
 * initArrays fill the tables through directCurrent and directDerivative; getCurrent and dIdVgk
 * then read them through lookup. lookup combines the tables with the present limit and spacing, so
 * the parameters, both tables and count have to change together.
 */
#include "circuit/PowerLawGridCurrent.h"

#include <cmath>
#include <functional>

#include "circuit/TubeSupport.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

namespace {

const char* const prefix = "PowerLawGridCurrent: ";

// The table's point count for the grid, refused when it cannot be made.
int tableCount(float vgkMax, float deltaVgk) {
    // Written as a negation so that NaN is refused too; the division below then never sees a zero.
    if (!(deltaVgk > 0.0f))
        throw InvalidArgumentException(std::string(prefix) +
                                       "DeltaVgk must be greater than 0. DeltaVgk=" +
                                       toString(deltaVgk));
    // VgkMax 1 at DeltaVgk 0.25 gives 4 steps and 6 points: five from 0 to 1 and one at 1.25, so
    // the last cell below the limit still has an upper point.
    const float steps = std::trunc(vgkMax / deltaVgk);
    // Compared as a float before the cast, because converting a float beyond the int range is
    // undefined. NaN and infinity fail this test as well.
    if (!(steps <= static_cast<float>(PowerLawGridCurrent::maxCount - 2)))
        throw InvalidArgumentException(std::string(prefix) + "the table would have more than " +
                                       toString(PowerLawGridCurrent::maxCount) +
                                       " entries. VgkMax=" + toString(vgkMax) +
                                       " DeltaVgk=" + toString(deltaVgk));
    return static_cast<int>(steps) + 2;
}

} // namespace

PowerLawGridCurrent::PowerLawGridCurrent() = default;

PowerLawGridCurrent::~PowerLawGridCurrent() = default;

void PowerLawGridCurrent::init(const std::unordered_map<std::string, std::string>& properties) {
    const std::function<double(const std::string&)> toDouble = strToNumber<double>;
    const std::function<float(const std::string&)> toFloat = strToNumber<float>;
    // Parsing goes into a copy, so an exception from any read or check below leaves p untouched.
    Parameters next = p;
    parseProperty(properties, "Vc", next.vc, toDouble, VKRException("PowerLawGridCurrent: Vc is not defined."));
    parseProperty(properties, "Igc", next.igc, toDouble, VKRException("PowerLawGridCurrent: Igc is not defined."));
    parseProperty(properties, "N", next.n, toDouble, VKRException("PowerLawGridCurrent: N is not defined."));
    parseProperty(properties, "VgkMax", next.vgkMax, toFloat);
    parseProperty(properties, "DeltaVgk", next.deltaVgk, toFloat);
    next.reciprocalDeltaVgk = 1.0f / next.deltaVgk;
    parseProperty(properties, "DoNotInterpolate", next.doNotInterpolate, Util::strToBool);

    tube::requireFinite(prefix, "Vc", next.vc);
    tube::requireFinite(prefix, "Igc", next.igc);
    tube::requireFinite(prefix, "N", next.n);
    tube::requireFinite(prefix, "VgkMax", next.vgkMax);
    tube::requireFinite(prefix, "DeltaVgk", next.deltaVgk);
    // Past VgkMax the current stays at its value there; a negative limit has no meaning.
    if (next.vgkMax < 0.0f)
        throw InvalidArgumentException(std::string(prefix) +
                                       "VgkMax must be greater than or equal to 0. VgkMax=" +
                                       toString(next.vgkMax));
    // Run here only for its checks, before p changes. In direct mode DeltaVgk merely has to be
    // finite, since no table uses it.
    if (!next.doNotInterpolate)
        tableCount(next.vgkMax, next.deltaVgk);

    // initArrays takes its parameters from p, so they are committed first and the old ones kept
    // for a roll back.
    const Parameters before = p;
    p = next;
    if (p.doNotInterpolate) {
        // Swapping with an empty temporary gives the storage back, which clear() would keep.
        std::vector<float>().swap(currentTable);
        std::vector<float>().swap(derivativeTable);
        count = 0;
        return;
    }
    try {
        initArrays(); // replaces the tables only once both are made
    } catch (...) {
        // Reached for example when an allocation fails. The old tables are still in place, so
        // restoring p keeps them matched.
        p = before;
        throw;
    }
}

void PowerLawGridCurrent::setProperty(const std::string&, double) {
    throw VKRException("PowerLawGridCurrent::setProperty is not yet implemented.");
}

void PowerLawGridCurrent::initArrays() {
    const int points = tableCount(p.vgkMax, p.deltaVgk);
    // Both tables are filled as locals; the swaps at the end cannot fail halfway and leave one new
    // and one old.
    std::vector<float> currents(static_cast<size_t>(points), 0.0f);
    std::vector<float> derivatives(static_cast<size_t>(points), 0.0f);
    for (int i = 0; i < points; ++i) {
        // x = Vgk + Vc lands on i * DeltaVgk.
        const float vgk =
            static_cast<float>(static_cast<double>(static_cast<float>(i) * p.deltaVgk) - p.vc);
        const float current = directCurrent(vgk);
        // Currents of 1e-9 or less are stored as an exact zero.
        currents[static_cast<size_t>(i)] = current <= 1e-9 ? 0.0f : current;
        derivatives[static_cast<size_t>(i)] = directDerivative(vgk);
    }
    // Makes the first cell, from x = 0 to DeltaVgk, flat at zero current. tableCount yields at
    // least two points, so both entries exist.
    currents[0] = 0.0f;
    currents[1] = 0.0f;
    currentTable.swap(currents);
    derivativeTable.swap(derivatives);
    count = points;
}

// With Vc 0.5, Igc 0.001, N 2 and VgkMax 8, Vgk 1.5 gives x = 2 and a current of 0.001 * 4 =
// 0.004; Vgk 10 gives x = 10.5, limited to 8, so 0.064. A negative or NaN x gives 0.
float PowerLawGridCurrent::directCurrent(float Vgk) const {
    const float x = static_cast<float>(static_cast<double>(Vgk) + p.vc);
    if (!(x >= 0.0f))
        return 0.0f;
    const float v = x >= p.vgkMax ? p.vgkMax : x;
    return static_cast<float>(static_cast<double>(static_cast<float>(p.igc)) *
                              std::pow(static_cast<double>(v), p.n));
}

// Derivative of the same law, Igc * N * v^(N - 1), at the same limited v: with the numbers above,
// Vgk 1.5 gives 0.001 * 2 * 2 = 0.004.
float PowerLawGridCurrent::directDerivative(float Vgk) const {
    const float x = static_cast<float>(static_cast<double>(Vgk) + p.vc);
    if (!(x >= 0.0f))
        return 0.0f;
    const float v = x >= p.vgkMax ? p.vgkMax : x;
    return static_cast<float>(p.igc * p.n * std::pow(static_cast<double>(v), p.n - 1.0));
}

float PowerLawGridCurrent::lookup(const std::vector<float>& table, float Vgk) const {
    // Without tables, as before the first init, the result is 0; the indexing below needs at least
    // two points.
    if (count < 2)
        return 0.0f;
    const float x = static_cast<float>(static_cast<double>(Vgk) + p.vc);
    if (!(x >= 0.0f))
        return 0.0f;
    // The last point was sampled with x limited to VgkMax, so it holds the value at the limit.
    if (x >= p.vgkMax)
        return table[static_cast<size_t>(count - 1)];
    // Should the product round up to the last point just below VgkMax, the last full cell
    // serves it.
    const float steps = x * p.reciprocalDeltaVgk;
    const int b = steps < static_cast<float>(count - 2) ? static_cast<int>(steps) : count - 2;
    const float t0 = table[static_cast<size_t>(b)];
    const float t1 = table[static_cast<size_t>(b) + 1];
    // With DeltaVgk 0.25, x = 0.6 gives steps = 2.4 and b = 2, and the result lies (0.6 - 0.5) * 4
    // = 0.4 of the way from t0 to t1.
    return t0 + (t1 - t0) * (x - static_cast<float>(b) * p.deltaVgk) * p.reciprocalDeltaVgk;
}

float PowerLawGridCurrent::getCurrent(float Vgk) {
    return p.doNotInterpolate ? directCurrent(Vgk) : lookup(currentTable, Vgk);
}

float PowerLawGridCurrent::dIdVgk(float Vgk) {
    return p.doNotInterpolate ? directDerivative(Vgk) : lookup(derivativeTable, Vgk);
}

} // namespace vkr
