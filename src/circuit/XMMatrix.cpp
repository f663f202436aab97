/*
 * Multiplies a dense matrix by a vector four floats at a time. The constructor sizes two aligned
 * arrays and packs the column-major input into groups of four; vectorMultiply pads x into the
 * scratch array and sums the products row by row. Each product writes that scratch array, so two
 * calls on one object must not overlap in time. The SSE path and the plain path follow the same
 * order of additions.
 */
#include "circuit/XMMatrix.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "core/Util.h"
#include "core/VKRException.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define VKR_XMMATRIX_SSE 1
#endif

namespace vkr {

namespace {

// Tied to the SSE register width and to the final sum, which names lanes 0 to 3; it cannot be
// changed alone.
constexpr size_t kLanes = 4;
// _mm_load_ps demands 16-byte addresses. A group is 4 * 4 = 16 bytes, so if the first one is
// aligned, all are.
constexpr size_t kAlignment = 16;

} // namespace

// Memory from aligned_alloc must go back through free; the default delete[] of unique_ptr would be
// undefined behaviour.
void XMMatrix::AlignedFree::operator()(float* p) const { std::free(p); }

XMMatrix::AlignedArray XMMatrix::allocate(size_t groups) {
    // At least one group, so an empty matrix still owns valid storage.
    const size_t bytes = (groups ? groups : 1) * kLanes * sizeof(float);
    void* p = std::aligned_alloc(kAlignment, bytes);
    if (!p)
        throw std::bad_alloc();
    return AlignedArray(static_cast<float*>(p));
}

// The block count rounds up: 5 columns give (5 + 3) / 4 = 2 blocks, the second with three padding
// lanes.
XMMatrix::XMMatrix(const float* M, size_t rows, size_t columns)
    : m(rows), n(columns), nb((columns + kLanes - 1) / kLanes) {
    // A null pointer is accepted when either dimension is 0, because pack then reads nothing.
    if (!M && rows && columns)
        throw InvalidArgumentException("XMMatrix: matrix data is null");
    const size_t maxGroups = std::numeric_limits<size_t>::max() / (kLanes * sizeof(float));
    // Compares by division, since the product nb * m could itself wrap around; testing nb first
    // avoids dividing by zero.
    if (nb && m > maxGroups / nb)
        throw InvalidArgumentException("XMMatrix: matrix dimensions are too large. mxn=" +
                                       toString(m) + "x" + toString(n));
    packed = allocate(nb * m);
    scratch = allocate(nb);
    pack(M);
}

XMMatrix::~XMMatrix() = default;

// For m = 3 and n = 5, row 1 of column 4 sits at M[13]. It goes to block 1, lane 0, group 1 * 3 +
// 1 = 4, so to packed[16].
void XMMatrix::pack(const float* M) {
    float* out = packed.get();
    for (size_t b = 0; b < nb; ++b) {
        for (size_t j = 0; j < m; ++j) {
            float* group = out + (b * m + j) * kLanes;
            for (size_t lane = 0; lane < kLanes; ++lane) {
                const size_t column = b * kLanes + lane;
                // The test keeps the read inside M; the zeros let the product run over full groups
                // without a special case for the last columns.
                group[lane] = column < n ? M[column * m + j] : 0.0f;
            }
        }
    }
}

// Equal dimensions mean equal array sizes, so the new values fit the existing storage and nothing
// is allocated.
void XMMatrix::updateMatrix(const float* M, size_t rows, size_t columns) {
    if (rows != m || columns != n)
        throw VKRException("Changing matrix dimensions is not allowed in updateMatrix. Old "
                           "dimensions mxn=" + toString(m) + "x" + toString(n) +
                           ". New dimensions mxn" + toString(rows) + "x" + toString(columns));
    if (!M && m && n)
        throw InvalidArgumentException("XMMatrix: matrix data is null");
    pack(M);
}

void XMMatrix::vectorMultiply(const float* x, float* y, size_t xLength, size_t yLength) {
    if (xLength != n)
        throw VKRException("Invalid size of the x vector in matrix-vector product. Expected " +
                           toString(n) + ", got " + toString(xLength) + ".");
    if (yLength != m)
        throw VKRException("Invalid size of the y vector in matrix-vector product. Expected " +
                           toString(m) + ", got " + toString(yLength) + ".");
    // Pack x first: y may be x itself.
    float* xs = scratch.get();
    for (size_t b = 0; b < nb; ++b)
        for (size_t lane = 0; lane < kLanes; ++lane) {
            const size_t column = b * kLanes + lane;
            xs[b * kLanes + lane] = column < n ? x[column] : 0.0f;
        }
    const float* groups = packed.get();
    const size_t pairs = nb / 2;
    // Three blocks make one pair, blocks 0 and 1, and leave block 2 for the odd step; a single
    // block makes no pair at all.
    const bool odd = (nb % 2) != 0;
    for (size_t j = 0; j < m; ++j) {
        // Blocks two at a time: acc += (M_b * x_b + M_b+1 * x_b+1); an odd last block alone.
#ifdef VKR_XMMATRIX_SSE
        __m128 acc = _mm_setzero_ps();
        for (size_t p = 0; p < pairs; ++p) {
            const size_t b = 2 * p;
            const __m128 first = _mm_mul_ps(_mm_load_ps(groups + (b * m + j) * kLanes),
                                            _mm_load_ps(xs + b * kLanes));
            const __m128 second = _mm_mul_ps(_mm_load_ps(groups + ((b + 1) * m + j) * kLanes),
                                             _mm_load_ps(xs + (b + 1) * kLanes));
            // The two products are added to each other before they join acc. Regrouping would
            // alter the rounding, and the plain path uses the same grouping.
            acc = _mm_add_ps(acc, _mm_add_ps(first, second));
        }
        if (odd) {
            const size_t b = nb - 1;
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(groups + (b * m + j) * kLanes),
                                             _mm_load_ps(xs + b * kLanes)));
        }
        // _mm_store_ps needs the same 16-byte alignment as the loads.
        alignas(16) float lanes[kLanes];
        _mm_store_ps(lanes, acc);
#else
        float lanes[kLanes] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (size_t p = 0; p < pairs; ++p) {
            const size_t b = 2 * p;
            const float* g0 = groups + (b * m + j) * kLanes;
            const float* g1 = groups + ((b + 1) * m + j) * kLanes;
            const float* x0 = xs + b * kLanes;
            const float* x1 = xs + (b + 1) * kLanes;
            for (size_t lane = 0; lane < kLanes; ++lane)
                lanes[lane] = lanes[lane] + (g0[lane] * x0[lane] + g1[lane] * x1[lane]);
        }
        if (odd) {
            const size_t b = nb - 1;
            const float* g0 = groups + (b * m + j) * kLanes;
            const float* x0 = xs + b * kLanes;
            for (size_t lane = 0; lane < kLanes; ++lane)
                lanes[lane] = lanes[lane] + g0[lane] * x0[lane];
        }
#endif
        // Lanes 1, 2, 3, 4 give (1 + 3) + (2 + 4) = 10. With no columns the lanes stay 0 and so
        // does y[j].
        y[j] = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    }
}

} // namespace vkr
