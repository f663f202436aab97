// The oversampling cascades' sections run together (BiQuad::processCascade) against the same
// cascades run one section after the other: the same samples to the bit, through factor and
// rate changes and blocks of every length, and no cascade with a handler runs together.
// Two like cascades side by side (processCascadePair, and the rate changers and DSP graphs
// that run their twins with it) against each run alone, to the bit as well.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/BiQuad.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPGraph.h"
#include "dsp/Gain.h"
#include "dsp/IirDecimator.h"
#include "dsp/IirInterpolator.h"
#include "dsp/PropertiesHandler.h"
#include "ProbeFilter.h"

namespace vkr {
namespace {

// Both filters start from the same settings. Factor 4 has to agree with the block sizes and rates
// set in Pair.
const std::unordered_map<std::string, std::string> builtIn = {
    {"Type", "Butterworth"}, {"Order", "2"}, {"Cascade", "4"},
    {"RelativeCornerFrequency", "0.485"}, {"Factor", "4"}};

// An interpolator and a decimator back to back.
struct Pair {
    // The decimator takes the interpolator's output, so its block size and sampling rate are four
    // times as large: 4 * 512 samples, and 192000 against 48000. With general set, the sections
    // run one after the other; otherwise they may run together.
    explicit Pair(bool general) {
        up.init("up", builtIn, context);
        down.init("down", builtIn, context);
        up.setBlockSize(512);
        down.setBlockSize(4 * 512);
        up.setSamplingRate(48000.0f);
        down.setSamplingRate(192000.0f);
        up.forceGeneralPath(general);
        down.forceGeneralPath(general);
    }
    // n host samples through both; returns the interpolated and the decimated blocks.
    std::vector<float> run(std::vector<float> in) {
        // The block is taken by value because process wants pointers to writable samples.
        std::vector<float*> input{in.data()};
        const unsigned long n = static_cast<unsigned long>(in.size());
        // Asked anew for each block, since the test changes the factor between blocks.
        const unsigned long f = static_cast<unsigned long>(up.getFactor());
        up.process(input, n);
        std::vector<float> out(up.getResult(0), up.getResult(0) + n * f);
        std::vector<float*> middle{up.getResult(0)};
        down.process(middle, n * f);
        // The result holds n * f interpolated samples followed by n decimated ones. For n = 480
        // and f = 4 that is 1920 + 480 = 2400.
        out.insert(out.end(), down.getResult(0), down.getResult(0) + n);
        return out;
    }
    std::shared_ptr<DSPContext> context = std::make_shared<DSPContext>();
    IirInterpolator up;
    IirDecimator down;
};

// Feeds the same blocks to both pairs and compares after each one, so filter state carried over
// from earlier blocks is compared too.
TEST(BiQuadCascade, SectionsTogetherGiveTheSectionsOneAfterTheOtherToTheBit) {
    Pair together(false), apart(true);
    // Seven lengths run three times make 21 blocks. Each round has its own setup: factor 4, then
    // factor 2 from block 7, then the lower rate from block 14. 512 is the largest block allowed,
    // and 0 must leave the state usable.
    const unsigned long lengths[] = {480, 1, 0, 37, 512, 64, 480};
    size_t start = 0;
    for (size_t b = 0; b < 3 * (sizeof(lengths) / sizeof(lengths[0])); ++b) {
        if (b == 7)
            for (Pair* p : {&together, &apart}) {
                // The factor drops to 2, so the decimator's rate becomes 2 * 48000 = 96000. Both
                // pairs change at the same block, or their states would differ.
                p->up.propertyChanged("Factor", 2.0f);
                p->down.propertyChanged("Factor", 2.0f);
                p->up.setSamplingRate(48000.0f);
                p->down.setSamplingRate(96000.0f);
            }
        if (b == 14)
            for (Pair* p : {&together, &apart}) {
                // Only the rates change here; the factor stays 2, hence 2 * 44100 = 88200.
                p->up.setSamplingRate(44100.0f);
                p->down.setSamplingRate(88200.0f);
            }
        const unsigned long n = lengths[b % (sizeof(lengths) / sizeof(lengths[0]))];
        std::vector<float> in(n);
        // The phase runs on from start, so the signal has no jump at block borders and a
        // difference there comes from the filters.
        for (unsigned long k = 0; k < n; ++k)
            in[k] = static_cast<float>(std::sin(0.031 * static_cast<double>(start + k)) +
                                       0.3 * std::sin(2.1 * static_cast<double>(start + k)));
        start += n;
        const std::vector<float> a = together.run(in), g = apart.run(in);
        ASSERT_EQ(a.size(), g.size());
        // An empty vector may return a null pointer from data(), which memcmp must not be given.
        if (!a.empty()) {
            ASSERT_EQ(std::memcmp(a.data(), g.data(), a.size() * sizeof(float)), 0) << "block " << b;
        }
    }
}

// Does nothing and does not depend on samples, so a refusal in its presence can only come from a
// handler being set at all.
class NullHandler : public PropertiesHandler {
public:
    void setProperties(const std::unordered_map<std::string, std::string>&) override {}
    void propertyChanged(const std::string&, float) override {}
    void setSamplingRate(float) override {}
    bool isSampleInOutDependent() override { return false; }
    void calculate(float, float) override {}
    void calculate(float, float, int) override {}
};

TEST(BiQuadCascade, RefusesWhatItCannotRunAsTheSectionsWould) {
    auto context = std::make_shared<DSPContext>();
    std::vector<std::shared_ptr<BiQuad>> owned;
    std::vector<BiQuad*> sections;
    for (int i = 0; i < 2; ++i) {
        owned.push_back(std::make_shared<BiQuad>());
        owned.back()->init("s" + std::to_string(i), context);
        owned.back()->setBlockSize(16);
        sections.push_back(owned.back().get());
    }
    // 32 samples, so the call with length 32 has enough input and is refused for the sections'
    // 16-sample buffers alone.
    std::vector<float> in(32, 1.0f);
    EXPECT_TRUE(BiQuad::processCascade(sections.data(), 2, in.data(), 16));
    // Longer than the sections' buffers, or no sections, or too many.
    EXPECT_FALSE(BiQuad::processCascade(sections.data(), 2, in.data(), 32));
    EXPECT_FALSE(BiQuad::processCascade(sections.data(), 0, in.data(), 16));
    // The same section repeated is enough, as only the count is being tested.
    std::vector<BiQuad*> many(BiQuad::maxCascade + 1, sections[0]);
    EXPECT_FALSE(BiQuad::processCascade(many.data(), many.size(), in.data(), 16));
    // A section with a handler runs the handler's way.
    std::shared_ptr<PropertiesHandler> handler = std::make_shared<NullHandler>();
    // Set on the second section only, so checking just the first would miss it. The call below
    // otherwise equals the one accepted above.
    owned[1]->setPropertiesHandler(handler);
    EXPECT_FALSE(BiQuad::processCascade(sections.data(), 2, in.data(), 16));
}

// A graph of a gain into an interpolator into a decimator, at a factor of 4.
struct ChainGraph {
    explicit ChainGraph(float gain) {
        b.add(new Gain(), "gain", {{"Gain", std::to_string(gain)}});
        up = b.add(new IirInterpolator(), "up", builtIn);
        down = b.add(new IirDecimator(), "down", builtIn);
        b.row({{-1, 0}});
        b.row({{0, 0}});
        b.row({{1, 0}});
        b.outputs({{2, 0}});
        b.graph->setNumberOfInputs(1);
        b.graph->init();
        b.graph->setSamplingRate(48000.0f);
        b.graph->setBlockSize(512);
        // The decimator's block is the interpolator's output.
        down->setBlockSize(4 * 512);
        down->setSamplingRate(192000.0f);
    }
    test::GraphBuilder b;
    IirInterpolator* up = nullptr;
    IirDecimator* down = nullptr;
};

std::vector<float> block(size_t start, unsigned long n, double pitch) {
    std::vector<float> in(n);
    for (unsigned long k = 0; k < n; ++k)
        in[k] = static_cast<float>(std::sin(pitch * static_cast<double>(start + k)) +
                                   0.2 * std::sin(2.3 * static_cast<double>(start + k)));
    return in;
}

bool sameBits(const float* a, const float* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

TEST(BiQuadCascade, TwinGraphsSideBySideGiveEachAloneToTheBit) {
    // Left and right side by side, against copies of them run alone; the two carry different
    // signals and gains, so a mixed-up lane shows. A factor changed on one side only runs the
    // rate changers apart, and a NaN on one side must stay there.
    ChainGraph left(1.0f), right(-0.7f), leftAlone(1.0f), rightAlone(-0.7f);
    ASSERT_TRUE(left.b.graph->canRunWith(*right.b.graph));
    const unsigned long lengths[] = {480, 1, 0, 37, 512, 64};
    size_t start = 0;
    for (size_t b = 0; b < 24; ++b) {
        const bool apart = b >= 8 && b < 12;
        if (b == 8 || b == 12)
            for (ChainGraph* g : {&right, &rightAlone}) {
                const float factor = b == 8 ? 2.0f : 4.0f;
                g->up->propertyChanged("Factor", factor);
                g->down->propertyChanged("Factor", factor);
                g->down->setSamplingRate(48000.0f * factor);
            }
        const unsigned long n = lengths[b % (sizeof(lengths) / sizeof(lengths[0]))];
        std::vector<float> l = block(start, n, 0.031), r = block(start, n, 0.017);
        if (b == 16 && n > 0)
            r[0] = std::nanf("");
        start += n;
        std::vector<float*> li{l.data()}, ri{r.data()};
        // The rate changers pair only at one factor (an empty block runs nothing).
        std::vector<float*> none{nullptr};
        EXPECT_EQ(left.up->processWith(*right.up, none, none, 0), !apart) << "block " << b;
        EXPECT_EQ(left.down->processWith(*right.down, none, none, 0), !apart) << "block " << b;
        ASSERT_TRUE(left.b.graph->processWith(*right.b.graph, li, ri, n)) << "block " << b;
        leftAlone.b.graph->process(li, n);
        rightAlone.b.graph->process(ri, n);
        const unsigned long up = n * static_cast<unsigned long>(left.up->getFactor());
        const unsigned long rightUp = n * static_cast<unsigned long>(right.up->getFactor());
        EXPECT_TRUE(sameBits(left.up->getResult(0), leftAlone.up->getResult(0), up)) << "block " << b;
        EXPECT_TRUE(sameBits(right.up->getResult(0), rightAlone.up->getResult(0), rightUp)) << "block " << b;
        EXPECT_TRUE(sameBits(left.b.graph->getResult(0), leftAlone.b.graph->getResult(0), n)) << "block " << b;
        EXPECT_TRUE(sameBits(right.b.graph->getResult(0), rightAlone.b.graph->getResult(0), n)) << "block " << b;
        if (b > 16 && n > 0) {
            EXPECT_TRUE(std::isfinite(left.b.graph->getResult(0)[0])) << "block " << b;
        }
    }
}

TEST(BiQuadCascade, TwinsRunTogetherOnlyWhereEachWouldRunAsAlone) {
    ChainGraph a(1.0f), b(1.0f);
    // A graph with other connections is no twin, nor a graph that is not of the block method.
    test::GraphBuilder other;
    other.add(new Gain(), "gain", {{"Gain", "1"}});
    other.add(new IirInterpolator(), "up", builtIn);
    other.add(new IirDecimator(), "down", builtIn);
    other.row({{-1, 0}});
    other.row({{-1, 0}});
    other.row({{1, 0}});
    other.outputs({{2, 0}});
    other.graph->setNumberOfInputs(1);
    other.graph->init();
    other.graph->setBlockSize(512);
    EXPECT_FALSE(a.b.graph->canRunWith(*other.graph));
    EXPECT_FALSE(a.b.graph->canRunWith(*a.b.graph));
    // Gains alone have nothing to run together.
    test::GraphBuilder g1, g2;
    for (test::GraphBuilder* g : {&g1, &g2}) {
        g->add(new Gain(), "gain", {{"Gain", "1"}});
        g->row({{-1, 0}});
        g->outputs({{0, 0}});
        g->graph->setNumberOfInputs(1);
        g->graph->init();
    }
    EXPECT_FALSE(g1.graph->canRunWith(*g2.graph));

    std::vector<float> x = block(0, 64, 0.05);
    std::vector<float*> in{x.data()}, none;
    // Off or bypassed, too long a block or missing inputs: each runs alone (and refuses there).
    b.b.graph->setBypass(true, 0);
    EXPECT_FALSE(a.b.graph->processWith(*b.b.graph, in, in, 64));
    b.b.graph->setBypass(false, 0);
    EXPECT_FALSE(a.b.graph->processWith(*b.b.graph, in, in, 513));
    EXPECT_FALSE(a.b.graph->processWith(*b.b.graph, in, none, 64));
    EXPECT_TRUE(a.b.graph->processWith(*b.b.graph, in, in, 64));

    // Two cascades sharing a section cannot run side by side.
    std::vector<float> y(16, 1.0f);
    auto context = std::make_shared<DSPContext>();
    BiQuad s, t;
    for (BiQuad* q : {&s, &t}) {
        q->init("q", context);
        q->setBlockSize(16);
    }
    BiQuad* first[] = {&s, &t};
    BiQuad* second[] = {&t, &s};
    EXPECT_FALSE(BiQuad::processCascadePair(first, second, 2, y.data(), y.data(), 16));
    EXPECT_TRUE(BiQuad::processCascadePair(first, first + 1, 1, y.data(), y.data(), 16));
}

} // namespace
} // namespace vkr
