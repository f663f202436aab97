/*
 * Models an amplifier stage from sampled tables, giving a circuit solver the stage's right-hand
 * side and Jacobian for each iterate. init checks the grid and loads the tables through
 * setProperties; later a table is either refilled from text or replaced by a pushed vector, and a
 * new input-current table brings a new derivative table with it. getRhs turns the iterate into a
 * table position and remembers it, so that getJacobian at the same voltage need not search again,
 * while evaluate does the work of both in one pass. init has to run first, since the node count
 * and the grid it stores are relied on by the lookups.
 */
#include "circuit/LookupTableAmp.h"

#include <cmath>
#include <limits>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

LookupTableAmp::LookupTableAmp() = default;

LookupTableAmp::~LookupTableAmp() = default;

void LookupTableAmp::init(const std::string& componentName,
                          const std::unordered_map<std::string, std::string>& properties,
                          std::shared_ptr<std::vector<std::string>>& names,
                          std::shared_ptr<MNAContext>& mnaContext) {
    Component::init(componentName, properties, names, mnaContext);
    bool feedback = false;
    parseProperty(properties, "UseFeedback", feedback, Util::strToBool);
    // The feedback node is the third name, so the count has to match the flag exactly:
    // lookupVoltage reads nodes[2] whenever useFeedback is set.
    const size_t expectedNodes = feedback ? 3 : 2;
    if (nodeNames->size() != expectedNodes)
        throw InvalidArgumentException("LookupTableAmp, name=" + name + ", must have " +
                                       toString(expectedNodes) + " nodes.");
    for (const std::string& nodeName : *nodeNames)
        if (isGround(nodeName))
            throw InvalidArgumentException(
                "LookupTableAmp cannot have a grounded node. LookupTableAmp name=" + name);

    auto required = [&](const char* key) -> float {
        auto it = properties.find(key);
        if (it == properties.end())
            throw InvalidArgumentException(std::string(key) +
                                           " is not defined. LookupTableAmp name=" + name);
        return static_cast<float>(Util::atofC(it->second.c_str()));
    };
    const float newVinMin = required("VinMin");
    const float newVinMax = required("VinMax");
    const float newDeltaV = required("DeltaV");
    // Written as a negated comparison so that NaN is refused too; infinity gets past this test and
    // is caught by the next one.
    if (!(newDeltaV > 0.0f))
        throw InvalidArgumentException("DeltaV must be greater than 0. LookupTableAmp name=" + name);
    // A tiny step can be finite while its reciprocal is not: 1e-40 gives 1e40, beyond the float
    // range, and every lookup multiplies by this value.
    const float newInvDeltaV = 1.0f / newDeltaV;
    if (!std::isfinite(newDeltaV) || !std::isfinite(newInvDeltaV))
        throw InvalidArgumentException(
            "DeltaV must be a finite number with a finite reciprocal. LookupTableAmp name=" + name);
    if (!std::isfinite(newVinMin))
        throw InvalidArgumentException("VinMin must be a finite number. LookupTableAmp name=" + name);
    if (!std::isfinite(newVinMax))
        throw InvalidArgumentException("VinMax must be a finite number. LookupTableAmp name=" + name);
    // Without the property the present setting stands, which is true by default; with it, 1 turns
    // input current on and any other number turns it off.
    bool inputCurrent = useInputCurrent;
    auto it = properties.find("UseInputCurrent");
    if (it != properties.end())
        inputCurrent = Util::atoiC(it->second.c_str()) == 1;

    // The settings are stored once all of them have passed, so a refused grid value leaves the
    // previous ones in place.
    useFeedback = feedback;
    fixedVoltageNodeName = (*nodeNames)[1];
    vinMin = newVinMin;
    vinMax = newVinMax;
    deltaV = newDeltaV;
    invDeltaV = newInvDeltaV;
    useInputCurrent = inputCurrent;

    // VinMax only sizes the first reservation; a grid that asks for a negative or absurd
    // number of entries gets a bounded one.
    const float entries = (vinMax - vinMin) / deltaV;
    // A grid from -5 to 5 in steps of 0.5 reserves 20 + 5 = 25 entries. The bound is compared as a
    // float before the cast, because converting a float too large for size_t is undefined.
    size_t reservation = 5;
    if (entries > 0.0f)
        reservation += entries < static_cast<float>(maxReservation)
                           ? static_cast<size_t>(entries)
                           : maxReservation;
    vout = std::make_shared<std::vector<float>>();
    vout->reserve(reservation);
    if (useInputCurrent) {
        iin = std::make_shared<std::vector<float>>();
        iin->reserve(reservation);
        dIindVin = std::make_shared<std::vector<float>>();
    } else {
        iin.reset();
        dIindVin.reset();
    }
    // Has to come after the settings are stored: setProperties consults useInputCurrent, and the
    // derivative it builds is scaled by invDeltaV.
    setProperties(properties);
}

// Both texts are parsed into local vectors and checked first, so an exception leaves both tables
// as they were. A refill may change a table's length, which propertyChanged refuses for a table
// that already has entries.
void LookupTableAmp::setProperties(const std::unordered_map<std::string, std::string>& properties) {
    std::shared_ptr<std::vector<float>> newVout;
    std::shared_ptr<std::vector<float>> newIin;
    const bool hasVout = parseProperty(properties, "Vout", newVout, "|",
                                       Splitter<float>(Util::splitStringIntoScalarVector));
    const bool hasIin = useInputCurrent &&
                        parseProperty(properties, "Iin", newIin, "|",
                                      Splitter<float>(Util::splitStringIntoScalarVector));
    if (hasVout) {
        Limits::listLength(newVout->size(), "LookupTableAmp", "Vout", name);
        Limits::finiteList(newVout->data(), newVout->size(), "LookupTableAmp", "Vout", name);
    }
    if (hasIin) {
        Limits::listLength(newIin->size(), "LookupTableAmp", "Iin", name);
        Limits::finiteList(newIin->data(), newIin->size(), "LookupTableAmp", "Iin", name);
    }
    // Refilled in place, so whoever shares a table sees the new values.
    if (hasVout) {
        if (!vout)
            vout = std::make_shared<std::vector<float>>();
        *vout = *newVout;
    }
    if (hasIin) {
        if (!iin)
            iin = std::make_shared<std::vector<float>>();
        *iin = *newIin;
        create_dIindVin();
    }
}

// Just the tables follow a later change; the grid and the two flags stay as init read them.
void LookupTableAmp::propertiesChanged(const std::unordered_map<std::string, std::string>& properties) {
    setProperties(properties);
}

// A table that already has entries fixes the length of its replacement, while an empty or absent
// one accepts any length within the limit.
void LookupTableAmp::checkTable(const std::string& key, const std::vector<float>* values) const {
    if (!values || values->empty())
        throw InvalidArgumentException("LookupTableAmp: empty " + key + " values array. ");
    const std::vector<float>* current = key == "Vout" ? vout.get() : iin.get();
    if (current && !current->empty() && current->size() != values->size())
        throw InvalidArgumentException("LookupTableAmp: size of " + key + " (" +
                                       toString(current->size()) +
                                       ") is not equal to the size of values (" +
                                       toString(values->size()) + " )");
    Limits::listLength(values->size(), "LookupTableAmp", key.c_str(), name);
    Limits::finiteList(values->data(), values->size(), "LookupTableAmp", key.c_str(), name);
}

// The check precedes the assignment, so a refused vector leaves the current table in use. "Iin"
// without input current ends in the exception like an unknown name.
void LookupTableAmp::propertyChanged(const std::string& propertyName,
                                     std::shared_ptr<std::vector<float>>& values) {
    if (propertyName == "Vout") {
        checkTable(propertyName, values.get());
        vout = values;
    } else if (propertyName == "Iin" && useInputCurrent) {
        checkTable(propertyName, values.get());
        iin = values;
        create_dIindVin();
    } else {
        throw InvalidArgumentException("propertyChanged: Invalid property name: " + propertyName +
                                       ". LookupTableAmp name=" + name);
    }
    // No matrix stamps: the property-changed flag stays as it is.
}

void LookupTableAmp::create_dIindVin() {
    const size_t n = iin ? iin->size() : 0;
    auto derivative = std::make_shared<std::vector<float>>(n, 0.0f);
    if (n >= 2) {
        const std::vector<float>& current = *iin;
        std::vector<float>& d = *derivative;
        const float s = invDeltaV;
        d[0] = (current[1] - current[0]) * s;
        for (size_t k = 1; k + 1 < n; ++k)
            d[k] = (current[k + 1] - current[k - 1]) * s * 0.5f;
        d[n - 1] = (current[n - 1] - current[n - 2]) * s;
    }
    // A new vector takes the old one's place, so a holder of the earlier derivative table keeps
    // the old slopes.
    dIindVin = derivative;
}

// Indexes x without a case for ground, which init rules out for these nodes. The subtractions run
// in the same order as in the inline read, so both paths round alike.
inline float LookupTableAmp::lookupVoltage(const Eigen::VectorXf& x) const {
    const int* nodes = nodeNumbers->data();
    const float* v = x.data();
    float u = v[nodes[0]] - vinMin;
    if (useFeedback)
        u = u - v[nodes[2]];
    return u;
}

inline float LookupTableAmp::read(const std::vector<float>* table, float t, TablePosition& p) {
    // The size is recorded even when it is 0; the position is then left over from before, and
    // readAgain tests the size before using it.
    p.size = table ? table->size() : 0;
    if (p.size == 0)
        return 0.0f;
    // With four entries, t = 0.8 reads T[0], t = 1.25 reads T[1] + 0.25 * (T[2] - T[1]), and t = 3
    // or more reads T[3].
    p.position = locate(p.size, static_cast<float>(static_cast<long long>(p.size - 1)), t);
    return valueAt(table->data(), p.position);
}

inline float LookupTableAmp::readAgain(const std::vector<float>* table, const TablePosition& p) {
    return p.size == 0 ? 0.0f : valueAt(table->data(), p.position);
}

float* LookupTableAmp::getRhs(Eigen::VectorXf& x) {
    const float u = lookupVoltage(x);
    const float t = u * invDeltaV;
    // One position serves both tables when they are as long, as they are once loaded, and
    // the Jacobian at the same lookup voltage after them.
    TablePosition& p = lastPosition;
    rhs[1] = read(vout.get(), t, p);
    if (useInputCurrent) {
        const size_t size = iin ? iin->size() : 0;
        // Negative because the current leaves the input node. When the lengths differ, the second
        // read overwrites p, so lastPosition then describes the input-current table, the one
        // getJacobian compares its length with.
        rhs[0] = -(size == p.size ? readAgain(iin.get(), p) : read(iin.get(), t, p));
    } else {
        rhs[0] = 0.0f;
    }
    lastU = u;
    rhs[2] = 0.0f;
    return rhs;
}

float** LookupTableAmp::getJacobian(Eigen::VectorXf& x) {
    if (!useInputCurrent)
        return nullptr;
    const float u = lookupVoltage(x);
    // The derivative table is as long as the input-current table it comes from.
    const size_t size = dIindVin ? dIindVin->size() : 0;
    // A local record, so a Jacobian at another voltage does not disturb the position that belongs
    // to lastU.
    TablePosition fresh;
    // The position depends on nothing but t and the table's length, so equal voltage and equal
    // length make it reusable even after a refill. A NaN voltage never equals lastU and is located
    // anew.
    const float d = u == lastU && size == lastPosition.size ? readAgain(dIindVin.get(), lastPosition)
                                                            : read(dIindVin.get(), u * invDeltaV, fresh);
    jacobian[0][0] = d;
    // The input current follows v(input) - v(feedback).
    if (useFeedback)
        jacobian[0][2] = -d;
    return jacobian.get();
}

void LookupTableAmp::evaluate(Eigen::VectorXf& x, bool wantRhs, bool wantJacobian, float*& values,
                              float**& block) {
    Tables t;
    // The single pass needs both results wanted and three tables of equal length; otherwise the
    // base class handles the request.
    if (!wantRhs || !wantJacobian || !getTables(t)) {
        Component::evaluate(x, wantRhs, wantJacobian, values, block);
        return;
    }
    float current, d;
    // This read does not update lastPosition, which is why lastU is set to NaN below: it compares
    // unequal to any voltage, so a stale position cannot be taken over.
    read(t, x.data(), rhs[1], current, d);
    rhs[0] = -current;
    rhs[2] = 0.0f;
    jacobian[0][0] = d;
    if (useFeedback)
        jacobian[0][2] = -d;
    // getJacobian at this voltage finds its position afresh.
    lastU = std::numeric_limits<float>::quiet_NaN();
    // Both results point into this object's own buffers, which the next evaluation overwrites.
    values = rhs;
    block = jacobian.get();
}

} // namespace vkr
