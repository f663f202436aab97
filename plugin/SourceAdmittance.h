#ifndef VKR_PLUGIN_SOURCEADMITTANCE_H
#define VKR_PLUGIN_SOURCEADMITTANCE_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/MNAEventListener.h"
#include "circuit/Resistor.h"

// A resistor whose conductance follows a table indexed by the voltage at its first node: a
// tube stage's output admittance as the next stage sees it. Before every time step it looks
// the admittance up at the first node's voltage of the previous step and applies it when it
// differs from the value applied last by at least "Threshold" times that value (0 applies
// every step).
//
// Properties (all read only when the map is not empty): "VinMin", "VinMax", "DeltaV"
// (required; entry k of the table belongs to VinMin + k*DeltaV), "Threshold" (default 0.1)
// and "out", the table as a "|" list. The vector property "out" shares the caller's table.
//
// Lookup: k = trunc((v - VinMin) / DeltaV); at k <= 0 the first entry (the whole first
// interval is flat), from the last entry on the last entry, linear interpolation between.
// Without a table, or with an empty one, the conductance stays as it is.
class SourceAdmittance : public vkr::Resistor, public vkr::MNAEventListener {
public:
    SourceAdmittance();
    ~SourceAdmittance() override;

    // Also the vector form of Element; the scalar "Resistance" stays the resistor's.
    void propertiesChanged(const std::unordered_map<std::string, std::string>& properties) override;
    void propertyChanged(const std::string& propertyName,
                         std::shared_ptr<std::vector<float>>& values) override;
    using vkr::Resistor::propertyChanged;

    // Starts the resistor part at 1e-15 S, whatever the properties say, and registers the
    // component for time steps.
    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<vkr::MNAContext>& context) override;
    // Refills the held table in place from "out" (one is made when there is none).
    void setProperties(const std::unordered_map<std::string, std::string>& properties);

    void newTimeStep() override;
    // The time step changes the conductance alone: the context may take it inline.
    vkr::Component* conductanceFollower() override { return this; }
    bool followConductance(const float* x) override;
    void setNodeNumbers(std::shared_ptr<std::vector<int>>& numbers) override;
    void analysisTypeChanged(vkr::AnalysisType, vkr::AnalysisType) override {}
    // The conductance follows the time steps.
    bool isLinearTimeInvariant() const override { return false; }

    float getVinMin() const { return vinMin; }
    float getVinMax() const { return vinMax; }
    float getDeltaV() const { return deltaV; }
    float getThreshold() const { return threshold; }
    float getLastAdmittance() const { return lastAdmittance; }
    const std::shared_ptr<std::vector<float>>& getTable() const { return table; }

    // Largest room reserved for the table at init, whatever the range asks for.
    static constexpr std::size_t maxReservation = 1u << 20;

private:
    // The "out" list of properties into values, checked; false when there is none.
    bool readTable(const std::unordered_map<std::string, std::string>& properties,
                   std::shared_ptr<std::vector<float>>& values) const;
    // The table's admittance at voltage v; the table holds at least one entry.
    float lookup(float v) const;
    // The time step with the first node at v: true when it applied a new conductance.
    bool follow(float v);

    float vinMin = 0.0f;
    float vinMax = 0.0f;
    float inverseDeltaV = 1.0f;
    float deltaV = 1.0f;
    float lastAdmittance = 0.0f;
    float threshold = 0.1f;
    std::shared_ptr<std::vector<float>> table;
    // The first node's variable index; -1 for ground or before numbering.
    int node = -1;
};

#endif
