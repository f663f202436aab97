// The whole effect through processReplacing, as a host runs it: stereo at 48 kHz in
// blocks of 480 frames, a tone of two partials on each input. Counters: "ns/sample/ch",
// the time per sample and channel, and "core%", the share of one core that real time
// takes. Rerun with
//   cmake --build build --target bench_EffectBench && build/bench/bench_EffectBench
// (add --benchmark_filter=CPU0 to pick settings).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "VkrVST2Effect.h"

namespace {

constexpr VstInt32 block = 480;
constexpr float rate = 48000.0f;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

enum Parameter { Input, Gain, Vol, Oversampling, Bass, Treble, EQ_Position, Stereo, CPU };

void runEffect(benchmark::State& state, std::vector<std::pair<Parameter, float>> settings) {
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    for (const auto& [parameter, value] : settings)
        effect->setParameter(parameter, value);
    effect->setSampleRate(rate);
    effect->setBlockSize(block);
    effect->resume();
    // One second of input, played round.
    const size_t length = static_cast<size_t>(rate);
    std::vector<float> left(length), right(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        left[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 220.0 * t) + 0.1 * std::sin(2.0 * M_PI * 1320.0 * t));
        right[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 330.0 * t) + 0.1 * std::sin(2.0 * M_PI * 990.0 * t));
    }
    std::vector<float> out0(block), out1(block);
    size_t at = 0;
    for (auto _ : state) {
        float* in[] = {left.data() + at, right.data() + at};
        float* out[] = {out0.data(), out1.data()};
        effect->processReplacing(in, out, block);
        benchmark::DoNotOptimize(out0.data());
        benchmark::DoNotOptimize(out1.data());
        at = (at + block) % length;
    }
    const double frames = static_cast<double>(state.iterations()) * block;
    const auto invertedRate = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["ns/sample/ch"] = benchmark::Counter(frames * 2.0 * 1e-9, invertedRate);
    state.counters["core%"] = benchmark::Counter(frames / rate / 100.0, invertedRate);
}

void BM_Default_CPU1_x1(benchmark::State& state) { runEffect(state, {}); }
void BM_CPU1_x4(benchmark::State& state) { runEffect(state, {{Oversampling, 1.0f}}); }
void BM_CPU0_x1(benchmark::State& state) { runEffect(state, {{CPU, 0.0f}}); }
void BM_CPU0_x4(benchmark::State& state) { runEffect(state, {{CPU, 0.0f}, {Oversampling, 1.0f}}); }
void BM_BothToneStacks(benchmark::State& state) { runEffect(state, {{EQ_Position, 0.5f}}); }

BENCHMARK(BM_Default_CPU1_x1);
BENCHMARK(BM_CPU1_x4);
BENCHMARK(BM_CPU0_x1);
BENCHMARK(BM_CPU0_x4);
BENCHMARK(BM_BothToneStacks);

} // namespace
