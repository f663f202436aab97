// Per-sample processing allocates nothing once the circuit is set up, wiper moves and
// the refactorisation they cause included.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CircuitBuilder.h"
#include "support/AllocationCheck.h"

using namespace vkr;
using namespace vkr::test;

TEST(CircuitAllocation, ToneStackBlocksAllocateNothing) {
    auto circuit = readyCircuit(toneStackPlan(), 48000.0f, 256);
    auto context = circuit->getMNAContext();
    Element* bass = context->getElementByName("Bass");
    Element* treble = context->getElementByName("Treble");
    std::vector<float> input(256);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.03f * static_cast<float>(i));
    std::vector<float*> inputs{input.data()};
    circuit->process(inputs, 256); // warm-up

    const vkr::test::Allocations counted = vkr::test::countAllocations([&] {
        for (int block = 0; block < 20; ++block) {
            bass->propertyChanged("Wiper", 0.05f * static_cast<float>(block));
            treble->propertyChanged("Wiper", 1.0f - 0.05f * static_cast<float>(block));
            circuit->process(inputs, 256);
        }
    });
    EXPECT_EQ(counted.news, 0);
    EXPECT_EQ(counted.mallocs, 0);
    EXPECT_TRUE(std::isfinite(circuit->getResult(0)[255]));
}

// The malloc counter does see Eigen's storage (which bypasses operator new).
TEST(CircuitAllocation, CounterSeesEigenStorage) {
    if (!MallocCounter::available())
        GTEST_SKIP() << "the sanitizer owns malloc";
    MallocCounter counter;
    Eigen::VectorXf v(64);
    v.setZero();
    EXPECT_GE(counter.count(), 1);
}
