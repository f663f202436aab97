#ifndef VKR_PLATFORM_LAPACK_LAPACK_H
#define VKR_PLATFORM_LAPACK_LAPACK_H

// Our own prototypes of the single-precision LAPACK and CBLAS routines the engine stands in
// for, as the system's LAPACK and BLAS libraries define them. Column-major throughout.
// The engine calls vkr::lapack (LinearAlgebra.h for the LU routines, Blas.h for the CBLAS
// ones), which checks the arguments first (the reference libraries end the process on an
// invalid argument), computes the CBLAS routines itself and calls the system LAPACK only for
// systems beyond its small path, loading it then.

#include <cstddef>

extern "C" {

enum CBLAS_ORDER { CblasRowMajor = 101, CblasColMajor = 102 };
enum CBLAS_TRANSPOSE { CblasNoTrans = 111, CblasTrans = 112, CblasConjTrans = 113 };

void cblas_sscal(const int n, const float alpha, float* x, const int incx);
void cblas_saxpy(const int n, const float alpha, const float* x, const int incx, float* y,
                 const int incy);
float cblas_sdot(const int n, const float* x, const int incx, const float* y, const int incy);
void cblas_sgemv(const enum CBLAS_ORDER order, const enum CBLAS_TRANSPOSE trans, const int m,
                 const int n, const float alpha, const float* a, const int lda, const float* x,
                 const int incx, const float beta, float* y, const int incy);

void sgetrf_(const int* m, const int* n, float* a, const int* lda, int* ipiv, int* info);
// transLength is the hidden length of the Fortran character argument (gfortran passes it
// last); trans is one character.
void sgetrs_(const char* trans, const int* n, const int* nrhs, const float* a, const int* lda,
             const int* ipiv, float* b, const int* ldb, int* info, std::size_t transLength = 1);
}

#endif
