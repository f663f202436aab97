#ifndef VKR_FUZZ_FINDINGS_H
#define VKR_FUZZ_FINDINGS_H

// What the fuzz targets report as a finding beyond what the sanitizers and libFuzzer see.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/VKRException.h"

namespace vkr::fuzz {

[[noreturn]] inline void finding(const std::string& what, const std::string& model) {
    std::fprintf(stderr, "FINDING: %s\nmodel:\n%s\n", what.c_str(), model.c_str());
    std::abort();
}

// A refusal is the expected end of a faulty model, except one that reports an allocation
// that failed: the loader passes a standard exception of an element on as an engine error
// with its text, and no model may make the system run out of memory.
inline void checkRefusal(const VKRException& refusal, const std::string& model) {
    const std::string& message = refusal.getMessage();
    if (message == "std::bad_alloc" || message == "std::bad_array_new_length")
        finding(message, model);
}

} // namespace vkr::fuzz

#endif
