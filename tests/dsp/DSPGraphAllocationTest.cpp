/*
 * Verifies that a graph, once its block size is set, processes audio without touching the heap,
 * for each of the three processing methods. One chain of filters is built per method, and a
 * counter is alive just while blocks of different lengths run, including bypassed, switched-off
 * and empty ones.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dsp/Gain.h"
#include "dsp/LookupTableFilter.h"
#include "dsp/Mixer.h"
#include "dsp/Relaxation.h"
#include "dsp/Switch.h"
#include "support/AllocationCounter.h"
#include "ProbeFilter.h"

using namespace vkr;

namespace {

// gain -> lookup table -> switch (second port unconnected) -> mixer, and for the per-sample
// methods a relaxation feeding the mixer output back into the switch.
void buildChain(test::GraphBuilder& b, const char* method) {
    // Filters are numbered in the order they are added, and the rows below follow that order. In a
    // row, {-1, 0} is graph input 0, {-2, -1} an unconnected port, and another pair a filter and
    // its output port.
    b.graph->setNumberOfInputs(1);
    std::string m = method;
    if (m == "Iterative")
        b.graph->propertiesChanged({{"ProcessingMethod", "Iterative"},
                                    {"RelativeTollerance", "1e-4"},
                                    {"AbsoluteTollerance", "1e-4"},
                                    {"MaxIterations", "20"}});
    else
        b.graph->propertiesChanged({{"ProcessingMethod", method}});
    b.add(new Gain(), "g", {{"Gain", "0.5"}});
    b.add(new LookupTableFilter(), "lut",
          {{"VinMin", "-1"}, {"VinMax", "1"}, {"DeltaV", "0.5"}, {"Vout", "-1|-0.8|0|0.8|1"}});
    b.add(new Switch(), "sw", {{"NumberOfInputs", "2"}, {"Position", "0"}});
    b.add(new Mixer(), "mix", {{"Faders", "0.5|0.5"}});
    b.row({{-1, 0}});
    b.row({{0, 0}});
    if (m == "Iterative") {
        b.add(new Relaxation(), "r", {{"Relaxation", "0.5"}});
        // The second port of the switch reads filter 4, the relaxation, whose own row comes last
        // and reads the mixer, filter 3. This closes the loop.
        b.row({{1, 0}, {4, 0}});
        b.row({{2, 0}});
        b.row({{3, 0}});
    } else {
        b.row({{1, 0}, {-2, -1}});
        b.row({{2, 0}});
    }
    b.outputs({{3, 0}});
}

} // namespace

TEST(DSPGraphAllocationTest, ProcessAllocatesNothingAfterSetBlockSize) {
    for (const char* method : {"Block", "Sequential", "Iterative"}) {
        SCOPED_TRACE(method);
        test::GraphBuilder b;
        buildChain(b, method);
        b.graph->init();
        b.graph->setSamplingRate(48000.0f);
        b.graph->setBlockSize(64);
        std::vector<float> x(64);
        // The values run from -0.75 to 0.75 and so stay inside the lookup table's -1 to 1.
        for (size_t k = 0; k < x.size(); ++k)
            x[k] = static_cast<float>(k % 7) * 0.25f - 0.75f;
        std::vector<float*> in{x.data()};
        // Built before counting starts, so that its own allocation is not measured.
        std::vector<float*> outputs(1, nullptr);

        long count = 0;
        {
            test::AllocationCounter counter;
            b.graph->process(in, 64);
            b.graph->process(in, 17);
            b.graph->process(in, outputs, 64);
            b.graph->setBypass(true, 0);
            b.graph->process(in, 64);
            // Bypass is cleared before off is set, because bypass would win and the off path would
            // not run.
            b.graph->setBypass(false, 0);
            b.graph->setOff(true, 0);
            b.graph->process(in, 64);
            b.graph->setOff(false, 0);
            b.graph->process(in, 0);
            count = counter.count();
        }
        EXPECT_EQ(count, 0);
        EXPECT_NE(b.graph->getResult(0), nullptr);
    }
}
