/*
 * Exercises a convolver that filters a signal block by block through an FFT, together with a
 * sample history buffer and the factory entries for the convolver types. Most tests create the
 * convolver with a MaxIRSize, give it a block size and an impulse response in either order, and
 * feed it a signal cut into blocks, so the joined output must not depend on the cutting. Expected
 * samples come from a Python script or from signals whose result can be worked out by hand.
 * Refused calls are compared by their exact message, after which the same object is checked for
 * unchanged settings and output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ElementTestSupport.h"
#include "FirTestSupport.h"
#include "core/VKRException.h"
#include "dsp/Buffer.h"
#include "dsp/Convolver.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/WaveConvolver.h"
#include "support/MallocCounter.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// Leaves the block size and the response unset, so each test decides in which order they arrive.
std::unique_ptr<Convolver> made(const std::string& maxIRSize) {
    auto c = std::make_unique<Convolver>();
    auto context = firContext();
    c->init("conv", {{"MaxIRSize", maxIRSize}}, context);
    return c;
}

std::shared_ptr<std::vector<float>> values(std::vector<float> v) {
    return std::make_shared<std::vector<float>>(std::move(v));
}

// Wraps a fresh copy in a shared pointer on each call, so the convolver never shares storage with
// the caller's vector.
void setIr(Convolver& c, const std::vector<float>& ir) {
    auto v = values(ir);
    c.propertyChanged("ImpulseResponse", v);
}

// No entry of split may exceed the block size set beforehand, because process refuses a longer
// block.
std::vector<float> run(Convolver& c, const std::vector<float>& x,
                       const std::vector<std::size_t>& split) {
    return runBlocks(c, x, split, [](std::size_t n) { return n; });
}

// The range is half open: slice(x, 0, 960) holds samples 0 to 959. Neither bound may exceed
// v.size(), as nothing is checked here.
std::vector<float> slice(const std::vector<float>& v, std::size_t from, std::size_t to) {
    return std::vector<float>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

// Float FFT round-off grows with the response's length (the outputs' scale).
double toleranceFor(std::size_t irLength) {
    // One tap gives 3e-6 and 1200 taps give about 7.0e-5. The constant term keeps the bound from
    // getting too tight for very short responses.
    return 2e-6 * std::sqrt(static_cast<double>(irLength)) + 1e-6;
}

} // namespace

TEST(Convolver, FftLengthsAndPowersOfTwo) {
    // Each pair is a wanted length and the length chosen for it, which is never smaller. Note that
    // 13 goes to 16 and passes over 15, although 9, 25 and 30 are accepted, so the rule is not
    // simply "any product of 2, 3 and 5".
    const std::vector<std::pair<std::size_t, std::size_t>> lengths = {
        {1, 1}, {2, 2}, {7, 8}, {9, 9}, {13, 16}, {21, 24}, {25, 25}, {29, 30}};
    for (const auto& [m, expected] : lengths)
        EXPECT_EQ(Convolver::getNewFftLength(m), expected) << m;

    // The result is the power and its exponent: 5 rounds up to 8 = 2^3, and 0 counts as 2^0. The
    // largest accepted argument is 2^31; one more is refused rather than rounded up.
    EXPECT_EQ(Convolver::getPowerOfTwo(0), (std::pair<std::size_t, int>{1, 0}));
    EXPECT_EQ(Convolver::getPowerOfTwo(5), (std::pair<std::size_t, int>{8, 3}));
    EXPECT_EQ(Convolver::getPowerOfTwo(std::size_t(1) << 31),
              (std::pair<std::size_t, int>{std::size_t(1) << 31, 31}));
    EXPECT_EQ(messageOf([] { Convolver::getPowerOfTwo((std::size_t(1) << 31) + 1); }),
              "Couldn't find the nearest power of 2 for 2147483649");

    // (block size, IR length) -> N, in both preparation orders.
    const std::vector<std::vector<std::size_t>> prepared = {{480, 1000, 1536}, {1, 1, 64},
                                                            {64, 2, 128}};
    for (const auto& p : prepared) {
        for (bool blockFirst : {true, false}) {
            auto c = made("100000");
            if (blockFirst)
                c->setBlockSize(static_cast<long>(p[0]));
            setIr(*c, std::vector<float>(p[1], 0.5f));
            if (!blockFirst) {
                // The length depends on both sizes, so it stays 0 while the block size is still
                // unknown.
                EXPECT_EQ(c->getFftLength(), 0u);
                c->setBlockSize(static_cast<long>(p[0]));
            }
            EXPECT_EQ(c->getFftLength(), p[2]) << p[0] << " " << p[1];
        }
    }
}

// numpy.convolve(x, h)[:len(x)] whatever the block split, response length and preparation
// order; a response longer than "MaxIRSize" is cut to it.
TEST(Convolver, MatchesNumpyAcrossBlockSplitsLengthsAndPreparationOrders) {
    const std::size_t maxSize = 1200;
    const std::vector<std::vector<std::size_t>> splits = {{64}, {1}, {7, 64, 13, 2}, {480}};
    // Of these lengths just 1500 exceeds maxSize, so it alone is cut, to 1200; the others are used
    // whole.
    for (std::size_t length : {1u, 7u, 64u, 1000u, 1500u}) {
        const std::size_t cut = std::min(length, maxSize);
        auto lines = oracleLines("convolution.py", "plain 2400 " + std::to_string(length) + " " +
                                                       std::to_string(cut) + " " +
                                                       std::to_string(length));
        // The three lines are the input, the uncut response and the expected output.
        ASSERT_EQ(lines.size(), 3u);
        const std::vector<float> x = floats(lines[0]), h = floats(lines[1]);
        for (const auto& split : splits) {
            for (bool blockFirst : {true, false}) {
                SCOPED_TRACE("length " + std::to_string(length) + " split " +
                             std::to_string(split[0]) + (blockFirst ? " block first" : " IR first"));
                auto c = made(std::to_string(maxSize));
                // The block size must cover the longest block of the split: {7, 64, 13, 2} needs
                // 64.
                const long block = static_cast<long>(*std::max_element(split.begin(), split.end()));
                if (blockFirst)
                    c->setBlockSize(block);
                setIr(*c, h);
                if (!blockFirst)
                    c->setBlockSize(block);
                // The size counts the taps in use while the response itself is kept uncut, so a
                // length of 1500 reports 1200 here and 1500 samples below.
                EXPECT_EQ(c->getImpulseResponseSize(), cut);
                EXPECT_EQ(c->getImpulseResponse().size(), length);
                expectNear(run(*c, x, split), lines[2], toleranceFor(cut), "outputs");
            }
        }
    }
}

// A new, shorter response goes on from the same input history at once; the arrays keep their
// size. A later larger block size still uses the cut response.
TEST(Convolver, NewResponseKeepsTheHistoryAndTheArrays) {
    auto lines = oracleLines("convolution.py", "switch 2000 1000 100 960 5");
    // In order: the input, the first response, the shorter second one and the expected output
    // across the change.
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<float> x = floats(lines[0]);
    auto c = made("1000");
    c->setBlockSize(64);
    setIr(*c, floats(lines[1]));
    const std::size_t capacity = c->getCapacity();
    // 960 is 15 blocks of 64, so the response changes exactly on a block boundary.
    std::vector<float> y = run(*c, slice(x, 0, 960), {64});
    setIr(*c, floats(lines[2]));
    EXPECT_EQ(c->getCapacity(), capacity);
    EXPECT_LT(c->getFftLength(), capacity);
    // Growing the block size between the two runs must carry the input history over as well: with
    // 100 taps, the first 99 outputs of the second run still depend on samples before 960.
    c->setBlockSize(480);
    EXPECT_EQ(c->getImpulseResponseSize(), 100u);
    const std::vector<float> rest = run(*c, slice(x, 960, 2000), {480, 100});
    y.insert(y.end(), rest.begin(), rest.end());
    expectNear(y, lines[3], toleranceFor(1000), "outputs");
}

TEST(Convolver, MaxIRSizeCutsTheResponseAndBlockSizesOnlyGrow) {
    auto c = made("100");
    // Tap i has the value i + 1, so an output sample shows directly which tap produced it.
    std::vector<float> ir(300);
    for (std::size_t i = 0; i < ir.size(); ++i)
        ir[i] = static_cast<float>(i + 1);
    c->setBlockSize(512);
    setIr(*c, ir);
    const std::size_t n = c->getFftLength();
    // A smaller block size is accepted without an error but changes nothing, so 512 and the FFT
    // length stay.
    c->setBlockSize(256);
    EXPECT_EQ(c->getMaxBlockSize(), 512);
    EXPECT_EQ(c->getFftLength(), n);
    c->setBlockSize(1024);
    EXPECT_EQ(c->getImpulseResponseSize(), 100u);
    EXPECT_EQ(c->getImpulseResponse().size(), 300u);

    // An impulse plays the response back: outputs 0 to 99 are 1 to 100, and the rest must be 0. At
    // 400 samples the signal is longer than the uncut 300 taps, so a dropped tap that was still in
    // use would show up.
    std::vector<float> impulse(400, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> y = run(*c, impulse, {400});
    for (std::size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], i < 100 ? ir[i] : 0.0f, 1e-4) << i;
}

TEST(Convolver, DelaysAcrossBlockBoundariesAndResetClearsTheHistory) {
    auto c = made("16");
    c->setBlockSize(5);
    // This response delays by one sample, so the first output of a block needs the last input of
    // the block before: y[5] must be x[4] = 5.
    setIr(*c, {0.0f, 1.0f});
    std::vector<float> x(23);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(i + 1);
    const std::vector<float> y = run(*c, x, {5, 3});
    for (std::size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], i == 0 ? 0.0f : x[i - 1], 1e-5) << i;
    c->setSamplingRate(44100.0f); // clears the history, as reset does
    // The last input was 23, so an uncleared history would give 23 here. The new sample 7 would
    // itself come out one sample later.
    EXPECT_NEAR(run(*c, {7.0f}, {1})[0], 0.0f, 1e-6);
}

// Before both a block size and a response are known there is nothing to transform: the
// element emits silence rather than reading missing arrays.
TEST(Convolver, SilenceBeforePreparation) {
    auto c = made("64");
    std::vector<float> x(32, 1.0f);
    std::vector<float*> in{x.data()};
    EXPECT_EQ(c->getResult(0), nullptr);
    // The maximum block size is 0 until it is set, so even one sample is refused.
    EXPECT_EQ(messageOf([&] { c->process(in, 1); }),
              "Convolver: Block of 1 samples exceeds maxBlockSize 0. Convolver name=conv");
    c->setBlockSize(32);
    ASSERT_NE(c->getResult(0), nullptr);
    // Filled with 5 so that the zeros checked below must have been written by process.
    std::vector<float> out(32, 5.0f);
    std::vector<float*> outs{out.data()};
    c->process(in, outs, 32);
    EXPECT_EQ(out, std::vector<float>(32, 0.0f));
    setIr(*c, {2.0f});
    c->process(in, outs, 32);
    EXPECT_NEAR(out[31], 2.0f, 1e-6);
}

TEST(Convolver, RefusalsNameTheFaultAndChangeNothing) {
    auto c = made("8");
    c->setBlockSize(16);
    setIr(*c, {0.5f});
    // Taken before the refused calls, to be compared with the length after them.
    const std::size_t n = c->getFftLength();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::shared_ptr<std::vector<float>> none;
    std::vector<float> x(17, 1.0f);
    std::vector<float*> in{x.data()};
    auto empty = std::make_shared<DSPContext>();
    // The cases share c and run in order, so an earlier call that changed it would show in a later
    // message. The oversized block still reports a response of 1 sample, although an empty one,
    // one with a NaN and one of -2e6 were offered before it. That block is 2^26 = 67108864
    // samples, already twice the limit of 33554432 = 2^25.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { c->setBlockSize(0); }, "Convolver: Invalid maxBlockSize0"},
        {[&] { c->setBlockSize(-3); }, "Convolver: Invalid maxBlockSize-3"},
        {[&] { c->getResult(1); }, "Convolver: Invalid output index: 1"},
        {[&] { c->propertyChanged("IR", none); }, "Convolver: Invalid property. Name=IR"},
        {[&] { c->propertyChanged("ImpulseResponse", none); },
         "Convolver: Invalid impulse response. IR is empty."},
        {[&] { setIr(*c, {}); }, "Convolver: Invalid impulse response. IR is empty."},
        {[&] { setIr(*c, {1.0f, nan}); },
         "Convolver: Invalid impulse response. Sample value nan is not a finite number of "
         "magnitude up to 1e+06. Convolver name=conv"},
        {[&] { setIr(*c, {-2e6f}); },
         "Convolver: Invalid impulse response. Sample value -2e+06 is not a finite number of "
         "magnitude up to 1e+06. Convolver name=conv"},
        {[&] { c->process(in, 17); },
         "Convolver: Block of 17 samples exceeds maxBlockSize 16. Convolver name=conv"},
        {[&] { c->setBlockSize(long(1) << 26); },
         "Convolver: Block size 67108864 with an impulse response of 1 samples needs an FFT "
         "longer than 33554432. Convolver name=conv"},
        {[&] { c->iteration(none, 0, 0); },
         "Convolver: Iteration is not supported."},
        {[&] { c->getLastIterationResults(); },
         "Convolver: getLastIterationResults is not supported."},
        {[&] { c->endIteration(0); }, "Convolver: endIteration is not supported."},
        {[&] { c->process(1.0f); }, ""},
        {[&] { Convolver bare; setIr(bare, {1.0f}); },
         "MaxIRSize is not defined. Convolver name="},
        {[&] { Convolver d; d.init("d", {}, empty); }, "MaxIRSize is not defined. Convolver name=d"},
    };
    for (const auto& [call, message] : cases)
        EXPECT_EQ(messageOf(call), message);
    // 4194305 is one above the upper limit, and text that is not a number is reported as 0, which
    // falls below the lower one.
    for (const char* size : {"0", "-1", "4194305", "many"}) {
        Convolver d;
        EXPECT_EQ(messageOf([&] { d.init("d", {{"MaxIRSize", size}}, empty); }),
                  std::string("Convolver: MaxIRSize must be between 1 and 4194304. MaxIRSize=") +
                      (std::string(size) == "many" ? "0" : size) + " Convolver name=d");
    }
    EXPECT_EQ(c->getMaxBlockSize(), 16);
    EXPECT_EQ(c->getFftLength(), n);
    EXPECT_EQ(c->getImpulseResponse(), std::vector<float>{0.5f});
    // The original single tap still works: 0.5 times an input of 1 gives 0.5.
    EXPECT_NEAR(run(*c, std::vector<float>(16, 1.0f), {16})[15], 0.5f, 1e-6);
}

TEST(Convolver, ProcessAllocatesNothing) {
    if (!MallocCounter::available())
        GTEST_SKIP() << "the sanitizer owns malloc";
    auto c = made("48000");
    c->setBlockSize(480);
    setIr(*c, std::vector<float>(4096, 0.01f));
    std::vector<float> x(480, 0.25f), y(480);
    std::vector<float*> in{x.data()}, out{y.data()};
    // One block runs before counting starts, so work done once on first use is not measured.
    c->process(in, out, 480);
    long count = 0;
    {
        MallocCounter counter;
        // Alternates 64 and 480 samples, so a change of block length must not allocate either.
        for (int block = 0; block < 20; ++block)
            c->process(in, out, block % 2 ? 480 : 64);
        count = counter.count();
    }
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(std::isfinite(y[0]));
}

TEST(Convolver, BothTypesComeFromTheFactory) {
    DSPElementFactory factory;
    std::unique_ptr<Filter> convolver(factory.create("Convolver"));
    EXPECT_NE(dynamic_cast<Convolver*>(convolver.get()), nullptr);
    std::unique_ptr<Filter> wave(factory.create("WaveConvolver"));
    EXPECT_NE(dynamic_cast<WaveConvolver*>(wave.get()), nullptr);
    // Pins the number of built-in types; adding or removing one means changing this count.
    EXPECT_EQ(DSPElementFactory::filtersMap.size(), 19u);
}

TEST(Buffer, StorageAlignmentInsertAndReset) {
    // 0 and 1 are accepted but promise no particular address, so the check below starts at 2. For
    // 2 and 4 it still expects a multiple of 8.
    for (std::size_t alignment : {0u, 1u, 2u, 4u, 16u, 64u}) {
        Buffer b(5, alignment);
        const auto address = reinterpret_cast<std::uintptr_t>(b.getData());
        if (alignment >= 2) {
            EXPECT_EQ(address % std::max<std::size_t>(alignment, 8), 0u) << alignment;
        }
        EXPECT_EQ(std::vector<float>(b.getData(), b.getData() + 5), std::vector<float>(5, 0.0f));
        EXPECT_EQ(b.getPosition(), 5u);
        const float first[] = {1, 2, 3}, second[] = {4, 5, 6, 7};
        // New samples enter at the end and push the oldest out at the front. After 1, 2, 3 and
        // then 4, 5, 6, 7, a buffer of 5 keeps 3 to 7.
        b.insert(first, 3);
        b.insert(second, 4);
        EXPECT_EQ(std::vector<float>(b.getData(), b.getData() + 5),
                  (std::vector<float>{3, 4, 5, 6, 7}));
        const float six[6] = {};
        // More samples than the buffer holds are refused before anything moves, so the oldest
        // sample is still 3 afterwards.
        EXPECT_EQ(messageOf([&] { b.insert(six, 6); }),
                  "Buffer: Cannot insert 6 samples into a buffer of 5.");
        EXPECT_EQ(b.getData()[0], 3.0f);
        b.reset();
        EXPECT_EQ(std::vector<float>(b.getData(), b.getData() + 5), std::vector<float>(5, 0.0f));
    }
    EXPECT_EQ(messageOf([] { Buffer b(0, 64); }), "Buffer size cannot be less than 1. size=0");
    // 24 is a multiple of 8 but, like 3, not a power of two, so both are refused.
    EXPECT_EQ(messageOf([] { Buffer b(4, 24); }), "Buffer: Invalid alignment 24");
    EXPECT_EQ(messageOf([] { Buffer b(4, 3); }), "Buffer: Invalid alignment 3");
}
