/*
 * Forwards to the system CBLAS the calls that the inline wrappers in Blas.h find too large for
 * their own loops, namely vectors above 32 entries or matrices with a side above 16.
 */
#include "lapack/Blas.h"

namespace vkr {
namespace lapack {
namespace detail {

void sscalLibrary(int n, float alpha, float* x, int incx) { cblas_sscal(n, alpha, x, incx); }

void saxpyLibrary(int n, float alpha, const float* x, int incx, float* y, int incy) {
    cblas_saxpy(n, alpha, x, incx, y, incy);
}

float sdotLibrary(int n, const float* x, int incx, const float* y, int incy) {
    return cblas_sdot(n, x, incx, y, incy);
}

// Receives order, m and n as the caller gave them, since sgemv's row-major exchange serves only
// its checks and the inline path.
void sgemvLibrary(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, int m, int n, float alpha,
                  const float* a, int lda, const float* x, int incx, float beta, float* y,
                  int incy) {
    cblas_sgemv(order, trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

} // namespace detail
} // namespace lapack
} // namespace vkr
