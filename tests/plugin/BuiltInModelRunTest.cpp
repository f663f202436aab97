// The built-in model running, assembled by the effect's construction: the volume-control
// handlers on the biquads, the tube tables in the lookup elements and source admittances,
// the controls' transfer functions bound. Its control values select the graphs, rates and
// stages the model describes, and no setting allocates in a block.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "PreampModel.h"
#include "SourceAdmittance.h"
#include "VkrVST2Effect.h"
#include "VolCtrlPropertiesHandler.h"
#include "circuit/Circuit.h"
#include "circuit/LookupTableAmp.h"
#include "circuit/MNAContext.h"
#include "core/Control.h"
#include "core/Graph.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPGraph.h"
#include "dsp/Filter.h"
#include "dsp/LookupTableFilter.h"
#include "support/AllocationCounter.h"

namespace vkr {
namespace {

const float rate = 48000.0f;
const long blockSize = 480;
const double pi = 3.14159265358979323846;

class PreampModelRun : public ::testing::Test {
protected:
    void SetUp() override {
        effect = VkrVST2Effect::build(nullptr, Driver::create(), test::builtInModel());
        driver = effect->getDriver();
        driver->setSamplingRate(rate);
        driver->setBlockSize(blockSize);
    }

    Element& element(const std::string& graph, const std::string& name) {
        return *driver->getGraph(graph)->getContext()->getElementByName(name);
    }

    Control& control(const std::string& name) {
        for (auto& c : *driver->getControls())
            if (c->getName() == name)
                return *c;
        throw std::runtime_error("no control " + name);
    }

    // One block of a 1 kHz sine of the given level on both inputs; returns the two outputs.
    std::pair<std::vector<float>, std::vector<float>> block(float level = 0.5f) {
        std::vector<float> in(static_cast<size_t>(blockSize));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = level * static_cast<float>(std::sin(2.0 * pi * 1000.0 * static_cast<double>(phase++) / rate));
        std::vector<float*> io{in.data(), in.data()};
        driver->process(io, in.size());
        lastInput = in;
        const auto& results = *driver->getResults();
        return {std::vector<float>(results[0], results[0] + blockSize),
                std::vector<float>(results[1], results[1] + blockSize)};
    }

    std::vector<float> graphOutput(const std::string& graph) {
        const float* r = driver->getGraph(graph)->getResult(0);
        return std::vector<float>(r, r + blockSize);
    }

    std::unique_ptr<VkrVST2Effect> effect;
    std::shared_ptr<Driver> driver;
    long phase = 0;
    std::vector<float> lastInput;
};

size_t graphIndex(Driver& driver, const std::string& name) {
    const auto& graphs = *driver.getGraphs();
    for (size_t g = 0; g < graphs.size(); ++g)
        if (graphs[g]->getName() == name)
            return g;
    return graphs.size();
}

TEST_F(PreampModelRun, RunsAtTheHostRateWithTheCheapStageOnceTheControlsApply) {
    // As loaded, the oversampled section runs at four times the host rate.
    for (const char* name : {"V1", "Triodes", "V2-DSP", "Switch", "G2", "V1S", "SwitchS", "G2S"})
        EXPECT_EQ(driver->getMultipliers()[graphIndex(*driver, name)], 4.0) << name;
    block();
    for (double m : driver->getMultipliers())
        EXPECT_EQ(m, 1.0);
    auto& handler = dynamic_cast<VolCtrlPropertiesHandler&>(
        *dynamic_cast<Filter&>(element("V2-DSP", "VC")).getPropertiesHandler());
    EXPECT_EQ(handler.getWiper(), static_cast<double>(0.1f));  // the gain taper of 0.5
    EXPECT_TRUE(driver->getGraph("Triodes")->isOff());
    EXPECT_FALSE(driver->getGraph("V2-DSP")->isOff());
    EXPECT_TRUE(driver->getGraph("Inverter_pre")->isBypassed());
    EXPECT_TRUE(driver->getGraph("Baxandall_preS")->isBypassed());
    EXPECT_FALSE(driver->getGraph("Baxandall")->isBypassed());
    EXPECT_FALSE(driver->getGraph("G1S")->isBypassed());

    for (int i = 0; i < 40; ++i)
        block();
    const auto [left, right] = block();
    for (float v : graphOutput("Triodes"))
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(graphOutput("Switch"), graphOutput("V2-DSP"));
    // The pair before the tubes is bypassed: it passes the host input unchanged.
    EXPECT_EQ(graphOutput("Inverter_pre"), lastInput);
    EXPECT_EQ(graphOutput("Baxandall_pre"), lastInput);
    // Both channels process the same input alike; the output carries the tone, not the
    // second stage's plate voltage of about 100 V.
    EXPECT_EQ(left, right);
    double mean = 0.0, power = 0.0;
    for (float v : left) {
        ASSERT_TRUE(std::isfinite(v));
        mean += v;
        power += static_cast<double>(v) * v;
    }
    mean /= static_cast<double>(left.size());
    const double rms = std::sqrt(power / static_cast<double>(left.size()));
    EXPECT_GT(rms, 0.01);
    EXPECT_LT(std::fabs(mean), 0.1 * rms);
}

TEST_F(PreampModelRun, TheStagesShareTheirTables) {
    auto& v1 = dynamic_cast<LookupTableFilter&>(element("V1", "V1"));
    auto& v1s = dynamic_cast<LookupTableFilter&>(element("V1S", "V1"));
    EXPECT_EQ(v1.getVout().get(), v1s.getVout().get());
    EXPECT_EQ(v1.getVinMin(), -2.0f);
    auto& v2 = dynamic_cast<LookupTableFilter&>(element("V2-DSP", "V2"));
    EXPECT_EQ(v2.getVout().get(), dynamic_cast<LookupTableAmp&>(element("TriodesS", "V2")).getVoutTable().get());
    auto& rp = dynamic_cast<SourceAdmittance&>(element("Triodes", "Rp"));
    EXPECT_EQ(rp.getTable().get(), dynamic_cast<SourceAdmittance&>(element("TriodesS", "Rp")).getTable().get());
    EXPECT_EQ(rp.getVinMin(), 52.0f);
    EXPECT_EQ(rp.getDeltaV(), 1.0f);
    EXPECT_EQ(rp.getThreshold(), 0.0f);
}

TEST_F(PreampModelRun, TheCircuitStageRunsWithItsSourceAdmittanceAtCPUZero) {
    control("CPU").setValue(0.0f);
    for (int i = 0; i < 60; ++i)
        block(0.1f);
    EXPECT_FALSE(driver->getGraph("Triodes")->isOff());
    EXPECT_TRUE(driver->getGraph("V2-DSP")->isOff());
    const std::vector<float> circuit = graphOutput("Triodes");
    EXPECT_EQ(graphOutput("Switch"), circuit);
    // The plate of the second stage rests near 100 V; the admittance follows the first
    // stage's plate voltage through its table.
    const double mean = std::accumulate(circuit.begin(), circuit.end(), 0.0) / static_cast<double>(blockSize);
    EXPECT_GT(mean, 60.0);
    EXPECT_LT(mean, 150.0);
    auto& rp = dynamic_cast<SourceAdmittance&>(element("Triodes", "Rp"));
    EXPECT_GE(rp.getLastAdmittance(), 1.0e-5f);
    EXPECT_LE(rp.getLastAdmittance(), 3.3e-5f);
    EXPECT_EQ(rp.getAdmittance(), rp.getLastAdmittance());
}

TEST_F(PreampModelRun, TheCheapStageFollowsTheCircuitItStandsFor) {
    // Both second stages at once (CPU 0.5: both run, the switch passes the biquad stage):
    // for a small signal, which keeps the grid below conduction, the biquad and its table
    // track the circuit's plate voltage.
    control("CPU").setValue(0.5f);
    control("Gain").setValue(0.75f);
    double difference = 0.0, signal = 0.0;
    for (int i = 0; i < 100; ++i) {
        block(0.005f);
        if (i < 60)
            continue;
        const std::vector<float> circuit = graphOutput("Triodes"), cheap = graphOutput("V2-DSP");
        const double restC = std::accumulate(circuit.begin(), circuit.end(), 0.0) / blockSize;
        const double restD = std::accumulate(cheap.begin(), cheap.end(), 0.0) / blockSize;
        for (long k = 0; k < blockSize; ++k) {
            const double c = circuit[static_cast<size_t>(k)] - restC;
            const double d = cheap[static_cast<size_t>(k)] - restD;
            difference += (c - d) * (c - d);
            signal += c * c;
        }
    }
    ASSERT_GT(signal, 0.0);
    // The circuit integrates its coupling capacitor by backward Euler, the biquad by the
    // bilinear transform; at 1 kHz they differ by well under a percent.
    EXPECT_LT(std::sqrt(difference / signal), 0.02);
}

TEST_F(PreampModelRun, NoSettingAllocatesInABlock) {
    struct Setting {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
    };
    const Setting settings[] = {
        {"document values", {}},
        {"circuit stage", {{"CPU", 0.0f}}},
        {"circuit stage x4", {{"CPU", 0.0f}, {"Oversampling", 1.0f}}},
        {"x2", {{"CPU", 1.0f}, {"Oversampling", 0.5f}}},
        {"tone stack before the tubes", {{"Oversampling", 0.0f}, {"EQ_Position", 1.0f}}},
        {"both tone stacks", {{"EQ_Position", 0.5f}}},
        {"mono", {{"EQ_Position", 0.0f}, {"Stereo", 1.0f}}},
        {"knobs", {{"Stereo", 0.0f}, {"Gain", 1.0f}, {"Bass", 0.9f}, {"Treble", 0.1f}, {"Vol", 1.0f}}},
    };
    for (const Setting& setting : settings) {
        for (const auto& [name, value] : setting.values)
            control(name).setValue(value);
        for (int i = 0; i < 3; ++i)
            block();
        long allocations;
        std::pair<std::vector<float>, std::vector<float>> out;
        {
            std::vector<float> in(static_cast<size_t>(blockSize), 0.25f);
            std::vector<float*> io{in.data(), in.data()};
            test::AllocationCounter counter;
            for (int i = 0; i < 10; ++i)
                driver->process(io, in.size());
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0) << setting.name;
        out = block();
        for (float v : out.first)
            ASSERT_TRUE(std::isfinite(v)) << setting.name;
        for (float v : out.second)
            ASSERT_TRUE(std::isfinite(v)) << setting.name;
    }
}

} // namespace
} // namespace vkr
