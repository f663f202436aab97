#include "circuit/NewtonTubePasses.h"

#include <cmath>
#include <type_traits>

#include "circuit/Cofactors.h"

namespace vkr {

void NewtonTubePasses::setTube(LookupTableAmp* amplifier, int inputRow, int outputNode) {
    tube = amplifier;
    input = inputRow;
    output = outputNode;
    inverseValid = false;
}

template <int N, int M>
NewtonRule::Passes NewtonTubePasses::run(const NewtonRule& rule, const LookupTableAmp::Tables& tables,
                                         const double* __restrict rows, bool& offDiagonalWritten,
                                         const float* stepRhs, float* it, float* solution) {
    // The input row known at compile time, so the passes' order is too.
    switch (input) {
    case 0: return runAt<N, M, 0>(rule, tables, rows, offDiagonalWritten, stepRhs, it, solution);
    case 1: if constexpr (M > 1) return runAt<N, M, 1>(rule, tables, rows, offDiagonalWritten, stepRhs, it, solution); break;
    case 2: if constexpr (M > 2) return runAt<N, M, 2>(rule, tables, rows, offDiagonalWritten, stepRhs, it, solution); break;
    default: break;
    }
    return {0, true};
}

template <int N, int M, int Input>
NewtonRule::Passes NewtonTubePasses::runAt(const NewtonRule& rule, const LookupTableAmp::Tables& tables,
                                           const double* __restrict rows, bool& offDiagonalWritten,
                                           const float* stepRhs, float* it, float* solution) {
    constexpr int n = N;
    constexpr int input = Input;
    // order(l): the input first, then the other free variables as they come (known at compile
    // time); then the tube's output, then the other fixed variables as they come.
    constexpr auto freeOrder = [](int l) { return l == 0 ? Input : l <= Input ? l - 1 : l; };
    const int outputRow = output;
    const auto order = [outputRow, freeOrder](int l) {
        return l < M ? freeOrder(l) : l == M ? outputRow : l <= outputRow ? l - 1 : l;
    };
    // (Read once: rows and the flag are the compact passes', apart from this object's arrays.)
    const bool offDiagonal = offDiagonalWritten;
    offDiagonalWritten = false;
    // While F differs from inverseBase only at one diagonal entry p, by d, its inverse is
    // B^-1 - g (B^-1 e_p)(e_p^T B^-1), g = d / (1 + d B^-1_pp), applied below to the vectors
    // that are needed; otherwise, or for a large change, F is inverted afresh.
    double g = 0.0;
    int p = -1;
    // (Entries off the diagonal are compared only when a build may have changed them.)
    if (offDiagonal) {
        #pragma GCC unroll 9
        for (int k = 0; k < M * M; ++k)
            if (rows[k] != inverseBase[k]) {
                if (k % (M + 1) == 0 && p < 0)
                    p = k / (M + 1);
                else
                    inverseValid = false;
            }
    } else {
        #pragma GCC unroll 3
        for (int i = 0; i < M; ++i)
            if (rows[i * (M + 1)] != inverseBase[i * (M + 1)]) {
                if (p < 0)
                    p = i;
                else
                    inverseValid = false;
            }
    }
    if (inverseValid && p >= 0) {
        const double d = rows[p + p * M] - inverseBase[p + p * M];
        const double denominator = 1.0 + d * inverse[p + p * M];
        if (denominator >= 0.5 && denominator <= 2.0)
            g = d / denominator;
        else
            inverseValid = false;
    }
    if (!inverseValid) {
        if (!cofactors::invert<M>(rows, inverse))
            return {0, true};
        #pragma GCC unroll 9
        for (int k = 0; k < M * M; ++k)
            inverseBase[k] = rows[k];
        inverseValid = true;
        p = -1;
    }
    // The step part and the coupling to the tube's output (none without feedback through
    // the linear part).
    const float* const fixed = stepRhs;
    double c[M], column[M];
    const bool coupled = NewtonCompactPasses::freeRowsStep<N, M>(rows, fixed, output, c, column);
    double w[M], z[M], u[M];
    #pragma GCC unroll 8
    for (int i = 0; i < M; ++i) {
        double wi = 0.0, zi = 0.0;
        #pragma GCC unroll 8
        for (int k = 0; k < M; ++k) {
            wi += inverse[i + k * M] * c[k];
            if (coupled)
                zi += inverse[i + k * M] * column[k];
        }
        w[i] = wi;
        z[i] = zi;
        u[i] = inverse[i + input * M];
    }
    if (p >= 0) {
        const double* const beta = inverse + p * M;
        const double wp = w[p], zp = z[p], up = u[p];
        #pragma GCC unroll 8
        for (int i = 0; i < M; ++i) {
            const double b = g * beta[i];
            w[i] -= b * wp;
            if (coupled)
                z[i] -= b * zp;
            u[i] -= b * up;
        }
    }
    // The passes run on local copies in that order, so every entry is one known at compile
    // time, the output's too.
    float x[n], base[n];
    float wl[M], zl[M], ul[M];
    #pragma GCC unroll 8
    for (int l = 0; l < n; ++l) {
        x[l] = it[order(l)];
        base[l] = fixed[order(l)];
    }
    #pragma GCC unroll 8
    for (int l = 0; l < M; ++l) {
        wl[l] = static_cast<float>(w[freeOrder(l)]);
        zl[l] = static_cast<float>(z[freeOrder(l)]);
        ul[l] = static_cast<float>(u[freeOrder(l)]);
    }
    NewtonRule::Passes passes;
    // Without coupling to the output (z = 0) the passes drop its terms.
    auto run = [&](auto coupling) {
        constexpr bool Coupled = decltype(coupling)::value;
        // The input's voltage is carried on its own, so the next lookup waits for it alone and
        // not for the other variables' new values.
        float input = x[0];
        while (rule.mayPass(passes.count)) {
            const float v = input;
            float out, current, slope;
            LookupTableAmp::readAt(tables, v - tables.vinMin, out, current, slope);
            // The next lookup waits only for the input's new voltage, x'_in = (r + u_in (s v -
            // current)) / (1 + s u_in), divided first.
            const float r = Coupled ? wl[0] - zl[0] * out : wl[0];
            const float a = ul[0] * slope;
            const float denominator = 1.0f + a;
            float reached[n], e[n], before[n], error[n];
            reached[0] = (a * v + (r - ul[0] * current)) / denominator;
            input = rule.next(v, v - reached[0], reached[0]);
            const float k = (slope * (v - r) - current) / denominator;
            #pragma GCC unroll 8
            for (int l = 1; l < M; ++l)
                reached[l] = Coupled ? wl[l] - zl[l] * out + ul[l] * k : wl[l] + ul[l] * k;
            // The output's new voltage; the other fixed variables keep theirs.
            if constexpr (M < n)
                reached[M] = base[M] + out;
            #pragma GCC unroll 8
            for (int l = M + 1; l < n; ++l)
                reached[l] = base[l];
            #pragma GCC unroll 8
            for (int l = 0; l < n; ++l) {
                before[l] = x[l];
                e[l] = x[l] - reached[l];
                x[l] = rule.next(x[l], e[l], reached[l]);
            }
            #pragma GCC unroll 8
            for (int l = 0; l < n; ++l)
                error[l] = rule.error(e[l], x[l]);
            float largest;
            bool allFinite;
            NewtonRule::largestAndFinite<n>(error, largest, allFinite);
            if (!allFinite) {
                // J singular here, a step out of range or errors past the float range.
                #pragma GCC unroll 8
                for (int l = 0; l < n; ++l)
                    x[l] = before[l];
                passes.handOver = true;
                break;
            }
            ++passes.count;
            if (!rule.goesOn(largest))
                break;
        }
    };
    if (coupled)
        run(std::true_type());
    else
        run(std::false_type());
    #pragma GCC unroll 8
    for (int l = 0; l < n; ++l)
        it[order(l)] = x[l];
    if (!passes.handOver) {
        #pragma GCC unroll 8
        for (int l = 0; l < n; ++l)
            solution[order(l)] = x[l];
    }
    return passes;
}

#define VKR_TUBE_PASSES(N, M)                                                                         \
    template NewtonRule::Passes NewtonTubePasses::run<N, M>(const NewtonRule&, const LookupTableAmp::Tables&, \
                                                            const double* __restrict, bool&, const float*, float*, float*);
VKR_NEWTON_COMPACT_SIZES(VKR_TUBE_PASSES)
#undef VKR_TUBE_PASSES

} // namespace vkr
