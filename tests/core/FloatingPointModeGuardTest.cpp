/*
 * Checks that a FloatingPointModeGuard makes denormal results flush to zero inside its scope,
 * stays in force when a nested guard ends, and gives back the earlier mode after normal and
 * exceptional exits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "core/FloatingPointModeGuard.h"

using vkr::FloatingPointModeGuard;

namespace {
// volatile makes the multiplication run under the current mode, instead of being folded at compile
// time.
float halve(volatile float x) { return x * 0.5f; }
}

TEST(FloatingPointModeGuard, FlushesInScopeAndRestoresOnEveryExit) {
#if !(defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
    GTEST_SKIP() << "no floating-point mode control on this processor";
#endif
    const float smallest = std::numeric_limits<float>::min();  // smallest normal
    // The later checks expect a return to "off", so the test must start there.
    ASSERT_FALSE(FloatingPointModeGuard::isFlushing());
    EXPECT_GT(halve(smallest), 0.0f);  // a denormal result survives
    {
        FloatingPointModeGuard guard;
        EXPECT_TRUE(FloatingPointModeGuard::isFlushing());
        EXPECT_EQ(halve(smallest), 0.0f);
        {
            FloatingPointModeGuard nested;
            EXPECT_TRUE(FloatingPointModeGuard::isFlushing());
        }
        EXPECT_TRUE(FloatingPointModeGuard::isFlushing());  // the outer scope still flushes
    }
    EXPECT_FALSE(FloatingPointModeGuard::isFlushing());
    EXPECT_GT(halve(smallest), 0.0f);

    try {
        FloatingPointModeGuard guard;
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(FloatingPointModeGuard::isFlushing());
}
