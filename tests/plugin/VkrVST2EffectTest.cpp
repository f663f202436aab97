// The effect as a host meets it, driven in-process: what its record and vendor queries
// report, construction and its failures, the tube tables in place, the settling blocks of
// resume, the parameters and their mappings, the host's buffer layouts, blocks that cannot
// run, and the floating-point mode around construction and every block.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuiltInModel.h"
#include "VkrVST2Effect.h"
#include "circuit/LookupTableAmp.h"
#include "core/Context.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/Graph.h"
#include "core/Property.h"
#include "core/VKRException.h"
#include "dsp/LookupTableFilter.h"
#include "SourceAdmittance.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define VKR_HAS_MXCSR 1
#endif

namespace vkr {
namespace {

const std::string builtInModel(builtInModelText, builtInModelLength);
const float pi = 3.14159265f;

// The host's answers: a VST version, and whether input pin 1 is connected (0 means it is).
VstIntPtr pinAnswer = 0;
bool hostThrows = false;
int pinQueries = 0;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterVersion)
        return 2400;
    if (opcode == audioMasterPinConnected) {
        ++pinQueries;
        if (hostThrows)
            throw std::runtime_error("a host that throws");
        return pinAnswer;
    }
    return 0;
}

// A driver that counts the blocks it is asked to run, and fails them when told to.
class CountingDriver : public Driver {
public:
    void process(std::vector<float*>& io, size_t n) override {
        ++blocks;
        frames.push_back(n);
        if (fail)
            throw VKRException("a failing block");
        Driver::process(io, n);
    }
    int blocks = 0;
    std::vector<size_t> frames;
    bool fail = false;
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class EffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        pinAnswer = 0;
        hostThrows = false;
        pinQueries = 0;
        effect = make();
    }

    static std::unique_ptr<VkrVST2Effect> make() {
        return std::unique_ptr<VkrVST2Effect>(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    }

    Element& element(const std::string& graph, const std::string& name) {
        return *effect->getDriver()->getGraph(graph)->getContext()->getElementByName(name);
    }
    Graph& graph(const std::string& name) { return *effect->getDriver()->getGraph(name); }
    Control& control(VstInt32 index) { return *(*effect->getControls())[static_cast<size_t>(index)]; }
    float property(VstInt32 index, size_t position) {
        return control(index).getProperties()->at(position)->value;
    }

    // Blocks of a tone on input 0 (and a quieter one of another pitch on input 1), in the
    // given buffers; returns output 0 and output 1 of the last.
    struct Block {
        std::vector<float> in0, in1, out0, out1;
        explicit Block(size_t n) : in0(n), in1(n), out0(n, 7.0f), out1(n, 7.0f) {}
    };
    Block tone(VkrVST2Effect& e, size_t frames, int blocks = 1, float level = 0.3f) {
        Block b(frames);
        for (int k = 0; k < blocks; ++k) {
            for (size_t i = 0; i < frames; ++i) {
                const float t = static_cast<float>(clock + i) / 48000.0f;
                b.in0[i] = level * std::sin(2.0f * pi * 440.0f * t);
                b.in1[i] = 0.5f * level * std::sin(2.0f * pi * 1250.0f * t);
            }
            clock += frames;
            float* in[] = {b.in0.data(), b.in1.data()};
            float* out[] = {b.out0.data(), b.out1.data()};
            e.processReplacing(in, out, static_cast<VstInt32>(frames));
        }
        return b;
    }

    static bool silent(const std::vector<float>& v) {
        for (float x : v)
            if (x != 0.0f)
                return false;
        return true;
    }
    static double rms(const std::vector<float>& v) {
        double sum = 0.0;
        for (float x : v)
            sum += static_cast<double>(x) * x;
        return std::sqrt(sum / static_cast<double>(v.size()));
    }

    std::unique_ptr<VkrVST2Effect> effect;
    size_t clock = 0;
};

TEST_F(EffectTest, ReportsItselfToTheHost) {
    const AEffect& r = *effect->getAeffect();
    EXPECT_EQ(r.magic, kEffectMagic);
    EXPECT_EQ(r.numInputs, 2);
    EXPECT_EQ(r.numOutputs, 2);
    EXPECT_EQ(r.numPrograms, 1);
    EXPECT_EQ(r.numParams, 9);
    EXPECT_EQ(r.uniqueID, 0x7733527a); // 'w3Rz'
    EXPECT_EQ(r.version, 1);
    EXPECT_TRUE(r.flags & effFlagsCanReplacing);
    EXPECT_FALSE(r.flags & effFlagsCanDoubleReplacing);
    // createEditor's editor, and the flag that says so.
    EXPECT_NE(effect->getEditor(), nullptr);
    EXPECT_TRUE(r.flags & effFlagsHasEditor);
    char text[64] = {};
    EXPECT_TRUE(effect->getVendorString(text));
    EXPECT_STREQ(text, "Velkor Works");
    EXPECT_EQ(effect->getVendorVersion(), 1080);
    EXPECT_EQ(r.dispatcher(effect->getAeffect(), effGetPlugCategory, 0, 0, nullptr, 0.0f), kPlugCategEffect);
    EXPECT_FALSE(effect->isMonoOutput());

    const float starts[] = {0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f};
    const char* names[] = {"Input", "Gain", "Vol", "Oversamp", "Bass", "Treble", "EQ_Posit", "Stereo", "CPU"};
    for (VstInt32 i = 0; i < 9; ++i) {
        EXPECT_EQ(effect->getParameter(i), starts[i]) << i;
        char name[16];
        std::memset(name, 'x', sizeof name);
        effect->getParameterName(i, name);
        EXPECT_STREQ(name, names[i]);
        EXPECT_EQ(name[std::strlen(names[i]) + 1], 'x') << "at most the name and its zero byte";
    }
    char untouched[4] = "abc";
    effect->getParameterName(9, untouched);
    effect->getParameterName(-1, untouched);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(effect->getParameter(9), 0.0f);
    EXPECT_EQ(effect->getParameter(-1), 0.0f);
}

TEST_F(EffectTest, HandsTheTubeTablesToTheModel) {
    auto& v1 = dynamic_cast<LookupTableFilter&>(element("V1", "V1"));
    auto& v1s = dynamic_cast<LookupTableFilter&>(element("V1S", "V1"));
    EXPECT_EQ(v1.getVout(), v1s.getVout());
    // T1 below its table and inside its first step, and beyond its end.
    EXPECT_NEAR(v1.process(-3.0f), 154.92032f, 1e-3f);
    EXPECT_EQ(v1.process(-1.999f), v1.process(-3.0f));
    EXPECT_NEAR(v1s.process(5.0f), 51.719624f, 1e-3f);
    auto& v2 = dynamic_cast<LookupTableFilter&>(element("V2-DSP", "V2"));
    EXPECT_EQ(v2.process(-5.0f), 155.0f);
    EXPECT_NEAR(v2.process(12.0f), 14.781281f, 1e-3f);
    // One vector serves the four receivers of T2, another both of T1.
    EXPECT_EQ(v2.getVout(), dynamic_cast<LookupTableFilter&>(element("V2-DSPS", "V2")).getVout());
    auto& amp = dynamic_cast<LookupTableAmp&>(element("Triodes", "V2"));
    auto& amps = dynamic_cast<LookupTableAmp&>(element("TriodesS", "V2"));
    EXPECT_EQ(amp.getVoutTable(), v2.getVout());
    EXPECT_EQ(amps.getVoutTable(), v2.getVout());
    EXPECT_EQ(amp.getIinTable(), amps.getIinTable());
    EXPECT_EQ(amp.getIinTable()->size(), 9001u);
    auto& rp = dynamic_cast<SourceAdmittance&>(element("Triodes", "Rp"));
    EXPECT_EQ(rp.getTable(), dynamic_cast<SourceAdmittance&>(element("TriodesS", "Rp")).getTable());
    ASSERT_EQ(rp.getTable()->size(), 104u);
    EXPECT_EQ(rp.getTable()->front(), 3.28215e-5f);
    EXPECT_EQ(rp.getTable()->back(), 1.00001e-5f);
    // The effect keeps no share of its own.
    EXPECT_EQ(v1.getVout().use_count(), 2);
    EXPECT_EQ(rp.getTable().use_count(), 2);
}

TEST_F(EffectTest, ConstructionFailsWithTheCalleesMessage) {
    struct Case {
        std::string model, message;
    };
    const Case cases[] = {
        {replaced(replaced(builtInModel, "<Graph Name=\"V1\" ", "<Graph Name=\"V1x\" "),
                  "<Input Graph=\"V1\" ", "<Input Graph=\"V1x\" "),
         "V1 is not a valid graph name."},
        {replaced(builtInModel, "Type=\"SourceAdmittance\" Name=\"Rp\"", "Type=\"SourceAdmittance\" Name=\"Rq\""),
         "MNAContext cannot find element with name Rp"},
        {"<System>", ""},
    };
    for (const Case& c : cases) {
        // A subclass of the family comes out as the root class with the same message.
        try {
            delete VkrVST2Effect::create(host, c.model);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const InvalidArgumentException&) {
            ADD_FAILURE() << "the subclass is kept for " << c.message;
        } catch (const VKRException& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(e.getMessage(), c.message);
            }
        }
    }
}

TEST_F(EffectTest, ResumeSettlesForTwoTenthsOfASecond) {
    EXPECT_EQ(VkrVST2Effect::settlingBlocks(48000.0, 480), 21);
    EXPECT_EQ(VkrVST2Effect::settlingBlocks(44100.0, 512), 18);
    EXPECT_EQ(VkrVST2Effect::settlingBlocks(96000.0, 64), 301);
    EXPECT_EQ(VkrVST2Effect::settlingBlocks(22050.0, 4410), 2);
    EXPECT_EQ(VkrVST2Effect::settlingBlocks(0.0, 480), 1);
    // Absurd rates and sizes stay within the count's range.
    EXPECT_EQ(VkrVST2Effect::settlingBlocks(1e30, 1), VkrVST2Effect::maxSettlingBlocks + 1);
    EXPECT_EQ(VkrVST2Effect::settlingBlocks(std::nan(""), 480), 0);
    EXPECT_EQ(VkrVST2Effect::settlingBlocks(-48000.0, 480), 0);

    struct Case {
        float rate;
        VstInt32 block;
        int blocks;
    };
    // 0 means not set by the host.
    // The settling runs in blocks of 480 frames whatever the host's block size.
    for (const Case& c : {Case{0, 0, 21}, Case{44100, 512, 19}, Case{96000, 64, 41}, Case{22050, 4410, 10},
                          Case{48000, 1, 21}, Case{48000, 4096, 21}}) {
        auto counting = std::shared_ptr<CountingDriver>(new CountingDriver);
        std::unique_ptr<VkrVST2Effect> e = VkrVST2Effect::build(host, counting, builtInModel);
        if (c.rate > 0) {
            e->setSampleRate(c.rate);
            e->setBlockSize(c.block);
        }
        e->resume();
        EXPECT_EQ(counting->blocks, c.blocks) << c.rate << " " << c.block;
        EXPECT_EQ(counting->frames, std::vector<size_t>(static_cast<size_t>(c.blocks), 480));
        EXPECT_EQ(counting->getSamplingRate(), c.rate > 0 ? c.rate : 48000.0f);
        EXPECT_EQ(counting->getBlockSize(), c.block > 0 ? c.block : 480);
        // The settling applied every control: the oversampled section runs at the host rate.
        for (double m : counting->getMultipliers())
            EXPECT_EQ(m, 1.0);
    }
}

TEST_F(EffectTest, SetsParametersThroughTheirMappings) {
    // Starting values through the transfer functions.
    EXPECT_EQ(property(0, 0), 1.0f);  // input gain
    EXPECT_EQ(property(1, 2), 0.1f);  // gain taper
    EXPECT_EQ(property(2, 1), 0.01f); // output volume
    EXPECT_EQ(property(3, 3), 1.0f);  // oversampling factor

    effect->setParameter(1, 0.5f);
    for (size_t p = 0; p < 4; ++p)
        EXPECT_EQ(property(1, p), 0.1f) << p;
    effect->setParameter(1, 1.0f);
    for (size_t p = 0; p < 4; ++p)
        EXPECT_EQ(property(1, p), 1.0f) << p;
    effect->setParameter(3, 0.5f);
    for (size_t p = 0; p < 4; ++p)
        EXPECT_EQ(property(3, p), 2.0f) << p;
    effect->setParameter(3, 1.0f);
    EXPECT_EQ(property(3, 0), 4.0f);
    // Values between the switch's positions snap to the nearest one, so the rate changers'
    // whole factor and their graphs' multipliers agree.
    effect->setParameter(3, 0.3f);
    EXPECT_EQ(property(3, 1), 2.0f);
    effect->setParameter(3, 0.76f);
    EXPECT_EQ(property(3, 2), 4.0f);

    effect->setParameter(6, 1.0f);
    for (size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(property(6, p), 1.0f) << p;     // "Inverter", "Baxandall" and their copies bypassed
        EXPECT_EQ(property(6, p + 4), 0.0f) << p; // the "_pre" pairs run
    }
    effect->setParameter(8, 0.0f);
    for (size_t p : {0, 1, 3, 4})
        EXPECT_EQ(property(8, p), 0.0f) << p;
    EXPECT_EQ(property(8, 2), 1.0f);
    EXPECT_EQ(property(8, 5), 1.0f);

    effect->setParameter(7, 0.5f);
    EXPECT_TRUE(effect->isMonoOutput());
    for (size_t p = 0; p < 10; ++p)
        EXPECT_EQ(property(7, p), 0.5f);
    effect->setParameter(7, 0.4999f);
    EXPECT_FALSE(effect->isMonoOutput());
    EXPECT_EQ(property(7, 9), 0.4999f);

    // Out of range indices change nothing.
    control(8).clearIsUpdated();
    effect->setParameter(9, 1.0f);
    effect->setParameter(-1, 1.0f);
    effect->setParameter(std::numeric_limits<VstInt32>::min(), 1.0f);
    for (VstInt32 i = 0; i < 9; ++i)
        EXPECT_EQ(control(i).getValue(), effect->getParameter(i));
    EXPECT_FALSE(control(8).getIsUpdated());
}

TEST_F(EffectTest, BindsTheMappingsByPropertyWhereverTheModelListsIt) {
    // The model's lines of "CPU" and "Gain" reordered: each mapping follows its property.
    const std::string cpu = R"(        <Property Name="Position" Graph="Switch" Element="S"/>
        <Property Name="Off" Graph="Triodes"/>
        <Property Name="Off" Graph="V2-DSP"/>)";
    const std::string cpuMoved = R"(        <Property Name="Off" Graph="V2-DSP"/>
        <Property Name="Position" Graph="Switch" Element="S"/>
        <Property Name="Off" Graph="Triodes"/>)";
    const std::string gain = R"(        <Property Name="Wiper" Graph="Triodes" Element="Pot1"/>
        <Property Name="Wiper" Graph="TriodesS" Element="Pot1"/>
        <Property Name="Wiper" Graph="V2-DSP" Element="VC"/>)";
    const std::string gainMoved = R"(        <Property Name="Wiper" Graph="V2-DSP" Element="VC"/>
        <Property Name="Wiper" Graph="Triodes" Element="Pot1"/>
        <Property Name="Wiper" Graph="TriodesS" Element="Pot1"/>)";
    ASSERT_NE(builtInModel.find(cpu), std::string::npos);
    ASSERT_NE(builtInModel.find(gain), std::string::npos);
    std::unique_ptr<VkrVST2Effect> moved(
        VkrVST2Effect::create(host, replaced(replaced(builtInModel, cpu, cpuMoved), gain, gainMoved)));
    auto value = [&](VstInt32 index, const std::string& graph, const std::string& element, const std::string& name) {
        for (const std::shared_ptr<Property>& p : *(*moved->getControls())[static_cast<size_t>(index)]->getProperties())
            if (p->graphName == graph && p->elementName == element && p->name == name)
                return p->value;
        ADD_FAILURE() << graph << "/" << element << "/" << name;
        return -1.0f;
    };
    moved->setParameter(8, 0.0f);
    EXPECT_EQ(value(8, "V2-DSP", "", "Off"), 1.0f);     // inverted
    EXPECT_EQ(value(8, "Triodes", "", "Off"), 0.0f);    // the identity
    EXPECT_EQ(value(8, "Switch", "S", "Position"), 0.0f);
    moved->setParameter(1, 0.25f);
    EXPECT_EQ(value(1, "V2-DSP", "VC", "Wiper"), 0.05f);  // the gain taper
    EXPECT_EQ(value(1, "Triodes", "Pot1", "Wiper"), 0.05f);
    EXPECT_EQ(value(1, "V2-DSPS", "VCS", "Wiper"), 0.05f);

    // A model without a property a mapping is made for is refused, naming it.
    try {
        delete VkrVST2Effect::create(host, replaced(builtInModel, R"(<Property Name="Off" Graph="V2-DSPS"/>)", ""));
        ADD_FAILURE() << "no failure";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "VkrVST2Effect: control CPU has no property Off of V2-DSPS");
    }
}

TEST_F(EffectTest, KeepsValuesOutsideTheRangeFromTheModel) {
    effect->resume();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value, stored;
    };
    // Clamped to 0..1; NaN ignored.
    for (const Case& c : {Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}, Case{inf, 1.0f}, Case{-inf, 0.0f}, Case{nan, 0.0f}}) {
        for (VstInt32 i = 0; i < 9; ++i) {
            effect->setParameter(i, 0.0f);
            effect->setParameter(i, c.value);
            EXPECT_EQ(effect->getParameter(i), c.stored) << i << " " << c.value;
        }
        // Every potentiometer and rate changer took its value: the audio goes on.
        for (VstInt32 i = 0; i < 9; ++i)
            effect->setParameter(i, i == 0 || i == 1 || i == 2 ? 0.5f : effect->getParameter(i));
        const Block b = tone(*effect, 480, 30);
        EXPECT_GT(rms(b.out0), 1e-4) << c.value;
        for (VstInt32 i = 0; i < 9; ++i)
            EXPECT_FALSE(control(i).getIsUpdated()) << i << " was not applied";
    }
    effect->setParameter(7, nan);
    EXPECT_FALSE(effect->isMonoOutput());
    effect->setParameter(7, 3.0f);
    EXPECT_TRUE(effect->isMonoOutput());
}

TEST_F(EffectTest, ProcessesBothChannelsAndTheHostsLayouts) {
    effect->resume();
    const Block stereo = tone(*effect, 480, 30);
    EXPECT_GT(rms(stereo.out0), 1e-3);
    EXPECT_GT(rms(stereo.out1), 1e-4);
    EXPECT_NE(stereo.out0, stereo.out1);

    // Both channels get input 0 when input 1 is missing, the same as input 0, or reported
    // as not connected; each effect starts alike, so the channels agree to the bit.
    enum Input1 { Missing, Aliased, NotConnected };
    for (Input1 how : {Missing, Aliased, NotConnected}) {
        auto e = make();
        pinAnswer = how == NotConnected ? 1 : 0;
        e->resume();
        Block b(480);
        for (int k = 0; k < 10; ++k) {
            for (size_t i = 0; i < 480; ++i)
                b.in0[i] = b.in1[i] = 0.0f;
            for (size_t i = 0; i < 480; ++i)
                b.in0[i] = 0.3f * std::sin(0.05f * static_cast<float>(480 * k + static_cast<int>(i)));
            if (how == NotConnected)
                for (size_t i = 0; i < 480; ++i)
                    b.in1[i] = 0.1f;
            float* in[] = {b.in0.data(), how == Missing ? nullptr : how == Aliased ? b.in0.data() : b.in1.data()};
            float* out[] = {b.out0.data(), b.out1.data()};
            e->processReplacing(in, out, 480);
        }
        EXPECT_EQ(b.out0, b.out1) << how;
        EXPECT_GT(rms(b.out0), 1e-3) << how;
        pinAnswer = 0;
    }

    // Mono: output 1 is a copy of output 0, whatever input 1 holds.
    effect->setParameter(7, 1.0f);
    const Block mono = tone(*effect, 480, 10);
    EXPECT_EQ(mono.out0, mono.out1);

    // Output 1 missing or the same as output 0: only output 0 is written.
    effect->setParameter(7, 0.0f);
    for (bool aliased : {false, true}) {
        auto a = make(), b = make();
        a->resume();
        b->resume();
        Block x(480), y(480);
        for (int k = 0; k < 5; ++k) {
            for (size_t i = 0; i < 480; ++i) {
                x.in0[i] = y.in0[i] = 0.2f * std::sin(0.03f * static_cast<float>(480 * k + static_cast<int>(i)));
                x.in1[i] = y.in1[i] = -x.in0[i];
            }
            float* in1[] = {x.in0.data(), x.in1.data()};
            float* out1[] = {x.out0.data(), x.out1.data()};
            a->processReplacing(in1, out1, 480);
            float* in2[] = {y.in0.data(), y.in1.data()};
            float* out2[] = {y.out0.data(), aliased ? y.out0.data() : nullptr};
            b->processReplacing(in2, out2, 480);
        }
        EXPECT_EQ(x.out0, y.out0) << aliased;
    }
}

// The host is asked whether input 1 is connected when it resumes the effect and when it
// starts processing, never on the audio thread; its answer holds until it is asked again,
// and a host that fails to answer leaves the previous answer.
TEST_F(EffectTest, AsksWhetherInput1IsConnectedOnlyWhenProcessingStarts) {
    // A tone on input 0 and silence on input 1: output 1 carries the tone only when input 1
    // counts as not connected (and input 0 takes its place).
    auto toneOnOutput1 = [&] {
        Block b(480);
        for (int k = 0; k < 20; ++k) {
            for (size_t i = 0; i < 480; ++i)
                b.in0[i] = 0.3f * std::sin(0.05f * static_cast<float>(480 * k + static_cast<int>(i)));
            float* in[] = {b.in0.data(), b.in1.data()};
            float* out[] = {b.out0.data(), b.out1.data()};
            effect->processReplacing(in, out, 480);
        }
        return rms(b.out1) > 0.1 * rms(b.out0);
    };
    effect->resume();
    EXPECT_EQ(pinQueries, 1);
    pinAnswer = 1;
    EXPECT_FALSE(toneOnOutput1());
    EXPECT_EQ(pinQueries, 1);
    effect->dispatcher(effStartProcess, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(pinQueries, 2);
    EXPECT_TRUE(toneOnOutput1());
    hostThrows = true;
    effect->suspend();
    effect->resume();
    EXPECT_EQ(pinQueries, 3);
    EXPECT_TRUE(toneOnOutput1());
    hostThrows = false;
    pinAnswer = 0;
    effect->dispatcher(effStartProcess, 0, 0, nullptr, 0.0f);
    EXPECT_FALSE(toneOnOutput1());
    EXPECT_EQ(pinQueries, 4);
}

TEST_F(EffectTest, ProcessesLongBlocksInPiecesAndInPlace) {
    // A host that sends 1500 frames with the default 480, and one that sends blocks of
    // 480 frames, hear the same; so does one whose outputs are its inputs.
    auto pieces = make(), blocks = make(), inPlace = make();
    for (auto* e : {pieces.get(), blocks.get(), inPlace.get()})
        e->resume();
    std::vector<float> in0(3000), in1(3000);
    for (size_t i = 0; i < in0.size(); ++i) {
        in0[i] = 0.4f * std::sin(0.021f * static_cast<float>(i));
        in1[i] = 0.2f * std::cos(0.033f * static_cast<float>(i));
    }
    std::vector<float> a0(3000), a1(3000), b0(3000), b1(3000);
    for (size_t start = 0; start < 3000; start += 1500) {
        float* in[] = {in0.data() + start, in1.data() + start};
        float* out[] = {a0.data() + start, a1.data() + start};
        pieces->processReplacing(in, out, 1500);
    }
    for (size_t start = 0; start < 3000; start += 480) {
        const VstInt32 n = static_cast<VstInt32>(std::min<size_t>(480, 3000 - start));
        float* in[] = {in0.data() + start, in1.data() + start};
        float* out[] = {b0.data() + start, b1.data() + start};
        blocks->processReplacing(in, out, n);
    }
    EXPECT_EQ(a0, b0);
    EXPECT_EQ(a1, b1);
    std::vector<float> c0 = in0, c1 = in1;
    for (size_t start = 0; start < 3000; start += 1500) {
        float* io[] = {c0.data() + start, c1.data() + start};
        inPlace->processReplacing(io, io, 1500);
    }
    EXPECT_EQ(c0, a0);
    EXPECT_EQ(c1, a1);
}

TEST_F(EffectTest, AnswersBlocksThatCannotRunWithSilence) {
    // Before any rate and block size.
    EXPECT_TRUE(silent(tone(*effect, 256).out0));
    // Rate and block size set, but a bad rate and a bad block size later are ignored.
    effect->setSampleRate(48000.0f);
    effect->setBlockSize(256);
    for (float rate : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::max()})
        effect->setSampleRate(rate);
    for (VstInt32 size : {0, -5})
        effect->setBlockSize(size);
    EXPECT_EQ(effect->getDriver()->getSamplingRate(), 48000.0f);
    EXPECT_EQ(effect->getDriver()->getBlockSize(), 256);
    effect->setBlockSize(std::numeric_limits<VstInt32>::max());
    EXPECT_EQ(effect->getDriver()->getBlockSize(), VkrVST2Effect::maxBlockSize);
    effect->setBlockSize(256);
    effect->resume();
    EXPECT_GT(rms(tone(*effect, 256, 20).out0), 1e-3);
    // While suspended.
    effect->suspend();
    const Block suspended = tone(*effect, 256);
    EXPECT_TRUE(silent(suspended.out0));
    EXPECT_TRUE(silent(suspended.out1));
    effect->resume();
    // A failure inside the block.
    {
        auto failing = std::shared_ptr<CountingDriver>(new CountingDriver);
        std::unique_ptr<VkrVST2Effect> e = VkrVST2Effect::build(host, failing, builtInModel);
        e->resume();
        failing->fail = true;
        const Block failed = tone(*e, 256);
        EXPECT_TRUE(silent(failed.out0));
        EXPECT_TRUE(silent(failed.out1));
        failing->fail = false;
        EXPECT_GT(rms(tone(*e, 256, 5).out0), 1e-3);
    }
    // Without input 0 there is nothing to run on.
    Block b(256);
    float* in[] = {nullptr, b.in1.data()};
    float* out[] = {b.out0.data(), b.out1.data()};
    effect->processReplacing(in, out, 256);
    EXPECT_TRUE(silent(b.out0));
    // A model without outputs gives nothing to hand on.
    std::unique_ptr<VkrVST2Effect> mute(VkrVST2Effect::create(
        host, replaced(replaced(builtInModel, "<Output Graph=\"Baxandall\" Node=\"out\"/>", ""),
                       "<Output Graph=\"BaxandallS\" Node=\"out\"/>", "")));
    ASSERT_TRUE(mute->getDriver()->getResults()->empty());
    mute->resume();
    const Block none = tone(*mute, 256);
    EXPECT_TRUE(silent(none.out0));
    EXPECT_TRUE(silent(none.out1));
}

#ifdef VKR_HAS_MXCSR
TEST_F(EffectTest, LeavesTheCallersFloatingPointModeAsItWas) {
    const unsigned saved = _mm_getcsr();
    // The register exactly as a call leaves it, its sticky status flags included.
    auto after = [](unsigned mode, auto&& call) {
        _mm_setcsr(mode);
        call();
        const unsigned left = _mm_getcsr();
        return left;
    };
    Block b(480);
    for (size_t i = 0; i < 480; ++i)
        b.in0[i] = b.in1[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    float* in[] = {b.in0.data(), b.in1.data()};
    float* out[] = {b.out0.data(), b.out1.data()};
    // The default mode, and one with truncation as its rounding, denormals kept and the
    // inexact flag raised.
    for (unsigned mode : {0x1f80u, 0x7fa0u}) {
        std::unique_ptr<VkrVST2Effect> e;
        EXPECT_EQ(after(mode, [&] { e.reset(static_cast<VkrVST2Effect*>(createEffectInstance(host))); }), mode);
        EXPECT_EQ(after(mode, [&] { EXPECT_THROW(VkrVST2Effect::create(host, "<System>"), VKRException); }),
                  mode);
        EXPECT_EQ(after(mode, [&] { e->processReplacing(in, out, 480); }), mode) << "a refused block";
        e->resume();
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(after(mode, [&] { e->processReplacing(in, out, 480); }), mode);
        auto failing = std::shared_ptr<CountingDriver>(new CountingDriver);
        std::unique_ptr<VkrVST2Effect> f = VkrVST2Effect::build(host, failing, builtInModel);
        f->resume();
        failing->fail = true;
        EXPECT_EQ(after(mode, [&] { f->processReplacing(in, out, 480); }), mode) << "a failed block";
    }
    _mm_setcsr(saved);
}
#endif

} // namespace
} // namespace vkr
