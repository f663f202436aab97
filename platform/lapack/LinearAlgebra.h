#ifndef VKR_PLATFORM_LAPACK_LINEARALGEBRA_H
#define VKR_PLATFORM_LAPACK_LINEARALGEBRA_H

// LU factorisation and solve with the semantics of LAPACK's sgetrf_/sgetrs_: column-major
// storage, 1-based pivot indices, LAPACK's info codes (-i: argument i is invalid; getrf i > 0:
// U(i,i) is exactly zero, the factorisation is complete but U is singular).
//
// Small square systems (the circuits solve 3 to 10 unknowns) take an allocation-free
// partial-pivoting LU that chooses pivots exactly as LAPACK does, so pivots and info codes are
// identical and the factors and solutions equal the reference LAPACK's bit for bit (the sign
// of a NaN aside). Other shapes call the system LAPACK (liblapack.so.3, whichever the
// alternatives make active), which the first such call loads, once: a program that never
// needs it, like the plug-in with its built-in model, never loads it nor the BLAS beneath it,
// whose threaded builds start a pool of threads when they are loaded. When it cannot be
// loaded, those calls answer kNoSystemLapack. Invalid arguments are answered with their info
// code before any library call (the reference LAPACK would print and end the process).
// Neither function throws; the small path allocates nothing. As with LAPACK, the pointers must
// cover the sizes given, ipiv must come from getrf of the same matrix, and b must not overlap
// a.

namespace vkr {
namespace lapack {

// Largest order handled by the allocation-free path (about twice as fast as the library from
// 3 to 10 unknowns, still ahead at 16).
constexpr int kSmallMaxOrder = 16;

// The info code of a call beyond the small path when the system LAPACK cannot be loaded (no
// LAPACK routine has that many arguments).
constexpr int kNoSystemLapack = -1000;

// Factors the m x n matrix a (leading dimension lda) as P*L*U in place; ipiv receives
// min(m, n) 1-based row interchanges.
void getrf(int m, int n, float* a, int lda, int* ipiv, int* info);

// Solves A*X = B (trans 'N'/'n') or A^T*X = B (trans 'T'/'t'/'C'/'c') with the factors from
// getrf; b (leading dimension ldb) holds the nrhs right-hand sides on entry and X on return.
void getrs(char trans, int n, int nrhs, const float* a, int lda, const int* ipiv, float* b,
           int ldb, int* info);

} // namespace lapack
} // namespace vkr

#endif
