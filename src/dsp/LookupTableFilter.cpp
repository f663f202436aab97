/*
 * Turns input samples into output samples by interpolating in a table of evenly spaced points.
 * Text properties set the range and refill the table, while the vector property swaps in a table
 * shared with the caller; both check new values before storing them. Block calls run groups of
 * four samples through lookupLanes and the rest through the scalar lookup, which must agree with
 * it. The lookups read vinMin, deltaV, its stored reciprocal and the table; the curve's upper end
 * comes from the table's length, not from vinMax. A table must be present before samples are
 * processed.
 */
#include "dsp/LookupTableFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> LookupTableFilter::meta = std::make_shared<BasicFilterMeta>();

// vout starts as an empty vector rather than null, and the setters keep it non-null, so the other
// methods dereference it without a test.
LookupTableFilter::LookupTableFilter()
    : SingleOutputFilter("LookupTableFilter"), vout(std::make_shared<std::vector<float>>()) {}

LookupTableFilter::~LookupTableFilter() = default;

// Callers count on this throwing: the step they go on to store is inverted into reciprocalDeltaV.
void LookupTableFilter::refuseDeltaV(float value) const {
    throw InvalidArgumentException("LookupTableFilter: DeltaV must be greater than 0. DeltaV=" +
                                   toString<float>(value) + " LookupTableFilter name=" + name);
}

void LookupTableFilter::refuseEmptyTable() const {
    throw VKRException("LookupTableFilter: " + name + " lookup data is not defined.");
}

// Both ways a table enters from outside, text and vector, pass through here before vout changes.
// trimVout skips it because it only removes points.
void LookupTableFilter::checkTable(const std::vector<float>& table) const {
    Limits::listLength(table.size(), "LookupTableFilter", "Vout", name);
    Limits::finiteList(table.data(), table.size(), "LookupTableFilter", "Vout", name);
}

// Parses into a separate vector first, so a refused text leaves the current table as it was. The
// new table may differ in length from the old one, unlike in the vector property.
void LookupTableFilter::refillTable(const std::string& text) {
    std::shared_ptr<std::vector<float>> values;
    Util::splitStringIntoScalarVector(text, "|", values);
    checkTable(*values);
    // In place: a table shared with others changes for all of them.
    *vout = *values;
}

void LookupTableFilter::init(const std::string& elementName,
                             const std::unordered_map<std::string, std::string>& elementProperties,
                             std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    sizeVectors();
    // Without properties the step and its reciprocal stay 0, so any input gives the table's first
    // value once a table is set.
    if (properties.empty())
        return;
    // The range is read and checked whole before any of it is stored.
    float range[3];
    const char* keys[3] = {"VinMin", "VinMax", "DeltaV"};
    for (int k = 0; k < 3; ++k) {
        auto it = properties.find(keys[k]);
        if (it == properties.end())
            throw InvalidArgumentException(std::string("LookupTableFilter: ") + keys[k] +
                                           " is not defined. LookupTableFilter name=" + name);
        range[k] = static_cast<float>(Util::atofC(it->second.c_str()));
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative steps.
    if (!(range[2] > 0.0f))
        refuseDeltaV(range[2]);
    for (int k = 0; k < 3; ++k)
        Limits::finite(range[k], "LookupTableFilter", keys[k], name);
    // The table is refilled before the range is stored, so a refused "Vout" leaves the four range
    // members untouched.
    auto table = properties.find("Vout");
    if (table != properties.end())
        refillTable(table->second);
    vinMin = range[0];
    vinMax = range[1];
    deltaV = range[2];
    reciprocalDeltaV = 1.0f / deltaV;
}

void LookupTableFilter::init(const std::string& elementName,
                             std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    sizeVectors();
}

void LookupTableFilter::propertiesChanged(
    const std::unordered_map<std::string, std::string>& map) {
    if (map.empty())
        return;
    std::function<float(const std::string&)> readFloat = strToNumber<float>;
    // Work starts from copies of the current values, so keys absent from the map keep their
    // setting and a refusal part way changes nothing.
    float newVinMin = vinMin;
    float newVinMax = vinMax;
    float newDeltaV = deltaV;
    parseProperty(map, "VinMin", newVinMin, readFloat);
    parseProperty(map, "VinMax", newVinMax, readFloat);
    bool hasDeltaV = parseProperty(map, "DeltaV", newDeltaV, readFloat);
    // Tested only when the map carries DeltaV: an element whose step is still 0 can have its
    // VinMin or VinMax changed alone.
    if (hasDeltaV && !(newDeltaV > 0.0f))
        refuseDeltaV(newDeltaV);
    Limits::finite(newVinMin, "LookupTableFilter", "VinMin", name);
    Limits::finite(newVinMax, "LookupTableFilter", "VinMax", name);
    Limits::finite(newDeltaV, "LookupTableFilter", "DeltaV", name);
    auto table = map.find("Vout");
    if (table != map.end())
        refillTable(table->second);
    vinMin = newVinMin;
    vinMax = newVinMax;
    if (hasDeltaV) {
        deltaV = newDeltaV;
        reciprocalDeltaV = 1.0f / deltaV;
    }
}

// Replaces the table pointer instead of copying. Once a table is present, a new one must have the
// same number of points; an empty element takes any permitted length. A later text "Vout" writes
// into this same vector, so the caller sees that change too.
void LookupTableFilter::propertyChanged(const std::string& propertyName,
                                        std::shared_ptr<std::vector<float>>& values) {
    if (propertyName != "Vout")
        throw InvalidArgumentException("LookupTableFilter: Unknown property " + propertyName);
    if (!values || values->empty())
        throw InvalidArgumentException("LookupTableFiter: empty Vout values array. ");
    if (!vout->empty() && vout->size() != values->size())
        throw InvalidArgumentException("LookupTableFilter: size of Vout (" +
                                       toString(vout->size()) +
                                       ") is not equal to the size of values (" +
                                       toString(values->size()) + " )");
    checkTable(*values);
    vout = values;
}

void LookupTableFilter::process(const float* input, float* output, unsigned long n) {
    // An empty block or a null buffer returns before the table is looked at, so it raises no error
    // even when the table is empty.
    if (n == 0 || !input || !output)
        return;
    if (vout->empty())
        refuseEmptyTable();
    // With n = 10 the lanes handle 8 samples and the loop below the last 2. When lookupLanes
    // returns 0, the loop handles the whole block.
    const unsigned long lanes = lookupLanes(input, output, n);
    for (unsigned long k = lanes; k < n; ++k)
        output[k] = lookup(input[k]);
}

unsigned long LookupTableFilter::lookupLanes(const float* input, float* output, unsigned long n) const {
    // Four samples at a time, each lane doing the operations of lookup in its order. The test
    // against the last point is made in single precision, which is the same test where the
    // last index is exact there.
    const std::vector<float>& table = *vout;
    const std::size_t last = table.size() - 1;
    // A one-point table is left to the scalar path because the lanes always read values[cell + 1],
    // even for cell 0.
    if (last < 1 || last >= (std::size_t(1) << 24))
        return 0;
    using Lanes = float __attribute__((vector_size(16)));
    using Ints = int __attribute__((vector_size(16)));
    // Lane by lane a where the mask is set, b elsewhere.
    auto select = [](Ints mask, Lanes a, Lanes b) {
        return reinterpret_cast<Lanes>((mask & reinterpret_cast<Ints>(a)) | (~mask & reinterpret_cast<Ints>(b)));
    };
    const float* values = table.data();
    const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
    const Lanes zero = {};
    const float lastPoint = static_cast<float>(last);
    const Lanes lastLanes = {lastPoint, lastPoint, lastPoint, lastPoint};
    const Lanes first = {values[0], values[0], values[0], values[0]};
    const Lanes end = {values[last], values[last], values[last], values[last]};
    unsigned long k = 0;
    for (; k + 4 <= n; k += 4) {
        Lanes x;
        // The four inputs are loaded before the four outputs are stored, so input and output may
        // be the same buffer. memcpy also lifts any alignment requirement.
        std::memcpy(&x, input + k, sizeof x);
        const Lanes d = x - vinMin;
        const Lanes position = d * reciprocalDeltaV;
        const Ints above = position >= one;
        const Ints within = position < lastLanes;
        // Lanes outside the inner cells read cell 0, and their result is replaced.
        const Ints cell = __builtin_convertvector(select(above & within, position, zero), Ints);
        const Lanes low = {values[cell[0]], values[cell[1]], values[cell[2]], values[cell[3]]};
        const Lanes high = {values[cell[0] + 1], values[cell[1] + 1], values[cell[2] + 1], values[cell[3] + 1]};
        // t is the distance into the cell in input units. With vinMin = -1, deltaV = 0.5 and x =
        // 0.25, d is 1.25, position 2.5, cell 2 and t 0.25, which gives the midpoint of points 2
        // and 3.
        const Lanes t = d - __builtin_convertvector(cell, Lanes) * deltaV;
        const Lanes inner = low + reciprocalDeltaV * ((high - low) * t);
        const Ints flat = ~((low < high) | (low > high));
        // The test for the first value is outermost because NaN fails both comparisons and must
        // give the first value, as in lookup, not the last.
        const Lanes y = select(~above, first, select(~within, end, select(flat, low, inner)));
        std::memcpy(output + k, &y, sizeof y);
    }
    return k;
}

// The result lives in the element's own buffer, so the next call that writes there overwrites it.
float* LookupTableFilter::process(float* input, unsigned long n) {
    checkBlockLength(n);
    process(input, outputBuffer.data(), n);
    return outputBuffer.data();
}

// Only the first input and first output are used. An empty list becomes a null pointer, which the
// block method treats as nothing to do.
void LookupTableFilter::process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                                unsigned long n) {
    process(inputs.empty() ? nullptr : inputs[0], outputs.empty() ? nullptr : outputs[0], n);
}

void LookupTableFilter::process(std::vector<float*>& inputs, unsigned long n) {
    process(inputs.empty() ? nullptr : inputs[0], n);
}

void LookupTableFilter::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long,
                                  int) {
    // A missing or empty input vector counts as a sample of 0.
    float x = inputs && !inputs->empty() ? (*inputs)[0] : 0.0f;
    lastIterationResults[0] = process(x);
}

// Counts the points after the first that repeat it. For {2, 2, 2, 5} flat is 2, so positions below
// 2 give the first value; for {2, 5} it is 0 and the result is raised to 1.
float LookupTableFilter::flatStartEnd() const {
    const std::vector<float>& table = *vout;
    if (table.empty())
        return -std::numeric_limits<float>::infinity();
    // Equal to the bit, so a zero of the other sign ends the flat start.
    std::size_t flat = 0;
    while (flat + 1 < table.size() && std::memcmp(&table[flat + 1], &table[0], sizeof(float)) == 0)
        ++flat;
    if (flat + 1 == table.size())
        return std::numeric_limits<float>::infinity();
    // Cell i lies between points i and i + 1; positions below 1 give the first value anyway.
    return std::max(1.0f, static_cast<float>(flat));
}

// Works on a copy and swaps it in only if something was removed, so other holders of the old table
// keep it and pointers to it stop following this element.
void LookupTableFilter::trimVout() {
    if (vout->empty())
        throw std::out_of_range("LookupTableFilter: trimVout on an empty table");
    std::vector<float> table(*vout);
    bool trimmed = false;

    if (table.size() >= 2) {
        const double first = table[0];
        size_t j = 1;
        while (j < table.size() && !(std::fabs(table[j] - first) > 1e-10 * first))
            ++j;
        // One point of the flat run is kept. {0, 0, 0, 1, 2} gives j = 3, so two points go, vinMin
        // rises by 2 * deltaV and {0, 1, 2} remains.
        if (j >= 2) {
            table.erase(table.begin(), table.begin() + static_cast<long>(j - 1));
            vinMin += static_cast<float>(j - 1) * deltaV;
            trimmed = true;
        }
    }

    // Runs after the front trim because b indexes the shortened table and vinMax is counted from
    // the moved vinMin. For {0, 1, 2, 2, 2}, b stops at 2, the last two points go and vinMax
    // becomes vinMin + 2 * deltaV.
    const size_t last = table.size() - 1;
    const double end = table[last];
    size_t b = last;
    while (b > 0 && std::fabs(table[b - 1] - end) <= 1e-10 * end)
        --b;
    if (b < last) {
        table.erase(table.begin() + static_cast<long>(b) + 1, table.end());
        vinMax = vinMin + static_cast<float>(b) * deltaV;
        trimmed = true;
    }

    if (trimmed)
        vout = std::make_shared<std::vector<float>>(std::move(table));
}

} // namespace vkr
