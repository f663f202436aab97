#ifndef VKR_CIRCUIT_POWERLAWGRIDCURRENT_H
#define VKR_CIRCUIT_POWERLAWGRIDCURRENT_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace vkr {

// A grid current that follows a power law of x = Vgk + Vc: Igc * min(x, VgkMax)^N for x of
// 0 or more, else 0. Evaluated directly ("DoNotInterpolate" "true") or, by default, by
// linear interpolation in a table of count = trunc(VgkMax / DeltaVgk) + 2 points at
// x = i * DeltaVgk, whose first two current entries are 0. Both tube kinds wrap it.
//
// On its own: construct, init with a property map ("Vc", "Igc", "N" required; "VgkMax",
// "DeltaVgk", "DoNotInterpolate" optional, e.g. the built-in "12AX7" map), then
// getCurrent(Vgk) and dIdVgk(Vgk).
class PowerLawGridCurrent {
public:
    PowerLawGridCurrent();
    virtual ~PowerLawGridCurrent();
    PowerLawGridCurrent(const PowerLawGridCurrent&) = delete;
    PowerLawGridCurrent& operator=(const PowerLawGridCurrent&) = delete;

    // Reads, checks and commits the parameters, then builds the tables unless
    // "DoNotInterpolate" is "true". A refused map leaves the model as it was.
    virtual void init(const std::unordered_map<std::string, std::string>& properties);
    // Not offered: always throws.
    virtual void setProperty(const std::string& name, double value);
    virtual float getCurrent(float Vgk);
    virtual float dIdVgk(float Vgk);

    // Builds both tables from the present parameters (refusing a table it cannot make).
    void initArrays();

    double getVc() const { return p.vc; }
    double getIgc() const { return p.igc; }
    double getN() const { return p.n; }
    float getVgkMax() const { return p.vgkMax; }
    float getDeltaVgk() const { return p.deltaVgk; }
    bool getDoNotInterpolate() const { return p.doNotInterpolate; }
    int getCount() const { return count; }
    const std::vector<float>& getCurrentTable() const { return currentTable; }
    const std::vector<float>& getDerivativeTable() const { return derivativeTable; }

    // Largest table accepted, far above any real grid (802 points for VgkMax 8 at 0.01 V).
    static constexpr int maxCount = 1 << 20;

private:
    struct Parameters {
        double vc = 0.0;
        double igc = 0.0;
        double n = 0.0;
        float vgkMax = 8.0f;
        float deltaVgk = 0.01f;
        float reciprocalDeltaVgk = 1.0f / 0.01f;
        bool doNotInterpolate = false;
    };

    float directCurrent(float Vgk) const;
    float directDerivative(float Vgk) const;
    float lookup(const std::vector<float>& table, float Vgk) const;

    Parameters p;
    std::vector<float> currentTable;
    std::vector<float> derivativeTable;
    int count = 0;
};

} // namespace vkr

#endif
