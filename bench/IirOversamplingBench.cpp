// The built-in oversampling pair for one channel: an IIR interpolator and decimator with four
// cascaded second-order Butterworth sections each, at 4x. Items are host-rate samples. The
// second argument 1 runs the sections one after the other over each block (the general path),
// 0 all four sample by sample together.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Counters.h"
#include "dsp/DSPContext.h"
#include "dsp/IirDecimator.h"
#include "dsp/IirInterpolator.h"

namespace {

void oversamplingPair(benchmark::State& state) {
    const long n = state.range(0);
    const std::unordered_map<std::string, std::string> properties{
        {"Type", "Butterworth"}, {"Order", "2"}, {"Cascade", "4"},
        {"RelativeCornerFrequency", "0.485"}, {"Factor", "4"}};
    auto context = std::make_shared<vkr::DSPContext>();
    vkr::IirInterpolator up;
    vkr::IirDecimator down;
    up.init("up", properties, context);
    down.init("down", properties, context);
    up.setBlockSize(n);
    down.setBlockSize(4 * n);
    up.setSamplingRate(48000.0f);
    down.setSamplingRate(192000.0f);
    up.forceGeneralPath(state.range(1) != 0);
    down.forceGeneralPath(state.range(1) != 0);
    state.SetLabel(state.range(1) ? "sections one after the other" : "sections together");

    std::vector<float> x(static_cast<std::size_t>(n));
    for (long k = 0; k < n; ++k)
        x[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(0.05 * static_cast<double>(k)));
    std::vector<float*> in{x.data()}, mid{nullptr};
    const vkr::bench::LoopClock clock;
    for (auto _ : state) {
        up.process(in, static_cast<unsigned long>(n));
        mid[0] = up.getResult(0);
        down.process(mid, static_cast<unsigned long>(4 * n));
        benchmark::DoNotOptimize(down.getResult(0)[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
    vkr::bench::nanosecondsPer(state, "ns/sample", clock, static_cast<double>(state.iterations() * n));
}

BENCHMARK(oversamplingPair)->ArgsProduct({{64, 480}, {1, 0}});

} // namespace
