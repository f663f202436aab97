// Throughput of the FIR and the windowed-sinc rate changers on 480-sample host blocks.
// items_per_second counts input samples.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Util.h"
#include "dsp/DSPContext.h"
#include "dsp/Fir.h"
#include "dsp/ResamplingDecimator.h"
#include "dsp/ResamplingUpsampler.h"

namespace {

// One period is about 628 samples, so a 480-sample block holds part of a period and a 1920-sample
// block about three.
std::vector<float> signal(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(0.01 * double(i)));
    return x;
}

// The caller has already initialised f and set its block size to n. The same block is fed in each
// iteration. Since n counts input samples, a rate changer's figure is per input sample, whatever
// its output length.
void run(benchmark::State& state, vkr::Filter& f, std::size_t n) {
    std::vector<float> x = signal(n);
    std::vector<float*> inputs{x.data()};
    for (auto _ : state) {
        f.process(inputs, n);
        benchmark::DoNotOptimize(f.getResult(0)[0]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_Fir(benchmark::State& state) {
    const int taps = static_cast<int>(state.range(0));
    vkr::Fir f;
    auto context = std::make_shared<vkr::DSPContext>();
    f.init("fir", context);
    // Equal taps that sum to 1, a moving average: 16 taps are 0.0625 each.
    std::vector<float> b(static_cast<std::size_t>(taps), 1.0f / static_cast<float>(taps));
    f.setCoefficients(b.data(), b.size());
    f.setBlockSize(480);
    run(state, f, 480);
}
BENCHMARK(BM_Fir)->Arg(16)->Arg(64)->Arg(256);

// Both rate changers take their filter from here, so at equal order their figures compare the same
// design.
vkr::PropertyMap design(int order) {
    return {{"RelativeCornerFrequency", "0.45"},
            {"Order", std::to_string(order)},
            {"Factor", "4"},
            {"Attenuation", "80"}};
}

// Up by 4: 480 input samples, 1920 out.
void BM_ResamplingUpsampler4x(benchmark::State& state) {
    vkr::ResamplingUpsampler u;
    auto context = std::make_shared<vkr::DSPContext>();
    vkr::PropertyMap p = design(static_cast<int>(state.range(0)));
    u.init("up", p, context);
    u.setBlockSize(480);
    run(state, u, 480);
}
BENCHMARK(BM_ResamplingUpsampler4x)->Arg(64)->Arg(256);

// Down by 4: 1920 input samples, 480 out.
void BM_ResamplingDecimator4x(benchmark::State& state) {
    vkr::ResamplingDecimator d;
    auto context = std::make_shared<vkr::DSPContext>();
    vkr::PropertyMap p = design(static_cast<int>(state.range(0)));
    d.init("down", p, context);
    // The block size is in input samples, matching the n given to run. An iteration therefore
    // counts 1920 items here against 480 for the upsampler.
    d.setBlockSize(1920);
    run(state, d, 1920);
}
BENCHMARK(BM_ResamplingDecimator4x)->Arg(64)->Arg(256);

} // namespace
