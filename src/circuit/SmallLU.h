#ifndef VKR_CIRCUIT_SMALLLU_H
#define VKR_CIRCUIT_SMALLLU_H

// LU factorisation with partial pivoting and the plain solve of one right-hand side for a
// system of fixed order N, inline, for the Newton solver's few free variables. The operations
// are those of the recursive LAPACK factorisation and its triangular solves, in the same
// order (pivot: the first row of largest magnitude; multipliers by the pivot's reciprocal
// unless the pivot is tiny; top rows of the trailing columns solved with the unit lower
// factor, skipping zeros; the rows below updated without skipping), so pivots, status and
// results equal lapack::getrf and lapack::getrs to the bit. Column-major, leading dimension
// lda, 1-based pivots; the status is the 1-based column of the first exactly zero pivot.

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace vkr {
namespace smalllu {

inline float* column(float* a, int lda, int j) { return a + static_cast<std::ptrdiff_t>(j) * lda; }
inline const float* column(const float* a, int lda, int j) {
    return a + static_cast<std::ptrdiff_t>(j) * lda;
}

// y[i] = y[i] + alpha * x[i] for i in [First, Last).
template <int First, int Last>
inline void addScaled(float* y, const float* x, float alpha) {
    for (int i = First; i < Last; ++i)
        y[i] = y[i] + alpha * x[i];
}

// Row interchanges ipiv[First .. Last) applied to the columns [0, Width) of a.
template <int Width, int First, int Last>
inline void swapRows(float* a, int lda, const int* ipiv) {
    for (int i = First; i < Last; ++i) {
        const int p = ipiv[i] - 1;
        if (p != i) {
            for (int j = 0; j < Width; ++j) {
                float* col = column(a, lda, j);
                const float t = col[i];
                col[i] = col[p];
                col[p] = t;
            }
        }
    }
}

// The M x N panel a (M >= N).
template <int M, int N>
inline int factorPanel(float* a, int lda, int* ipiv) {
    if constexpr (M == 1) {
        ipiv[0] = 1;
        return a[0] == 0.0f ? 1 : 0;
    } else if constexpr (N == 1) {
        int p = 0;
        float largest = std::fabs(a[0]);
        for (int i = 1; i < M; ++i) {
            const float magnitude = std::fabs(a[i]);
            if (magnitude > largest) {
                largest = magnitude;
                p = i;
            }
        }
        ipiv[0] = p + 1;
        if (a[p] == 0.0f)
            return 1;
        if (p != 0) {
            const float t = a[0];
            a[0] = a[p];
            a[p] = t;
        }
        const float pivot = a[0];
        if (std::fabs(pivot) >= FLT_MIN) {
            const float reciprocal = 1.0f / pivot;
            for (int i = 1; i < M; ++i)
                a[i] = reciprocal * a[i];
        } else {
            for (int i = 1; i < M; ++i)
                a[i] = a[i] / pivot;
        }
        return 0;
    } else {
        constexpr int kSteps = M < N ? M : N;
        constexpr int N1 = kSteps / 2;
        constexpr int N2 = N - N1;
        float* right = column(a, lda, N1);

        int info = factorPanel<M, N1>(a, lda, ipiv);
        swapRows<N2, 0, N1>(right, lda, ipiv);
        for (int j = 0; j < N2; ++j) {
            float* b = column(right, lda, j);
            for (int k = 0; k < N1; ++k) {
                const float bk = b[k];
                if (bk != 0.0f)
                    for (int i = k + 1; i < N1; ++i)
                        b[i] = b[i] + -bk * column(a, lda, k)[i];
            }
        }
        for (int j = 0; j < N2; ++j) {
            float* c = column(right, lda, j);
            for (int k = 0; k < N1; ++k)
                addScaled<N1, M>(c, column(a, lda, k), -c[k]);
        }
        const int lowerInfo = factorPanel<M - N1, N2>(right + N1, lda, ipiv + N1);
        if (info == 0 && lowerInfo > 0)
            info = lowerInfo + N1;
        for (int i = N1; i < kSteps; ++i)
            ipiv[i] += N1;
        swapRows<N1, N1, kSteps>(a, lda, ipiv);
        return info;
    }
}

template <int N>
inline int factor(float* a, int lda, int* ipiv) {
    return factorPanel<N, N>(a, lda, ipiv);
}

// x = A^-1 x with the factors of factor<N>.
template <int N>
inline void solve(const float* a, int lda, const int* ipiv, float* x) {
    for (int i = 0; i < N; ++i) {
        const int p = ipiv[i] - 1;
        if (p != i) {
            const float t = x[i];
            x[i] = x[p];
            x[p] = t;
        }
    }
    for (int k = 0; k < N; ++k) {
        const float xk = x[k];
        if (xk != 0.0f) {
            const float* colK = column(a, lda, k);
            for (int i = k + 1; i < N; ++i)
                x[i] = x[i] + -xk * colK[i];
        }
    }
    for (int k = N - 1; k >= 0; --k) {
        if (x[k] != 0.0f) {
            const float* colK = column(a, lda, k);
            x[k] = x[k] / colK[k];
            const float xk = x[k];
            for (int i = 0; i < k; ++i)
                x[i] = x[i] + -xk * colK[i];
        }
    }
}

} // namespace smalllu
} // namespace vkr

#endif
