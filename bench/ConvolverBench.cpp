// Cost of the FFT convolver per sample, for impulse responses of 256, 4096 and 48000 samples
// at host blocks of 64 and 480, beside our direct-form FIR on the same taps. The FIR takes at
// most 256 taps, so a longer response runs as a bank of 256-tap FIR sections, section k fed
// with the input delayed by 256 k samples and their outputs summed: the same convolution.
// The "per_sample" counter is the time per input sample.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/Convolver.h"
#include "dsp/DSPContext.h"
#include "dsp/Fir.h"

namespace {

std::vector<float> decaying(std::size_t n) {
    std::vector<float> h(n);
    for (std::size_t i = 0; i < n; ++i)
        h[i] = static_cast<float>(std::exp(-3.0 * double(i) / double(n)) *
                                  std::sin(0.37 * double(i)));
    return h;
}

std::vector<float> signal(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(0.01 * double(i)));
    return x;
}

void perSample(benchmark::State& state, std::size_t block) {
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(block),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A direct-form convolution of any length out of 256-tap FIR sections.
class FirBank {
public:
    FirBank(const std::vector<float>& taps, std::size_t block) : block(block) {
        auto context = std::make_shared<vkr::DSPContext>();
        for (std::size_t start = 0; start < taps.size(); start += vkr::Fir::maxTaps) {
            auto section = std::make_unique<vkr::Fir>();
            section->init("fir", context);
            const std::size_t n = std::min(vkr::Fir::maxTaps, taps.size() - start);
            section->setCoefficients(taps.data() + start, static_cast<unsigned long>(n));
            section->setBlockSize(static_cast<long>(block));
            sections.push_back(std::move(section));
        }
        delay = vkr::Fir::maxTaps * (sections.size() - 1);
        line.assign(delay + block, 0.0f);
        scratch.assign(block, 0.0f);
        output.assign(block, 0.0f);
    }

    const float* process(const float* x) {
        std::memcpy(line.data() + delay, x, block * sizeof(float));
        std::fill(output.begin(), output.end(), 0.0f);
        for (std::size_t k = 0; k < sections.size(); ++k) {
            sections[k]->process(line.data() + delay - vkr::Fir::maxTaps * k, scratch.data(),
                                 static_cast<unsigned long>(block));
            for (std::size_t i = 0; i < block; ++i)
                output[i] += scratch[i];
        }
        std::memmove(line.data(), line.data() + block, delay * sizeof(float));
        return output.data();
    }

private:
    std::size_t block;
    std::size_t delay = 0;
    std::vector<std::unique_ptr<vkr::Fir>> sections;
    std::vector<float> line, scratch, output;
};

void BM_Convolver(benchmark::State& state) {
    const std::size_t taps = static_cast<std::size_t>(state.range(0));
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    vkr::Convolver c;
    auto context = std::make_shared<vkr::DSPContext>();
    c.init("conv", {{"MaxIRSize", std::to_string(taps)}}, context);
    c.setBlockSize(static_cast<long>(block));
    auto ir = std::make_shared<std::vector<float>>(decaying(taps));
    c.propertyChanged("ImpulseResponse", ir);
    std::vector<float> x = signal(block);
    std::vector<float*> inputs{x.data()};
    for (auto _ : state) {
        c.process(inputs, block);
        benchmark::DoNotOptimize(c.getResult(0)[0]);
    }
    perSample(state, block);
    state.SetLabel("FFT length " + std::to_string(c.getFftLength()));
}

void BM_FirSections(benchmark::State& state) {
    const std::size_t taps = static_cast<std::size_t>(state.range(0));
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    FirBank bank(decaying(taps), block);
    std::vector<float> x = signal(block);
    for (auto _ : state)
        benchmark::DoNotOptimize(bank.process(x.data())[0]);
    perSample(state, block);
}

void shapes(benchmark::internal::Benchmark* b) {
    for (int taps : {256, 4096, 48000})
        for (int block : {64, 480})
            b->Args({taps, block});
}

} // namespace

BENCHMARK(BM_Convolver)->Apply(shapes);
BENCHMARK(BM_FirSections)->Apply(shapes);
