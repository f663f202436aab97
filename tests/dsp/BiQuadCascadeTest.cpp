// The oversampling cascades' sections run together (BiQuad::processCascade) against the same
// cascades run one section after the other: the same samples to the bit, through factor and
// rate changes and blocks of every length, and no cascade with a handler runs together.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/BiQuad.h"
#include "dsp/DSPContext.h"
#include "dsp/IirDecimator.h"
#include "dsp/IirInterpolator.h"
#include "dsp/PropertiesHandler.h"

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

} // namespace
} // namespace vkr
