#ifndef VKR_BENCH_COUNTERS_H
#define VKR_BENCH_COUNTERS_H

// Per-sample times and shares of a core as plain numbers in the units their names give
// ("ns/sample", "core%"). Google Benchmark prints an inverted rate with a seconds suffix
// whatever it was scaled to, so these take the timed loop's own thread CPU time instead:
//
//   vkr::bench::LoopClock clock;
//   for (auto _ : state) { ... }
//   vkr::bench::nanosecondsPer(state, "ns/sample", clock, samples);

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

namespace vkr::bench {

// The thread's CPU time since construction, in seconds.
class LoopClock {
public:
    LoopClock() : start(now()) {}
    double seconds() const { return now() - start; }

private:
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    double start;
};

// The clock's time per item, in nanoseconds, as the counter name.
inline void nanosecondsPer(benchmark::State& state, const std::string& name, const LoopClock& clock,
                           double items) {
    state.counters[name] = benchmark::Counter(items > 0.0 ? clock.seconds() * 1e9 / items : 0.0);
}

// "core%": the clock's time as a percentage of the audio time it processed.
inline void coreShare(benchmark::State& state, const LoopClock& clock, double audioSeconds) {
    state.counters["core%"] = benchmark::Counter(audioSeconds > 0.0 ? 100.0 * clock.seconds() / audioSeconds : 0.0);
}

} // namespace vkr::bench

#endif
