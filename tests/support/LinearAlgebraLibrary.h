#ifndef VKR_TESTS_SUPPORT_LINEARALGEBRALIBRARY_H
#define VKR_TESTS_SUPPORT_LINEARALGEBRALIBRARY_H

// The BLAS and LAPACK routines that vkr::lapack stands in for, taken from one implementation:
// the one the program is linked against (whichever of the reference libraries, ATLAS or
// OpenBLAS the machine's alternatives make active), or one loaded by its own package path,
// whatever is active.
//
// A library loaded by path goes into a link-map namespace of its own (dlmopen) together with
// what it needs. In the program's own namespace the active libblas.so.3 is already loaded, and
// a LAPACK loaded beside it would find that one under its soname and send its BLAS calls
// there. Loaded libraries stay loaded until the program ends.

#include "lapack/Lapack.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#define VKR_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
#define VKR_MULTIARCH "aarch64-linux-gnu"
#elif defined(__i386__)
#define VKR_MULTIARCH "i386-linux-gnu"
#else
#error "unknown multiarch folder for this target"
#endif

namespace vkr::test {

struct LinearAlgebraLibrary {
    std::string name;
    std::string error; // why it could not be loaded; empty once every routine is found
    decltype(&cblas_sscal) sscal = nullptr;
    decltype(&cblas_saxpy) saxpy = nullptr;
    decltype(&cblas_sdot) sdot = nullptr;
    decltype(&cblas_sgemv) sgemv = nullptr;
    decltype(&sgetrf_) sgetrf = nullptr;
    decltype(&sgetrs_) sgetrs = nullptr; // every argument given, the hidden length too

    bool loaded() const { return error.empty(); }
};

// A file of the system's multiarch library folder (Debian's packages put BLAS/LAPACK there).
inline std::string systemLibrary(const std::string& file) {
    return std::string("/usr/lib/" VKR_MULTIARCH "/") + file;
}

// Loads the libraries in the order given (a LAPACK after the BLAS it is to use) into a new
// namespace and finds each routine in the first of them that has it.
inline LinearAlgebraLibrary loadLinearAlgebraLibrary(const std::string& name,
                                                     const std::vector<std::string>& paths) {
    LinearAlgebraLibrary library;
    library.name = name;
    std::vector<void*> handles;
    Lmid_t space = LM_ID_NEWLM;
    for (const std::string& path : paths) {
        void* handle = dlmopen(space, path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            library.error = name + ": cannot load " + path + (why ? std::string(": ") + why : "");
            return library;
        }
        if (handles.empty() && dlinfo(handle, RTLD_DI_LMID, &space) != 0) {
            library.error = name + ": no namespace for " + path;
            return library;
        }
        handles.push_back(handle);
    }
    auto find = [&](auto& routine, const char* symbol) {
        for (void* handle : handles)
            if (void* address = dlsym(handle, symbol)) {
                routine = reinterpret_cast<std::remove_reference_t<decltype(routine)>>(address);
                return;
            }
        if (library.error.empty())
            library.error = name + ": no " + symbol;
    };
    find(library.sscal, "cblas_sscal");
    find(library.saxpy, "cblas_saxpy");
    find(library.sdot, "cblas_sdot");
    find(library.sgemv, "cblas_sgemv");
    find(library.sgetrf, "sgetrf_");
    find(library.sgetrs, "sgetrs_");
    return library;
}

// The libraries the program is linked against: those the alternatives make active.
inline const LinearAlgebraLibrary& activeLibrary() {
    static const LinearAlgebraLibrary library{
        "the active BLAS/LAPACK", "", &cblas_sscal, &cblas_saxpy, &cblas_sdot,
        &cblas_sgemv,             &sgetrf_, &sgetrs_};
    return library;
}

// Debian's reference BLAS and LAPACK (libblas3, liblapack3).
inline const LinearAlgebraLibrary& referenceLibrary() {
    static const LinearAlgebraLibrary library = loadLinearAlgebraLibrary(
        "the reference BLAS/LAPACK",
        {systemLibrary("blas/libblas.so.3"), systemLibrary("lapack/liblapack.so.3")});
    return library;
}

// OpenBLAS with its own threads (libopenblas0-pthread): BLAS and LAPACK in one library.
inline const LinearAlgebraLibrary& openBlasLibrary() {
    static const LinearAlgebraLibrary library = loadLinearAlgebraLibrary(
        "OpenBLAS", {systemLibrary("openblas-pthread/libopenblas.so.0")});
    return library;
}

} // namespace vkr::test

#endif
