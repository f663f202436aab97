#ifndef VKR_DSP_LOOKUPTABLEFILTER_H
#define VKR_DSP_LOOKUPTABLEFILTER_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp/BasicFilterMeta.h"
#include "dsp/SingleOutputFilter.h"

namespace vkr {

// Maps every sample through a uniformly sampled curve "Vout" with linear interpolation:
// point k stands for the input VinMin + k * DeltaV. Memoryless. The whole first cell and
// everything below it give the first value; everything from the last point on gives the
// last value. A table pushed through the vector property is shared with the caller.
class LookupTableFilter : public SingleOutputFilter {
public:
    static std::shared_ptr<BasicFilterMeta> meta;

    LookupTableFilter();
    ~LookupTableFilter() override;

    // "VinMin", "VinMax", "DeltaV" and "Vout" (refilled in place); none is required.
    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    // "Vout": the element takes the given table (shared, not copied).
    void propertyChanged(const std::string& name, std::shared_ptr<std::vector<float>>& values) override;
    using Filter::propertyChanged;
    void init(const std::string& name,
              const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<DSPContext>& context) override;
    void init(const std::string& name, std::shared_ptr<DSPContext>& context) override;
    void process(const float* input, float* output, unsigned long n) override;
    // Into the element's own output buffer, which is returned.
    float* process(float* input, unsigned long n) override;
    void process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                 unsigned long n) override;
    void process(std::vector<float*>& inputs, unsigned long n) override;
    float process(float input) override;
    // The curve at input, and in slope its slope there (output per unit of input): the
    // slope of the cell that holds input, 0 where the first or last value is held.
    float process(float input, float& slope);
    void iteration(std::shared_ptr<std::vector<float>>& inputs, unsigned long sample,
                   int iteration) override;
    std::shared_ptr<ElementMeta> getMeta() override { return meta; }
    void reset() override {}

    // Drops the flat runs at both ends of the table, moving VinMin and VinMax with them.
    // The element gets a trimmed copy; a table shared with others is left as it is.
    void trimVout();

    // The position of x in the table, in steps from VinMin, as the lookups compute it.
    float position(float x) const { return (x - vinMin) * reciprocalDeltaV; }
    // Every position below this one gives the first value exactly: the first cell and all
    // below it, and every cell whose two points equal the first to the bit. Infinity where
    // the whole table is that value, minus infinity for an empty table. Scans the table, so
    // a caller that looks up every sample takes it once, while the table stays as it is.
    float flatStartEnd() const;

    float getVinMin() const { return vinMin; }
    float getVinMax() const { return vinMax; }
    float getDeltaV() const { return deltaV; }
    float getReciprocalDeltaV() const { return reciprocalDeltaV; }
    const std::shared_ptr<std::vector<float>>& getVout() const { return vout; }

private:
    // The curve at x (and its slope); the table holds at least one value.
    float lookup(float x) const;
    float lookup(float x, float& slope) const;
    // The first samples of a block, four at a time, as lookup gives them; returns how many
    // (a multiple of four, 0 where the table does not suit).
    unsigned long lookupLanes(const float* input, float* output, unsigned long n) const;
    [[noreturn]] void refuseEmptyTable() const;
    void refuseDeltaV(float value) const;
    // Refuses a table that is too long or holds a value that is not finite.
    void checkTable(const std::vector<float>& table) const;
    // The "Vout" text, checked, into the table the element holds, refilled in place.
    void refillTable(const std::string& text);

    float vinMin = 0.0f;
    float vinMax = 0.0f;
    float reciprocalDeltaV = 0.0f;
    float deltaV = 0.0f;
    std::shared_ptr<std::vector<float>> vout;
};

// The lookups are inline: callers that look up every sample (the tube stages' handlers)
// keep the table's cell arithmetic in their own loops.
inline float LookupTableFilter::lookup(float x) const {
    float slope;
    return lookup(x, slope);
}

inline float LookupTableFilter::lookup(float x, float& slope) const {
    slope = 0.0f;
    const std::vector<float>& table = *vout;
    const float d = x - vinMin;
    const float position = this->position(x);
    // The cell index is the truncated position. Everything below the second point (NaN
    // included) gives the first value, everything from the last point on the last value;
    // the tests come before any conversion, which would be undefined out of int's range.
    if (!(position >= 1.0f))
        return table[0];
    const size_t last = table.size() - 1;
    if (!(static_cast<double>(position) < static_cast<double>(last)))
        return table[last];
    const int i = static_cast<int>(position);
    const float low = table[static_cast<size_t>(i)];
    const float high = table[static_cast<size_t>(i) + 1];
    if (!(low < high || low > high))
        return low;
    slope = reciprocalDeltaV * (high - low);
    const float t = d - static_cast<float>(i) * deltaV;
    return low + reciprocalDeltaV * ((high - low) * t);
}

inline float LookupTableFilter::process(float x) {
    if (vout->empty())
        refuseEmptyTable();
    return lookup(x);
}

inline float LookupTableFilter::process(float x, float& slope) {
    if (vout->empty())
        refuseEmptyTable();
    return lookup(x, slope);
}

} // namespace vkr

#endif
