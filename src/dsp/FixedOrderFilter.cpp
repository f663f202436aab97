/*
 * Carries the coefficient handling and block dispatch for low-order recursive filters, while the
 * recurrence itself stays in the derived class. A derived filter passes the addresses of its own
 * coefficients to the constructor, and later updates are written straight through these pointers.
 * Lists arrive through init, setCoefficients or propertyChanged and are checked for finite values
 * before being stored. The vector form of process then lets a properties handler take the whole
 * block, drives it sample by sample, or calls the derived block form.
 */
#include "dsp/FixedOrderFilter.h"

#include <algorithm>
#include <cmath>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/CoefficientList.h"

namespace vkr {

// At most four pointers are kept, enough for b0 ... b3 of a third-order filter; further entries
// would be dropped.
FixedOrderFilter::Coefficients::Coefficients(std::initializer_list<float*> list)
    : count(std::min(list.size(), at.size())) {
    std::copy(list.begin(), list.begin() + count, at.begin());
}

// Can be const because only the pointers belong to this object; the floats they point at are
// changed.
void FixedOrderFilter::Coefficients::store(const float* values) const {
    for (std::size_t i = 0; i < count; ++i)
        *at[i] = values[i];
}

// The derived members do not exist yet when their addresses arrive here, so this constructor may
// keep the pointers but must not write through them.
FixedOrderFilter::FixedOrderFilter(const char* elementType, std::initializer_list<float*> a,
                                   std::initializer_list<float*> b)
    : SingleOutputFilter(elementType), aCoefficients(a), bCoefficients(b) {
    sizeVectors();
}

FixedOrderFilter::~FixedOrderFilter() = default;

void FixedOrderFilter::init(const std::string& elementName,
                            const std::unordered_map<std::string, std::string>& elementProperties,
                            std::shared_ptr<DSPContext>& dspContext) {
    // Runs first, since the reads below use the members properties and name and not the arguments.
    Filter::init(elementName, elementProperties, dspContext);
    std::vector<float> a =
        readCoefficientList(properties, "A", aCoefficients.count, "", elementType, name);
    std::vector<float> b =
        readCoefficientList(properties, "B", bCoefficients.count, "", elementType, name);
    // Reached only when both lists were read, so a refused B does not leave a new A behind.
    setCoefficients(a.data(), b.data());
    sizeVectors();
}

void FixedOrderFilter::init(const std::string& elementName,
                            std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    sizeVectors();
}

// The lengths cannot be seen from the pointers: the caller must supply as many values as the
// filter has coefficients in each list.
void FixedOrderFilter::setCoefficients(const float* a, const float* b) {
    if (!a)
        throw VKRException(std::string(elementType) + ": a cannot be null");
    if (!b)
        throw VKRException(std::string(elementType) + ": b cannot be null");
    Limits::finiteList(a, aCoefficients.count, elementType, "A", name);
    Limits::finiteList(b, bCoefficients.count, elementType, "B", name);
    aCoefficients.store(a);
    bCoefficients.store(b);
}

void FixedOrderFilter::propertyChanged(const std::string& propertyName,
                                       std::shared_ptr<std::vector<float>>& values) {
    // A handler pushes both lists before every sample: the names are told apart by their one
    // character, without a string comparison.
    const Coefficients* coefficients = nullptr;
    const bool single = propertyName.size() == 1;
    if (single && propertyName[0] == 'A')
        coefficients = &aCoefficients;
    else if (single && propertyName[0] == 'B')
        coefficients = &bCoefficients;
    else
        throw InvalidArgumentException(std::string(elementType) + ": Unknown property " +
                                       propertyName);
    // A null vector counts as zero values and is refused by the length test, before it is
    // dereferenced. Each list is stored by itself, so between two pushes a new A works with the
    // old B.
    const std::size_t count = values ? values->size() : 0;
    if (count != coefficients->count)
        throw InvalidArgumentException(std::string(elementType) + ": Invalid number of " +
                                       propertyName + " values " + toString(count));
    // Checked here first, so the common finite list costs no call; a refusal is worded by
    // the limits.
    const float* v = values->data();
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(v[i]))
            Limits::finiteList(v, count, elementType, propertyName.c_str(), name);
    coefficients->store(v);
}

float* FixedOrderFilter::process(float* input, unsigned long n) {
    process(static_cast<const float*>(input), outputBuffer.data(), n);
    return outputBuffer.data();
}

void FixedOrderFilter::process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                               unsigned long n) {
    if (inputs.empty() || outputs.empty())
        return;
    const float* in = inputs[0];
    float* out = outputs[0];
    // A false result means the handler did not take the block, and the paths below filter it.
    if (propertiesHandler && in && out && propertiesHandler->process(in, out, n))
        return;
    if (propertiesHandler && propertiesHandler->isSampleInOutDependent()) {
        if (!in || !out)
            return;
        for (unsigned long i = 0; i < n; ++i) {
            // The handler runs before the sample is filtered, so coefficients it pushes already
            // apply to in[i]. At that moment y1 is still the previous output.
            propertiesHandler->calculate(in[i], y1);
            out[i] = process(in[i]);
        }
        return;
    }
    process(in, out, n);
}

void FixedOrderFilter::process(std::vector<float*>& inputs, unsigned long n) {
    // Goes through the form above, so a handler is honoured here as well.
    process(inputs, results, n);
}

} // namespace vkr
