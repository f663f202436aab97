// LU factorisation and solve of small dense systems: the allocation-free path of vkr::lapack
// against the system LAPACK (sgetrf_ + sgetrs_), for the orders the circuits use.

#include "lapack/Lapack.h"
#include "lapack/LinearAlgebra.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A diagonally weighted random matrix: well conditioned, with pivoting still needed.
struct System {
    explicit System(int order) : n(order), matrix(order * order), rhs(order), work(order * order),
                                 solution(order), pivots(order) {
        std::mt19937 rng(1234u + order);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (auto& v : matrix)
            v = uniform(rng);
        for (int i = 0; i < n; ++i)
            matrix[i + i * n] += i % 2 ? 0.5f : -0.5f;
        for (auto& v : rhs)
            v = uniform(rng);
    }
    int n;
    std::vector<float> matrix, rhs, work, solution;
    std::vector<int> pivots;
};

template <bool Ours> void factorAndSolve(System& s) {
    std::memcpy(s.work.data(), s.matrix.data(), sizeof(float) * s.matrix.size());
    std::memcpy(s.solution.data(), s.rhs.data(), sizeof(float) * s.rhs.size());
    int n = s.n, one = 1, info = 0;
    char trans = 'N';
    if (Ours) {
        vkr::lapack::getrf(n, n, s.work.data(), n, s.pivots.data(), &info);
        vkr::lapack::getrs(trans, n, one, s.work.data(), n, s.pivots.data(), s.solution.data(), n,
                           &info);
    } else {
        sgetrf_(&n, &n, s.work.data(), &n, s.pivots.data(), &info);
        sgetrs_(&trans, &n, &one, s.work.data(), &n, s.pivots.data(), s.solution.data(), &n, &info);
    }
    benchmark::DoNotOptimize(s.solution.data());
    benchmark::DoNotOptimize(info);
}

template <bool Ours> void BM_FactorSolve(benchmark::State& state) {
    System s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        factorAndSolve<Ours>(s);
        benchmark::ClobberMemory();
    }
}

// The per-sample work of a linear circuit: one solve on stored factors.
template <bool Ours> void BM_Solve(benchmark::State& state) {
    System s(static_cast<int>(state.range(0)));
    factorAndSolve<Ours>(s);
    int n = s.n, one = 1, info = 0;
    char trans = 'N';
    for (auto _ : state) {
        std::memcpy(s.solution.data(), s.rhs.data(), sizeof(float) * s.rhs.size());
        if (Ours)
            vkr::lapack::getrs(trans, n, one, s.work.data(), n, s.pivots.data(), s.solution.data(),
                               n, &info);
        else
            sgetrs_(&trans, &n, &one, s.work.data(), &n, s.pivots.data(), s.solution.data(), &n,
                    &info);
        benchmark::DoNotOptimize(s.solution.data());
        benchmark::ClobberMemory();
    }
}

void orders(benchmark::internal::Benchmark* b) {
    for (int n = 3; n <= vkr::lapack::kSmallMaxOrder; ++n)
        b->Arg(n);
}

BENCHMARK_TEMPLATE(BM_FactorSolve, true)->Name("FactorSolve/small")->Apply(orders);
BENCHMARK_TEMPLATE(BM_FactorSolve, false)->Name("FactorSolve/lapack")->Apply(orders);
BENCHMARK_TEMPLATE(BM_Solve, true)->Name("Solve/small")->Apply(orders);
BENCHMARK_TEMPLATE(BM_Solve, false)->Name("Solve/lapack")->Apply(orders);

} // namespace
