/*
 * Tests the Fir filter and its two polyphase variants, which reduce or raise the sample rate by an
 * integer factor. Taps and input come from a Python script together with a float result to be
 * matched bit for bit and a double result to be matched within a tolerance. The same signal is
 * then driven through blocks of varying length, single samples, iterations or a graph, and the
 * outputs are compared. The other tests pin down refusals, history handling, coefficient layout
 * and the absence of allocations while processing. A polyphase filter needs its factor before it
 * accepts a block size or taps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ElementTestSupport.h"
#include "FirTestSupport.h"
#include "ProbeFilter.h"
#include "core/VKRException.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/DSPGraph.h"
#include "dsp/Fir.h"
#include "dsp/PolyphaseDownsampler.h"
#include "dsp/PolyphaseUpsampler.h"
#include "support/AllocationCounter.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// One reference case. exact is compared bit for bit, so it is held as float like the filter
// output; reference stays double because it is compared within a tolerance.
struct OracleRun {
    std::vector<float> taps, input, exact;
    std::vector<double> reference;
};

// Runs the script and expects exactly four lines, in the order taps, input, exact, reference. Any
// other count throws, so a broken script run cannot pass for a filter mismatch.
OracleRun oracle(const std::string& args) {
    auto lines = oracleLines("fir_exact.py", args);
    if (lines.size() != 4)
        throw std::runtime_error("fir_exact.py " + args + ": unexpected output");
    return {floats(lines[0]), floats(lines[1]), floats(lines[2]), lines[3]};
}

std::shared_ptr<std::vector<float>> values(std::vector<float> v) {
    return std::make_shared<std::vector<float>>(std::move(v));
}

// T is the concrete filter type, so the init of that class is called with a property map, which is
// where a polyphase filter checks its factor.
template <typename T>
void initWith(T& f, const std::string& name, const PropertyMap& properties) {
    auto context = firContext();
    f.init(name, properties, context);
}

// Initialises without properties, so no taps are set and a polyphase filter is left without a
// factor.
template <typename T>
void initBare(T& f, const std::string& name) {
    auto context = firContext();
    f.init(name, context);
}

// Feeds one sample per call, so the filter has to carry its history from call to call.
std::vector<float> samples(Fir& f, const std::vector<float>& input) {
    std::vector<float> out;
    for (float x : input)
        out.push_back(f.process(x));
    return out;
}

// Runs two iterations per sample, a wrong value first and the real one second, then commits with
// endIteration. The output equals plain processing only if the second pass replaces the first and
// the history advances once per sample.
std::vector<float> iterations(Fir& f, const std::vector<float>& input) {
    std::vector<float> out;
    auto in = std::make_shared<std::vector<float>>(1, 0.0f);
    for (float x : input) {
        (*in)[0] = 123.0f; // a tentative value that must not stay in the history
        f.iteration(in, 0, 0);
        (*in)[0] = x;
        f.iteration(in, 0, 1);
        out.push_back(f.getLastIterationResults()[0]);
        f.endIteration(0);
        // After the commit the block result buffer holds the value of the last iteration.
        EXPECT_EQ(f.getResult(0)[0], out.back());
    }
    return out;
}

// Block lengths for cutting up the input. None exceeds 64, the block size set by the tests that
// use them, and the uneven lengths move the block edges to offsets that are not multiples of four.
const std::vector<std::vector<std::size_t>> splits = {{64}, {1}, {7, 64, 13, 2}, {33, 5}};

} // namespace

TEST(Fir, MatchesTheLaneOrderBitForBitAndConvolveInEveryDrivingMode) {
    // The counts surround the width of four lanes: 1 and 3 leave a block partly filled, 4 fills
    // it, 5 spills one tap into a second block. 256 is the largest count accepted.
    for (int taps : {1, 3, 4, 5, 17, 64, 255, 256}) {
        SCOPED_TRACE("taps " + std::to_string(taps));
        const OracleRun r = oracle("fir " + std::to_string(taps) + " 300 " + std::to_string(taps));
        for (const auto& split : splits) {
            Fir f;
            initBare(f, "f");
            f.setCoefficients(r.taps.data(), r.taps.size());
            f.setBlockSize(64);
            // The lambda gives the output length for an input block of n samples, which for a
            // plain FIR is n itself.
            const std::vector<float> y =
                runBlocks(f, r.input, split, [](std::size_t n) { return n; });
            expectBitsEqual(y, r.exact, "blocks");
            // The tolerance grows with the number of summed products: 1e-4 for 5 taps, about 5e-3
            // for 256.
            expectNear(y, r.reference, 2e-5 * taps, "numpy.convolve");
        }
        Fir single, iterated;
        for (Fir* f : {&single, &iterated}) {
            initBare(*f, "f");
            f->setCoefficients(r.taps.data(), r.taps.size());
            // A block size of 1 is enough for the per-sample and iteration forms, which handle one
            // sample per call.
            f->setBlockSize(1);
        }
        expectBitsEqual(samples(single, r.input), r.exact, "process(float)");
        expectBitsEqual(iterations(iterated, r.input), r.exact, "iteration");
    }
}

TEST(Fir, CoefficientsTextFillsAlignedFourTapBlocks) {
    Fir f;
    initWith(f, "f", {{"Coefficients", "1|2|3|4|5|6|7|8|9"}});
    EXPECT_EQ(f.getTapCount(), 9u);
    // Nine taps need three blocks of four, and the last one is padded with zeros to 9, 0, 0, 0.
    ASSERT_EQ(f.getBlockCount(), 3u);
    const Float4Vector& blocks = f.getCoefficientBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    // Aligned SIMD loads of four floats need addresses that are multiples of 16.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks.data()) % 16, 0u);
    const float expected[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 0, 0, 0}};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(blocks[j][k], expected[j][k]) << j << "," << k;

    // Taps 1..5 with an impulse: the same sequence for blocks of 2 and one block of 10.
    Fir a, b;
    initWith(a, "a", {{"Coefficients", "1|2|3|4|5"}});
    initWith(b, "b", {{"Coefficients", "1|2|3|4|5"}});
    a.setBlockSize(10);
    b.setBlockSize(10);
    std::vector<float> impulse(10, 0.0f);
    // An impulse plays the taps back in order, and the zero padding adds nothing after the fifth.
    // With blocks of 2 the last tap comes out in the third call, so this also shows that the
    // history crosses block edges.
    impulse[0] = 1.0f;
    const std::vector<float> want = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0};
    auto same = [](std::size_t n) { return n; };
    EXPECT_EQ(runBlocks(a, impulse, {2}, same), want);
    EXPECT_EQ(runBlocks(b, impulse, {10}, same), want);
}

TEST(Fir, RefusedTapSetsLeaveThePreviousTaps) {
    Fir f;
    initWith(f, "f", {{"Coefficients", "1|2"}});
    std::vector<float> many(257, 0.5f);
    // The limit is on the order, which is the tap count minus one: 256 taps have order 255 and
    // pass, while the 257 tried below have order 256 and are refused.
    EXPECT_NO_THROW(f.setCoefficients(many.data(), 256));
    EXPECT_EQ(f.getTapCount(), 256u);
    EXPECT_EQ(f.getBlockCount(), 64u);
    // Goes back to two taps of 0.5, which differ from the initial 1 and 2, so the checks after the
    // refusals can tell which set survived.
    f.setCoefficients(many.data(), 2);
    EXPECT_EQ(messageOf([&] { f.setCoefficients(many.data(), 257); }),
              "Maximum filter order is 255. You requested: 256");
    EXPECT_EQ(messageOf([&] { f.setCoefficients(nullptr, 3); }), "Fir: b cannot be null");
    auto other = values({1, 2, 3});
    EXPECT_EQ(messageOf([&] { f.propertyChanged("Taps", other); }), "Fir: Invalid property name Taps");
    EXPECT_THROW(f.propertyChanged("Taps", other), InvalidArgumentException);
    std::shared_ptr<std::vector<float>> none;
    EXPECT_EQ(messageOf([&] { f.propertyChanged("Coefficients", none); }), "Fir: b cannot be null");
    // Each refusal above happens before the stored taps are touched, so both the count and the
    // values are still those of the last accepted set.
    EXPECT_EQ(f.getTapCount(), 2u);
    EXPECT_EQ(f.getTaps()[1], 0.5f);

    PolyphaseUpsampler u;
    initWith(u, "u", {{"Factor", "2"}});
    EXPECT_NO_THROW(u.setCoefficients(many.data(), 255));
    // The tap count is rounded up to a multiple of the factor so that the phases have equal
    // length: 255 becomes 256 with factor 2, and the padded count is the one reported.
    EXPECT_EQ(u.getTapCount(), 256u);
    PolyphaseUpsampler one;
    // With factor 1 there is one phase and no padding, so 257 taps are counted as they are.
    initWith(one, "one", {{"Factor", "1"}, {"Coefficients", "1|2|3"}});
    EXPECT_EQ(messageOf([&] { one.setCoefficients(many.data(), 257); }),
              "PolyphaseUpsampler: Maximum filter order is 255. You requested: 256");
    // A count of zero is an error here, whereas a plain Fir takes it as a silent filter.
    EXPECT_EQ(messageOf([&] { one.setCoefficients(many.data(), 0); }),
              "PolyphaseUpsampler: Size of filter coefficients must be greater than zero.");
    EXPECT_EQ(messageOf([&] { one.setCoefficients(nullptr, 4); }),
              "PolyphaseUpsampler: b cannot be null");
    // The property name check reports itself as Fir even when called on an upsampler.
    EXPECT_EQ(messageOf([&] { one.propertyChanged("B", other); }), "Fir: Invalid property name B");
    EXPECT_EQ(one.getTapCount(), 3u);
    EXPECT_EQ(one.getCoefficientBlocks()[0][2], 3.0f);
}

TEST(Fir, WithoutTapsEveryFormGivesSilence) {
    Fir f;
    initBare(f, "f");
    PolyphaseDownsampler d;
    initWith(d, "d", {{"Factor", "3"}});
    PolyphaseUpsampler u;
    initWith(u, "u", {{"Factor", "2"}});
    f.setBlockSize(8);
    d.setBlockSize(8);
    u.setBlockSize(8);
    // The output starts at 7, so zeros show where a filter wrote and a remaining 7 shows where it
    // stopped.
    std::vector<float> in(8, 1.0f), out(16, 7.0f);
    f.process(in.data(), out.data(), 8);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 9),
              (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 7}));
    out.assign(16, 7.0f);
    d.process(in.data(), out.data(), 8);
    // Eight samples with factor 3 give outputs at positions 0, 3 and 6, so three values are
    // written and the fourth is untouched.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{0, 0, 0, 7}));
    u.process(in.data(), out.data(), 8);
    EXPECT_EQ(out, std::vector<float>(16, 0.0f));
    EXPECT_EQ(f.process(1.0f), 0.0f);
    auto x = std::make_shared<std::vector<float>>(1, 1.0f);
    f.iteration(x, 0, 0);
    EXPECT_EQ(f.getLastIterationResults()[0], 0.0f);
    f.endIteration(0);

    // An explicitly empty tap set is the same silent filter.
    Fir empty;
    initWith(empty, "e", {{"Coefficients", "2|2"}});
    empty.setBlockSize(8);
    // A count of zero drops the taps. Had 2|2 stayed active, an input of ones would give 2 and
    // then 4.
    empty.setCoefficients(in.data(), 0);
    empty.process(in.data(), out.data(), 8);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8), std::vector<float>(8, 0.0f));
}

TEST(Fir, BlocksLongerThanTheBlockSizeAreRefused) {
    Fir f;
    initWith(f, "f", {{"Coefficients", "1|1"}});
    PolyphaseDownsampler d;
    initWith(d, "d", {{"Factor", "2"}, {"Coefficients", "1|1"}});
    PolyphaseUpsampler u;
    initWith(u, "u", {{"Factor", "2"}, {"Coefficients", "1|1"}});
    std::vector<float> in(32, 1.0f), out(64, 0.0f);
    std::vector<float*> inputs{in.data()};
    // Before any block size.
    EXPECT_EQ(messageOf([&] { f.process(inputs, 4); }),
              "Fir: Block of 4 samples exceeds maxBlockSize 0. Fir name=f");
    EXPECT_EQ(messageOf([&] { d.process(in.data(), out.data(), 4); }),
              "PolyphaseDownsampler: Block of 4 samples exceeds maxBlockSize 0. PolyphaseDownsampler name=d");
    EXPECT_EQ(messageOf([&] { u.process(inputs, 1); }),
              "PolyphaseUpsampler: Block of 1 samples exceeds maxBlockSize 0. PolyphaseUpsampler name=u");
    // The per-sample form returns 0 at this stage instead of throwing, and there is no result
    // buffer to point to yet.
    EXPECT_EQ(f.process(1.0f), 0.0f);
    EXPECT_EQ(f.getResult(0), nullptr);

    f.setBlockSize(8);
    d.setBlockSize(8);
    u.setBlockSize(8);
    // The upsampler reports its maximum in output samples, 8 times 2, but the limit on a call
    // still counts input samples: 9 is refused against 8 below.
    EXPECT_EQ(u.getMaxBlockSize(), 16);
    EXPECT_EQ(messageOf([&] { f.process(in.data(), out.data(), 9); }),
              "Fir: Block of 9 samples exceeds maxBlockSize 8. Fir name=f");
    EXPECT_EQ(messageOf([&] { d.process(inputs, 9); }),
              "PolyphaseDownsampler: Block of 9 samples exceeds maxBlockSize 8. PolyphaseDownsampler name=d");
    EXPECT_EQ(messageOf([&] { u.process(in.data(), out.data(), 9); }),
              "PolyphaseUpsampler: Block of 9 samples exceeds maxBlockSize 8. PolyphaseUpsampler name=u");
    EXPECT_NO_THROW(f.process(inputs, 8));
    EXPECT_NO_THROW(d.process(inputs, 8));
    EXPECT_NO_THROW(u.process(inputs, 8));
    // Taps 1|1 with factor 2 repeat each input sample, so the last of the 16 outputs is 1 as well.
    EXPECT_EQ(u.getResult(0)[15], 1.0f);
    // Nothing happens without a block or buffers.
    EXPECT_NO_THROW(f.process(nullptr, out.data(), 99));
    EXPECT_NO_THROW(f.process(in.data(), nullptr, 99));
    EXPECT_NO_THROW(f.process(in.data(), out.data(), 0));
}

TEST(Fir, BlockSizesOnlyGrowAndAGrowthClearsTheHistory) {
    Fir f;
    initWith(f, "f", {{"Coefficients", "1|1|1"}});
    EXPECT_EQ(messageOf([&] { f.setBlockSize(0); }), "Fir: Invalid maxBlockSize0");
    EXPECT_EQ(messageOf([&] { f.setBlockSize(-3); }), "Fir: Invalid maxBlockSize-3");
    f.setBlockSize(4);
    EXPECT_EQ(f.getHistorySize(), 4u);
    // The pointer list and getResult must name the same buffer. This is repeated after the growth
    // below, where a stale pointer would show.
    EXPECT_EQ(f.getResults()[0], f.getResult(0));
    EXPECT_EQ(f.process(2.0f), 2.0f);
    f.setBlockSize(2); // smaller: nothing changes
    // The 2 from the previous call is still in the history, so 0 + 2 gives 2.
    EXPECT_EQ(f.process(0.0f), 2.0f);
    f.setBlockSize(16);
    EXPECT_EQ(f.getMaxBlockSize(), 16);
    EXPECT_EQ(f.getResults()[0], f.getResult(0));
    // Without the clearing, the 2 would still be within reach of the third tap and the result
    // would be 2.
    EXPECT_EQ(f.process(0.0f), 0.0f);
    EXPECT_EQ(f.process(3.0f), 3.0f);
    // Reset clears the history without a change of block size; otherwise the 3 would come out
    // again.
    f.reset();
    EXPECT_EQ(f.process(0.0f), 0.0f);
    EXPECT_EQ(messageOf([&] { f.getResult(1); }), "Fir: Invalid output index: 1");

    PolyphaseDownsampler d;
    initBare(d, "d");
    PolyphaseUpsampler u;
    initBare(u, "u");
    // The bare init does not check for a factor, so the missing value is reported at the first
    // call that needs it, here setBlockSize.
    EXPECT_EQ(messageOf([&] { d.setBlockSize(8); }), "Factor is not defined. PolyphaseDownsampler name=d");
    EXPECT_EQ(messageOf([&] { u.setBlockSize(8); }), "Factor is not defined. PolyphaseUpsampler name=u");
    // Without a factor no taps can be split into phases.
    auto taps = values({1, 2, 3});
    EXPECT_EQ(messageOf([&] { u.propertyChanged("Coefficients", taps); }),
              "Factor is not defined. PolyphaseUpsampler name=u");
    EXPECT_EQ(u.getTapCount(), 0u);
}

TEST(Fir, ATapSetReplacedBetweenBlocksKeepsTheNewestSamples) {
    const OracleRun r = oracle("fir 8 96 3");
    const std::vector<float> first(r.input.begin(), r.input.begin() + 48);
    const std::vector<float> second(r.input.begin() + 48, r.input.end());
    auto same = [](std::size_t n) { return n; };
    struct Case {
        std::size_t before, after;
    };
    // The pairs cover a change from two blocks of four to one (5 to 4), from one to two (4 to 8),
    // within two (8 to 5), and between equal counts. With 1 to 6 the old filter has no past
    // samples to hand over.
    for (Case c : {Case{5, 4}, Case{4, 8}, Case{8, 5}, Case{3, 3}, Case{1, 6}}) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
        Fir changed;
        initBare(changed, "c");
        changed.setBlockSize(48);
        changed.setCoefficients(r.taps.data(), c.before);
        runBlocks(changed, first, {48}, same);
        auto replacement = values(std::vector<float>(r.taps.begin(), r.taps.begin() + c.after));
        // The swap goes through the property between two blocks, so the first block runs on the
        // old taps and the second on the new ones.
        changed.propertyChanged("Coefficients", replacement);

        // What the new taps give when only the old filter's history is known.
        std::vector<float> known = first;
        // A filter with N taps needs N - 1 past samples, so the smaller count decides how many can
        // be relied on. For 5 to 4 the newest 3 are kept and older ones zeroed; for 1 to 6 none
        // are kept.
        std::fill(known.begin(), known.end() - static_cast<long>(std::min(c.before, c.after) - 1), 0.0f);
        Fir fresh;
        initBare(fresh, "f");
        fresh.setBlockSize(48);
        fresh.setCoefficients(r.taps.data(), c.after);
        runBlocks(fresh, known, {48}, same);
        expectBitsEqual(runBlocks(changed, second, {48}, same), runBlocks(fresh, second, {48}, same),
                        "after the change");
    }

    PolyphaseUpsampler up;
    initWith(up, "u", {{"Factor", "2"}});
    up.setBlockSize(48);
    up.setCoefficients(r.taps.data(), 8);
    auto twice = [](std::size_t n) { return 2 * n; };
    runBlocks(up, first, {48}, twice);
    auto shorter = values(std::vector<float>(r.taps.begin(), r.taps.begin() + 3));
    // Eight taps with factor 2 are four per phase and need three past inputs. Three taps are
    // padded to four, two per phase, and need one. The old history covers that, so the reference
    // can take the first half without zeroing.
    up.propertyChanged("Coefficients", shorter);
    PolyphaseUpsampler reference;
    initWith(reference, "r", {{"Factor", "2"}});
    reference.setBlockSize(48);
    reference.setCoefficients(r.taps.data(), 3);
    runBlocks(reference, first, {48}, twice);
    expectBitsEqual(runBlocks(up, second, {48}, twice), runBlocks(reference, second, {48}, twice),
                    "upsampler after the change");
}

TEST(PolyphaseDownsampler, MatchesTheLaneOrderAndUpfirdnAcrossBlocksOfWholePeriods) {
    struct Case {
        int taps, factor;
    };
    // 420 is a multiple of each factor used here, so the input ends on a whole period.
    for (Case c : {Case{5, 1}, Case{9, 2}, Case{16, 3}, Case{33, 4}, Case{256, 7}}) {
        SCOPED_TRACE("taps " + std::to_string(c.taps) + " factor " + std::to_string(c.factor));
        const OracleRun r = oracle("down " + std::to_string(c.taps) + " " + std::to_string(c.factor) +
                                   " 420 " + std::to_string(c.taps));
        const std::size_t f = static_cast<std::size_t>(c.factor);
        // Each block is a multiple of the factor, because the phase restarts with every block and
        // a partial period would move the output positions. The splits are the whole input, one
        // period per call, and a mix.
        for (const std::vector<std::size_t>& split :
             {std::vector<std::size_t>{420}, {f}, {5 * f, 2 * f, 11 * f}}) {
            PolyphaseDownsampler d;
            initWith(d, "d", {{"Factor", std::to_string(c.factor)}});
            d.setCoefficients(r.taps.data(), r.taps.size());
            d.setBlockSize(420);
            // The output length is n / f rounded up, because position 0 of a block gives an
            // output. A block of f samples gives one.
            const std::vector<float> y =
                runBlocks(d, r.input, split, [f](std::size_t n) { return (n + f - 1) / f; });
            expectBitsEqual(y, r.exact, "blocks");
            expectNear(y, r.reference, 2e-5 * c.taps, "upfirdn");
        }
    }
}

TEST(PolyphaseDownsampler, ThePhaseRestartsWithEveryBlock) {
    const OracleRun r = oracle("fir 6 10 9");
    Fir all;
    initBare(all, "all");
    all.setCoefficients(r.taps.data(), 6);
    all.setBlockSize(10);
    std::vector<float> full(10);
    all.process(r.input.data(), full.data(), 10);

    PolyphaseDownsampler d;
    initWith(d, "d", {{"Factor", "2"}});
    d.setCoefficients(r.taps.data(), 6);
    d.setBlockSize(5);
    // Factor 2 keeps positions 0, 2 and 4 of a five-sample block, so the second block starts again
    // at input 5. An unbroken phase would have gone on with 6 and 8.
    const std::vector<float> y =
        runBlocks(d, r.input, {5}, [](std::size_t n) { return (n + 1) / 2; });
    expectBitsEqual(y, {full[0], full[2], full[4], full[5], full[7], full[9]}, "positions 0 2 4 | 5 7 9");
}

TEST(PolyphaseUpsampler, PhasesHoldEveryFthTapInLaneOrder) {
    PolyphaseUpsampler u;
    initWith(u, "u", {{"Factor", "2"}, {"Coefficients", "10|11|12|13|14|15|16|17|18"}});
    // Nine taps are padded to ten so that both phases have five, and five taps take two blocks of
    // four.
    EXPECT_EQ(u.getTapCount(), 10u);
    EXPECT_EQ(u.getBlocksPerPhase(), 2u);
    const Float4Vector& blocks = u.getCoefficientBlocks();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks.data()) % 16, 0u);
    // Phase 0 takes taps 0, 2, 4, 6, 8 and phase 1 takes taps 1, 3, 5, 7 and the padding zero. The
    // phases lie one after the other: rows 0 and 1, then rows 2 and 3.
    const float expected[4][4] = {{10, 12, 14, 16}, {18, 0, 0, 0}, {11, 13, 15, 17}, {0, 0, 0, 0}};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(blocks[j][k], expected[j][k]) << j << "," << k;

    PolyphaseUpsampler hold;
    // Each phase has a single tap of 1, so each output is a copy of the current input and the
    // filter holds every sample twice.
    initWith(hold, "h", {{"Factor", "2"}, {"Coefficients", "1|1"}});
    EXPECT_EQ(hold.getBlocksPerPhase(), 1u);
    hold.setBlockSize(4);
    std::vector<float> in = {1, 2, 3, 4};
    std::vector<float*> inputs{in.data()};
    hold.process(inputs, 4);
    EXPECT_EQ(std::vector<float>(hold.getResult(0), hold.getResult(0) + 8),
              (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4}));
}

TEST(PolyphaseUpsampler, MatchesTheLaneOrderAndUpfirdnAcrossBlockSplits) {
    struct Case {
        int taps, factor;
    };
    // Includes one tap per phase (2 by 2) and counts that need padding: 9 to 10, 31 to 33, and 255
    // to 256, which is the largest size accepted.
    for (Case c : {Case{5, 1}, Case{2, 2}, Case{9, 2}, Case{31, 3}, Case{64, 4}, Case{255, 2},
                   Case{250, 5}}) {
        SCOPED_TRACE("taps " + std::to_string(c.taps) + " factor " + std::to_string(c.factor));
        const OracleRun r = oracle("up " + std::to_string(c.taps) + " " + std::to_string(c.factor) +
                                   " 200 " + std::to_string(c.taps));
        const std::size_t f = static_cast<std::size_t>(c.factor);
        // Every input sample gives a full set of f outputs, so the blocks may be cut anywhere,
        // unlike in the downsampler.
        for (const auto& split : splits) {
            PolyphaseUpsampler u;
            initWith(u, "u", {{"Factor", std::to_string(c.factor)}});
            u.setCoefficients(r.taps.data(), r.taps.size());
            u.setBlockSize(64);
            const std::vector<float> y =
                runBlocks(u, r.input, split, [f](std::size_t n) { return n * f; });
            expectBitsEqual(y, r.exact, "blocks");
            expectNear(y, r.reference, 2e-5 * c.taps, "upfirdn");
        }
    }
}

TEST(Polyphase, InitChecksTheFactorAndRefusesPerSampleForms) {
    struct Case {
        PropertyMap properties;
        std::string down, up;
    };
    // Init with a property map refuses a missing, zero or negative factor, and the text carries
    // the offending value and the filter name.
    const Case cases[] = {
        {{}, "Factor is not defined. PolyphaseDownsampler name=x",
         "Factor is not defined. PolyphaseUpsampler name=x"},
        {{{"Factor", "0"}}, "Factor must be greater than 0. 0 PolyphaseDownsampler name=x",
         "Factor must be greater than 0. 0 PolyphaseUpsampler name=x"},
        {{{"Factor", "-2"}}, "Factor must be greater than 0. -2 PolyphaseDownsampler name=x",
         "Factor must be greater than 0. -2 PolyphaseUpsampler name=x"},
    };
    for (const Case& c : cases) {
        PolyphaseDownsampler d;
        PolyphaseUpsampler u;
        EXPECT_EQ(messageOf([&] { initWith(d, "x", c.properties); }), c.down);
        EXPECT_EQ(messageOf([&] { initWith(u, "x", c.properties); }), c.up);
        EXPECT_THROW(initWith(d, "x", c.properties), InvalidArgumentException);
    }

    PolyphaseDownsampler d;
    initWith(d, "d", {{"Factor", "2"}, {"Coefficients", "1|2"}});
    PolyphaseUpsampler u;
    initWith(u, "u", {{"Factor", "2"}, {"Coefficients", "1|2"}});
    EXPECT_EQ(d.getFactor(), 2);
    EXPECT_EQ(u.getFactor(), 2u);
    auto x = std::make_shared<std::vector<float>>(1, 1.0f);
    // The downsampler answers the per-sample form with 0, while the upsampler throws: with factor
    // 2 one input has two outputs, which a single float cannot return.
    EXPECT_EQ(d.process(1.0f), 0.0f);
    EXPECT_EQ(messageOf([&] { d.iteration(x, 0, 0); }), "PolyphaseDownsampler: Iteration is not supported.");
    EXPECT_EQ(messageOf([&] { d.getLastIterationResults(); }),
              "PolyphaseDownsampler: getLastIterationResult is not supported.");
    EXPECT_EQ(messageOf([&] { d.endIteration(0); }), "PolyphaseDownsampler: endIteration is not supported.");
    EXPECT_EQ(messageOf([&] { u.process(1.0f); }), "");
    EXPECT_THROW(u.process(1.0f), OperationNotSupportedException);
    EXPECT_EQ(messageOf([&] { u.iteration(x, 0, 0); }), "PolyphaseUpsampler: Iteration is not supported.");
    EXPECT_EQ(messageOf([&] { u.getLastIterationResults(); }),
              "PolyphaseUpsampler: getLastIterationResults is not supported.");
    EXPECT_EQ(messageOf([&] { u.endIteration(0); }), "PolyphaseUpsampler: endIteration is not supported.");
    EXPECT_THROW(d.endIteration(0), OperationNotSupportedException);

    Fir f;
    initWith(f, "f", {{"Coefficients", "1"}});
    std::shared_ptr<std::vector<float>> empty = std::make_shared<std::vector<float>>();
    // The number of inputs is checked before any sample is read, so an empty vector gives an error
    // instead of a read past its end.
    EXPECT_EQ(messageOf([&] { f.iteration(empty, 0, 0); }), "Fir: Invalid number of inputs: 0");
}

TEST(Fir, FactoryCreatesTheFamilyAndGraphsRunIt) {
    DSPElementFactory factory;
    for (const char* type : {"Fir", "PolyphaseDownsampler", "PolyphaseUpsampler"}) {
        std::unique_ptr<Filter> f(factory.create(type));
        // The cast succeeds for all three types because both polyphase classes derive from Fir.
        ASSERT_NE(dynamic_cast<Fir*>(f.get()), nullptr) << type;
        EXPECT_EQ(f->getMeta()->getInputIndex("in"), 0);
        EXPECT_EQ(f->getMeta()->getNumberOfOutputs(), 1);
    }

    // Block and Iterative graphs drive the FIR to the same bits as a direct call.
    const OracleRun r = oracle("fir 7 40 4");
    // Joins the taps into the property text. The graph's filter and the direct one both parse this
    // same text, so any rounding in it affects them equally and bit equality still holds.
    std::string text;
    for (float t : r.taps)
        text += (text.empty() ? "" : "|") + toString(t);
    for (const char* method : {"Block", "Iterative"}) {
        SCOPED_TRACE(method);
        GraphBuilder g;
        PropertyMap graphProperties = {{"ProcessingMethod", method}};
        // The tolerances and the iteration limit are passed to the iterative graph alone. One
        // iteration is enough because the filter's output is not fed back to its input.
        if (std::string(method) == "Iterative")
            graphProperties.insert({{"RelativeTollerance", "1e-6"}, {"AbsoluteTollerance", "1e-6"},
                                    {"MaxIterations", "1"}});
        g.graph->propertiesChanged(graphProperties);
        Fir* f = g.add(new Fir, "fir", {{"Coefficients", text}});
        g.row({{-1, 0}});
        g.outputs({{0, 0}});
        g.graph->setNumberOfInputs(1);
        g.graph->init();
        g.graph->setBlockSize(40);
        // The pointer list needs non-const floats, so the constant input is copied.
        std::vector<float> in = r.input;
        std::vector<float*> inputs{in.data()};
        g.graph->process(inputs, 40);
        const float* y = g.graph->getResult(0);
        Fir direct;
        initWith(direct, "d", {{"Coefficients", text}});
        direct.setBlockSize(40);
        std::vector<float> want(40);
        direct.process(r.input.data(), want.data(), 40);
        expectBitsEqual(std::vector<float>(y, y + 40), want, "graph");
        EXPECT_EQ(f->getTapCount(), 7u);
    }
}

TEST(Fir, ProcessingAndReplacingTapsAllocateNothing) {
    Fir f;
    initWith(f, "f", {{"Coefficients", "1|2|3|4|5"}});
    PolyphaseDownsampler d;
    initWith(d, "d", {{"Factor", "4"}, {"Coefficients", "1|2|3|4|5"}});
    PolyphaseUpsampler u;
    initWith(u, "u", {{"Factor", "4"}, {"Coefficients", "1|2|3|4|5"}});
    for (Filter* e : std::vector<Filter*>{&f, &d, &u})
        e->setBlockSize(64);
    // 256 floats hold the largest output in this test, 64 samples times the upsampler's factor of
    // 4.
    std::vector<float> in(64, 0.25f), out(256);
    std::vector<float*> inputs{in.data()}, outputs{out.data()};
    // The replacement sets are built before counting starts, so their own allocations are left
    // out.
    auto longest = values(std::vector<float>(256, 0.5f));
    auto shortest = values({1.0f});
    auto x = std::make_shared<std::vector<float>>(1, 1.0f);
    const std::vector<Fir*> elements{&f, &d, &u};

    AllocationCounter counter;
    for (Fir* e : elements) {
        e->process(inputs, 64);
        e->process(in.data(), 64);
        e->process(inputs, outputs, 64);
        e->process(in.data(), out.data(), 32);
        // Going from 5 taps to 256 must fit into storage obtained earlier. Changing only between
        // short sets would not show this.
        e->propertyChanged("Coefficients", longest);
        e->process(inputs, 64);
        e->propertyChanged("Coefficients", shortest);
        e->process(inputs, 64);
        // Smaller than the current 64, so the existing buffers stay in use.
        e->setBlockSize(32);
        e->reset();
    }
    // The iteration form runs on the plain Fir alone, since both polyphase filters refuse it.
    f.process(1.0f);
    f.iteration(x, 0, 0);
    f.endIteration(0);
    EXPECT_EQ(counter.count(), 0);
}
