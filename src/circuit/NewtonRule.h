#ifndef VKR_CIRCUIT_NEWTONRULE_H
#define VKR_CIRCUIT_NEWTONRULE_H

#include <algorithm>
#include <cmath>

namespace vkr {

// The iteration every path of the Newton solver follows (the general passes, the compact
// passes and the tube passes), in one place: the start extrapolated from the last samples,
// the new iterate a pass takes, the convergence rule and the test for a non-finite pass.
// Everything is inline and works on plain arrays, so a path with sizes known at compile time
// gets it unrolled.
struct NewtonRule {
    // "RelativeTollerance", "AbsoluteTollerance", "Relaxation", "MaxIterations",
    // "Accelerate", "ErrorCorrectionFactor" and "ExtrapolationOrder".
    float relative = 0.0f;
    float absolute = 0.0f;
    float relaxation = 1.0f;
    int maxIterations = 0;
    bool accelerate = false;
    float correction = 0.0f;
    int order = 1;

    // What a path's passes report: how many were made, and whether the last one was handed
    // over (the tube passes give a pass they cannot make to the compact passes).
    struct Passes {
        int count = 0;
        bool handOver = false;
    };

    // The history the accelerated start reads and writes, at the free variables only (the
    // only ones it reads): the last prediction, the last solution and the one before.
    struct History {
        float* prediction;
        float* last;
        float* beforeLast;
    };

    // The start of a solve of n variables, the first m free, from the previous solution x:
    // x itself, or with Accelerate its extrapolation from the history corrected by the last
    // prediction's error (at the free variables; the fixed ones start as they were). An
    // extrapolation that overflows starts from x instead, so the history never holds a
    // non-finite prediction.
    [[gnu::always_inline]] void start(const float* x, float* it, const History& h, int n, int m) const {
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i)
            it[i] = x[i];
        if (!accelerate)
            return;
        if (order == 1) {
            #pragma GCC unroll 8
            for (int i = 0; i < m; ++i) {
                const float a = it[i];
                it[i] = (a - h.prediction[i]) * correction + (2.0f * a - h.last[i]);
            }
        } else {
            #pragma GCC unroll 8
            for (int i = 0; i < m; ++i) {
                const float a = it[i];
                it[i] = (a - h.prediction[i]) * correction +
                        (2.5f * a - 2.0f * h.last[i] + 0.5f * h.beforeLast[i]);
            }
            #pragma GCC unroll 8
            for (int i = 0; i < m; ++i)
                h.beforeLast[i] = h.last[i];
        }
        if (!finite(it, n)) {
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i)
                it[i] = x[i];
        }
        #pragma GCC unroll 8
        for (int i = 0; i < m; ++i) {
            h.prediction[i] = it[i];
            h.last[i] = x[i];
        }
    }

    bool fullSteps() const { return relaxation == 1.0f; }
    // A pass's new value of a variable at x, from its step s (the full step, x - s the point
    // the linearised system reaches) and that point as the pass computed it: the point
    // itself with full steps, x - relaxation * s otherwise.
    float next(float x, float s, float reached) const { return fullSteps() ? reached : x - relaxation * s; }
    // The convergence rule: a variable's error is |s| - relative |x'| for its step s and its
    // new value x'; the iteration goes on while the largest error is above absolute.
    float error(float s, float next) const { return std::fabs(s) - relative * std::fabs(next); }
    bool goesOn(float largest) const { return largest > absolute; }
    // Whether the pass limit allows another pass.
    bool mayPass(int passes) const { return passes < maxIterations; }

    // The largest of the n errors, and whether they are all finite: an error is finite when
    // its step and new value are, so a pass with an error that is not is a non-finite pass.
    // For a size known at compile time both come pairwise, so the tests on them resolve soon,
    // the second from the errors' sum (finite when every error is, and, past the float range,
    // may be not).
    template <int n>
    [[gnu::always_inline]] static void largestAndFinite(const float* v, float& largest, bool& allFinite) {
        float sum;
        largestAndSum<n>(v, largest, sum);
        allFinite = std::isfinite(sum);
    }
    // The same for a size known at run time, in order (by branches, which the predictor
    // takes out of the dependency chain).
    static void largestAndFinite(const float* v, int n, float& largest, bool& allFinite) {
        largest = v[0];
        allFinite = std::isfinite(v[0]);
        for (int i = 1; i < n; ++i) {
            if (v[i] > largest)
                largest = v[i];
            allFinite &= std::isfinite(v[i]);
        }
    }

    // Whether all n values are finite (their sum in double is finite exactly when every one
    // is).
    [[gnu::always_inline]] static bool finite(const float* v, int n) {
        double total = 0.0;
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i)
            total += v[i];
        return std::isfinite(total);
    }
    // What a non-finite pass throws.
    [[noreturn]] static void throwNonFinite();

private:
    template <int n>
    [[gnu::always_inline]] static void largestAndSum(const float* v, float& largest, float& sum) {
        if constexpr (n == 1) {
            largest = v[0];
            sum = v[0];
        } else {
            constexpr int half = n / 2;
            float largestLow, sumLow, largestHigh, sumHigh;
            largestAndSum<half>(v, largestLow, sumLow);
            largestAndSum<n - half>(v + half, largestHigh, sumHigh);
            largest = std::max(largestLow, largestHigh);
            sum = sumLow + sumHigh;
        }
    }
};

} // namespace vkr

#endif
