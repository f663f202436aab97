// The whole built-in model, stereo, 48 kHz, blocks of 480, through the driver, built as the
// effect builds it (the real tube tables), in the settings of the effect's table (the effect
// itself, and the peers, are in EffectBench).
// "core%" is the share of one core the setting takes in real time (block time over 10 ms).
// The second argument 1 forces every circuit and cascade onto its general path (the engine as
// it was), 0 lets each take its fast path.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Counters.h"
#include "TubeTables.h"
#include "VkrVST2Effect.h"
#include "VolCtrlPropertiesHandler.h"
#include "core/Driver.h"
#include "dsp/BiQuad.h"
#include "dsp/DSPContext.h"
#include "plugin/PreampModel.h"

namespace {

constexpr float rate = 48000.0f;
constexpr long blockSize = 480;

struct Setting {
    const char* label;
    float cpu;
    float oversampling;
    float eqPosition;
};

const Setting settings[] = {
    {"default (CPU 1, x1)", 1.0f, 0.0f, 0.0f},
    {"CPU 1, x4", 1.0f, 1.0f, 0.0f},
    {"CPU 0, x1", 0.0f, 0.0f, 0.0f},
    {"CPU 0, x4", 0.0f, 1.0f, 0.0f},
    {"CPU 0, x4, EQ_Position 0.5", 0.0f, 1.0f, 0.5f},
};

// A guitar-like input: a decaying 110 Hz tone with a few overtones, 0.3 peak.
std::vector<float> guitarInput(long frames) {
    std::vector<float> in(static_cast<size_t>(frames));
    for (long k = 0; k < frames; ++k) {
        const double t = static_cast<double>(k) / rate;
        double v = 0.0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin(2.0 * M_PI * 110.0 * h * t) / h;
        in[static_cast<size_t>(k)] = static_cast<float>(0.15 * v * std::exp(-2.0 * t));
    }
    return in;
}

void BM_Preamp(benchmark::State& state) {
    const Setting& setting = settings[state.range(0)];
    std::unique_ptr<VkrVST2Effect> effect = vkr::test::builtInEffect(rate, blockSize);
    std::shared_ptr<vkr::Driver> driver = effect->getDriver();
    vkr::test::controlOf(*driver, "CPU").setValue(setting.cpu);
    vkr::test::controlOf(*driver, "Oversampling").setValue(setting.oversampling);
    vkr::test::controlOf(*driver, "EQ_Position").setValue(setting.eqPosition);
    const bool general = state.range(1) != 0;
    vkr::test::forceGeneralPaths(*driver, general);

    // One second of input, played again and again, block by block.
    const std::vector<float> source = guitarInput(static_cast<long>(rate));
    const long blocks = static_cast<long>(source.size()) / blockSize;
    std::vector<float> left(static_cast<size_t>(blockSize)), right(left);
    std::vector<float*> io{left.data(), right.data()};
    long next = 0;
    auto play = [&] {
        const float* from = source.data() + next * blockSize;
        std::copy(from, from + blockSize, left.begin());
        std::copy(from, from + blockSize, right.begin());
        driver->process(io, static_cast<size_t>(blockSize));
        next = (next + 1) % blocks;
    };
    for (long b = 0; b < blocks; ++b) // settle
        play();
    const vkr::bench::LoopClock clock;
    for (auto _ : state) {
        play();
        benchmark::DoNotOptimize((*driver->getResults())[0][blockSize - 1]);
    }
    vkr::bench::coreShare(state, clock, static_cast<double>(state.iterations()) * blockSize / rate);
    state.SetLabel(std::string(setting.label) + (general ? ", general paths (before)" : ", fast paths"));
}

BENCHMARK(BM_Preamp)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}});

// The cheap second stage's biquad with its volume-control handler recomputing the
// coefficients before every sample, at the 4x rate: nanoseconds per sample.
void BM_VolumeControlBiQuad(benchmark::State& state) {
    const std::vector<float> gridCurrent(vkr::tubetables::t3, vkr::tubetables::t3 + vkr::tubetables::t3Count);
    const std::vector<float> admittance(vkr::tubetables::t4, vkr::tubetables::t4 + vkr::tubetables::t4Count);
    auto context = std::make_shared<vkr::DSPContext>();
    vkr::BiQuad biquad;
    biquad.init("VC", {{"A", "0.0|0.0"}, {"B", "0.0|0.0|0.0"}, {"Wiper", "0.1"}}, context);
    std::shared_ptr<vkr::PropertiesHandler> handler =
        std::make_shared<vkr::VolCtrlPropertiesHandler>(biquad, gridCurrent, admittance);
    biquad.setPropertiesHandler(handler);
    biquad.setBlockSize(4 * blockSize);
    biquad.setSamplingRate(4.0f * rate);
    std::vector<float> plate(static_cast<size_t>(4 * blockSize));
    for (size_t k = 0; k < plate.size(); ++k)
        plate[k] = static_cast<float>(100.0 + 30.0 * std::sin(0.01 * static_cast<double>(k)));
    std::vector<float*> in{plate.data()};
    const vkr::bench::LoopClock clock;
    for (auto _ : state) {
        biquad.process(in, plate.size());
        benchmark::DoNotOptimize(biquad.getResult(0)[0]);
    }
    vkr::bench::nanosecondsPer(state, "ns/sample", clock,
                               static_cast<double>(state.iterations()) * static_cast<double>(plate.size()));
}

BENCHMARK(BM_VolumeControlBiQuad);



} // namespace
