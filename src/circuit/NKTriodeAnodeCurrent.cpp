/*
 * Computes a triode's plate current and its slopes against Vgk and Vpk, either from the equation
 * at each call or from tables. init must come first: it checks a copy of the parameters, commits
 * it and, for the table mode, has initArrays fill three grids through the same evaluate and direct
 * functions the other mode uses. Later calls branch on doNotInterpolate; the table path picks a
 * cell with cellIndex and mixes its four corners in blend. The tables and the limits and steps in
 * p must change together.
 */
#include "circuit/NKTriodeAnodeCurrent.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "circuit/TubeSupport.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

namespace {

const char* const prefix = "Triode: ";

// The cell that holds t = offset / step (t of 0 or more), at most the last full cell.
inline int cellIndex(float t, int points) {
    // Comparing before the cast keeps a huge or NaN t from being converted to int, which is
    // undefined. With 31 points, t = 29.9 and t = 30 both give 29, because blend also reads the
    // point after the index.
    return t < static_cast<float>(points - 1) ? static_cast<int>(t) : points - 2;
}

} // namespace

NKTriodeAnodeCurrent::NKTriodeAnodeCurrent()
    : derivatives(std::make_shared<std::vector<float>>(2, 0.0f)) {}

NKTriodeAnodeCurrent::~NKTriodeAnodeCurrent() = default;

void NKTriodeAnodeCurrent::init(const std::unordered_map<std::string, std::string>& properties) {
    const std::function<double(const std::string&)> toDouble = strToNumber<double>;
    // An optional key that is left out keeps the value already in p: before any init that is a
    // DeltaVpk of 10, a DeltaVgk of 0.2 and the table mode.
    Parameters n = p;
    parseProperty(properties, "Vct", n.vct, toDouble, VKRException("NKTriodeAnodeCurrent: Vct is not defined."));
    parseProperty(properties, "Kp", n.kp, toDouble, VKRException("NKTriodeAnodeCurrent: Kp is not defined."));
    parseProperty(properties, "Kvb", n.kvb, toDouble, VKRException("NKTriodeAnodeCurrent: Kvb is not defined."));
    parseProperty(properties, "mu", n.mu, toDouble, VKRException("NKTriodeAnodeCurrent: mu is not defined."));
    parseProperty(properties, "Ex", n.ex, toDouble, VKRException("NKTriodeAnodeCurrent: Ex is not defined."));
    parseProperty(properties, "Kg", n.kg, toDouble, VKRException("NKTriodeAnodeCurrent: Kg is not defined."));
    parseProperty(properties, "DoNotInterpolate", n.doNotInterpolate, Util::strToBool);
    parseProperty(properties, "DeltaVpk", n.deltaVpk, Util::strToScalar);
    n.reciprocalDeltaVpk = 1.0f / n.deltaVpk;
    parseProperty(properties, "DeltaVgk", n.deltaVgk, Util::strToScalar);
    n.reciprocalDeltaVgk = 1.0f / n.deltaVgk;
    parseProperty(properties, "VgkMax", n.vgkMax, Util::strToScalar,
                  VKRException("NKTriodeAnodeCurrent: VgkMax is not defined."));
    parseProperty(properties, "VgkMin", n.vgkMin, Util::strToScalar,
                  VKRException("NKTriodeAnodeCurrent: VgkMin is not defined."));
    parseProperty(properties, "VpMax", n.vpMax, Util::strToScalar,
                  VKRException("NKTriodeAnodeCurrent: VpMax is not defined."));
    validate(n);
    // initArrays reads p, so p is set first and put back if making the tables throws, for example
    // for lack of memory.
    const Parameters before = p;
    p = n;
    if (p.doNotInterpolate) {
        std::vector<float>().swap(currentTable);
        std::vector<float>().swap(dIdVgkTable);
        std::vector<float>().swap(dIdVpkTable);
        rows = 0;
        cols = 0;
        return;
    }
    try {
        initArrays(); // replaces the tables only once all three are made
    } catch (...) {
        p = before;
        throw;
    }
}

void NKTriodeAnodeCurrent::setProperty(const std::string&, double) {
    throw VKRException("NKTriodeAnodeCurrent::setProperty is not yet implemented.");
}

void NKTriodeAnodeCurrent::validateParameters() { validate(p); }

void NKTriodeAnodeCurrent::validate(const Parameters& n) {
    tube::checkNKParameter("Vct", n.vct, false);
    tube::checkNKParameter("Kp", n.kp, true);
    // Kvb is added to P^2 under the root here and is no divisor by itself, so its flag is false,
    // unlike in the pentode models.
    tube::checkNKParameter("Kvb", n.kvb, false);
    tube::checkNKParameter("mu", n.mu, true);
    tube::checkNKParameter("Ex", n.ex, false);
    tube::checkNKParameter("Kg", n.kg, true);
    tube::requireFinite(prefix, "VgkMax", n.vgkMax);
    tube::requireFinite(prefix, "VgkMin", n.vgkMin);
    tube::requireFinite(prefix, "VpMax", n.vpMax);
    tube::requireFinite(prefix, "DeltaVpk", n.deltaVpk);
    tube::requireFinite(prefix, "DeltaVgk", n.deltaVgk);
    if (n.doNotInterpolate)
        return;
    if (!(n.vgkMax > n.vgkMin))
        throw InvalidArgumentException("VgkMax must be greater than VgkMin. VgkMax=" +
                                       toString(n.vgkMax) + " VgkMin=" + toString(n.vgkMin));
    if (!(n.vpMax > 0.0f))
        throw InvalidArgumentException("Triode: VpMax must be greater than 0. VpMax=" +
                                       toString(n.vpMax));
    int r = 0, c = 0;
    tableSize(n, r, c);
}

void NKTriodeAnodeCurrent::tableSize(const Parameters& n, int& r, int& c) {
    if (!(n.deltaVgk > 0.0f))
        throw InvalidArgumentException("Triode: DeltaVgk must be greater than 0. DeltaVgk=" +
                                       toString(n.deltaVgk));
    if (!(n.deltaVpk > 0.0f))
        throw InvalidArgumentException("Triode: DeltaVpk must be greater than 0. DeltaVpk=" +
                                       toString(n.deltaVpk));
    // Only whole steps count, and n steps need n + 1 points: VgkMin -5, VgkMax 1 and DeltaVgk 0.2
    // give 30 steps and 31 rows. A remainder is cut off: VpMax 305 with DeltaVpk 10 puts the last
    // column at 300.
    const float rowSteps = std::trunc((n.vgkMax - n.vgkMin) * n.reciprocalDeltaVgk);
    const float colSteps = std::trunc(n.vpMax * n.reciprocalDeltaVpk);
    if (!(rowSteps >= 1.0f))
        throw InvalidArgumentException(
            "Triode: the tables need at least 2 rows: VgkMax - VgkMin must be at least DeltaVgk. "
            "VgkMax=" + toString(n.vgkMax) + " VgkMin=" + toString(n.vgkMin) +
            " DeltaVgk=" + toString(n.deltaVgk));
    if (!(colSteps >= 1.0f))
        throw InvalidArgumentException(
            "Triode: the tables need at least 2 columns: VpMax must be at least DeltaVpk. VpMax=" +
            toString(n.vpMax) + " DeltaVpk=" + toString(n.deltaVpk));
    // The product is formed in double and limited before the casts below, so neither they nor the
    // table size can overflow an int.
    const double entries = (static_cast<double>(rowSteps) + 1.0) * (static_cast<double>(colSteps) + 1.0);
    if (!(entries <= static_cast<double>(maxTableEntries)))
        throw InvalidArgumentException(
            "Triode: the tables would have more than " + toString(maxTableEntries) +
            " entries. VgkMax=" + toString(n.vgkMax) + " VgkMin=" + toString(n.vgkMin) +
            " DeltaVgk=" + toString(n.deltaVgk) + " VpMax=" + toString(n.vpMax) +
            " DeltaVpk=" + toString(n.deltaVpk));
    r = static_cast<int>(rowSteps) + 1;
    c = static_cast<int>(colSteps) + 1;
}

void NKTriodeAnodeCurrent::initArrays() {
    int r = 0, c = 0;
    tableSize(p, r, c);
    const size_t size = static_cast<size_t>(r) * static_cast<size_t>(c);
    std::vector<float> current(size, 0.0f), byVgk(size, 0.0f), byVpk(size, 0.0f);
    size_t k = 0;
    for (int i = 0; i < r; ++i) {
        const float vgk = p.vgkMin + static_cast<float>(i) * p.deltaVgk;
        // k runs along a row first, the layout entry and blend index; as it advances in the loop
        // header, continue leaves a 0 and keeps k in step.
        for (int j = 0; j < c; ++j, ++k) {
            Point point;
            // Column 0 (Vpk = 0) and rows below VgkMin stay 0.
            if (!evaluate(vgk, static_cast<float>(j) * p.deltaVpk, point))
                continue;
            const float value = directCurrent(point);
            // Currents below 1e-9 are stored as 0 while their slopes are kept; the direct mode has
            // no such floor.
            current[k] = value < 1e-9 ? 0.0f : value;
            const double s = slope(point);
            byVgk[k] = directdIdVgk(point, s);
            byVpk[k] = directdIdVpk(point, s);
        }
    }
    currentTable.swap(current);
    dIdVgkTable.swap(byVgk);
    dIdVpkTable.swap(byVpk);
    rows = r;
    cols = c;
}

bool NKTriodeAnodeCurrent::evaluate(float Vgk, float Vpk, Point& point) const {
    // Written as negations so that a NaN voltage also ends here. Vgk below VgkMin means no
    // current, whereas above VgkMax it is merely limited.
    if (!(Vpk > 0.0f) || !(Vgk >= p.vgkMin))
        return false;
    point.g = std::min(Vgk, p.vgkMax);
    point.p = std::min(Vpk, p.vpMax);
    point.s = std::sqrt(point.p * point.p + p.kvb);
    // With Kp = 600, mu = 100, G + Vct = -2, P = 200 and Kvb = 0 the exponent is 600 (0.01 - 0.01)
    // = 0, so value is ln 2 and E1 is 200 / 600 * 0.693 = 0.231.
    const tube::Softplus sp = tube::softplus(p.kp * (1.0 / p.mu + (point.g + p.vct) / point.s));
    point.value = sp.value;
    point.ratio = sp.ratio;
    point.e1 = (point.p / p.kp) * sp.value;
    // Cut-off, also where exp underflows: E1^(Ex - 1) could be infinite there.
    return !(point.e1 <= 0.0);
}

float NKTriodeAnodeCurrent::directCurrent(const Point& point) const {
    return static_cast<float>(2.0 * std::pow(point.e1, p.ex) / p.kg);
}

double NKTriodeAnodeCurrent::slope(const Point& point) const {
    return 2.0 * (p.ex / p.kg) * std::pow(point.e1, p.ex - 1.0);
}

float NKTriodeAnodeCurrent::directdIdVgk(const Point& point, double slope) const {
    // The Kp of the exponent cancels the one dividing P. Past VgkMax the point is the limited one,
    // so the slope is that at VgkMax, not 0.
    return static_cast<float>(slope * point.p * point.ratio / point.s);
}

float NKTriodeAnodeCurrent::directdIdVpk(const Point& point, double slope) const {
    const double pp = point.p * point.p;
    // Two terms, because P is a factor of E1 and also stands under the root; the second equals
    // ratio (G + Vct) P^2 / s^3.
    return static_cast<float>(slope * (point.value / p.kp - std::pow(pp + p.kvb, -1.5) * point.ratio *
                                                             (point.g + p.vct) * point.p * point.p));
}

float NKTriodeAnodeCurrent::blend(const std::vector<float>& table, int i, int j, float Vgk,
                                  float Vpk) const {
    const float vg0 = static_cast<float>(i) * p.deltaVgk + p.vgkMin;
    const float vp0 = static_cast<float>(j) * p.deltaVpk;
    // a and b are the distances to the lower and upper row, c and d those to the left and right
    // column; each corner is weighted by the distances to the sides opposite it. A point 0.05 into
    // a Vgk step of 0.2 and 2.5 into a Vpk step of 10 gives the weights 0.5625, 0.1875, 0.1875 and
    // 0.0625.
    const float a = Vgk - vg0;
    const float b = p.deltaVgk + vg0 - Vgk;
    const float c = Vpk - vp0;
    const float d = p.deltaVpk + vp0 - Vpk;
    const float* row = table.data() + static_cast<size_t>(i) * static_cast<size_t>(cols) +
                       static_cast<size_t>(j);
    const float* next = row + cols;
    return (b * d * row[0] + a * d * next[0] + b * c * row[1] + a * c * next[1]) /
           (p.deltaVpk * p.deltaVgk);
}

float NKTriodeAnodeCurrent::getCurrent(float Vgk, float Vpk) {
    if (p.doNotInterpolate) {
        Point point;
        return evaluate(Vgk, Vpk, point) ? directCurrent(point) : 0.0f;
    }
    // Fewer than 2 rows means there are no tables, as before init, and blend would read outside
    // empty vectors.
    if (!(Vpk > 0.0f) || !(Vgk >= p.vgkMin) || rows < 2)
        return 0.0f;
    // Vpk is not limited: past the last column the last cell goes on linearly.
    Vgk = std::min(Vgk, p.vgkMax);
    // With VpMax 300, DeltaVpk 10 and Vpk 320, j is 29, c is 30 and d is -20, so the result is 3
    // times the current at 300 less 2 times that at 290.
    const int j = cellIndex(Vpk / p.deltaVpk, cols);
    const int i = cellIndex((Vgk - p.vgkMin) / p.deltaVgk, rows);
    return blend(currentTable, i, j, Vgk, Vpk);
}

float NKTriodeAnodeCurrent::tabledDerivative(const std::vector<float>& table, float Vgk,
                                             float Vpk) const {
    if (!(Vpk > 0.0f) || !(Vgk >= p.vgkMin) || rows < 2)
        return 0.0f;
    // Unlike the tabled current, the slopes are held at their VpMax value beyond it.
    Vpk = std::min(Vpk, p.vpMax);
    Vgk = std::min(Vgk, p.vgkMax);
    const int j = cellIndex(Vpk * p.reciprocalDeltaVpk, cols);
    const int i = cellIndex((Vgk - p.vgkMin) * p.reciprocalDeltaVgk, rows);
    return blend(table, i, j, Vgk, Vpk);
}

float NKTriodeAnodeCurrent::dIdVgk(float Vgk, float Vpk) {
    if (p.doNotInterpolate) {
        Point point;
        return evaluate(Vgk, Vpk, point) ? directdIdVgk(point, slope(point)) : 0.0f;
    }
    return tabledDerivative(dIdVgkTable, Vgk, Vpk);
}

float NKTriodeAnodeCurrent::dIdVpk(float Vgk, float Vpk) {
    if (p.doNotInterpolate) {
        Point point;
        return evaluate(Vgk, Vpk, point) ? directdIdVpk(point, slope(point)) : 0.0f;
    }
    return tabledDerivative(dIdVpkTable, Vgk, Vpk);
}

std::shared_ptr<std::vector<float>>& NKTriodeAnodeCurrent::getDerivatives(float Vgk, float Vpk) {
    if (!derivatives || derivatives->size() < 2)
        throw VKRException("NKTriodeAnodeCurrent: the derivative vector has fewer than 2 elements.");
    std::vector<float>& d = *derivatives;
    if (p.doNotInterpolate) {
        // One evaluation serves both.
        Point point;
        if (evaluate(Vgk, Vpk, point)) {
            const double s = slope(point);
            d[0] = directdIdVgk(point, s);
            d[1] = directdIdVpk(point, s);
        } else {
            d[0] = 0.0f;
            d[1] = 0.0f;
        }
    } else {
        // The slopes come from their own tables, not from differentiating the interpolated
        // current, so they match its gradient only approximately.
        d[0] = tabledDerivative(dIdVgkTable, Vgk, Vpk);
        d[1] = tabledDerivative(dIdVpkTable, Vgk, Vpk);
    }
    return derivatives;
}

} // namespace vkr
