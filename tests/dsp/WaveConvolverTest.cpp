/*
 * Checks how a WaveConvolver picks one of several named impulse responses, trims, cuts, scales and
 * resamples it, and hands it to its inner convolver. Most tests build an element from properties,
 * put responses in its memory, set a sampling rate to trigger the load, and read back what the
 * convolver holds. Storing a response does not load it: that takes a new rate or a selection.
 * Later tests load WAV files, call the resampler directly, and run the element inside a driver.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ElementTestSupport.h"
#include "FirTestSupport.h"
#include "WavTestSupport.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/WaveConvolver.h"
#include "support/MallocCounter.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// The names are separated by "|", and a name's place in the list is the index that "Selected"
// refers to. The limit of 1000 samples is large enough not to cut the short responses used here.
PropertyMap memoryProperties(const std::string& names = "a|b|c") {
    return {{"ImpulseResponses", names}, {"Location", "Memory"}, {"MaxIRSize", "1000"}};
}

// Gives an initialised element with no sampling rate yet, so its response stays empty until
// setSamplingRate is called.
std::unique_ptr<WaveConvolver> made(const PropertyMap& properties) {
    auto w = std::make_unique<WaveConvolver>();
    auto context = firContext();
    w->init("wc", properties, context);
    return w;
}

// Adds the response, or replaces the one of the same name. A response that is already loaded keeps
// its old samples until the next load.
void remember(WaveConvolver& w, const std::string& name, float rate, std::vector<float> samples) {
    w.addOrUpdateIr({name, rate, std::make_shared<std::vector<float>>(std::move(samples))});
}

// Returns a reference into the convolver, not a copy, so fetch it again after each load.
const std::vector<float>& loaded(const WaveConvolver& w) {
    return w.getConvolver().getImpulseResponse();
}

} // namespace

// The first rate above 0 loads; none (the driver's -1, 0, NaN) defers; the same rate again
// does nothing; a selection made before any rate is loaded once a rate comes.
TEST(WaveConvolver, LoadsOnTheFirstRateAndDefersWithoutOne) {
    auto w = made(memoryProperties());
    remember(*w, "a", 48000.0f, {1.0f, 0.5f});
    remember(*w, "b", 48000.0f, {0.25f});
    for (float none : {-1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()})
        w->setSamplingRate(none);
    EXPECT_TRUE(loaded(*w).empty());
    // With no rate the index is kept but nothing is loaded. The 48000 below then loads "b"
    // directly, without "a" first.
    w->propertyChanged("Selected", 1.0f);
    EXPECT_EQ(w->getSelected(), 1);
    EXPECT_TRUE(loaded(*w).empty());

    w->setSamplingRate(48000.0f);
    EXPECT_EQ(loaded(*w), std::vector<float>{0.25f});
    // Changing the stored samples makes a reload visible: the repeated rate must leave 0.25, while
    // selecting the same index again must fetch 2.0.
    remember(*w, "b", 48000.0f, {2.0f});
    w->setSamplingRate(48000.0f);
    EXPECT_EQ(loaded(*w), std::vector<float>{0.25f});
    w->propertyChanged("Selected", 1.0f);
    EXPECT_EQ(loaded(*w), std::vector<float>{2.0f});
}

// The tail is trimmed before the cut to "MaxIRSize", the mean is removed after it, then the
// gain applies.
TEST(WaveConvolver, TrimsCutsScalesAndAppliesTheGain) {
    // A hundred zeros after two samples must all go, leaving a response of length 2.
    std::vector<float> zeros(100, 0.0f);
    std::vector<float> endsInZeros = {1.0f, 0.5f};
    endsInZeros.insert(endsInZeros.end(), zeros.begin(), zeros.end());
    struct Case {
        std::vector<float> samples;
        PropertyMap extra;
        std::vector<float> expected;
    };
    // The trim threshold lies between 1e-15, which is dropped, and 1e-14, which stays. "Scale"
    // removes the mean only when spelled "true"; with "True" only the gain acts. In {1, 2, 0, 0,
    // 5} the final 5 stops the trim, so the zero left last by the cut to 3 stays. In {1, 3, 100}
    // the cut comes first, so the mean is 2 and the result is -1 and 1.
    const std::vector<Case> cases = {
        {endsInZeros, {}, {1.0f, 0.5f}},
        {{1.0f, 1e-14f}, {}, {1.0f, 1e-14f}},
        {{1.0f, -1e-15f, 0.0f}, {}, {1.0f}},
        {{1.0f, 1.0f}, {{"Scale", "true"}}, {0.0f, 0.0f}},
        {{1.0f, 1.0f}, {{"Scale", "True"}, {"Gain", "0.5"}}, {0.5f, 0.5f}},
        {{1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, {{"MaxIRSize", "3"}}, {1.0f, 2.0f, 3.0f}},
        {{1.0f, 2.0f, 0.0f, 0.0f, 5.0f}, {{"MaxIRSize", "3"}}, {1.0f, 2.0f, 0.0f}},
        {{1.0f, 3.0f, 100.0f}, {{"MaxIRSize", "2"}, {"Scale", "true"}}, {-1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        // An extra property overwrites a default of the same name, as "MaxIRSize" does in three
        // rows.
        PropertyMap p = memoryProperties();
        for (const auto& [key, value] : c.extra)
            p[key] = value;
        auto w = made(p);
        remember(*w, "a", 44100.0f, c.samples);
        w->setSamplingRate(44100.0f);
        EXPECT_EQ(loaded(*w), c.expected);
    }
}

TEST(WaveConvolver, SelectedRoundsHalvesAwayFromZeroAndStaysInTheList) {
    auto w = made(memoryProperties());
    // Stores 1 under "a", 2 under "b" and 3 under "c", so the loaded sample shows which index was
    // taken: always index + 1.
    for (const char* n : {"a", "b", "c"})
        remember(*w, n, 48000.0f, {static_cast<float>(n[0] - 'a' + 1)});
    w->setSamplingRate(48000.0f);
    w->propertyChanged("Selected", 1.5f);
    EXPECT_EQ(w->getSelected(), 2);
    EXPECT_EQ(loaded(*w), std::vector<float>{3.0f});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 3 is one past the last index, 2.5 rounds to 3 and -0.6 rounds to -1. The message quotes the
    // value as passed, not the rounded one.
    for (float refused : {3.0f, 2.5f, -0.6f, nan, std::numeric_limits<float>::infinity()})
        EXPECT_EQ(messageOf([&] { w->propertyChanged("Selected", refused); }),
                  "WaveConvolver: Invalid selection " + toString(refused) +
                      ". Number of impulse responses: 3. WaveConvolver name=wc");
    EXPECT_EQ(w->getSelected(), 2);
    // -0.4 rounds to 0, so a slightly negative value still selects the first response.
    w->propertyChanged("Selected", -0.4f);
    EXPECT_EQ(loaded(*w), std::vector<float>{1.0f});
    w->propertyChanged("Gain", 7.0f); // other names are ignored
    EXPECT_EQ(loaded(*w), std::vector<float>{1.0f});
}

// A load that fails keeps the convolver's response and forgets the rate or selection that
// asked for it, so that asking again retries.
TEST(WaveConvolver, FailedLoadsChangeNothingAndAreRetried) {
    // "b" is listed but not yet stored, so init accepts the list and only the selection fails.
    auto w = made(memoryProperties("a|b"));
    remember(*w, "a", 48000.0f, {1.0f});
    w->setSamplingRate(48000.0f);
    EXPECT_EQ(messageOf([&] { w->propertyChanged("Selected", 1.0f); }),
              "WaveConvolver: No impulse response in memory with name b. WaveConvolver name=wc");
    EXPECT_EQ(w->getSelected(), 0);
    EXPECT_EQ(loaded(*w), std::vector<float>{1.0f});
    // Trimming removes both zeros, so the inner convolver is handed an empty response and refuses
    // it. The error therefore carries the prefix "Convolver", not "WaveConvolver".
    remember(*w, "b", 48000.0f, {0.0f, 0.0f});
    EXPECT_EQ(messageOf([&] { w->propertyChanged("Selected", 1.0f); }),
              "Convolver: Invalid impulse response. IR is empty.");
    remember(*w, "b", 48000.0f, {4.0f});
    w->propertyChanged("Selected", 1.0f);
    EXPECT_EQ(loaded(*w), std::vector<float>{4.0f});

    ScratchFolder folder;
    const std::string path = folder.file("late.wav");
    auto f = made({{"ImpulseResponses", path}, {"Location", "File"}, {"MaxIRSize", "16"}});
    EXPECT_EQ(messageOf([&] { f->setSamplingRate(48000.0f); }), "Cannot find file with name: " + path);
    // The rate must fall back to 0. If 48000 were kept, the second call would count as a repeat
    // and never look for the file again.
    EXPECT_EQ(f->getSamplingRate(), 0.0f);
    // 16-bit samples are divided by 32768: 16384 gives 0.5 and -8192 gives -0.25.
    writeFile(path, pcm16({16384, -8192}));
    f->setSamplingRate(48000.0f);
    EXPECT_EQ(loaded(*f), (std::vector<float>{0.5f, -0.25f}));

    // The selection given to init is checked when it is loaded.
    PropertyMap p = memoryProperties("a");
    p["Selected"] = "5";
    auto s = made(p);
    remember(*s, "a", 48000.0f, {1.0f});
    EXPECT_EQ(messageOf([&] { s->setSamplingRate(48000.0f); }),
              "WaveConvolver: Invalid selection 5. Number of impulse responses: 1. WaveConvolver "
              "name=wc");

    // Missing samples and unusable rates are refused when the response is added, before any load
    // could meet them.
    EXPECT_EQ(messageOf([&] { w->addOrUpdateIr({"x", 48000.0f, nullptr}); }),
              "WaveConvolver: Impulse response x has no samples. WaveConvolver name=wc");
    for (float rate : {0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(messageOf([&] { remember(*w, "x", rate, {1.0f}); }),
                  "WaveConvolver: Invalid sampling rate " + toString(rate) +
                      " of impulse response x. WaveConvolver name=wc");
}

TEST(WaveConvolver, InitAndUnsupportedCalls) {
    auto context = firContext();
    // The Location value is case-sensitive: "file" is refused although "File" is valid. In the
    // last row the inner convolver reports the missing size, under the name of the outer element.
    const std::vector<std::pair<PropertyMap, std::string>> cases = {
        {{{"Location", "Memory"}, {"MaxIRSize", "4"}},
         "WaveConvolver: ImpulseResponses is not defined. WaveConvolver name=wc"},
        {{{"ImpulseResponses", "a"}, {"MaxIRSize", "4"}},
         "WaveConvolver: Missing Location property."},
        {{{"ImpulseResponses", "a"}, {"Location", "file"}, {"MaxIRSize", "4"}},
         "WaveConvolver: Invalid Location property file"},
        {{{"ImpulseResponses", "a"}, {"Location", "Dll"}},
         "MaxIRSize is not defined. Convolver name=wc"},
    };
    for (const auto& c : cases) {
        WaveConvolver w;
        EXPECT_EQ(messageOf([&] { w.init("wc", c.first, context); }), c.second);
    }
    // This element never gets a successful init, so the calls below must give their answers
    // without any loaded response or block size.
    WaveConvolver w;
    std::shared_ptr<std::vector<float>> none;
    EXPECT_EQ(messageOf([&] { w.init("wc", context); }),
              "WaveConvolver: init(name, context) is not yet implemented.");
    EXPECT_EQ(messageOf([&] { w.iteration(none, 0, 0); }),
              "WaveConvolver: Iteration is not supported.");
    EXPECT_EQ(messageOf([&] { w.getLastIterationResults(); }),
              "WaveConvolver: getLastIterationResults is not supported.");
    EXPECT_EQ(messageOf([&] { w.endIteration(0); }),
              "WaveConvolver: endIteration is not supported.");
    // An empty message means nothing was thrown: the single-sample call is accepted, unlike the
    // iteration calls above.
    EXPECT_EQ(messageOf([&] { w.process(0.5f); }), "");
    EXPECT_EQ(messageOf([&] { w.getResult(1); }), "Convolver: Invalid output index: 1");
    w.propertyChanged("ImpulseResponse", none); // ignored
}

// A 44.1 kHz file loaded at 48 kHz: floor(2000 * 48000 / 44100 + 0.5) = 2177 samples, each
// scaled by 44100 / 48000. Within 5e-4 of scipy's polyphase resampler, whose Kaiser-windowed
// filter errs by up to 3.5e-4 on this response (peak 0.6); within 2e-5 of the response itself
// up to 2000 samples, before the ringing of the cut at the file's end. At 44.1 kHz the file is
// taken sample for sample; a stereo file gives its left channel.
TEST(WaveConvolver, ResamplesA44kFileLikeScipyAndTakesTheLeftChannel) {
    ScratchFolder folder;
    // Must run before the first load, since both WAV files are read from the folder passed to the
    // script. The lines are the file's samples, scipy's result at 48 kHz, and the response itself
    // at 48 kHz.
    auto lines = oracleLines("resample_ir.py", "'" + folder.path() + "'");
    ASSERT_EQ(lines.size(), 3u);
    auto w = made({{"ImpulseResponses",
                    folder.file("ir44k.wav") + "|" + folder.file("ir44k_stereo.wav")},
                   {"Location", "File"},
                   {"MaxIRSize", "4096"}});
    w->setBlockSize(64);
    w->setSamplingRate(48000.0f);
    for (int selected : {0, 1}) {
        SCOPED_TRACE(selected ? "stereo" : "mono");
        w->propertyChanged("Selected", static_cast<float>(selected));
        const std::vector<float>& ir = loaded(*w);
        expectNear(ir, lines[1], 5e-4, "against scipy");
        // Only 2000 of the 2177 samples are compared with the response, as the rest is disturbed
        // by the cut at the end of the file.
        const std::vector<float> head(ir.begin(), ir.begin() + 2000);
        expectNear(head, std::vector<double>(lines[2].begin(), lines[2].begin() + 2000), 2e-5,
                   "against the response");
    }
    // The stereo file is still selected, so the new rate reloads that one, and the exact match
    // shows its left channel passing through without resampling.
    w->setSamplingRate(44100.0f);
    EXPECT_EQ(loaded(*w), floats(lines[0]));
}

TEST(WaveConvolver, ResampleGivesTheLengthAndScaleAndRefusesWhatItCannot) {
    // 441 samples at 44.1 kHz become 441 * 48000 / 44100 = 480. Sample 240 lies in the middle,
    // away from the edges, so it shows the plain scale of 0.91875.
    const std::vector<float> dc(441, 1.0f);
    const std::vector<float> up = WaveConvolver::resample(44100.0, 48000.0, dc);
    ASSERT_EQ(up.size(), 480u);
    EXPECT_NEAR(up[240], 44100.0 / 48000.0, 1e-4);
    // 1001 * 44100 / 48000 is about 919.67, which rounds to 920.
    EXPECT_EQ(WaveConvolver::resample(48000.0, 44100.0, std::vector<float>(1001, 0.0f)).size(), 920u);
    // The first refusal is about the ratio alone: 1000 to 1 with only four samples. The second has
    // an allowed ratio of 200, but 100000 samples would become 20000000, over the limit.
    const std::vector<float> few(4, 1.0f), many(100000, 1.0f);
    EXPECT_EQ(messageOf([&] { WaveConvolver::resample(1000.0, 1000000.0, few); }),
              "WaveConvolver: Cannot resample from 1000 Hz to 1e+06 Hz: rates are more than a "
              "factor of 256 apart");
    EXPECT_EQ(messageOf([&] { WaveConvolver::resample(1000.0, 200000.0, many); }),
              "WaveConvolver: Resampling 100000 samples from 1000 Hz to 200000 Hz gives more than "
              "16777216 samples.");
}

// Through the loader and the driver: a resource beside the program, chosen by a control,
// convolves the host's input; blocks allocate nothing once it is loaded.
TEST(WaveConvolver, RunsInAModelWithAResourceChosenByAControl) {
    // Declared before the driver, so both files exist while it runs and are removed only after it
    // is destroyed.
    Resource first("first", "wav", pcm16({16384}));
    Resource second("second", "wav", pcm16({0, 8192}));
    const std::string model =
        "<System><Graphs><Graph Name=\"Room\" Type=\"DSP\">"
        "<Element Type=\"WaveConvolver\" Name=\"Reverb\">"
        "<Properties ImpulseResponses=\"" + first.name + "|" + second.name +
        "\" Location=\"Dll\" MaxIRSize=\"64\"/>"
        "<Inputs><Input Port=\"in\" Element=\"Graph\" Output=\"0\"/></Inputs></Element>"
        "<Output><Node Name=\"out\" Element=\"Reverb\" Port=\"out\"/></Output>"
        "<NumberOfInputs>1</NumberOfInputs><Inputs><Input Graph=\"System\" Node=\"0\"/></Inputs>"
        "</Graph></Graphs><Outputs><Output Graph=\"Room\" Node=\"out\"/></Outputs>"
        "<Controls><Control Name=\"Room\" DisplayName=\"Room\" Value=\"0\"><Properties>"
        "<Property Name=\"Selected\" Graph=\"Room\" Element=\"Reverb\"/>"
        "</Properties></Control></Controls></System>";
    auto driver = Driver::create();
    std::istringstream text(model);
    driver->init(text);
    driver->setBlockSize(32);
    // The rate triggers the load of the first response, a single 0.5, so the output is half the
    // input.
    driver->setSamplingRate(48000.0f);
    std::vector<float> x(32);
    // The input repeats -2, -1, 0, 1, 2. Neighbouring samples differ, so a shift by one sample
    // shows up.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(i % 5) - 2.0f;
    std::vector<float*> io = {x.data()};
    driver->process(io, 32);
    const float* y = (*driver->getResults())[0];
    for (std::size_t i = 0; i < 32; ++i)
        ASSERT_NEAR(y[i], 0.5f * x[i], 1e-5) << i;

    (*driver->getControls())[0]->setValue(1.0f);
    // The second response is {0, 0.25}: a quarter of the input, one sample late. The last input of
    // the block before was -1, so a kept history would make y[0] -0.25 instead of 0.
    driver->process(io, 32);
    y = (*driver->getResults())[0];
    EXPECT_NEAR(y[0], 0.0f, 1e-5); // the history starts from silence with a new response
    for (std::size_t i = 1; i < 32; ++i)
        ASSERT_NEAR(y[i], 0.25f * x[i - 1], 1e-5) << i;

    // Without a working counter the count would prove nothing, so the test ends here with the
    // checks above.
    if (!MallocCounter::available())
        return;
    long count = 0;
    {
        // Both responses have been used by now, so only steady processing is counted. The count is
        // read, and the counter destroyed, before the check below can allocate anything itself.
        MallocCounter counter;
        for (int block = 0; block < 10; ++block)
            driver->process(io, 32);
        count = counter.count();
    }
    EXPECT_EQ(count, 0);
}
