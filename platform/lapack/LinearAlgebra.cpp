#include "lapack/LinearAlgebra.h"

#include "lapack/Lapack.h"

#include <dlfcn.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>

namespace vkr {
namespace lapack {

namespace {

// Smallest magnitude whose reciprocal does not overflow (LAPACK's "safe minimum").
constexpr float kSafeMinimum = FLT_MIN;

inline float* column(float* a, int lda, int j) { return a + static_cast<std::ptrdiff_t>(j) * lda; }
inline const float* column(const float* a, int lda, int j) {
    return a + static_cast<std::ptrdiff_t>(j) * lda;
}

inline void swap(float& x, float& y) {
    const float t = x;
    x = y;
    y = t;
}

// y[i] = y[i] + alpha * x[i] for i in [first, last). y and x never overlap (distinct columns,
// or the right-hand side and the factors), which lets the compiler vectorise; each element
// still receives exactly one multiply and one add.
inline void addScaled(float* __restrict y, const float* __restrict x, float alpha, int first,
                      int last) {
    for (int i = first; i < last; ++i)
        y[i] = y[i] + alpha * x[i];
}

// Row interchanges ipiv[First .. Last) (1-based targets, relative to a) applied to the
// columns [0, Width) of a.
template <int Width, int First, int Last>
inline void swapRows(float* a, int lda, const int* ipiv) {
    for (int i = First; i < Last; ++i) {
        const int p = ipiv[i] - 1;
        if (p != i) {
            for (int j = 0; j < Width; ++j) {
                float* col = column(a, lda, j);
                swap(col[i], col[p]);
            }
        }
    }
}

// LU with partial pivoting of the M x N block a (M >= N), recursing on column halves as the
// reference LAPACK does, so that every element receives the same operations in the same
// order and even signed zeros agree: the pivot is the first row of largest magnitude (a NaN
// never wins a comparison); multipliers are formed with the pivot's reciprocal unless the
// pivot is tiny; the top rows of the trailing columns are solved with the unit lower factor,
// skipping zero entries, and the rows below are updated by a matrix product that skips
// nothing. The sizes are template arguments, so the loops have fixed bounds.
// Returns the 1-based column of the first exactly zero pivot, 0 when there is none.
template <int M, int N>
int factorPanel(float* a, int lda, int* ipiv) {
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
        if (p != 0)
            swap(a[0], a[p]);
        const float pivot = a[0];
        if (std::fabs(pivot) >= kSafeMinimum) {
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

        // Top rows of the right columns: solve with the unit lower triangle of the left panel.
        for (int j = 0; j < N2; ++j) {
            float* b = column(right, lda, j);
            for (int k = 0; k < N1; ++k) {
                const float bk = b[k];
                if (bk != 0.0f)
                    addScaled(b, column(a, lda, k), -bk, k + 1, N1);
            }
        }
        // Rows below: subtract the product of the left panel's lower part and those rows.
        for (int j = 0; j < N2; ++j) {
            float* c = column(right, lda, j);
            for (int k = 0; k < N1; ++k)
                addScaled(c, column(a, lda, k), -c[k], N1, M);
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

// Forward and back substitution of one right-hand side x with the factors of factorPanel, in
// the operation order of the reference triangular solves.
template <int N>
void solveColumn(bool transposed, const float* a, int lda, const int* ipiv, float* x) {
    if (!transposed) {
        for (int i = 0; i < N; ++i) {
            const int p = ipiv[i] - 1;
            if (p != i)
                swap(x[i], x[p]);
        }
        // L y = P b, L unit lower triangular.
        for (int k = 0; k < N; ++k) {
            if (x[k] != 0.0f)
                addScaled(x, column(a, lda, k), -x[k], k + 1, N);
        }
        // U x = y.
        for (int k = N - 1; k >= 0; --k) {
            if (x[k] != 0.0f) {
                const float* colK = column(a, lda, k);
                x[k] = x[k] / colK[k];
                addScaled(x, colK, -x[k], 0, k);
            }
        }
    } else {
        // U^T y = b.
        for (int i = 0; i < N; ++i) {
            const float* colI = column(a, lda, i);
            float t = x[i];
            for (int k = 0; k < i; ++k)
                t = t - colI[k] * x[k];
            x[i] = t / colI[i];
        }
        // L^T z = y.
        for (int i = N - 1; i >= 0; --i) {
            const float* colI = column(a, lda, i);
            float t = x[i];
            for (int k = i + 1; k < N; ++k)
                t = t - colI[k] * x[k];
            x[i] = t;
        }
        // x = P^T z: the interchanges in reverse order.
        for (int i = N - 1; i >= 0; --i) {
            const int p = ipiv[i] - 1;
            if (p != i)
                swap(x[i], x[p]);
        }
    }
}

template <int N>
int factorSquare(float* a, int lda, int* ipiv) {
    return factorPanel<N, N>(a, lda, ipiv);
}

template <int N>
void solveSquare(bool transposed, int nrhs, const float* a, int lda, const int* ipiv, float* b,
                 int ldb) {
    for (int r = 0; r < nrhs; ++r)
        solveColumn<N>(transposed, a, lda, ipiv, column(b, ldb, r));
}

using FactorFunction = int (*)(float*, int, int*);
using SolveFunction = void (*)(bool, int, const float*, int, const int*, float*, int);

template <int... I>
constexpr auto makeFactorTable(std::integer_sequence<int, I...>) {
    return std::array<FactorFunction, sizeof...(I)>{&factorSquare<I + 1>...};
}
template <int... I>
constexpr auto makeSolveTable(std::integer_sequence<int, I...>) {
    return std::array<SolveFunction, sizeof...(I)>{&solveSquare<I + 1>...};
}

// Entry n - 1 serves order n.
constexpr auto kFactor = makeFactorTable(std::make_integer_sequence<int, kSmallMaxOrder>{});
constexpr auto kSolve = makeSolveTable(std::make_integer_sequence<int, kSmallMaxOrder>{});

inline int atLeastOne(int v) { return v > 1 ? v : 1; }

// The system LAPACK's two routines, looked up on first use; null when it cannot be loaded.
struct SystemLapack {
    decltype(&sgetrf_) getrf = nullptr;
    decltype(&sgetrs_) getrs = nullptr;
};

const SystemLapack& systemLapack() {
    static const SystemLapack lapack = [] {
        SystemLapack found;
        // Loaded for good: the routines are kept for the rest of the process.
        if (void* library = dlopen("liblapack.so.3", RTLD_NOW | RTLD_LOCAL)) {
            found.getrf = reinterpret_cast<decltype(&sgetrf_)>(dlsym(library, "sgetrf_"));
            found.getrs = reinterpret_cast<decltype(&sgetrs_)>(dlsym(library, "sgetrs_"));
        }
        return found;
    }();
    return lapack;
}

} // namespace

void getrf(int m, int n, float* a, int lda, int* ipiv, int* info) {
    if (m < 0) {
        *info = -1;
    } else if (n < 0) {
        *info = -2;
    } else if (lda < atLeastOne(m)) {
        *info = -4;
    } else {
        *info = 0;
    }
    if (*info != 0 || m == 0 || n == 0)
        return;
    if (m == n && n <= kSmallMaxOrder) {
        *info = kFactor[n - 1](a, lda, ipiv);
        return;
    }
    if (const auto routine = systemLapack().getrf)
        routine(&m, &n, a, &lda, ipiv, info);
    else
        *info = kNoSystemLapack;
}

void getrs(char trans, int n, int nrhs, const float* a, int lda, const int* ipiv, float* b,
           int ldb, int* info) {
    const bool plain = trans == 'N' || trans == 'n';
    const bool transposed = trans == 'T' || trans == 't' || trans == 'C' || trans == 'c';
    if (!plain && !transposed) {
        *info = -1;
    } else if (n < 0) {
        *info = -2;
    } else if (nrhs < 0) {
        *info = -3;
    } else if (lda < atLeastOne(n)) {
        *info = -5;
    } else if (ldb < atLeastOne(n)) {
        *info = -8;
    } else {
        *info = 0;
    }
    if (*info != 0 || n == 0 || nrhs == 0)
        return;
    if (n <= kSmallMaxOrder) {
        kSolve[n - 1](transposed, nrhs, a, lda, ipiv, b, ldb);
        return;
    }
    if (const auto routine = systemLapack().getrs)
        routine(&trans, &n, &nrhs, a, &lda, ipiv, b, &ldb, info, 1);
    else
        *info = kNoSystemLapack;
}

} // namespace lapack
} // namespace vkr
