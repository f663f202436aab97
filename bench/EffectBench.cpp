// The whole effect through processReplacing, as a host runs it: stereo at 48 kHz in
// blocks of 480 frames, a tone of two partials on each input, with its circuits and cascades
// on their general paths (argument 1: the engine as it was) and on their fast paths (0).
// The same effect through its LV2 face (the bundle the build makes), at the same settings on
// their fast paths, through a small LV2 host of ours. In the same run, the peers: Debian's
// guitarix LV2 preamp and amplifier plug-ins at their default settings through the same host,
// on the same input at the same rate and block size. Counters: "ns/sample/ch", the time per sample and channel, and "core%", the
// share of one core that real time takes. Rerun with
//   cmake --build build --target bench_EffectBench && build/bench/bench_EffectBench
// (add --benchmark_filter=CPU0 to pick settings).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Counters.h"
#include "ParameterInfo.h"
#include "VkrVST2Effect.h"
#include "plugin/PreampModel.h"
#ifdef VKR_BENCH_LV2
#include "Lv2Host.h"
#endif

namespace {

constexpr VstInt32 block = 480;
constexpr float rate = 48000.0f;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

enum Parameter { Input, Gain, Vol, Oversampling, Bass, Treble, EQ_Position, Stereo, CPU };

// One second of input, played round.
struct Tones {
    Tones() : left(static_cast<size_t>(rate)), right(left.size()) {
        for (size_t i = 0; i < left.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            left[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 220.0 * t) + 0.1 * std::sin(2.0 * M_PI * 1320.0 * t));
            right[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 330.0 * t) + 0.1 * std::sin(2.0 * M_PI * 990.0 * t));
        }
    }
    std::vector<float> left, right;
};

// The loop's CPU time per sample and channel, and as a share of the audio time it processed.
void countRealTime(benchmark::State& state, const vkr::bench::LoopClock& clock) {
    const double frames = static_cast<double>(state.iterations()) * block;
    vkr::bench::nanosecondsPer(state, "ns/sample/ch", clock, frames * 2.0);
    vkr::bench::coreShare(state, clock, frames / rate);
}

void runEffect(benchmark::State& state, std::vector<std::pair<Parameter, float>> settings) {
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    for (const auto& [parameter, value] : settings)
        effect->setParameter(parameter, value);
    effect->setSampleRate(rate);
    effect->setBlockSize(block);
    effect->resume();
    const bool general = state.range(0) != 0;
    vkr::test::forceGeneralPaths(*effect->getDriver(), general);
    state.SetLabel(general ? "general paths (before)" : "fast paths");
    const Tones input;
    const std::vector<float>& left = input.left;
    const std::vector<float>& right = input.right;
    const size_t length = left.size();
    std::vector<float> out0(block), out1(block);
    size_t at = 0;
    const vkr::bench::LoopClock clock;
    for (auto _ : state) {
        float* in[] = {const_cast<float*>(left.data() + at), const_cast<float*>(right.data() + at)};
        float* out[] = {out0.data(), out1.data()};
        effect->processReplacing(in, out, block);
        benchmark::DoNotOptimize(out0.data());
        benchmark::DoNotOptimize(out1.data());
        at = (at + block) % length;
    }
    countRealTime(state, clock);
}

using Settings = std::vector<std::pair<Parameter, float>>;
const Settings defaultCpu1x1 = {};
const Settings cpu1x4 = {{Oversampling, 1.0f}};
const Settings cpu0x1 = {{CPU, 0.0f}};
const Settings cpu0x4 = {{CPU, 0.0f}, {Oversampling, 1.0f}};
const Settings bothToneStacks = {{EQ_Position, 0.5f}};
// The heaviest setting: the circuit stage at 4x with both tone-stack pairs.
const Settings cpu0x4BothToneStacks = {{CPU, 0.0f}, {Oversampling, 1.0f}, {EQ_Position, 0.5f}};
// Mono (the Stereo switch up): the second channel idle, channel 0 on both outputs.
const Settings monoDefault = {{Stereo, 1.0f}};
const Settings monoCpu0x4BothToneStacks = {{CPU, 0.0f}, {Oversampling, 1.0f}, {EQ_Position, 0.5f}, {Stereo, 1.0f}};

void BM_Default_CPU1_x1(benchmark::State& state) { runEffect(state, defaultCpu1x1); }
void BM_CPU1_x4(benchmark::State& state) { runEffect(state, cpu1x4); }
void BM_CPU0_x1(benchmark::State& state) { runEffect(state, cpu0x1); }
void BM_CPU0_x4(benchmark::State& state) { runEffect(state, cpu0x4); }
void BM_BothToneStacks(benchmark::State& state) { runEffect(state, bothToneStacks); }
void BM_CPU0_x4_BothToneStacks(benchmark::State& state) { runEffect(state, cpu0x4BothToneStacks); }
void BM_Mono_Default_CPU1_x1(benchmark::State& state) { runEffect(state, monoDefault); }
void BM_Mono_CPU0_x4_BothToneStacks(benchmark::State& state) { runEffect(state, monoCpu0x4BothToneStacks); }

BENCHMARK(BM_Default_CPU1_x1)->Arg(1)->Arg(0);
BENCHMARK(BM_CPU1_x4)->Arg(1)->Arg(0);
BENCHMARK(BM_CPU0_x1)->Arg(1)->Arg(0);
BENCHMARK(BM_CPU0_x4)->Arg(1)->Arg(0);
BENCHMARK(BM_BothToneStacks)->Arg(1)->Arg(0);
BENCHMARK(BM_CPU0_x4_BothToneStacks)->Arg(1)->Arg(0);
BENCHMARK(BM_Mono_Default_CPU1_x1)->Arg(0);
BENCHMARK(BM_Mono_CPU0_x4_BothToneStacks)->Arg(0);

// The starting settings with one knob moving every block, as a mouse drag does: a sweep
// over the knob's range and back in two seconds (0.01 per block), against BM_Default_CPU1_x1
// with the controls still. Argument: the parameter (Input, Gain, Vol, Bass, Treble).
void BM_Default_CPU1_x1_Moving(benchmark::State& state) {
    const auto parameter = static_cast<VstInt32>(state.range(0));
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    effect->setSampleRate(rate);
    effect->setBlockSize(block);
    effect->resume();
    const Tones input;
    const size_t length = input.left.size();
    std::vector<float> out0(block), out1(block);
    size_t at = 0;
    long step = 50;  // the knob's starting value 0.5
    const vkr::bench::LoopClock clock;
    for (auto _ : state) {
        step = (step + 1) % 200;
        effect->setParameter(parameter, static_cast<float>(step < 100 ? step : 200 - step) / 100.0f);
        float* in[] = {const_cast<float*>(input.left.data() + at), const_cast<float*>(input.right.data() + at)};
        float* out[] = {out0.data(), out1.data()};
        effect->processReplacing(in, out, block);
        benchmark::DoNotOptimize(out0.data());
        at = (at + block) % length;
    }
    countRealTime(state, clock);
    static const char* names[] = {"Input", "Gain", "Vol", "Oversampling", "Bass", "Treble"};
    state.SetLabel(std::string(names[parameter]) + " moving");
}
BENCHMARK(BM_Default_CPU1_x1_Moving)->Arg(Input)->Arg(Gain)->Arg(Vol)->Arg(Bass)->Arg(Treble);

#ifdef VKR_BENCH_LV2
#ifdef VKR_BENCH_LV2_BUNDLE
// The effect through its LV2 face, as runEffect runs it through processReplacing: controls set
// before activation, the inputs' ports pointed into the tones block by block.
void runLv2Face(benchmark::State& state, const Settings& settings) {
    std::unique_ptr<vkr::bench::Lv2Host> lv2;
    try {
        lv2 = std::make_unique<vkr::bench::Lv2Host>(PluginIdentity::uri, rate, static_cast<uint32_t>(block),
                                                    VKR_BENCH_LV2_BUNDLE, false);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (const auto& [parameter, value] : settings)
        lv2->control(builtInParameters()[parameter].symbol) = value;
    lv2->activate();
    state.SetLabel("LV2 face, fast paths");
    const Tones input;
    LilvInstance* instance = lv2->lilvInstance();
    const size_t length = input.left.size();
    size_t at = 0;
    const vkr::bench::LoopClock clock;
    for (auto _ : state) {
        lilv_instance_connect_port(instance, 0, const_cast<float*>(input.left.data() + at));
        lilv_instance_connect_port(instance, 1, const_cast<float*>(input.right.data() + at));
        lilv_instance_run(instance, block);
        benchmark::DoNotOptimize(lv2->output(0).data());
        benchmark::DoNotOptimize(lv2->output(1).data());
        at = (at + block) % length;
    }
    countRealTime(state, clock);
}

void BM_Lv2Face_Default_CPU1_x1(benchmark::State& state) { runLv2Face(state, defaultCpu1x1); }
void BM_Lv2Face_CPU1_x4(benchmark::State& state) { runLv2Face(state, cpu1x4); }
void BM_Lv2Face_CPU0_x1(benchmark::State& state) { runLv2Face(state, cpu0x1); }
void BM_Lv2Face_CPU0_x4(benchmark::State& state) { runLv2Face(state, cpu0x4); }
void BM_Lv2Face_BothToneStacks(benchmark::State& state) { runLv2Face(state, bothToneStacks); }
void BM_Lv2Face_CPU0_x4_BothToneStacks(benchmark::State& state) { runLv2Face(state, cpu0x4BothToneStacks); }

BENCHMARK(BM_Lv2Face_Default_CPU1_x1);
BENCHMARK(BM_Lv2Face_CPU1_x4);
BENCHMARK(BM_Lv2Face_CPU0_x1);
BENCHMARK(BM_Lv2Face_CPU0_x4);
BENCHMARK(BM_Lv2Face_BothToneStacks);
BENCHMARK(BM_Lv2Face_CPU0_x4_BothToneStacks);
#endif

struct Peer {
    const char* label;
    const char* uri;
};

const Peer peers[] = {
    {"guitarix Gx Studio Preamp Stereo", "http://guitarix.sourceforge.net/plugins/gx_studiopre_st#studiopre_st"},
    {"guitarix GxAmplifier Stereo", "http://guitarix.sourceforge.net/plugins/gx_amp_stereo#GUITARIX_ST"},
    {"guitarix GxAmplifier-X (mono)", "http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX"},
};

void BM_Lv2Peer(benchmark::State& state) {
    const Peer& peer = peers[state.range(0)];
    std::unique_ptr<vkr::bench::Lv2Host> lv2;
    try {
        lv2 = std::make_unique<vkr::bench::Lv2Host>(peer.uri, rate, static_cast<uint32_t>(block));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const Tones input;
    const std::vector<float>* sides[] = {&input.left, &input.right};
    size_t at = 0;
    auto play = [&] {
        for (size_t i = 0; i < lv2->inputs(); ++i)
            std::copy(sides[i % 2]->begin() + static_cast<long>(at),
                      sides[i % 2]->begin() + static_cast<long>(at + block), lv2->input(i).begin());
        lv2->run();
        at = (at + block) % input.left.size();
    };
    for (int b = 0; b < 100; ++b)  // settle
        play();
    const vkr::bench::LoopClock clock;
    for (auto _ : state) {
        play();
        benchmark::DoNotOptimize(lv2->output(0)[block - 1]);
    }
    countRealTime(state, clock);
    state.SetLabel(peer.label);
}

BENCHMARK(BM_Lv2Peer)->DenseRange(0, 2);
#endif

} // namespace
