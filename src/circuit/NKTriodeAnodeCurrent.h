#ifndef VKR_CIRCUIT_NKTRIODEANODECURRENT_H
#define VKR_CIRCUIT_NKTRIODEANODECURRENT_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/TriodeCurrent.h"

namespace vkr {

// The Norman-Koren triode plate current
//   E1 = (P / Kp) ln(1 + exp(Kp (1/mu + (G + Vct) / sqrt(P^2 + Kvb)))),  I = 2 E1^Ex / Kg
// with G = min(Vgk, VgkMax) and P = min(Vpk, VpMax); 0 for Vpk of 0 or less, for Vgk below
// VgkMin and in cut-off (E1 of 0 or less). Evaluated directly in double precision
// ("DoNotInterpolate" "true") or, by default, by bilinear interpolation in tables of the
// current and both derivatives at Vgk = VgkMin + i DeltaVgk, Vpk = j DeltaVpk, built once
// by init.
//
// On its own: construct, init with a property map ("Vct", "Kp", "Kvb", "mu", "Ex", "Kg",
// "VgkMax", "VgkMin", "VpMax" required; "DeltaVpk", "DeltaVgk", "DoNotInterpolate"
// optional, e.g. the built-in "12AX7" map), then getCurrent(Vgk, Vpk), dIdVgk, dIdVpk or
// getDerivatives.
class NKTriodeAnodeCurrent : public TriodeCurrent {
public:
    NKTriodeAnodeCurrent();
    ~NKTriodeAnodeCurrent() override;
    NKTriodeAnodeCurrent(const NKTriodeAnodeCurrent&) = delete;
    NKTriodeAnodeCurrent& operator=(const NKTriodeAnodeCurrent&) = delete;

    // Reads and checks the parameters, commits them, then builds the tables unless
    // "DoNotInterpolate" is "true". A refused map leaves the model as it was.
    void init(const std::unordered_map<std::string, std::string>& properties) override;
    // Not offered: always throws.
    void setProperty(const std::string& name, double value) override;
    float getCurrent(float Vgk, float Vpk) override;
    std::shared_ptr<std::vector<float>>& getDerivatives(float Vgk, float Vpk) override;
    bool isFunctionOfVgk() override { return true; }
    bool isFunctionOfVpk() override { return true; }
    float dIdVgk(float Vgk, float Vpk) override;
    float dIdVpk(float Vgk, float Vpk) override;

    // Checks the present parameters.
    void validateParameters();
    // Builds the three tables from the present parameters.
    void initArrays();

    double getVct() const { return p.vct; }
    double getKp() const { return p.kp; }
    double getKvb() const { return p.kvb; }
    double getMu() const { return p.mu; }
    double getEx() const { return p.ex; }
    double getKg() const { return p.kg; }
    float getVgkMax() const { return p.vgkMax; }
    float getVgkMin() const { return p.vgkMin; }
    float getVpMax() const { return p.vpMax; }
    float getDeltaVpk() const { return p.deltaVpk; }
    float getDeltaVgk() const { return p.deltaVgk; }
    bool getDoNotInterpolate() const { return p.doNotInterpolate; }
    int getRows() const { return rows; }
    int getCols() const { return cols; }
    // Table entry (row i, column j) of the current, dI/dVgk and dI/dVpk tables.
    float tableCurrent(int i, int j) const { return entry(currentTable, i, j); }
    float tabledIdVgk(int i, int j) const { return entry(dIdVgkTable, i, j); }
    float tabledIdVpk(int i, int j) const { return entry(dIdVpkTable, i, j); }

    // Most entries a table may have: about nine times the 12AX7's 241401, 25 MB for the
    // three tables, built in a fraction of a second.
    static constexpr int maxTableEntries = 1 << 21;

private:
    struct Parameters {
        double vct = 0.0;
        double kp = 0.0;
        double kvb = 0.0;
        double mu = 0.0;
        double ex = 0.0;
        double kg = 0.0;
        float vgkMax = 0.0f;
        float vgkMin = 0.0f;
        float vpMax = 0.0f;
        bool doNotInterpolate = false;
        float deltaVpk = 10.0f;
        float reciprocalDeltaVpk = 0.1f;
        float deltaVgk = 0.2f;
        float reciprocalDeltaVgk = 5.0f;
    };
    // The direct evaluation at one point.
    struct Point {
        double g, p, s, value, ratio, e1;
    };

    static void validate(const Parameters& parameters);
    // Rows and columns of the tables for the parameters; refused when they cannot be made.
    static void tableSize(const Parameters& parameters, int& rows, int& cols);
    // False where the current and both derivatives are 0.
    bool evaluate(float Vgk, float Vpk, Point& point) const;
    float directCurrent(const Point& point) const;
    // 2 (Ex / Kg) E1^(Ex - 1), the factor both derivatives share.
    double slope(const Point& point) const;
    float directdIdVgk(const Point& point, double slope) const;
    float directdIdVpk(const Point& point, double slope) const;
    float blend(const std::vector<float>& table, int i, int j, float Vgk, float Vpk) const;
    float tabledDerivative(const std::vector<float>& table, float Vgk, float Vpk) const;
    float entry(const std::vector<float>& table, int i, int j) const {
        return table[static_cast<size_t>(i) * static_cast<size_t>(cols) + static_cast<size_t>(j)];
    }

    Parameters p;
    // Row-major, rows x cols.
    std::vector<float> currentTable;
    std::vector<float> dIdVgkTable;
    std::vector<float> dIdVpkTable;
    int rows = 0;
    int cols = 0;
    std::shared_ptr<std::vector<float>> derivatives;
};

} // namespace vkr

#endif
