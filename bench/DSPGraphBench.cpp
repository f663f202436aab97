// Block processing cost of the simple DSP elements: the lookup table alone (block and
// per-sample forms) and a Block graph gain -> lookup table -> switch.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/DSPContext.h"
#include "dsp/DSPGraph.h"
#include "dsp/Gain.h"
#include "dsp/LookupTableFilter.h"
#include "dsp/Switch.h"

using namespace vkr;

namespace {

// Entry k holds the output at an input of -8 + 0.002 k, so 9001 entries span -8 to 10: (10 + 8) /
// 0.002 + 1. The benchmarks pass the same range and step as VinMin, VinMax and DeltaV; change them
// together. Input 0 is entry 4000, 200 tanh(-0.4), about -76.
std::shared_ptr<std::vector<float>> tubeCurve() {
    auto curve = std::make_shared<std::vector<float>>(9001);
    for (size_t k = 0; k < curve->size(); ++k)
        (*curve)[k] = 200.0f * std::tanh(0.7f * (-8.0f + 0.002f * k) - 0.4f);
    return curve;
}

// With n = 480 the sine peaks at 9, inside the table, then falls below VinMin = -8 from about
// sample 424 on, so lookups beyond the lower end are timed too.
std::vector<float> signal(size_t n) {
    std::vector<float> x(n);
    for (size_t k = 0; k < n; ++k)
        x[k] = 9.0f * std::sin(0.01f * k);
    return x;
}

void BM_LookupTableBlock(benchmark::State& state) {
    auto context = std::make_shared<DSPContext>();
    LookupTableFilter lut;
    lut.init("V2", {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}}, context);
    auto curve = tubeCurve();
    lut.propertyChanged("Vout", curve);
    const size_t n = static_cast<size_t>(state.range(0));
    lut.setBlockSize(static_cast<long>(n));
    std::vector<float> x = signal(n);
    std::vector<float*> in{x.data()};
    for (auto _ : state) {
        lut.process(in, n);
        // One sample read per block marks the result as used without adding a second pass over it
        // to the timing.
        benchmark::DoNotOptimize(lut.getResult(0)[n / 2]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(n));
}
BENCHMARK(BM_LookupTableBlock)->Arg(480);

void BM_LookupTablePerSample(benchmark::State& state) {
    auto context = std::make_shared<DSPContext>();
    LookupTableFilter lut;
    lut.init("V2", {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}}, context);
    auto curve = tubeCurve();
    lut.propertyChanged("Vout", curve);
    std::vector<float> x = signal(480);
    for (auto _ : state) {
        // Summing makes every lookup count towards a used value, at the price of one addition per
        // sample in the timing.
        float sum = 0.0f;
        for (float v : x)
            sum += lut.process(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 480);
}
BENCHMARK(BM_LookupTablePerSample);

void BM_BlockGraph(benchmark::State& state) {
    auto graph = std::make_shared<DSPGraph>();
    auto context = std::make_shared<DSPContext>();
    graph->setContext(context);
    context->setGraph(graph);
    graph->setName("bench");
    graph->setNumberOfInputs(1);
    // A filter's number is its place in the order of these calls, and its two input lists are
    // pushed at the same place. Here g is 0, lut 1 and sw 2, so lut reads filter 0 and the first
    // input of sw reads filter 1.
    auto add = [&](Filter* f, const char* name, const std::unordered_map<std::string, std::string>& p,
                   std::vector<int> filters, std::vector<int> indices) {
        f->init(name, p, context);
        context->addElement(f);
        graph->getInputFilters()->push_back(std::make_shared<std::vector<int>>(filters));
        graph->getInputIndices()->push_back(std::make_shared<std::vector<int>>(indices));
        return f;
    };
    add(new Gain(), "g", {{"Gain", "2"}}, {-1}, {0});
    auto* lut = add(new LookupTableFilter(), "lut",
                    {{"VinMin", "-8"}, {"VinMax", "10"}, {"DeltaV", "0.002"}}, {0}, {0});
    auto curve = tubeCurve();
    lut->propertyChanged("Vout", curve);
    add(new Switch(), "sw", {{"NumberOfInputs", "2"}}, {1, -2}, {0, -1});
    auto ports = std::make_shared<std::vector<int>>(1, 0);
    // One element of value 2, not two elements: the graph's single output comes from filter 2, the
    // switch, at port 0.
    auto outs = std::make_shared<std::vector<int>>(1, 2);
    graph->setOutputs(ports, outs);
    // Runs once the filters, their input lists and the outputs are all in place; the block size
    // follows.
    graph->init();
    const size_t n = static_cast<size_t>(state.range(0));
    graph->setBlockSize(static_cast<long>(n));
    std::vector<float> x = signal(n);
    std::vector<float*> in{x.data()};
    for (auto _ : state) {
        graph->process(in, n);
        benchmark::DoNotOptimize(graph->getResult(0)[0]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(n));
}
BENCHMARK(BM_BlockGraph)->Arg(480);

} // namespace
