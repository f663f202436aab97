// LU factorisation and solve of small dense systems, for the orders the circuits use: the
// allocation-free path of vkr::lapack beside Debian's reference LAPACK and OpenBLAS, each
// loaded by its own path (sgetrf_ + sgetrs_), whichever library the alternatives make active.

#include "lapack/LinearAlgebra.h"
#include "support/LinearAlgebraLibrary.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using vkr::test::LinearAlgebraLibrary;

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

// nullptr stands for our own path.
using Library = const LinearAlgebraLibrary& (*)();

void solve(const LinearAlgebraLibrary* library, System& s, int& info) {
    int n = s.n, one = 1;
    char trans = 'N';
    if (!library)
        vkr::lapack::getrs(trans, n, one, s.work.data(), n, s.pivots.data(), s.solution.data(), n,
                           &info);
    else
        library->sgetrs(&trans, &n, &one, s.work.data(), &n, s.pivots.data(), s.solution.data(),
                        &n, &info, 1);
}

void factorAndSolve(const LinearAlgebraLibrary* library, System& s) {
    std::memcpy(s.work.data(), s.matrix.data(), sizeof(float) * s.matrix.size());
    std::memcpy(s.solution.data(), s.rhs.data(), sizeof(float) * s.rhs.size());
    int n = s.n, info = 0;
    if (!library)
        vkr::lapack::getrf(n, n, s.work.data(), n, s.pivots.data(), &info);
    else
        library->sgetrf(&n, &n, s.work.data(), &n, s.pivots.data(), &info);
    solve(library, s, info);
    benchmark::DoNotOptimize(s.solution.data());
    benchmark::DoNotOptimize(info);
}

// The library to measure, or nullptr for ours; false (the run marked failed) if it is missing.
bool pick(benchmark::State& state, Library which, const LinearAlgebraLibrary*& library) {
    library = which ? &which() : nullptr;
    if (library && !library->loaded()) {
        state.SkipWithError(library->error.c_str());
        return false;
    }
    return true;
}

void BM_FactorSolve(benchmark::State& state, Library which) {
    const LinearAlgebraLibrary* library = nullptr;
    if (!pick(state, which, library))
        return;
    System s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        factorAndSolve(library, s);
        benchmark::ClobberMemory();
    }
}

// The per-sample work of a linear circuit: one solve on stored factors.
void BM_Solve(benchmark::State& state, Library which) {
    const LinearAlgebraLibrary* library = nullptr;
    if (!pick(state, which, library))
        return;
    System s(static_cast<int>(state.range(0)));
    factorAndSolve(library, s);
    int info = 0;
    for (auto _ : state) {
        std::memcpy(s.solution.data(), s.rhs.data(), sizeof(float) * s.rhs.size());
        solve(library, s, info);
        benchmark::DoNotOptimize(s.solution.data());
        benchmark::ClobberMemory();
    }
}

// The circuits' usual orders and the largest our path takes.
void orders(benchmark::internal::Benchmark* b) {
    for (int n : {3, 5, 10, vkr::lapack::kSmallMaxOrder})
        b->Arg(n);
}

BENCHMARK_CAPTURE(BM_FactorSolve, small, Library{nullptr})->Apply(orders);
BENCHMARK_CAPTURE(BM_FactorSolve, reference, &vkr::test::referenceLibrary)->Apply(orders);
BENCHMARK_CAPTURE(BM_FactorSolve, openblas, &vkr::test::openBlasLibrary)->Apply(orders);
BENCHMARK_CAPTURE(BM_Solve, small, Library{nullptr})->Apply(orders);
BENCHMARK_CAPTURE(BM_Solve, reference, &vkr::test::referenceLibrary)->Apply(orders);
BENCHMARK_CAPTURE(BM_Solve, openblas, &vkr::test::openBlasLibrary)->Apply(orders);

} // namespace
