#include "SourceAdmittance.h"

#include <Eigen/Dense>
#include <cmath>
#include <functional>

#include "circuit/MNAContext.h"
#include "core/Util.h"
#include "core/VKRException.h"

using vkr::InvalidArgumentException;
using vkr::VKRException;

namespace {

// Maps the vector in place, without a copy; NaN and both infinities make it false.
bool allFinite(const std::vector<float>& values) {
    return Eigen::Map<const Eigen::ArrayXf>(values.data(), static_cast<Eigen::Index>(values.size()))
        .allFinite();
}

} // namespace

SourceAdmittance::SourceAdmittance() = default;

SourceAdmittance::~SourceAdmittance() = default;

void SourceAdmittance::init(const std::string& componentName,
                            const std::unordered_map<std::string, std::string>& properties,
                            std::shared_ptr<std::vector<std::string>>& names,
                            std::shared_ptr<vkr::MNAContext>& mnaContext) {
    // The base class sees only this value, not the caller's map. 1.0e15 ohms is close to an open
    // circuit and holds until a time step applies an admittance from the table.
    const std::unordered_map<std::string, std::string> resistance = {{"Resistance", "1.0e15"}};
    vkr::Resistor::init(componentName, resistance, names, mnaContext);
    // An empty map leaves the parameters as they are and adds no table; without one, newTimeStep
    // returns at once.
    if (properties.empty()) {
        context->registerListener(*this);
        return;
    }

    // Everything is read and checked before the component registers or changes, so a
    // refused map leaves no listener behind that the context could call later.
    const std::function<float(const std::string&)> toFloat = vkr::strToNumber<float>;
    // Threshold may be left out and then keeps its present value; the three voltages below each
    // come with an exception for a missing entry.
    float newThreshold = threshold;
    float newVinMin = 0.0f;
    float newVinMax = 0.0f;
    float newDeltaV = 0.0f;
    vkr::parseProperty(properties, "Threshold", newThreshold, toFloat);
    vkr::parseProperty(properties, "VinMin", newVinMin, toFloat,
                       VKRException("VinMin is not defined. SourceAdmittance name=" + name));
    vkr::parseProperty(properties, "VinMax", newVinMax, toFloat,
                       VKRException("VinMax is not defined. SourceAdmittance name=" + name));
    vkr::parseProperty(properties, "DeltaV", newDeltaV, toFloat,
                       VKRException("DeltaV is not defined. SourceAdmittance name=" + name));
    // Written as a negation so that NaN is refused too.
    if (!(newDeltaV > 0.0f))
        throw InvalidArgumentException("DeltaV must be greater than 0. SourceAdmittance name=" + name);
    // Both numbers need the test below: a DeltaV of 1e-39 is finite but its reciprocal overflows
    // float, while an infinite DeltaV has the finite reciprocal 0.
    const float newInverseDeltaV = 1.0f / newDeltaV;
    if (!std::isfinite(newDeltaV) || !std::isfinite(newInverseDeltaV))
        throw InvalidArgumentException(
            "DeltaV must be a finite number with a finite reciprocal. SourceAdmittance name=" + name);
    if (!std::isfinite(newVinMin))
        throw InvalidArgumentException("VinMin must be a finite number. SourceAdmittance name=" + name);
    if (!std::isfinite(newVinMax))
        throw InvalidArgumentException("VinMax must be a finite number. SourceAdmittance name=" + name);
    if (!std::isfinite(newThreshold))
        throw InvalidArgumentException("Threshold must be a finite number. SourceAdmittance name=" +
                                       name);
    std::shared_ptr<std::vector<float>> values;
    const bool hasTable = readTable(properties, values);

    context->registerListener(*this);
    threshold = newThreshold;
    vinMin = newVinMin;
    vinMax = newVinMax;
    deltaV = newDeltaV;
    inverseDeltaV = newInverseDeltaV;
    // VinMax only sizes the reservation; a range below VinMin or an absurd one gets a
    // bounded reservation instead of a negative or huge one.
    const double entries =
        static_cast<double>(inverseDeltaV) * (static_cast<double>(vinMax) - static_cast<double>(vinMin));
    std::size_t reservation = 5;
    // VinMin -1, VinMax 1 and DeltaV 0.5 give 2 * 2 = 4 entries, so 9 are reserved. The limit is
    // tested on the double, before the conversion to size_t.
    if (entries > 0.0)
        reservation += entries < static_cast<double>(maxReservation) ? static_cast<std::size_t>(entries)
                                                                     : maxReservation;
    table = std::make_shared<std::vector<float>>();
    table->reserve(reservation);
    if (hasTable)
        *table = *values;
}

// Returns false when the map has no "out" entry, and throws on a value that is not finite. Callers
// change the component only afterwards, so a refused table leaves the old one in use.
bool SourceAdmittance::readTable(const std::unordered_map<std::string, std::string>& properties,
                                 std::shared_ptr<std::vector<float>>& values) const {
    if (!vkr::parseProperty(properties, "out", values, "|",
                            vkr::Splitter<float>(vkr::Util::splitStringIntoScalarVector)))
        return false;
    if (!allFinite(*values))
        throw InvalidArgumentException("out values must be finite numbers. SourceAdmittance name=" +
                                       name);
    return true;
}

// Only "out" is read here; Threshold, VinMin, VinMax and DeltaV in the map have no effect after
// init.
void SourceAdmittance::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    std::shared_ptr<std::vector<float>> values;
    if (!readTable(properties, values))
        return;
    // Refilled in place, so every component sharing the table sees the new values.
    if (!table)
        table = std::make_shared<std::vector<float>>();
    *table = *values;
}

void SourceAdmittance::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    setProperties(properties);
}

void SourceAdmittance::propertyChanged(const std::string& propertyName,
                                       std::shared_ptr<std::vector<float>>& values) {
    if (propertyName != "out")
        throw InvalidArgumentException("propertyChanged: Invalid property name: " + propertyName +
                                       ". SourceAdmittance name=" + name);
    if (!values)
        throw InvalidArgumentException("propertyChanged: out values are not set. SourceAdmittance name=" +
                                       name);
    if (!allFinite(*values))
        throw InvalidArgumentException(
            "propertyChanged: out values must be finite numbers. SourceAdmittance name=" + name);
    // The vector is shared, not copied: the caller's later writes to it take effect here, and a
    // later setProperties writes into the caller's vector.
    table = values;
}

// Needs a table with at least one entry, which newTimeStep checks. Voltages below vinMin + deltaV
// give the first entry without interpolation, and those at or beyond the last entry give the last.
inline float SourceAdmittance::lookup(float v) const {
    const std::vector<float>& entries = *table;
    const float d = v - vinMin;
    const float position = d * inverseDeltaV;
    // Tested before the conversion to int, which is undefined outside int's range; NaN reads
    // the first entry.
    if (!(position >= 1.0f))
        return entries[0];
    // Staying below last guarantees that entry i + 1 exists. The comparison is made in double
    // because float cannot hold every whole number above 16777216.
    const std::size_t last = entries.size() - 1;
    if (!(static_cast<double>(position) < static_cast<double>(last)))
        return entries[last];
    // With vinMin 0, deltaV 0.5 and entries 1, 2, 4, 8, a voltage of 1.25 gives position 2.5 and i
    // = 2. The remainder 1.25 - 1.0 times 2 is 0.5, so the result is 4 + 4 * 0.5 = 6.
    const int i = static_cast<int>(position);
    const float low = entries[static_cast<std::size_t>(i)];
    const float high = entries[static_cast<std::size_t>(i) + 1];
    return low + (high - low) * (d - static_cast<float>(i) * deltaV) * inverseDeltaV;
}

void SourceAdmittance::setNodeNumbers(std::shared_ptr<std::vector<int>>& numbers) {
    vkr::Resistor::setNodeNumbers(numbers);
    node = numbers && !numbers->empty() ? (*numbers)[0] : -1;
}

inline bool SourceAdmittance::follow(float v) {
    if (!table || table->empty())
        return false;
    const float a = lookup(v);
    if (!(std::fabs(a - lastAdmittance) >= lastAdmittance * threshold))
        return false;
    lastAdmittance = a;
    setConductance(a);
    return true;
}

bool SourceAdmittance::followConductance(const float* x) { return follow(node >= 0 ? x[node] : 0.0f); }

void SourceAdmittance::newTimeStep() {
    if (!context)
        return;
    // The first node's voltage as solved at the previous step; ground is 0 V.
    const Eigen::VectorXf& x = context->getSolutionVector();
    const float v = node >= 0 && node < x.size() ? x(node) : 0.0f;
    // Named, so the next solver reset sums again only the entries this resistor touches.
    if (follow(v))
        context->stampsChanged(*this);
}
