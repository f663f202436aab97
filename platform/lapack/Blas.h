#ifndef VKR_PLATFORM_LAPACK_BLAS_H
#define VKR_PLATFORM_LAPACK_BLAS_H

// The single-precision CBLAS routines the engine uses, with the standard CBLAS argument lists.
//
// Every size is computed here, inline: the reference BLAS's operations in the reference BLAS's
// order, including its special cases (saxpy does nothing when alpha == 0, sgemv skips the
// product when alpha == 0 and leaves y alone when alpha == 0 and beta == 1, beta == 0 clears y
// without reading it), so the results equal the reference BLAS's bit for bit (the sign and
// payload of a NaN aside); ATLAS and OpenBLAS round differently. No system BLAS is called, so
// none is loaded: a threaded one starts its pool of threads when it is loaded, in the host that
// loads the plug-in.
//
// Invalid arguments (an unknown order or transpose, a negative size, a leading dimension below
// the row count, a zero increment) are refused: the call returns and touches nothing, where
// the reference CBLAS would print a message and end the process. Nothing allocates or throws.
// The pointers must cover the sizes given; a negative increment walks the vector backwards
// from its far end, as in the reference BLAS.

#include "lapack/Lapack.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace vkr {
namespace lapack {

// Largest row count of a column-major product whose partial sums sgemv keeps in registers.
constexpr int kSmallGemvOrder = 16;

namespace detail {

// y[k] = y[k] + alpha*x[k] for eight entries of vectors that do not overlap.
inline void axpy8(float alpha, const float* __restrict x, float* __restrict y) {
    for (int k = 0; k < 8; ++k)
        y[k] = y[k] + alpha * x[k];
}

// Start offset of a vector of n entries with increment inc (the far end when inc < 0).
inline std::ptrdiff_t start(int n, int inc) {
    return inc > 0 ? 0 : static_cast<std::ptrdiff_t>(1 - n) * inc;
}

// y(i) += (alpha*x(j))*A(i,j) column after column for a fixed row count M and unit
// increments: the reference NoTrans loop with y held in registers (y never overlaps A or x).
template <int... I>
void gemvColumns(std::integer_sequence<int, I...>, int n, float alpha, const float* a, int lda,
                 const float* x, float* y) {
    // Spelled out row by row, so the partial sums stay in registers.
    float sum[] = {y[I]...};
    for (int j = 0; j < n; ++j) {
        const float temp = alpha * x[j];
        const float* column = a + static_cast<std::ptrdiff_t>(j) * lda;
        ((sum[I] = sum[I] + temp * column[I]), ...);
    }
    ((y[I] = sum[I]), ...);
}

template <int M>
void gemvColumns(int n, float alpha, const float* a, int lda, const float* x, float* y) {
    gemvColumns(std::make_integer_sequence<int, M>{}, n, alpha, a, lda, x, y);
}

using GemvColumnsFunction = void (*)(int, float, const float*, int, const float*, float*);

template <int... I>
constexpr std::array<GemvColumnsFunction, sizeof...(I)>
makeGemvColumnsTable(std::integer_sequence<int, I...>) {
    return {&gemvColumns<I + 1>...};
}

// Entry m - 1 serves m rows.
inline const std::array<GemvColumnsFunction, kSmallGemvOrder>& gemvColumnsTable() {
    static constexpr std::array<GemvColumnsFunction, kSmallGemvOrder> table =
        makeGemvColumnsTable(std::make_integer_sequence<int, kSmallGemvOrder>{});
    return table;
}

// Column-major y := alpha*op(A)*x + beta*y on an m x n matrix (transposed: op(A) = A^T),
// the reference algorithm: first y := beta*y, then for NoTrans one column at a time
// (temp = alpha*x(j); y(i) += temp*A(i,j)), for Trans one dot product per column accumulated
// in row order (y(j) += alpha*temp).
inline void gemvColumnMajor(bool transposed, int m, int n, float alpha, const float* a,
                            int lda, const float* x, int incx, float beta, float* y, int incy) {
    if (m == 0 || n == 0 || (alpha == 0.0f && beta == 1.0f))
        return;
    const int lenx = transposed ? m : n;
    const int leny = transposed ? n : m;
    const std::ptrdiff_t kx = start(lenx, incx);
    const std::ptrdiff_t ky = start(leny, incy);
    if (beta != 1.0f) {
        std::ptrdiff_t iy = ky;
        if (beta == 0.0f) {
            for (int i = 0; i < leny; ++i, iy += incy)
                y[iy] = 0.0f;
        } else {
            for (int i = 0; i < leny; ++i, iy += incy)
                y[iy] = beta * y[iy];
        }
    }
    if (alpha == 0.0f)
        return;
    if (!transposed && incx == 1 && incy == 1 && m <= kSmallGemvOrder) {
        gemvColumnsTable()[m - 1](n, alpha, a, lda, x, y);
        return;
    }
    if (!transposed) {
        std::ptrdiff_t jx = kx;
        for (int j = 0; j < n; ++j, jx += incx) {
            const float temp = alpha * x[jx];
            const float* column = a + static_cast<std::ptrdiff_t>(j) * lda;
            std::ptrdiff_t iy = ky;
            for (int i = 0; i < m; ++i, iy += incy)
                y[iy] = y[iy] + temp * column[i];
        }
    } else {
        std::ptrdiff_t jy = ky;
        for (int j = 0; j < n; ++j, jy += incy) {
            const float* column = a + static_cast<std::ptrdiff_t>(j) * lda;
            float temp = 0.0f;
            std::ptrdiff_t ix = kx;
            for (int i = 0; i < m; ++i, ix += incx)
                temp = temp + column[i] * x[ix];
            y[jy] = y[jy] + alpha * temp;
        }
    }
}

} // namespace detail

// x := alpha*x. Nothing happens for n <= 0 or incx <= 0 (as in the reference BLAS).
inline void sscal(const int n, const float alpha, float* x, const int incx) {
    if (n <= 0 || incx <= 0)
        return;
    if (incx == 1) {
        // Eight at a time, so that the loop vectorises; each element gets its one product.
        int i = 0;
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; ++k)
                x[i + k] = alpha * x[i + k];
        for (; i < n; ++i)
            x[i] = alpha * x[i];
    } else {
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(n) * incx;
        for (std::ptrdiff_t i = 0; i < end; i += incx)
            x[i] = alpha * x[i];
    }
}

// y := y + alpha*x, element by element in index order. Nothing happens for n <= 0 or
// alpha == 0.
inline void saxpy(const int n, const float alpha, const float* x, const int incx, float* y,
                  const int incy) {
    if (n <= 0 || alpha == 0.0f)
        return;
    if (incx == 1 && incy == 1) {
        int i = 0;
        // Vectors that do not overlap go eight at a time, so that the loop vectorises; each
        // element gets its one product and sum.
        const auto first = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p); };
        if (first(x + n) <= first(y) || first(y + n) <= first(x))
            for (; i + 8 <= n; i += 8)
                detail::axpy8(alpha, x + i, y + i);
        for (; i < n; ++i)
            y[i] = y[i] + alpha * x[i];
    } else {
        std::ptrdiff_t ix = detail::start(n, incx);
        std::ptrdiff_t iy = detail::start(n, incy);
        for (int i = 0; i < n; ++i, ix += incx, iy += incy)
            y[iy] = y[iy] + alpha * x[ix];
    }
}

// The sum of x(i)*y(i), accumulated from 0 in index order; 0 for n <= 0.
inline float sdot(const int n, const float* x, const int incx, const float* y, const int incy) {
    if (n <= 0)
        return 0.0f;
    float sum = 0.0f;
    if (incx == 1 && incy == 1) {
        for (int i = 0; i < n; ++i)
            sum = sum + x[i] * y[i];
    } else {
        std::ptrdiff_t ix = detail::start(n, incx);
        std::ptrdiff_t iy = detail::start(n, incy);
        for (int i = 0; i < n; ++i, ix += incx, iy += incy)
            sum = sum + x[ix] * y[iy];
    }
    return sum;
}

// y := alpha*op(A)*x + beta*y with A m x n in the given order; op(A) = A (CblasNoTrans) or
// A^T (CblasTrans, CblasConjTrans).
inline void sgemv(const CBLAS_ORDER order, const CBLAS_TRANSPOSE trans, const int m, const int n,
                  const float alpha, const float* a, const int lda, const float* x,
                  const int incx, const float beta, float* y, const int incy) {
    if (order != CblasColMajor && order != CblasRowMajor)
        return;
    if (trans != CblasNoTrans && trans != CblasTrans && trans != CblasConjTrans)
        return;
    // A row-major matrix is the column-major n x m matrix A^T.
    const bool rowMajor = order == CblasRowMajor;
    const int rows = rowMajor ? n : m;
    const int columns = rowMajor ? m : n;
    const bool transposed = (trans != CblasNoTrans) != rowMajor;
    if (m < 0 || n < 0 || lda < (rows > 1 ? rows : 1) || incx == 0 || incy == 0)
        return;
    detail::gemvColumnMajor(transposed, rows, columns, alpha, a, lda, x, incx, beta, y, incy);
}

} // namespace lapack
} // namespace vkr

#endif
