/*
 * Builds symmetric low-pass taps by weighting a truncated sinc with a Kaiser window, whose values
 * are ratios of Bessel functions. designWindowedSinc asks kaiser for one weight per mirrored pair
 * of taps, and kaiser takes its ratio from besselI0, or from the scaled form where that overflows.
 * kaiserBeta stands apart and turns an attenuation into the beta the other two expect. No state is
 * kept between calls.
 */
#include "dsp/Kaiser.h"

#include <cmath>

namespace vkr {

namespace {

// 9.8.1, |x| < 3.75, in t = (x / 3.75)^2.
double besselI0Small(double x) {
    const double t = (x / 3.75) * (x / 3.75);
    return 1.0 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 +
           t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
}

// 9.8.2, |x| >= 3.75: sqrt(|x|) exp(-|x|) I0(x), in 3.75 / |x|.
double besselI0ScaledLarge(double ax) {
    const double t = 3.75 / ax;
    return 0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 +
           t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 +
           t * 0.00392377)))))));
}

} // namespace

double besselI0(double x) {
    const double ax = std::fabs(x);
    if (ax < 3.75)
        return besselI0Small(x);
    // The polynomial gives I0 without its exp(ax) / sqrt(ax) factor, which is put back here; exp
    // overflows a double once ax passes about 709.
    return std::exp(ax) / std::sqrt(ax) * besselI0ScaledLarge(ax);
}

float kaiser(int N, int n, double beta) {
    if (N < 2)
        return n == 0 ? 1.0f : 0.0f;
    // r is 0 at the centre and 1 at the edge. Beyond the edge the square root is NaN, which the
    // last check turns into 0.
    const double r = 2.0 * n / (N - 1);
    const double x = beta * std::sqrt(1.0 - r * r);
    const double denominator = besselI0(beta);
    double w;
    if (std::isinf(denominator) && std::fabs(x) >= 3.75) {
        // Both values overflow: the ratio from the scaled forms.
        const double ax = std::fabs(x), ab = std::fabs(beta);
        w = std::exp(ax - ab) * std::sqrt(ab / ax) * besselI0ScaledLarge(ax) /
            besselI0ScaledLarge(ab);
    } else {
        w = besselI0(x) / denominator;
    }
    const float value = static_cast<float>(w);
    if (std::isnan(value) || std::isinf(value))
        return 0.0f;
    return value;
}

double kaiserBeta(float attenuation) {
    const double a = attenuation;
    if (a > 50.0)
        return 0.1102 * (a - 8.7);
    if (a >= 21.0)
        return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    return 0.0;
}

void designWindowedSinc(float* taps, int N, float fc, long factor, double beta) {
    if (N <= 0)
        return;
    const float twoPi = 6.2831855f;
    const float invPi = 0.31830987f;
    const float pi = 3.1415927f;
    const int M = (N - 1) / 2;
    const float wc = fc * twoPi;
    const float gain = static_cast<float>(factor);
    for (int i = 0; i <= M; ++i) {
        // n is the distance from the centre: N = 5 fills taps 0/4, 1/3, then 2 alone; N = 4 fills
        // 0/3, then 1/2 with n = 0.
        const int n = M - i;
        float h;
        if (n == 0)
            h = wc * invPi;
        else
            h = std::sin(wc * static_cast<float>(n)) / (static_cast<float>(n) * pi);
        // The gain is common to all taps, so dividing by their sum cancels it, up to rounding.
        const float tap = kaiser(N, n, beta) * (gain * h);
        taps[i] = tap;
        taps[N - 1 - i] = tap;
    }
    float sum = 0.0f;
    for (int i = 0; i < N; ++i)
        sum += taps[i];
    if (!(std::isfinite(sum) && sum != 0.0f)) {
        // No usable ideal response: the limit for a vanishing corner, the window alone.
        for (int i = 0; i <= M; ++i) {
            const float w = kaiser(N, M - i, beta);
            taps[i] = w;
            taps[N - 1 - i] = w;
        }
        sum = 0.0f;
        for (int i = 0; i < N; ++i)
            sum += taps[i];
    }
    const float scale = 1.0f / sum;
    for (int i = 0; i < N; ++i)
        taps[i] *= scale;
}

} // namespace vkr
