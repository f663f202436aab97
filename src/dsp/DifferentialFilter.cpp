/*
 * Computes the gain-scaled difference of two inputs, either for a block or for one sample of a
 * feedback iteration. init reads the gain and, optionally, a constant that takes the place of one
 * input; block processing then branches to processConstValue, while iteration substitutes the
 * constant itself. Both block paths use vector routines for more than three samples and a plain
 * loop for shorter blocks. The port indices are fetched from the shared meta object at
 * construction.
 */
#include "dsp/DifferentialFilter.h"

#include <algorithm>
#include <cstring>

#include "core/Limits.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "lapack/Blas.h"

namespace vkr {

std::shared_ptr<DifferentialFilterMeta> DifferentialFilter::meta =
    std::make_shared<DifferentialFilterMeta>();

namespace {

// The buffer of one port; a port the graph left without a buffer reads as silence.
const float* port(const std::vector<float*>& inputs, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < inputs.size() ? inputs[index]
                                                                          : nullptr;
}

} // namespace

// The vectors get their one entry here already, so no call order can index them empty.
DifferentialFilter::DifferentialFilter() : SingleOutputFilter("DifferentialFilter") {
    // meta is a public static pointer and may be null; the member defaults 0 and 1 then stay,
    // matching what DifferentialFilterMeta returns for the two names.
    if (meta) {
        plusIndex = meta->getInputIndex("plus");
        minusIndex = meta->getInputIndex("minus");
    }
    sizeVectors();
}

DifferentialFilter::~DifferentialFilter() = default;

void DifferentialFilter::init(const std::string& elementName,
                              const std::unordered_map<std::string, std::string>& elementProperties,
                              std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    // Parsed into a local first, so a throw while reading or checking the value leaves the earlier
    // gain in place.
    float newGain = 0.0f;
    parseProperty<float>(properties, "Gain", newGain, Util::strToScalar,
                         VKRException("Gain is not defined. DifferentialFilter name=" + name));
    Limits::finite(newGain, "DifferentialFilter", "Gain", name);
    gain = newGain;
    std::string node;
    if (parseProperty<std::string>(properties, "ConstantValueNode", node, Util::strToString)) {
        // The local object stands in when the shared meta is null, so the node name is still
        // resolved, and a name other than "plus" or "minus" throws before any constant field
        // changes.
        DifferentialFilterMeta ports;
        const int index = meta ? meta->getInputIndex(node) : ports.getInputIndex(node);
        float value = 0.0f;
        parseProperty<float>(properties, "ConstantValue", value, Util::strToScalar,
                             VKRException("Missing value for constant value node " + node));
        Limits::finite(value, "DifferentialFilter", "ConstantValue", name);
        constantNode = node;
        constantNodeIndex = index;
        constantValue = value;
        constantMode = true;
    } else {
        // A repeated init without the node property returns the filter to two live inputs.
        constantMode = false;
    }
    sizeVectors();
}

void DifferentialFilter::init(const std::string& elementName,
                              std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, dspContext);
    sizeVectors();
}

void DifferentialFilter::propertyChanged(const std::string& propertyName, float value) {
    // Gain is the only property that can change here; the constant and its node are set through
    // init.
    if (propertyName != "Gain")
        throw InvalidArgumentException("DifferentialFilter: Invalid property name " + propertyName);
    Limits::finite(value, "DifferentialFilter", "Gain", name);
    gain = value;
}

void DifferentialFilter::process(const float*, float*, unsigned long) {
    throw OperationNotSupportedException();
}

float* DifferentialFilter::process(float*, unsigned long) {
    throw OperationNotSupportedException();
}

float DifferentialFilter::process(float) { throw OperationNotSupportedException(); }

void DifferentialFilter::process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                                 unsigned long n) {
    if (constantMode) {
        processConstValue(inputs, outputs, n);
        return;
    }
    if (n == 0 || outputs.empty() || !outputs[0])
        return;
    const float* plus = port(inputs, plusIndex);
    const float* minus = port(inputs, minusIndex);
    float* out = outputs[0];
    if (n > 3) {
        // G*P - G*M with the vector routines.
        const int count = static_cast<int>(n);
        if (plus) {
            // Builds the result in place: with gain 2, plus 3 and minus 1, out holds 3, then 6,
            // then 6 - 2 * 1 = 4. memmove allows plus and out to be the same buffer.
            std::memmove(out, plus, n * sizeof(float));
            lapack::sscal(count, gain, out, 1);
        } else {
            // saxpy adds to what out already holds, so stale samples must be cleared first; the
            // result is then -gain * minus.
            std::fill(out, out + n, 0.0f);
        }
        if (minus)
            lapack::saxpy(count, -gain, minus, 1, out, 1);
    } else {
        // Subtracts before scaling, so rounding can differ slightly from the vector path.
        for (unsigned long k = 0; k < n; ++k) {
            const float p = plus ? plus[k] : 0.0f;
            const float m = minus ? minus[k] : 0.0f;
            out[k] = (p - m) * gain;
        }
    }
}

void DifferentialFilter::processConstValue(std::vector<float*>& inputs,
                                           std::vector<float*>& outputs, unsigned long n) {
    if (n == 0 || outputs.empty() || !outputs[0])
        return;
    float* out = outputs[0];
    const int count = static_cast<int>(n);
    if (constantNodeIndex == plusIndex) {
        // G*(C - M); the "plus" port is never read.
        const float* minus = port(inputs, minusIndex);
        if (n > 3) {
            // With gain 2, constant 5 and minus 1, out starts at 10 and saxpy brings it to 8,
            // which is (5 - 1) * 2. Without a minus buffer it stays at 10.
            std::fill(out, out + n, gain * constantValue);
            if (minus)
                lapack::saxpy(count, -gain, minus, 1, out, 1);
        } else {
            for (unsigned long k = 0; k < n; ++k)
                out[k] = (constantValue - (minus ? minus[k] : 0.0f)) * gain;
        }
    } else {
        // G*(P - C); the "minus" port is never read.
        const float* plus = port(inputs, plusIndex);
        if (n > 3) {
            // The constant is subtracted here, hence the sign: gain 2, constant 5 and plus 8 give
            // -10, then -10 + 16 = 6, which is (8 - 5) * 2.
            std::fill(out, out + n, -(gain * constantValue));
            if (plus)
                lapack::saxpy(count, gain, plus, 1, out, 1);
        } else {
            for (unsigned long k = 0; k < n; ++k)
                out[k] = ((plus ? plus[k] : 0.0f) - constantValue) * gain;
        }
    }
}

void DifferentialFilter::process(std::vector<float*>& inputs, unsigned long n) {
    // Writes into the buffers listed in results; if that list is empty or its first pointer is
    // null, nothing is computed.
    process(inputs, results, n);
}

void DifferentialFilter::iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long,
                                   int) {
    // Two entries are needed even in constant mode, because both ports are read before the
    // constant replaces one of them. A null vector counts as zero entries and is refused as well.
    const std::size_t count = inputs ? inputs->size() : 0;
    if (count < 2)
        throw InvalidArgumentException("DifferentialFilter: Invalid number of inputs: " +
                                       toString(count));
    float plus = (*inputs)[plusIndex];
    float minus = (*inputs)[minusIndex];
    if (constantMode) {
        if (constantNodeIndex == plusIndex)
            plus = constantValue;
        else
            minus = constantValue;
    }
    lastIterationResults[0] = gain * (plus - minus);
}

} // namespace vkr
