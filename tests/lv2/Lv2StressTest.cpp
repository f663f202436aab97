// A hostile LV2 host: control values that are not numbers or out of range, block lengths of
// 0, 1 and far beyond the length the plug-in was told, null and aliased buffers, and
// activate/deactivate in any order. Nothing may crash, every output sample must come back
// finite, and audio must come back once the host behaves again.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Lv2TestSupport.h"

using namespace vkr::test;
using vkr::bench::Lv2Host;

namespace {

constexpr uint32_t block = 512;
constexpr uint32_t hugeBlock = 1u << 20;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const std::vector<float> badValues = {nan, inf, -inf, -1.0f, 2.0f, 1e30f, -1e30f, -0.0f, 1e-40f};

enum class Layout {
    Separate, InPlace, Crossed, Input0Null, Input1Null, Input1Aliased, Output0Null, Output1Null,
    Output1Aliased, AllNull
};
const Layout layouts[] = {Layout::Separate,      Layout::InPlace,     Layout::Crossed,     Layout::Input0Null,
                          Layout::Input1Null,    Layout::Input1Aliased, Layout::Output0Null, Layout::Output1Null,
                          Layout::Output1Aliased, Layout::AllNull};

class Lv2StressTest : public testing::Test {
protected:
    void SetUp() override {
        host = makeLv2Host(block);
        for (const ParameterInfo& p : builtInParameters())
            symbols.push_back(p.symbol);
    }

    LilvInstance* instance() { return host->lilvInstance(); }

    // One block of the tone in the given layout, over buffers of our own; every output sample
    // the plug-in can see must come back finite (they start as NaN).
    void runBlock(uint32_t frames, Layout layout, const std::string& where) {
        for (auto& b : in)
            b.resize(std::max<size_t>(b.size(), frames));
        for (auto& b : out)
            b.assign(std::max<size_t>(b.size(), frames), nan);
        for (size_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                in[c][i] = testTone(clock + static_cast<long>(i), c);
        clock += frames;
        float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        switch (layout) {
        case Layout::Separate: break;
        case Layout::InPlace: outs[0] = ins[0], outs[1] = ins[1]; break;
        case Layout::Crossed: outs[0] = ins[1], outs[1] = ins[0]; break;
        case Layout::Input0Null: ins[0] = nullptr; break;
        case Layout::Input1Null: ins[1] = nullptr; break;
        case Layout::Input1Aliased: ins[1] = ins[0]; break;
        case Layout::Output0Null: outs[0] = nullptr; break;
        case Layout::Output1Null: outs[1] = nullptr; break;
        case Layout::Output1Aliased: outs[1] = outs[0]; break;
        case Layout::AllNull: ins[0] = ins[1] = outs[0] = outs[1] = nullptr; break;
        }
        for (uint32_t p = 0; p < 2; ++p) {
            lilv_instance_connect_port(instance(), p, ins[p]);
            lilv_instance_connect_port(instance(), 2 + p, outs[p]);
        }
        host->run(frames);
        for (size_t c = 0; c < 2; ++c) {
            if (!outs[c])
                continue;
            for (uint32_t i = 0; i < frames; ++i)
                if (!std::isfinite(outs[c][i])) {
                    ADD_FAILURE() << where << ": output " << c << " frame " << i << " of " << frames << " is "
                                  << outs[c][i];
                    return;
                }
        }
    }

    // Behaves again: the starting values, a restart, then a tone comes out, finite and not
    // silent.
    void expectAudioBack(const std::string& where) {
        for (size_t i = 0; i < symbols.size(); ++i)
            host->control(symbols[i]) = builtInParameters()[i].defaultValue;
        host->deactivate();
        host->activate();
        float loudest = 0.0f;
        for (int n = 0; n < 40; ++n) {
            runBlock(block, Layout::Separate, where + ", recovering");
            if (n >= 30)
                for (const auto& o : out)
                    for (uint32_t i = 0; i < block; ++i)
                        loudest = std::max(loudest, std::fabs(o[i]));
        }
        EXPECT_GT(loudest, 1e-4f) << where << ": no audio after the host behaved again";
    }

    std::unique_ptr<Lv2Host> host;
    std::vector<std::string> symbols;
    std::vector<std::vector<float>> in{2, std::vector<float>(block)}, out{2, std::vector<float>(block)};
    long clock = 0;
};

// Each bad value on each control while running and across a restart; audio comes back
// after every one. A control port left unconnected is skipped.
TEST_F(Lv2StressTest, AudioComesBackAfterEachBadControlValue) {
    for (size_t p = 0; p < symbols.size(); ++p) {
        for (float v : badValues) {
            const std::string where = symbols[p] + " = " + std::to_string(v);
            host->control(symbols[p]) = v;
            for (uint32_t frames : {block, 1u, 1500u})
                runBlock(frames, Layout::Separate, where + ", running");
            host->deactivate();
            host->activate();
            runBlock(block, Layout::Separate, where + ", restarted");
            expectAudioBack(where);
        }
        lilv_instance_connect_port(instance(), firstControlPort + static_cast<uint32_t>(p), nullptr);
        runBlock(block, Layout::Separate, symbols[p] + " unconnected");
        lilv_instance_connect_port(instance(), firstControlPort + static_cast<uint32_t>(p), &host->control(symbols[p]));
        if (HasFailure())
            return;
    }
}

// Every layout at block lengths 0, 1, around the length the plug-in was told and far
// beyond it.
TEST_F(Lv2StressTest, EveryLayoutAndBlockLength) {
    for (Layout layout : layouts)
        for (uint32_t frames : {0u, 1u, block - 1, block, block + 1, 4096u, hugeBlock})
            runBlock(frames, layout, "layout " + std::to_string(static_cast<int>(layout)) + ", " +
                                         std::to_string(frames) + " frames");
    expectAudioBack("layouts");
}

// Runs outside activate ... deactivate are silence; activate and deactivate in any order,
// repeated, leave a plug-in that plays once it is active.
TEST_F(Lv2StressTest, ActivateAndDeactivateInAnyOrder) {
    auto expectSilence = [&](const std::string& where) {
        runBlock(block, Layout::Separate, where);
        for (const auto& o : out)
            EXPECT_EQ(std::vector<float>(o.begin(), o.begin() + block), std::vector<float>(block, 0.0f)) << where;
    };
    host = std::make_unique<Lv2Host>(PluginIdentity::uri, 48000.0, block, lv2Bundle, false);
    expectSilence("never activated");
    host->deactivate();
    lilv_instance_deactivate(instance()); // deactivate on an inactive instance
    expectSilence("deactivated before activation");
    host->activate();
    lilv_instance_activate(instance()); // activate on an active one
    runBlock(block, Layout::Separate, "activated twice");
    host->deactivate();
    lilv_instance_deactivate(instance());
    expectSilence("deactivated twice");
    for (int n = 0; n < 3; ++n) {
        host->activate();
        runBlock(block, Layout::Separate, "activated again");
        host->deactivate();
    }
    expectAudioBack("activate/deactivate");
}

} // namespace
