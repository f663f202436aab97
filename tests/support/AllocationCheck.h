#ifndef VKR_TESTS_SUPPORT_ALLOCATIONCHECK_H
#define VKR_TESTS_SUPPORT_ALLOCATIONCHECK_H

// Counts what a piece of code allocates, through operator new and through the C library.
// Include from exactly one test file of an executable (it brings both counters).

#include "support/AllocationCounter.h"
#include "support/MallocCounter.h"

namespace vkr::test {

struct Allocations {
    long news = 0;
    long mallocs = 0; // 0 where the malloc counter is not available (sanitizers)
};

template <typename F>
Allocations countAllocations(F&& f) {
    Allocations counted;
    MallocCounter mallocCounter;
    AllocationCounter counter;
    f();
    counted.news = counter.count();
    counted.mallocs = MallocCounter::available() ? mallocCounter.count() : 0;
    return counted;
}

} // namespace vkr::test

#endif
