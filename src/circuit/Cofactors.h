/*
 * Solves and inverts blocks of one to three unknowns in closed form, with the size chosen at
 * compile time; any M other than 1 or 2 takes the 3 x 3 formulas. The single-precision solve
 * copies its block out of a larger matrix and hands it to the double-precision one.
 */
#ifndef VKR_CIRCUIT_COFACTORS_H
#define VKR_CIRCUIT_COFACTORS_H

#include <cmath>

namespace vkr::cofactors {

// Solves and inverses of M x M blocks (M up to 3) by cofactors, in double precision; blocks
// are column-major. Each answers false, with its output untouched, when the determinant is 0
// or not finite.

// x = J^-1 b.
template <int M>
[[gnu::always_inline]] inline bool solve(const double* j, const double* b, double* x) {
    // Column-major: for M = 2, a(0, 1) is j[2], the top right element.
    auto a = [j](int r, int c) { return j[r + c * M]; };
    if constexpr (M == 1) {
        const double d = a(0, 0);
        if (!(d != 0.0) || !std::isfinite(d))
            return false;
        x[0] = b[0] / d;
    } else if constexpr (M == 2) {
        const double d = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
        // The comparison catches zero, isfinite catches NaN and infinity.
        if (!(d != 0.0) || !std::isfinite(d))
            return false;
        const double inverse = 1.0 / d;
        // Cramer's rule: for J = [2 1; 1 3] and b = [3, 4], d = 5, x[0] = (9 - 4) / 5 = 1 and x[1]
        // = (8 - 3) / 5 = 1.
        x[0] = (a(1, 1) * b[0] - a(0, 1) * b[1]) * inverse;
        x[1] = (a(0, 0) * b[1] - a(1, 0) * b[0]) * inverse;
    } else {
        // Cofactors of the first row, their signs folded into the order of the products. They give
        // the determinant; the other six are computed only once it has passed.
        const double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
        const double c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
        const double c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
        const double d = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
        if (!(d != 0.0) || !std::isfinite(d))
            return false;
        const double c10 = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
        const double c11 = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
        const double c12 = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
        const double c20 = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
        const double c21 = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
        const double c22 = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
        const double inverse = 1.0 / d;
        // Each unknown takes a column of cofactors, as the inverse is their transpose. x must not
        // overlap b, which is still read after x[0] is written.
        x[0] = (c00 * b[0] + c10 * b[1] + c20 * b[2]) * inverse;
        x[1] = (c01 * b[0] + c11 * b[1] + c21 * b[2]) * inverse;
        x[2] = (c02 * b[0] + c12 * b[1] + c22 * b[2]) * inverse;
    }
    return true;
}

// inverse = J^-1.
template <int M>
[[gnu::always_inline]] inline bool invert(const double* j, double* inverse) {
    auto a = [j](int r, int c) { return j[r + c * M]; };
    double d;
    if constexpr (M == 1) {
        d = a(0, 0);
        // The scaling at the end turns this 1 into 1 / d.
        inverse[0] = 1.0;
    } else if constexpr (M == 2) {
        d = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
        // Unscaled and column-major: [2 1; 1 3] gives 3, -1, -1, 2, which d = 5 scales to 0.6,
        // -0.2, -0.2, 0.4. inverse must not overlap j.
        inverse[0] = a(1, 1);
        inverse[1] = -a(1, 0);
        inverse[2] = -a(0, 1);
        inverse[3] = a(0, 0);
    } else {
        // inverse(r, c) = cofactor(c, r) / d
        inverse[0] = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
        inverse[1] = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
        inverse[2] = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
        d = a(0, 0) * inverse[0] + a(0, 1) * inverse[1] + a(0, 2) * inverse[2];
        inverse[3] = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
        inverse[4] = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
        inverse[5] = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
        inverse[6] = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
        inverse[7] = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
        inverse[8] = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    }
    if (!(d != 0.0) || !std::isfinite(d))
        return false;
    const double scale = 1.0 / d;
    #pragma GCC unroll 9
    for (int k = 0; k < M * M; ++k)
        inverse[k] *= scale;
    return true;
}

// f = J^-1 f for the M x M block j of a single-precision matrix (leading dimension lda).
template <int M>
bool solve(const float* j, int lda, float* f) {
    // With M = 2 and lda = 5 the block is j[0], j[1], j[5] and j[6].
    double block[M * M], b[M], x[M];
    for (int c = 0; c < M; ++c)
        for (int r = 0; r < M; ++r)
            block[r + c * M] = j[r + c * lda];
    for (int r = 0; r < M; ++r)
        b[r] = f[r];
    if (!solve<M>(block, b, x))
        return false;
    // f is overwritten only after a successful solve, so on false it still holds the right-hand
    // side.
    for (int r = 0; r < M; ++r)
        f[r] = static_cast<float>(x[r]);
    return true;
}

} // namespace vkr::cofactors

#endif
