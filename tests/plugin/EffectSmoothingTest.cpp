// The effect as a host hears it while settings change: no click when any kind of control
// jumps (a gain, a potentiometer, a switch of the chain, the oversampling factor, the
// stereo switch, the second stage's form), nothing allocated while controls move, and the
// start after resume the same whatever the host's block size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "VkrVST2Effect.h"
#include "circuit/Potentiometer.h"
#include "core/Context.h"
#include "core/Driver.h"
#include "core/Graph.h"
#include "support/AllocationCheck.h"

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

constexpr float rate = 48000.0f;

std::unique_ptr<VkrVST2Effect> startedEffect(VstInt32 block) {
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    effect->setSampleRate(rate);
    effect->setBlockSize(block);
    effect->resume();
    return effect;
}

struct Move {
    size_t frame;
    VstInt32 parameter;
    float value;
};

// The outputs for the input, in host blocks of the given size, with parameter moves at the
// first block boundary at or after their frames.
void renderInto(VkrVST2Effect& effect, const std::vector<float>& input, size_t block, const std::vector<Move>& moves,
                std::vector<float>& out, std::vector<float>& right) {
    for (size_t at = 0; at < input.size(); at += block) {
        for (const Move& m : moves)
            if (m.frame >= at && m.frame < at + block)
                effect.setParameter(m.parameter, m.value);
        const size_t n = std::min(block, input.size() - at);
        float* in[] = {const_cast<float*>(input.data() + at), const_cast<float*>(input.data() + at)};
        float* outs[] = {out.data() + at, right.data() + at};
        effect.processReplacing(in, outs, static_cast<VstInt32>(n));
    }
}

// Output 0 (or 1) as above.
std::vector<float> render(VkrVST2Effect& effect, const std::vector<float>& input, size_t block,
                          const std::vector<Move>& moves = {}, int output = 0) {
    std::vector<float> out(input.size()), right(input.size());
    renderInto(effect, input, block, moves, out, right);
    return output == 0 ? out : right;
}

float peak(const std::vector<float>& x) {
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// What is above 5 kHz: an eighth-order Butterworth high-pass (bilinear, four sections), in
// double precision.
std::vector<double> highPassed(const std::vector<float>& x) {
    const double k = std::tan(M_PI * 5000.0 / rate);
    std::vector<double> y(x.begin(), x.end());
    for (int i = 0; i < 4; ++i) {
        const double q = 1.0 / (2.0 * std::sin(M_PI * (2.0 * i + 1.0) / 16.0));
        const double norm = 1.0 / (1.0 + k / q + k * k);
        const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
        const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = out, v = out;
        }
    }
    return y;
}

double peakOf(const std::vector<double>& x, size_t from, size_t to) {
    double p = 0.0;
    for (size_t i = from; i < to; ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

// A clean 220 Hz tone at -30 dBFS with one control jumping half way through the second: the
// high-passed output in the 50 ms after the jump, in dB re the tone's peak, against the aim
// (-40 dB, or 6 dB over the steady output's own content there when that is more).
struct Click {
    double figure, aim;
};

Click clickOf(VstInt32 parameter, float from, float to, int output = 0, size_t block = 480) {
    const size_t length = static_cast<size_t>(rate), jump = length / 2, window = length / 20;
    std::vector<float> tone(length);
    for (size_t i = 0; i < length; ++i)
        tone[i] = static_cast<float>(std::pow(10.0, -1.5) * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate));
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    effect->setParameter(parameter, from);
    effect->setSampleRate(rate);
    effect->setBlockSize(static_cast<VstInt32>(block));
    effect->resume();
    const std::vector<float> y = render(*effect, tone, block, {{jump, parameter, to}}, output);
    const std::vector<double> high = highPassed(y);
    double tonePeak = 0.0;
    for (size_t i = jump - 2 * window; i < jump - window / 2; ++i)
        tonePeak = std::max(tonePeak, static_cast<double>(std::fabs(y[i])));
    for (size_t i = length - 2 * window; i < length; ++i)
        tonePeak = std::max(tonePeak, static_cast<double>(std::fabs(y[i])));
    const double steady = std::max(peakOf(high, jump - 2 * window, jump - window / 2), peakOf(high, length - 2 * window, length));
    const size_t at = jump / block * block + (jump % block ? block : 0);
    const double click = peakOf(high, at, at + window);
    return {20.0 * std::log10(click / tonePeak), std::max(-40.0, 20.0 * std::log10(steady / tonePeak) + 6.0)};
}

TEST(EffectSmoothing, NoControlJumpClicks) {
    enum { Input, Gain, Vol, Oversampling, Bass, Treble, EQ_Position, Stereo, CPU };
    struct Case {
        VstInt32 parameter;
        float from, to;
        int output;
    };
    const Case cases[] = {
        {Vol, 0.5f, 0.05f, 0}, {Vol, 0.1f, 1.0f, 0}, {Input, 0.5f, 1.0f, 0},  // gains
        {Treble, 0.5f, 1.0f, 0}, {Treble, 1.0f, 0.0f, 0}, {Bass, 0.0f, 1.0f, 0},  // tone stack wipers
        {Gain, 0.0f, 1.0f, 0}, {Gain, 1.0f, 0.5f, 0},                           // the second stage's
        {EQ_Position, 0.0f, 1.0f, 0}, {EQ_Position, 1.0f, 0.0f, 0},              // switches
        {Oversampling, 1.0f, 0.0f, 0}, {Oversampling, 0.0f, 1.0f, 0},
        {Stereo, 0.0f, 1.0f, 1}, {Stereo, 1.0f, 0.0f, 1},
        {CPU, 1.0f, 0.0f, 0}, {CPU, 0.0f, 1.0f, 0},                            // the second stage's form
    };
    for (const Case& c : cases) {
        const Click k = clickOf(c.parameter, c.from, c.to, c.output);
        EXPECT_LE(k.figure, k.aim) << "parameter " << c.parameter << " " << c.from << " -> " << c.to;
    }
}

// Switching the second stage's form hands the state over and crosses over between the
// forms: on silence nothing is heard, on a tone the output keeps its level.
TEST(EffectSmoothing, SwitchingTheSecondStagesFormNeverThumps) {
    constexpr VstInt32 CPU = 8;
    const size_t length = static_cast<size_t>(rate), jump = length / 2;
    for (double amplitude : {0.0, 0.1}) {
        std::vector<float> input(length);
        for (size_t i = 0; i < length; ++i)
            input[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate));
        for (float from : {1.0f, 0.0f}) {
            SCOPED_TRACE("amplitude " + std::to_string(amplitude) + ", CPU from " + std::to_string(from));
            std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
            effect->setParameter(CPU, from);
            effect->setSampleRate(rate);
            effect->setBlockSize(480);
            effect->resume();
            const std::vector<float> y = render(*effect, input, 480, {{jump, CPU, 1.0f - from}});
            const std::vector<float> before(y.begin() + static_cast<long>(jump / 2), y.begin() + static_cast<long>(jump));
            const std::vector<float> after(y.begin() + static_cast<long>(jump), y.end());
            if (amplitude == 0.0)
                EXPECT_LE(peak(after), 0.01f);
            else
                EXPECT_LE(20.0 * std::log10(peak(after) / peak(before)), 1.0);
        }
    }
}

TEST(EffectSmoothing, ControlsMovingEveryBlockAllocateNothing) {
    auto effect = startedEffect(480);
    std::vector<float> tone(480 * 200);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.1f * std::sin(0.0288f * static_cast<float>(i));
    std::vector<Move> moves;
    for (size_t b = 0; b < 200; ++b)
        for (VstInt32 p = 0; p < 9; ++p)
            moves.push_back({b * 480, p, static_cast<float>((b * 7 + static_cast<size_t>(p) * 3) % 11) / 10.0f});
    std::vector<float> out(tone.size()), right(tone.size());
    renderInto(*effect, tone, 480, {}, out, right);  // warm
    const vkr::test::Allocations moved =
        vkr::test::countAllocations([&] { renderInto(*effect, tone, 480, moves, out, right); });
    EXPECT_EQ(moved.news, 0);
    EXPECT_EQ(moved.mallocs, 0);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(EffectSmoothing, TheStartAfterResumeIsTheSameAtEveryBlockSize) {
    const std::vector<float> silence(static_cast<size_t>(rate / 2), 0.0f);
    auto reference = startedEffect(480);
    const float at480 = peak(render(*reference, silence, 480));
    ASSERT_GT(at480, 0.0f);
    for (VstInt32 block : {1, 2, 7}) {
        auto effect = startedEffect(block);
        const float p = peak(render(*effect, silence, static_cast<size_t>(block)));
        EXPECT_LT(std::fabs(20.0 * std::log10(p / at480)), 1.0) << "block " << block << ": " << p << " against " << at480;
        EXPECT_EQ(effect->getDriver()->getBlockSize(), block);
    }
}

// The two channels' tone stacks run side by side while their controls are still; a moving
// potentiometer still moves in steps inside the block in both.
TEST(EffectSmoothing, APotentiometerMovesInStepsInBothChannels) {
    enum { Treble = 5, EQ_Position = 6 };
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    effect->setParameter(EQ_Position, 0.5f);  // both tone-stack pairs in the chain
    effect->setSampleRate(rate);
    effect->setBlockSize(480);
    effect->resume();
    const std::vector<float> tone(480, 0.01f);
    auto wiper = [&](const char* graph) {
        vkr::Element* e = effect->getDriver()->getGraph(graph)->getContext()->getElementByName("Treble");
        return dynamic_cast<vkr::Potentiometer&>(*e).getWiper();
    };
    render(*effect, tone, 480);
    const float before = wiper("Baxandall");
    effect->setParameter(Treble, 1.0f);
    render(*effect, tone, 480);  // half of the ramp
    const float halfway = wiper("Baxandall");
    EXPECT_EQ(wiper("BaxandallS"), halfway);
    render(*effect, tone, 480);
    const float after = wiper("Baxandall");
    EXPECT_LT(before, halfway);
    EXPECT_LT(halfway, after);
    for (const char* graph : {"BaxandallS", "Baxandall_pre", "Baxandall_preS"})
        EXPECT_EQ(wiper(graph), after) << graph;
}

} // namespace
