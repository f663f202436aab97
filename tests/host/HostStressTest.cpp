// A hostile host: seeded random sequences of opcodes and arguments, absurd parameter
// values, sampling rates and block sizes, more frames than the block size, null and aliased
// buffers. Nothing may crash, every output sample written must be finite, and audio must
// come back once the host behaves again.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "HostTestSupport.h"

using namespace vkr::host;
using namespace vkr::test;

namespace {

constexpr size_t maxFrames = 8192;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const std::vector<float> badValues = {nan, inf, -inf, -1.0f, 2.0f, 1e30f, -0.0f, 1e-40f};
const std::vector<float> sampleRates = {0.0f, -1.0f, nan, inf, 8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f,
                                        384000.0f};
const std::vector<VstIntPtr> blockSizes = {0,     1,     -1,      64,      480,
                                           512,   4096,  65536,   1 << 24, std::numeric_limits<VstInt32>::max(),
                                           std::numeric_limits<VstIntPtr>::max(), std::numeric_limits<VstIntPtr>::min()};

// How a block's buffers are laid out.
enum class Layout { Separate, InPlace, Input1Null, Input1Aliased, Output1Null, Output1Aliased, NoInputs, NoOutputs };
const std::vector<Layout> layouts = {Layout::Separate,      Layout::InPlace,        Layout::Input1Null,
                                     Layout::Input1Aliased, Layout::Output1Null,    Layout::Output1Aliased,
                                     Layout::NoInputs,      Layout::NoOutputs};

class HostStressTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        plugin = std::make_unique<VstPlugin>(GetParam());
        buffers = std::make_unique<AudioBuffers>(plugin->numInputs(), plugin->numOutputs(), maxFrames);
        for (VstInt32 i = 0; i < plugin->numParameters(); ++i)
            startValues.push_back(plugin->getParameter(i));
        startPlugin(*plugin);
    }

    // One block in the given layout; every output sample the plug-in can see must come
    // back finite (outputs start as NaN, so a block that writes nothing fails too).
    void block(size_t frames, Layout layout, const std::string& where) {
        AudioBuffers& b = *buffers;
        b.reset();
        b.tone(frames, clock);
        clock += static_cast<long>(frames);
        b.fillOutputs(nan);
        size_t ins = b.in.size(), outs = b.out.size();
        switch (layout) {
        case Layout::Separate:
        case Layout::NoInputs:
        case Layout::NoOutputs:
            break;
        case Layout::InPlace:
            for (size_t c = 0; c < std::min(ins, outs); ++c)
                b.outPointers[c] = b.inPointers[c];
            break;
        case Layout::Input1Null:
            if (ins > 1)
                b.inPointers[1] = nullptr;
            break;
        case Layout::Input1Aliased:
            if (ins > 1)
                b.inPointers[1] = b.inPointers[0];
            break;
        case Layout::Output1Null:
            if (outs > 1)
                b.outPointers[1] = nullptr;
            break;
        case Layout::Output1Aliased:
            if (outs > 1)
                b.outPointers[1] = b.outPointers[0];
            break;
        }
        float** in = layout == Layout::NoInputs ? nullptr : b.inputs();
        float** out = layout == Layout::NoOutputs ? nullptr : b.outputs();
        plugin->processReplacing(in, out, static_cast<VstInt32>(frames));
        if (!out)
            return;
        for (size_t c = 0; c < outs; ++c) {
            const float* o = b.outPointers[c];
            if (!o)
                continue;
            for (size_t i = 0; i < frames; ++i)
                if (!std::isfinite(o[i])) {
                    ADD_FAILURE() << where << ": output " << c << " frame " << i << " of " << frames << " is " << o[i];
                    return;
                }
        }
    }

    // Behaves again: suspend, a sane rate, block size and the starting parameter values,
    // resume; then a tone must come out, finite and not silent.
    void expectAudioBack(const std::string& where) {
        plugin->suspend();
        plugin->setSampleRate(48000.0f);
        plugin->setBlockSize(512);
        for (size_t i = 0; i < startValues.size(); ++i)
            plugin->setParameter(static_cast<VstInt32>(i), startValues[i]);
        plugin->resume();
        float loudest = 0.0f;
        for (int n = 0; n < 40; ++n) {
            block(512, Layout::Separate, where + ", recovering");
            if (n >= 30)
                for (const auto& o : buffers->out)
                    for (size_t i = 0; i < 512; ++i)
                        loudest = std::max(loudest, std::fabs(o[i]));
        }
        EXPECT_GT(loudest, 1e-4f) << where << ": no audio after the host behaved again";
    }

    std::unique_ptr<VstPlugin> plugin;
    std::unique_ptr<AudioBuffers> buffers;
    std::vector<float> startValues;
    long clock = 0;
};

// Each bad value on its own, applied while running and across a suspend/resume; audio
// comes back after every one.
TEST_P(HostStressTest, AudioComesBackAfterEachBadValue) {
    struct Case {
        std::string what;
        std::function<void()> apply;
    };
    std::vector<Case> cases;
    for (float rate : sampleRates)
        cases.push_back({"sample rate " + std::to_string(rate), [this, rate] { plugin->setSampleRate(rate); }});
    for (VstIntPtr size : blockSizes)
        cases.push_back({"block size " + std::to_string(size),
                         [this, size] { plugin->dispatch(effSetBlockSize, 0, size); }});
    for (VstInt32 p = 0; p < plugin->numParameters(); ++p)
        for (float v : badValues)
            cases.push_back({"parameter " + std::to_string(p) + " = " + std::to_string(v),
                             [this, p, v] { plugin->setParameter(p, v); }});
    for (VstInt32 index : {-1, plugin->numParameters(), std::numeric_limits<VstInt32>::max()})
        cases.push_back({"parameter index " + std::to_string(index), [this, index] { plugin->setParameter(index, 0.5f); }});
    for (const Case& c : cases) {
        c.apply();
        for (size_t frames : {size_t(512), size_t(1), size_t(1500)})
            block(frames, Layout::Separate, c.what + ", running");
        plugin->suspend();
        plugin->resume();
        for (size_t frames : {size_t(512), size_t(3000)})
            block(frames, Layout::Separate, c.what + ", resumed");
        expectAudioBack(c.what);
    }
}

// Every buffer layout, frame counts around and above the block size, and blocks that the
// plug-in cannot run (before a resume, while suspended).
TEST_P(HostStressTest, EveryLayoutAndFrameCount) {
    for (Layout layout : layouts)
        for (size_t frames : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(513), size_t(2000), maxFrames})
            block(frames, layout, "layout " + std::to_string(static_cast<int>(layout)) + ", " +
                                      std::to_string(frames) + " frames");
    plugin->suspend();
    block(512, Layout::Separate, "suspended");
    plugin->resume();
    expectAudioBack("layouts");

    // A new effect that was never resumed, before and after its rate and block size.
    plugin = std::make_unique<VstPlugin>(GetParam());
    plugin->open();
    block(512, Layout::Separate, "never resumed");
    plugin->setSampleRate(48000.0f);
    plugin->setBlockSize(512);
    block(512, Layout::Separate, "never resumed, block size set");
}

// Seeded random sequences of everything above and of any opcode with any argument.
TEST_P(HostStressTest, RandomOpcodeSequences) {
    // Opcodes a host cannot send with made-up arguments: close deletes the effect, and
    // editor open takes a real window of the display.
    auto sendable = [](VstInt32 op) { return op != effClose && op != effEditOpen; };
    const std::vector<VstInt32> indices = {-1, 0, 1, 2, 7, 8, 100, std::numeric_limits<VstInt32>::max()};
    const std::vector<float> opts = {0.0f, nan, inf, -1.0f, 48000.0f, 0.5f};
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        auto pick = [&](const auto& list) { return list[random() % list.size()]; };
        auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
        // Zeroed scratch for any pointer argument: a large string buffer, an empty event
        // list, an empty speaker arrangement, a place for a returned pointer.
        std::vector<char> scratch(4096), scratch2(4096);
        for (int step = 0; step < 300; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            SCOPED_TRACE(where);
            std::fill(scratch.begin(), scratch.end(), 0);
            std::fill(scratch2.begin(), scratch2.end(), 0);
            const double action = std::uniform_real_distribution<double>(0, 1)(random);
            if (action < 0.35) {
                size_t frames = pick(std::vector<size_t>{0, 1, 2, 17, 64, 480, 512, 513, 1024, 1500, maxFrames});
                block(frames, chance(0.6) ? Layout::Separate : pick(layouts), where);
            } else if (action < 0.45) {
                VstInt32 index = static_cast<VstInt32>(random() % static_cast<unsigned>(plugin->numParameters() + 2)) - 1;
                float v = chance(0.5) ? pick(badValues) : std::uniform_real_distribution<float>(0, 1)(random);
                plugin->setParameter(index, v);
                plugin->getParameter(index);
            } else if (action < 0.5) {
                // A ramp of one parameter across blocks, beyond both ends.
                VstInt32 index = static_cast<VstInt32>(random() % static_cast<unsigned>(std::max(1, plugin->numParameters())));
                for (int n = 0; n <= 16; ++n) {
                    plugin->setParameter(index, -0.25f + 1.5f * static_cast<float>(n) / 16.0f);
                    block(256, Layout::Separate, where + ", ramp");
                }
            } else if (action < 0.6) {
                plugin->dispatch(effSetSampleRate, 0, 0, nullptr, pick(sampleRates));
            } else if (action < 0.7) {
                plugin->dispatch(effSetBlockSize, 0, pick(blockSizes));
            } else if (action < 0.8) {
                plugin->dispatch(pick(std::vector<VstInt32>{effMainsChanged, effMainsChanged, effStartProcess, effStopProcess}),
                                 0, pick(std::vector<VstIntPtr>{0, 1, 2, -1}));
            } else {
                VstInt32 op = static_cast<VstInt32>(random() % 80);
                if (!sendable(op))
                    continue;
                VstIntPtr value = pick(std::vector<VstIntPtr>{0, 1, -1, 2, 1000, std::numeric_limits<VstIntPtr>::max()});
                if (op == effSetChunk)
                    value = static_cast<VstIntPtr>(scratch.size());
                if (op == effSetSpeakerArrangement)
                    value = reinterpret_cast<VstIntPtr>(scratch2.data());
                void* ptr = chance(0.2) ? nullptr : scratch.data();
                plugin->dispatch(op, pick(indices), value, ptr, pick(opts));
            }
            if (step % 50 == 49)
                expectAudioBack(where);
            if (HasFailure())
                return;
        }
        expectAudioBack("seed " + std::to_string(seed) + " end");
    }
}

// One NaN, infinite or huge input sample on either channel, at every setting of the switches
// that change the signal path (as far as the plug-in has them): no output sample is ever
// non-finite, and half a second later the output is that of a fresh instance fed the clean
// input, to 1e-3 of its rms.
TEST_P(HostStressTest, RecoversFromOneBadInputSample) {
    constexpr VstInt32 frames = 512;
    constexpr long badAt = 50 * frames + 100;
    constexpr long after = 24000;  // 0.5 s at 48 kHz
    constexpr long window = 4800;
    constexpr long total = badAt + after + window;
    using Setting = std::vector<std::pair<VstInt32, float>>;
    std::vector<Setting> settings = {{}};
    const std::vector<std::pair<std::string, std::vector<float>>> switches = {
        {"CPU", {0.0f, 1.0f}}, {"Oversampling", {0.0f, 0.5f, 1.0f}}, {"EQ_Position", {0.0f, 0.5f, 1.0f}}};
    for (const auto& [name, values] : switches) {
        VstInt32 index = -1;
        try {
            index = plugin->findParameter(name);
        } catch (const HostError&) {
            continue;
        }
        std::vector<Setting> more;
        for (const Setting& s : settings)
            for (float v : values) {
                more.push_back(s);
                more.back().emplace_back(index, v);
            }
        settings = more;
    }
    // A plug-in without them (the test effect, a plain gain) makes no promise about bad input.
    if (settings.size() == 1)
        GTEST_SKIP() << "no CPU, Oversampling or EQ_Position switch";
    // Both outputs of a fresh instance at a setting, with the bad sample at badAt when
    // badChannel is 0 or 1; every output sample must be finite.
    auto play = [&](const Setting& setting, int badChannel, float bad, const std::string& where) {
        VstPlugin p(GetParam());
        p.open();
        p.setSampleRate(48000.0f);
        p.setBlockSize(frames);
        for (const auto& [index, value] : setting)
            p.setParameter(index, value);
        p.resume();
        AudioBuffers b(p.numInputs(), p.numOutputs(), frames);
        std::vector<std::vector<float>> out(b.out.size());
        for (long t = 0; t < total; t += frames) {
            b.tone(frames, t);
            if (badChannel >= 0 && static_cast<size_t>(badChannel) < b.in.size() && badAt >= t && badAt < t + frames)
                b.in[static_cast<size_t>(badChannel)][static_cast<size_t>(badAt - t)] = bad;
            b.fillOutputs(nan);
            p.processReplacing(b.inputs(), b.outputs(), frames);
            for (size_t c = 0; c < out.size(); ++c)
                out[c].insert(out[c].end(), b.out[c].begin(), b.out[c].end());
        }
        for (size_t c = 0; c < out.size(); ++c)
            for (size_t i = 0; i < out[c].size(); ++i)
                if (!std::isfinite(out[c][i])) {
                    ADD_FAILURE() << where << ": output " << c << " frame " << i << " is " << out[c][i];
                    break;
                }
        return out;
    };
    for (const Setting& setting : settings) {
        std::string name;
        for (const auto& [index, value] : setting)
            name += plugin->parameterName(index) + "=" + std::to_string(value) + " ";
        const auto fresh = play(setting, -1, 0.0f, name + "clean");
        for (float bad : {nan, inf, -inf, 3.4e38f, -3.4e38f})
            for (int channel : {0, 1}) {
                const std::string where = name + "input " + std::to_string(channel) + " = " + std::to_string(bad);
                const auto out = play(setting, channel, bad, where);
                for (size_t c = 0; c < out.size(); ++c) {
                    double error = 0.0, level = 0.0;
                    for (long i = badAt + after; i < total; ++i) {
                        const double d = double(out[c][size_t(i)]) - fresh[c][size_t(i)];
                        error += d * d;
                        level += double(fresh[c][size_t(i)]) * fresh[c][size_t(i)];
                    }
                    EXPECT_LE(std::sqrt(error), 1e-3 * std::sqrt(level)) << where << ", output " << c;
                }
            }
        if (HasFailure())
            return;
    }
}

VKR_HOST_TEST_SUITE(HostStressTest);

} // namespace
