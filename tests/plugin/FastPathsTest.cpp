// The built-in model (built as the effect builds it, with the real tube tables) on its fast paths against the same model forced onto the general ones
// (every circuit solved sample by sample, A built afresh at every reset, the LU routines
// called, the oversampling cascades' sections one after the other), side by side on the same
// input and the same control moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "PreampModel.h"
#include "circuit/Circuit.h"
#include "core/Driver.h"
#include "core/Graph.h"

namespace vkr {
namespace {

const float rate = 48000.0f;
const long blockSize = 480;

// Largest difference between the two over the peak of the general path's signal. The tone
// stacks' reduced form solves in double precision what the solver solves in single. The
// second stage's Newton passes solve their free block by cofactors in double precision where
// the general path factorises it in single: both stop once the step is within the solver's
// relative tolerance (5e-3) of the solution, so they agree to that tolerance, and so does
// everything after them.
constexpr double toneStackTolerance = 5e-5;
constexpr double newtonTolerance = 5e-3;

struct Model {
    explicit Model(bool general) : effect(test::builtInEffect(rate, blockSize)), driver(effect->getDriver()) {
        test::forceGeneralPaths(*driver, general);
    }
    Circuit& circuit(const std::string& name) { return dynamic_cast<Circuit&>(*driver->getGraph(name)); }

    std::unique_ptr<VkrVST2Effect> effect;
    std::shared_ptr<Driver> driver;
};

struct Difference {
    double largest = 0.0, peak = 0.0;
    void add(const float* fast, const float* general, long n) {
        for (long i = 0; i < n; ++i) {
            peak = std::max(peak, std::fabs(static_cast<double>(general[i])));
            largest = std::max(largest, std::fabs(static_cast<double>(fast[i]) - general[i]));
        }
    }
    double relative() const { return peak > 0.0 ? largest / peak : largest; }
};

TEST(FastPaths, TheModelFollowsItsGeneralPathsThroughControlMoves) {
    Model fast(false), general(true);
    for (Model* m : {&fast, &general}) {
        test::controlOf(*m->driver, "CPU").setValue(0.0f);
        test::controlOf(*m->driver, "Oversampling").setValue(1.0f);
        test::controlOf(*m->driver, "EQ_Position").setValue(0.5f);
    }
    struct Move {
        int block;
        const char* control;
        float value;
    };
    const Move moves[] = {{20, "Bass", 0.8f}, {26, "Treble", 0.2f}, {32, "Gain", 0.9f},
                          {38, "Oversampling", 0.5f}, {44, "Input", 0.8f}, {50, "Bass", 0.1f}};
    Difference output, plate, toneStack;
    long phase = 0;
    for (int b = 0; b < 60; ++b) {
        for (const Move& move : moves)
            if (move.block == b)
                for (Model* m : {&fast, &general})
                    test::controlOf(*m->driver, move.control).setValue(move.value);
        std::vector<float> in(static_cast<size_t>(blockSize));
        for (float& v : in)
            v = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(phase) / rate) +
                                   0.1 * std::sin(2.0 * M_PI * 1750.0 * static_cast<double>(phase) / rate)),
            ++phase;
        for (Model* m : {&fast, &general}) {
            std::vector<float> left(in), right(in);
            std::vector<float*> io{left.data(), right.data()};
            m->driver->process(io, in.size());
        }
        if (b < 10)  // the first blocks settle the coupling capacitors
            continue;
        for (int channel = 0; channel < 2; ++channel)
            output.add((*fast.driver->getResults())[channel], (*general.driver->getResults())[channel], blockSize);
        for (const char* graph : {"Triodes", "TriodesS"}) {
            const long frames = static_cast<long>(blockSize * fast.circuit(graph).getInternalMultiplier());
            plate.add(fast.circuit(graph).getResult(0), general.circuit(graph).getResult(0), frames);
        }
        // The tone stacks before the tubes see the same input in both models.
        for (const char* graph : {"Baxandall_pre", "Baxandall_preS"})
            toneStack.add(fast.circuit(graph).getResult(0), general.circuit(graph).getResult(0), blockSize);
        for (const char* graph : {"Baxandall_pre", "Baxandall", "Baxandall_preS", "BaxandallS"}) {
            EXPECT_TRUE(fast.circuit(graph).lastBlockUsedStateSpace()) << graph << " block " << b;
            EXPECT_FALSE(general.circuit(graph).lastBlockUsedStateSpace());
        }
    }
    EXPECT_LT(toneStack.relative(), toneStackTolerance);
    EXPECT_LT(plate.relative(), newtonTolerance);
    EXPECT_LT(output.relative(), newtonTolerance);
}

} // namespace
} // namespace vkr
