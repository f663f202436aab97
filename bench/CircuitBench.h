#ifndef VKR_BENCH_CIRCUITBENCH_H
#define VKR_BENCH_CIRCUITBENCH_H

// Pieces shared by the circuit benchmarks: building a circuit component by component and
// reporting per-sample figures.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Counters.h"
#include "circuit/Circuit.h"
#include "circuit/MNAContext.h"
#include "circuit/NewtonSolver.h"

namespace vkr::bench {

using Map = std::unordered_map<std::string, std::string>;

// A T initialised with the properties and nodes and handed to the context.
template <typename T>
void add(std::shared_ptr<MNAContext>& context, const std::string& name, const Map& p,
         std::vector<std::string> nodes) {
    auto component = std::make_unique<T>();
    auto names = std::make_shared<std::vector<std::string>>(std::move(nodes));
    component->init(name, p, names, context);
    context->addElement(component.get());
    component.release();
}

// Times the circuit over one block of its single input again and again, then reports
// "passes" (the solver's mean number of passes per sample, over one more block run sample
// by sample), items/s and "ns/sample"; returns the timed loop's CPU time in seconds.
inline double runBlocks(benchmark::State& state, Circuit& circuit, NewtonSolver& solver,
                           std::vector<float>& input) {
    const long block = static_cast<long>(input.size());
    std::vector<float*> inputs{input.data()};
    const LoopClock clock;
    for (auto _ : state) {
        circuit.process(inputs, static_cast<size_t>(block));
        benchmark::DoNotOptimize(circuit.getResult(0));
        benchmark::ClobberMemory();
    }
    const double seconds = clock.seconds();
    long passes = 0;
    std::vector<float*> one{input.data()};
    for (long k = 0; k < block; ++k) {
        one[0] = input.data() + k;
        circuit.process(one, 1);
        passes += solver.getLastPasses();
    }
    state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(block);
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["ns/sample"] = benchmark::Counter(samples > 0.0 ? seconds * 1e9 / samples : 0.0);
    return seconds;
}

} // namespace vkr::bench

#endif
