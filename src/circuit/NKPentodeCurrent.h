#ifndef VKR_CIRCUIT_NKPENTODECURRENT_H
#define VKR_CIRCUIT_NKPENTODECURRENT_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/PentodeCurrent.h"

namespace vkr {

// What the Norman-Koren plate and screen currents of a pentode share: the seven parameters
// "Vct", "Kp", "Kvb", "mu", "Ex", "Kg1", "Kg2", all required and all checked by both
// models (Vct enters no pentode equation), and the derivative vector of three elements.
class NKPentodeCurrent : public PentodeCurrent {
public:
    ~NKPentodeCurrent() override;

    // Reads and checks the seven parameters; a refused map leaves the model as it was.
    void init(const std::unordered_map<std::string, std::string>& properties) override;
    // Not offered: always throws "<class>::setProperty is not yet implemented.".
    void setProperty(const std::string& name, double value) override;
    void validateParameters();

    double getVct() const { return p.vct; }
    double getKp() const { return p.kp; }
    double getKvb() const { return p.kvb; }
    double getMu() const { return p.mu; }
    double getEx() const { return p.ex; }
    double getKg1() const { return p.kg1; }
    double getKg2() const { return p.kg2; }

protected:
    explicit NKPentodeCurrent(const char* className);
    // The derivative vector, checked to hold its three elements.
    std::vector<float>& derivativeVector();

    struct Parameters {
        double vct = 0.0;
        double kp = 0.0;
        double kvb = 0.0;
        double mu = 0.0;
        double ex = 0.0;
        double kg1 = 0.0;
        double kg2 = 0.0;
    };
    Parameters p;
    std::shared_ptr<std::vector<float>> derivatives;

private:
    static void validate(const Parameters& parameters);
    const char* className;
};

} // namespace vkr

#endif
