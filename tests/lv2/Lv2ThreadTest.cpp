// ctest-label: threads
// The threads an LV2 host may use at once: control ports written from one thread while
// another runs the plug-in, and deactivate/activate from a third. Run under ThreadSanitizer
// in CI; outputs stay finite throughout.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "Lv2TestSupport.h"

using namespace vkr::test;

namespace {

constexpr uint32_t block = 512;

TEST(Lv2ThreadTest, ControlsRunsAndRestartsFromThreeThreads) {
    auto host = makeLv2Host(block);
    std::vector<float*> controls;
    for (const ParameterInfo& p : builtInParameters())
        controls.push_back(&host->control(p.symbol));

    std::atomic<bool> restarted{false};
    std::atomic<bool> ran{false};
    // Plain counters are enough: only the audio thread writes them, and they are read after
    // audio.join().
    long notFinite = 0;
    long blocks = 0;

    std::thread audio([&] {
        long clock = 0;
        // The threads end in a chain. Audio runs at least 400 blocks and goes on until the 40
        // restarts are done, so the restarts overlap running audio; the writer goes on until audio
        // has finished. A wait in the other direction would keep them from ending.
        for (long n = 0; n < 400 || !restarted.load(); ++n) {
            lv2Tone(*host, block, clock);
            clock += block;
            host->run();
            for (size_t c = 0; c < host->outputs(); ++c)
                for (float v : host->output(c))
                    if (!std::isfinite(v))
                        ++notFinite;
            ++blocks;
        }
        ran.store(true);
    });
    std::thread writer([&] {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (long n = 0; !ran.load(); ++n) {
            float v = n % 17 == 0 ? std::numeric_limits<float>::quiet_NaN() : value(random);
            // The port is a plain float, so the store is made atomic through the builtin. Relaxed
            // order suffices, as no other data depends on the value. NaN goes out at n = 0, 17, 34
            // and so on, moving over the controls.
            __atomic_store(controls[static_cast<size_t>(n) % controls.size()], &v, __ATOMIC_RELAXED);
            if (n % 64 == 0)
                std::this_thread::yield();
        }
    });
    std::thread restarting([&] {
        for (int n = 0; n < 40; ++n) {
            lilv_instance_deactivate(host->lilvInstance());
            lilv_instance_activate(host->lilvInstance());
        }
        restarted.store(true);
    });
    restarting.join();
    audio.join();
    writer.join();
    EXPECT_EQ(notFinite, 0);
    EXPECT_GE(blocks, 400);
}

} // namespace
