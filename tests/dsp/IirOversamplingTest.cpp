// The IIR interpolator and decimator as the oversampling pair of a driver's system: an
// interpolator graph (multiplier 4), a graph at the oversampled rate and a decimator graph
// (multiplier 0.25), with "Factor" switched at run time.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Control.h"
#include "core/Driver.h"
#include "core/Property.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPGraph.h"
#include "dsp/IirDecimator.h"
#include "dsp/IirInterpolator.h"
#include "loader/NewParser.h"
#include "support/AllocationCounter.h"
#include "support/Oracle.h"
#include "ProbeFilter.h"

using namespace vkr;

namespace {

PropertyMap builtIn() {
    return {{"Type", "Butterworth"}, {"Order", "2"}, {"Cascade", "4"},
            {"RelativeCornerFrequency", "0.485"}, {"Factor", "4"}};
}

// Passes its input through and records the frame count of every block.
class FrameRecorder : public test::ProbeFilter {
public:
    FrameRecorder() : ProbeFilter(1) { frames.reserve(4096); }
    void process(std::vector<float*>& in, unsigned long n) override {
        frames.push_back(n);
        ProbeFilter::process(in, n);
    }
    using ProbeFilter::process;
    std::vector<unsigned long> frames;
};

std::shared_ptr<Property> factorOf(const std::string& graph, const std::string& element) {
    auto p = std::make_shared<Property>();
    p->name = "Factor";
    p->graphName = graph;
    p->elementName = element;
    return p;
}

// Up (interpolator, x4) -> Stage (recorder) -> Down (decimator, x0.25) -> system output 0.
struct System {
    explicit System(bool withControl) {
        interpolator = up.add(new IirInterpolator, "Interpolator", builtIn());
        recorder = stage.add(new FrameRecorder, "Recorder");
        decimator = down.add(new IirDecimator, "Decimator", builtIn());
        const char* names[] = {"Up", "Stage", "Down"};
        test::GraphBuilder* builders[] = {&up, &stage, &down};
        for (int g = 0; g < 3; ++g) {
            builders[g]->graph->setName(names[g]);
            builders[g]->row({{-1, 0}});
            builders[g]->outputs({{0, 0}});
            builders[g]->graph->setNumberOfInputs(1);
        }
        up.graph->setInternalMultiplier(4.0);
        down.graph->setInternalMultiplier(0.25);

        auto graphs = std::make_shared<Driver::GraphList>(
            Driver::GraphList{up.graph, stage.graph, down.graph});
        auto sources = std::make_shared<Driver::IndexTable>();
        auto indices = std::make_shared<Driver::IndexTable>();
        for (int source : {-1, 0, 1}) {
            sources->push_back(std::make_shared<std::vector<int>>(1, source));
            indices->push_back(std::make_shared<std::vector<int>>(1, 0));
        }
        driver->setGraphs(graphs);
        driver->setInputGraphs(sources);
        driver->setInputIndices(indices);
        driver->setOutputGraphs(std::make_shared<std::vector<int>>(1, 2));
        driver->setOutputIndices(std::make_shared<std::vector<int>>(1, 0));
        if (withControl) {
            control = std::make_shared<Control>("Oversampling", "Oversampling", 0, 4.0f);
            control->setProperties(std::make_shared<std::vector<std::shared_ptr<Property>>>(
                std::vector<std::shared_ptr<Property>>{factorOf("Up", "Interpolator"),
                                                       factorOf("Down", "Decimator")}));
            driver->setControls(std::make_shared<Driver::ControlList>(Driver::ControlList{control}));
        }
        driver->setBlockSize(96);
        driver->init();
        driver->setSamplingRate(48000.0f);
    }

    // One block of a sine of amplitude 1 that continues from the previous block.
    const float* block(double frequency, std::size_t n = 96) {
        input.resize(n);
        for (std::size_t k = 0; k < n; ++k, ++phase)
            input[k] = static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(phase) / 48000.0));
        io.assign(1, input.data());
        driver->process(io, n);
        return (*driver->getResults())[0];
    }

    std::shared_ptr<Driver> driver = Driver::create();
    test::GraphBuilder up, stage, down;
    IirInterpolator* interpolator;
    FrameRecorder* recorder;
    IirDecimator* decimator;
    std::shared_ptr<Control> control;
    std::vector<float> input;
    std::vector<float*> io;
    long phase = 0;
};

double rms(const float* y, std::size_t n) {
    double power = 0;
    for (std::size_t k = 0; k < n; ++k)
        power += static_cast<double>(y[k]) * y[k];
    return std::sqrt(power / static_cast<double>(n));
}

double dB(double ratio) { return 20.0 * std::log10(ratio); }

// Amplitude of the component at frequency (a fraction of the rate) over whole periods.
double amplitudeAt(const std::vector<float>& y, double frequency) {
    std::complex<double> sum = 0;
    for (std::size_t k = 0; k < y.size(); ++k)
        sum += static_cast<double>(y[k]) * std::polar(1.0, -2.0 * M_PI * frequency * static_cast<double>(k));
    return 2.0 * std::abs(sum) / static_cast<double>(y.size());
}

} // namespace

TEST(IirOversampling, FactorSwitchesBetweenBlocksKeepEveryGraphConsistent) {
    System s(true);
    const float half = static_cast<float>(std::sqrt(0.5));
    for (int factor : {4, 2, 1, 4, 1, 2, 4}) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        s.control->setValue(static_cast<float>(factor));
        const float* out = nullptr;
        for (int b = 0; b < 30; ++b) {
            out = s.block(1000.0);
            // The block that applies the control already runs at the new rate.
            ASSERT_EQ(s.recorder->frames.back(), 96u * static_cast<unsigned long>(factor));
        }
        const double f = factor;
        EXPECT_EQ(s.driver->getMultipliers(), (std::vector<double>{1.0, f, f}));
        EXPECT_EQ(s.up.graph->getInternalMultiplier(), f);
        EXPECT_EQ(s.down.graph->getInternalMultiplier(), 1.0 / f);
        EXPECT_EQ(s.down.graph->getOutputMultiplier(), 1.0);
        EXPECT_EQ(s.interpolator->getFactor(), factor);
        EXPECT_EQ(s.decimator->getFactor(), factor);
        // Both cascades are designed for the new rate: the corner stays at 0.485 of 48 kHz.
        EXPECT_EQ(s.interpolator->getNormalisedCorner(), 0.485f / static_cast<float>(factor));
        EXPECT_EQ(s.decimator->getNormalisedCorner(), 0.485f / static_cast<float>(factor));
        // Two whole periods of 1 kHz: the level is the sine's, within 0.1 dB.
        EXPECT_NEAR(dB(rms(out, 96) / half), 0.0, 0.1);
    }
}

TEST(IirOversampling, FactorReachesTheDriverThroughMultiplierChanged) {
    // The driver recomputes rates in the control step of a block, which runs only in a system
    // with controls; after the first block the control has nothing more to apply.
    System s(true);
    s.block(1000.0);
    EXPECT_EQ(s.recorder->frames.back(), 384u);

    // One side alone leaves the rates inconsistent: the driver refuses the block and tries
    // again at the next one.
    s.interpolator->propertyChanged("Factor", 2.0f);
    try {
        s.block(1000.0);
        ADD_FAILURE() << "no exception";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "Invalid multiplier. Expected 1 but got 0.5");
    }
    s.decimator->propertyChanged("Factor", 2.0f);
    s.block(1000.0);
    EXPECT_EQ(s.recorder->frames.back(), 192u);
    EXPECT_EQ(s.driver->getMultipliers(), (std::vector<double>{1.0, 2.0, 2.0}));
    EXPECT_EQ(s.decimator->getNormalisedCorner(), 0.485f / 2.0f);

    // A refused factor changes no rate.
    EXPECT_THROW(s.decimator->propertyChanged("Factor", 0.0f), InvalidArgumentException);
    s.block(1000.0);
    EXPECT_EQ(s.recorder->frames.back(), 192u);
    EXPECT_EQ(s.decimator->getFactor(), 2);

    // A factor between integers runs the graphs at the rounded factor the elements apply,
    // so the graph at the oversampled rate never reads beyond what the interpolator wrote.
    s.interpolator->propertyChanged("Factor", 2.4f);
    s.decimator->propertyChanged("Factor", 2.4f);
    s.block(1000.0);
    EXPECT_EQ(s.recorder->frames.back(), 192u);
    EXPECT_EQ(s.driver->getMultipliers(), (std::vector<double>{1.0, 2.0, 2.0}));
}

// A sine through 4x interpolation and decimation keeps its level in the pass band; the
// images the interpolator must remove and the aliases the decimator must remove are as
// small as the designed response says.
TEST(IirOversampling, SineThroughFourTimesOversampling) {
    const std::vector<double> g = test::runOracleNumbers(
        "iir_rate_changer.py", "gain butter 2 0.12125 4 " + std::to_string(47.0 / 192.0) + " " +
                                   std::to_string(49.0 / 192.0) + " " + std::to_string(36.0 / 192.0));
    ASSERT_EQ(g.size(), 3u);

    for (double frequency : {1000.0, 4000.0}) {
        SCOPED_TRACE(frequency);
        System s(false);
        for (int b = 0; b < 40; ++b)
            s.block(frequency);
        // 480 host frames hold whole periods of every tone measured, at both rates.
        std::vector<float> upOut, out;
        for (int b = 0; b < 5; ++b) {
            const float* y = s.block(frequency);
            out.insert(out.end(), y, y + 96);
            const float* u = s.up.graph->getResult(0);
            upOut.insert(upOut.end(), u, u + 384);
        }
        EXPECT_NEAR(dB(amplitudeAt(out, frequency / 48000.0)), 0.0, 0.1);
        EXPECT_NEAR(dB(amplitudeAt(upOut, frequency / 192000.0)), 0.0, 0.1);
        if (frequency == 1000.0) {
            // The images of 1 kHz at 47 and 49 kHz.
            EXPECT_NEAR(dB(amplitudeAt(upOut, 47000.0 / 192000.0)), g[0], 0.5);
            EXPECT_NEAR(dB(amplitudeAt(upOut, 49000.0 / 192000.0)), g[1], 0.5);
            EXPECT_LT(g[0], -60.0);
        }
    }

    // 36 kHz at the oversampled rate would fold to 12 kHz: the decimator leaves it at the
    // cascade's attenuation there.
    IirDecimator down;
    auto context = std::make_shared<DSPContext>();
    down.init("d", builtIn(), context);
    down.setBlockSize(1920);
    down.setSamplingRate(192000.0f);
    std::vector<float> x(1920), folded;
    long k = 0;
    for (int b = 0; b < 10; ++b) {
        for (float& v : x)
            v = static_cast<float>(std::sin(2.0 * M_PI * 36000.0 / 192000.0 * static_cast<double>(k++)));
        std::vector<float*> in{x.data()};
        down.process(in, x.size());
        if (b >= 5)
            folded.insert(folded.end(), down.getResult(0), down.getResult(0) + 480);
    }
    EXPECT_NEAR(dB(amplitudeAt(folded, 12000.0 / 48000.0)), g[2], 0.5);
    EXPECT_LT(g[2], -35.0);
}

TEST(IirOversampling, SteadyStateBlocksAllocateNothing) {
    System s(true);
    for (int b = 0; b < 3; ++b)
        s.block(1000.0);
    test::AllocationCounter counter;
    for (int b = 0; b < 50; ++b)
        s.block(1000.0);
    EXPECT_EQ(counter.count(), 0);
}

TEST(IirOversampling, RunsFromAModelText) {
    const std::string text = R"(<System><Graphs>
  <Graph Name="Up" Type="DSP" Multiplier="4">
    <Element Type="IirInterpolator" Name="Interpolator">
      <Properties Type="Butterworth" Order="2" Cascade="4" RelativeCornerFrequency="0.485" Factor="4"/>
      <Inputs><Input Port="in" Element="Graph" Output="0"/></Inputs>
    </Element>
    <Output><Node Name="out" Element="Interpolator" Port="out"/></Output>
    <NumberOfInputs>1</NumberOfInputs>
    <Inputs><Input Graph="System" Node="0"/></Inputs>
  </Graph>
  <Graph Name="Stage" Type="DSP">
    <Element Type="Gain" Name="Drive"><Properties Gain="0.5"/>
      <Inputs><Input Port="in" Element="Graph" Output="0"/></Inputs>
    </Element>
    <Output><Node Name="out" Element="Drive" Port="out"/></Output>
    <NumberOfInputs>1</NumberOfInputs>
    <Inputs><Input Graph="Up" Node="out"/></Inputs>
  </Graph>
  <Graph Name="Down" Type="DSP" Multiplier="0.25">
    <Element Type="IirDecimator" Name="Decimator">
      <Properties Type="Butterworth" Order="2" Cascade="4" RelativeCornerFrequency="0.485" Factor="4"/>
      <Inputs><Input Port="in" Element="Graph" Output="0"/></Inputs>
    </Element>
    <Output><Node Name="out" Element="Decimator" Port="out"/></Output>
    <NumberOfInputs>1</NumberOfInputs>
    <Inputs><Input Graph="Stage" Node="out"/></Inputs>
  </Graph>
</Graphs>
<Outputs><Output Graph="Down" Node="out"/></Outputs>
<Controls>
  <Control Name="Oversampling" DisplayName="Oversampling" Value="4">
    <Properties>
      <Property Name="Factor" Graph="Up" Element="Interpolator"/>
      <Property Name="Factor" Graph="Down" Element="Decimator"/>
    </Properties>
  </Control>
</Controls></System>)";
    NewParser parser;
    std::istringstream stream(text);
    parser.parse(stream);
    auto driver = Driver::create();
    driver->setGraphs(parser.getGraphs());
    driver->setInputGraphs(parser.getInputGraphs());
    driver->setInputIndices(parser.getInputIndices());
    driver->setOutputGraphs(parser.getOutputGraphs());
    driver->setOutputIndices(parser.getOutputIndices());
    driver->setControls(parser.getControls());
    driver->setBlockSize(96);
    driver->init();
    driver->setSamplingRate(48000.0f);

    std::vector<float> x(96);
    std::vector<float*> io{x.data()};
    long k = 0;
    for (int factor : {4, 1, 2}) {
        (*driver->getControls())[0]->setValue(static_cast<float>(factor));
        const float* out = nullptr;
        for (int b = 0; b < 30; ++b) {
            for (float& v : x)
                v = static_cast<float>(std::sin(2.0 * M_PI * 1000.0 / 48000.0 * static_cast<double>(k++)));
            driver->process(io, x.size());
            out = (*driver->getResults())[0];
        }
        const double f = factor;
        EXPECT_EQ(driver->getMultipliers(), (std::vector<double>{1.0, f, f}));
        EXPECT_NEAR(dB(rms(out, 96) / std::sqrt(0.5)), dB(0.5), 0.1);
    }
}
