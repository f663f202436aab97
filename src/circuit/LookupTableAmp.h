#ifndef VKR_CIRCUIT_LOOKUPTABLEAMP_H
#define VKR_CIRCUIT_LOOKUPTABLEAMP_H

#include <memory>
#include <string>
#include <vector>

#include "circuit/Component.h"
#include "circuit/StampMatrix.h"

namespace vkr {

// A tabulated amplifier stage (nodes input, output, and with "UseFeedback" a feedback
// node). The output node is held at the "Vout" table read at the lookup voltage
// u = v(input) - VinMin (- v(feedback)); with input current ("UseInputCurrent" 1, the
// default) the input node also draws the "Iin" table's current at u, and the Jacobian gets
// its derivative from a table of central differences. Entry k of each table belongs to the
// input voltage VinMin + k*DeltaV.
//
// Lookup: k = trunc(u / DeltaV). Below k = 1 the first entry itself (the whole first
// interval is flat); from the last entry on the last entry; in between linear
// interpolation. Each table is read within its own length; an empty table reads 0.
//
// The tables are shared with whoever pushed them (the plug-in), not copied.
//
// Final: the Newton solver's tube passes read its tables inline (getTables, readAt).
class LookupTableAmp final : public Component {
public:
    LookupTableAmp();
    ~LookupTableAmp() override;

    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    // "Vout" and, with input current, "Iin": the table becomes the given vector itself.
    void propertyChanged(const std::string& propertyName,
                         std::shared_ptr<std::vector<float>>& values) override;
    using Element::propertyChanged;
    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override;
    float** getY() override { return nullptr; }
    float** getB() override { return nullptr; }
    float** getC() override { return nullptr; }
    float** getD() override { return nullptr; }
    float* getRhs(Eigen::VectorXf& x) override;
    int getNumberOfUnknownCurrents() override { return 0; }
    bool hasJacobian() override { return useInputCurrent; }
    float** getJacobian(Eigen::VectorXf& x) override;
    // getRhs and getJacobian at once, from one position in the tables.
    void evaluate(Eigen::VectorXf& x, bool rhs, bool jacobian, float*& values, float**& block) override;
    bool hasRhs() override { return true; }
    bool isFixedVoltage() override { return true; }

    // Refills the tables in place from "Vout" and (with input current) "Iin" texts; both
    // are read and checked before either changes.
    void setProperties(const std::unordered_map<std::string, std::string>& properties);
    // Rebuilds the derivative table from the input-current table.
    void create_dIindVin();

    bool getUseFeedback() const { return useFeedback; }
    bool getUseInputCurrent() const { return useInputCurrent; }
    float getVinMin() const { return vinMin; }
    float getVinMax() const { return vinMax; }
    float getDeltaV() const { return deltaV; }
    const std::shared_ptr<std::vector<float>>& getVoutTable() const { return vout; }
    const std::shared_ptr<std::vector<float>>& getIinTable() const { return iin; }
    const std::shared_ptr<std::vector<float>>& getDerivativeTable() const { return dIindVin; }

    // The three tables at one position, for a solver that reads them inline: with input
    // current and all three tables as long (as they are once loaded), getTables fills t and
    // read gives at x what getRhs and getJacobian give (out = rhs[1], current = -rhs[0],
    // slope = jacobian[0][0]); otherwise getTables returns false. The pointers hold until a
    // table is pushed or refilled.
    struct Tables {
        const float* out;
        const float* current;
        const float* slope;
        size_t size;
        float vinMin;
        float invDeltaV;
        float lastIndex;  // size - 1 as a float
        int input;
        int feedback;  // -1 without feedback
    };
    bool getTables(Tables& t) const;
    [[gnu::always_inline]] static inline void read(const Tables& t, const float* x, float& out,
                                                   float& current, float& slope);
    // read at the lookup voltage u itself.
    [[gnu::always_inline]] static inline void readAt(const Tables& t, float u, float& out,
                                                     float& current, float& slope);

    // The lookup rule, for every read of the tables: where t = u / DeltaV falls in a table of
    // size entries (at least one; lastIndex is size - 1 as a float). NaN and everything below
    // one step read the first entry, from size - 1 on the last, and in between entry k and
    // k + 1 by the fraction t - k of the step past k. Calls between(k, fraction) or entry(k).
    template <typename Between, typename Entry>
    [[gnu::always_inline]] static inline void lookUp(size_t size, float lastIndex, float t, Between between,
                                                     Entry entry);
    // The same as a record.
    struct Position {
        size_t k = 0;
        float fraction = 0.0f;
        bool between = false;
    };
    [[gnu::always_inline]] static inline Position locate(size_t size, float lastIndex, float t) {
        Position p;
        lookUp(size, lastIndex, t, [&p](size_t k, float fraction) { p = {k, fraction, true}; },
               [&p](size_t k) { p.k = k; });
        return p;
    }
    // The table's value at the position: T[k], or between (T[k+1] - T[k]) * fraction + T[k].
    [[gnu::always_inline]] static inline float interpolate(const float* table, const Position& p) {
        return (table[p.k + 1] - table[p.k]) * p.fraction + table[p.k];
    }
    [[gnu::always_inline]] static inline float valueAt(const float* table, const Position& p) {
        return p.between ? interpolate(table, p) : table[p.k];
    }

    // Largest reservation made for a table at init, whatever the grid asks for.
    static constexpr size_t maxReservation = 1u << 20;

private:
    // The lookup voltage u for the iterate x.
    float lookupVoltage(const Eigen::VectorXf& x) const;
    // A table's value at t (0 for no table or an empty one), and the position it was read at
    // (size is the table's length then).
    struct TablePosition {
        size_t size = 0;
        Position position;
    };
    static float read(const std::vector<float>* table, float t, TablePosition& p);
    static float readAgain(const std::vector<float>* table, const TablePosition& p);
    // Refuses an empty or non-finite table for key ("Vout" or "Iin").
    void checkTable(const std::string& key, const std::vector<float>* values) const;

    bool useFeedback = false;
    // Sized for three nodes; only the input row is ever written.
    StampMatrix jacobian{3, 3};
    // Input, output and feedback entries.
    float rhs[3] = {0.0f, 0.0f, 0.0f};
    float vinMin = 0.0f;
    float vinMax = 0.0f;
    float invDeltaV = 0.0f;
    float deltaV = 0.0f;
    std::shared_ptr<std::vector<float>> vout;
    std::shared_ptr<std::vector<float>> iin;
    std::shared_ptr<std::vector<float>> dIindVin;
    bool useInputCurrent = true;
    // The tables' position at the last getRhs (the input-current table's with input current),
    // which getJacobian at the same lookup voltage takes over.
    float lastU = 0.0f;
    TablePosition lastPosition;
};

inline bool LookupTableAmp::getTables(Tables& t) const {
    const size_t size = vout ? vout->size() : 0;
    if (!useInputCurrent || size == 0 || !iin || iin->size() != size || !dIindVin || dIindVin->size() != size)
        return false;
    const int* nodes = nodeNumbers->data();
    t = {vout->data(), iin->data(), dIindVin->data(), size, vinMin, invDeltaV,
         static_cast<float>(static_cast<long long>(size - 1)),  // (one conversion, exact)
         nodes[0], useFeedback ? nodes[2] : -1};
    return true;
}

template <typename Between, typename Entry>
inline void LookupTableAmp::lookUp(size_t size, float lastIndex, float t, Between between, Entry entry) {
    // Decided on t itself, so a NaN or huge input never becomes an index.
    size_t k = 0;
    if (t >= 1.0f) {
        k = size - 1;
        if (t < lastIndex) {
            // (Through a signed integer, which converts from and to float in one step; t is
            // below size - 1 here.)
            const long long whole = static_cast<long long>(t);
            const size_t below = static_cast<size_t>(whole);
            if (below + 1 < size) {  // not t rounded up to size - 1 in the conversion
                between(below, t - static_cast<float>(whole));
                return;
            }
        }
    }
    entry(k);
}

inline void LookupTableAmp::readAt(const Tables& t, float u, float& out, float& current,
                                   float& slope) {
    lookUp(
        t.size, t.lastIndex, u * t.invDeltaV,
        [&](size_t k, float fraction) {
            const Position p{k, fraction, true};
            out = interpolate(t.out, p);
            current = interpolate(t.current, p);
            slope = interpolate(t.slope, p);
        },
        [&](size_t k) {
            out = t.out[k];
            current = t.current[k];
            slope = t.slope[k];
        });
}

inline void LookupTableAmp::read(const Tables& t, const float* x, float& out, float& current,
                                 float& slope) {
    float u = x[t.input] - t.vinMin;
    if (t.feedback >= 0)
        u = u - x[t.feedback];
    readAt(t, u, out, current, slope);
}

} // namespace vkr

#endif
