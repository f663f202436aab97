#ifndef VKR_CORE_FLOATINGPOINTMODEGUARD_H
#define VKR_CORE_FLOATINGPOINTMODEGUARD_H

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace vkr {

// Sets flush-to-zero and denormals-are-zero for the lifetime of the object and restores
// the previous floating-point mode on every exit from the scope, exceptions included.
class FloatingPointModeGuard {
public:
    FloatingPointModeGuard() : saved(read()) { write(saved | flushBits()); }
    ~FloatingPointModeGuard() { write(saved); }
    FloatingPointModeGuard(const FloatingPointModeGuard&) = delete;
    FloatingPointModeGuard& operator=(const FloatingPointModeGuard&) = delete;

    // True when the current mode flushes denormal results and inputs to zero.
    static bool isFlushing() { return (read() & flushBits()) == flushBits(); }

private:
#if defined(__x86_64__) || defined(__i386__)
    using Mode = unsigned int;
    static Mode flushBits() { return 0x8000u /* FTZ */ | 0x0040u /* DAZ */; }
    static Mode read() { return _mm_getcsr(); }
    static void write(Mode mode) { _mm_setcsr(mode); }
#elif defined(__aarch64__)
    using Mode = std::uint64_t;
    static Mode flushBits() { return Mode(1) << 24; /* FPCR.FZ: flushes inputs and results */ }
    static Mode read() {
        Mode mode;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(mode));
        return mode;
    }
    static void write(Mode mode) { __asm__ __volatile__("msr fpcr, %0" : : "r"(mode)); }
#else
    using Mode = unsigned int;
    static Mode flushBits() { return 0; }
    static Mode read() { return 0; }
    static void write(Mode) {}
#endif
    Mode saved;
};

} // namespace vkr

#endif
