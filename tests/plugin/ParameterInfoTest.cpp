// What hosts are told about the parameters: symbols, names, starting values, kinds and
// states taken from the model, the texts shown for values, and the VST face's answers to the
// display, label, effect name and product string queries.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BuiltInModel.h"
#include "ParameterInfo.h"
#include "TransferFunctions.h"
#include "VkrVST2Effect.h"
#include "core/VKRException.h"

namespace {

// Non-finite inputs for ValueTexts: there NaN has to read as the bottom of the range, and each
// infinity as the end it lies beyond.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Answers the version query with 2400 and every other opcode with 0, so the effect is created with
// nothing else from its host.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The cast back to the concrete class gives the tests getControls and isMonoOutput; the returned
// pointer owns the effect.
std::unique_ptr<VkrVST2Effect> makeEffect() {
    return std::unique_ptr<VkrVST2Effect>(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
}

// size is the whole buffer, terminator included, and must be at least 1. The buffer starts full of
// 'x', so the returned text ends only where formatParameterValue put its terminator, and any
// character it left unwritten before that shows up in the comparison.
std::string format(const ParameterInfo& p, float value, std::size_t size = 16) {
    std::vector<char> text(size, 'x');
    formatParameterValue(p, value, text.data(), size);
    return text.data();
}

TEST(ParameterInfoTest, BuiltInParametersFollowTheModel) {
    const std::vector<ParameterInfo>& p = builtInParameters();
    struct Expected {
        const char* symbol;
        const char* name;
        float start;
        ParameterKind kind;
        std::vector<std::string> states;
    };
    // The order matters as much as the values: a row's position is the parameter's index, which
    // the other tests use directly (3 for oversampling, 7 for stereo).
    const Expected expected[] = {
        {"input", "Input", 0.5f, ParameterKind::Knob, {}},
        {"gain", "Gain", 0.5f, ParameterKind::Knob, {}},
        {"volume", "Vol", 0.5f, ParameterKind::Knob, {}},
        {"oversampling", "Oversampling", 0.0f, ParameterKind::Enumeration, {"1x", "2x", "4x"}},
        {"bass", "Bass", 0.5f, ParameterKind::Knob, {}},
        {"treble", "Treble", 0.5f, ParameterKind::Knob, {}},
        {"eq_position", "EQ_Position", 0.0f, ParameterKind::Toggle, {"POST", "PRE"}},
        {"stereo", "Stereo", 0.0f, ParameterKind::Toggle, {"STEREO", "MONO"}},
        {"cpu", "CPU", 1.0f, ParameterKind::Toggle, {"HIGH", "LOW"}},
    };
    // Fatal on a mismatch, because the loop indexes expected by the size of p.
    ASSERT_EQ(p.size(), std::size(expected));
    for (std::size_t i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(p[i].name);
        EXPECT_EQ(p[i].symbol, expected[i].symbol);
        EXPECT_EQ(p[i].name, expected[i].name);
        EXPECT_EQ(p[i].defaultValue, expected[i].start);
        EXPECT_EQ(p[i].minimum, 0.0f);
        EXPECT_EQ(p[i].maximum, 1.0f);
        EXPECT_EQ(p[i].kind, expected[i].kind);
        ASSERT_EQ(p[i].states.size(), expected[i].states.size());
        for (std::size_t s = 0; s < p[i].states.size(); ++s) {
            EXPECT_EQ(p[i].states[s].text, expected[i].states[s]);
            // States are spread evenly over 0 to 1: three lie at 0, 0.5 and 1, two at 0 and 1. A
            // knob has no states, so the division is not reached for it.
            EXPECT_EQ(p[i].states[s].value, static_cast<float>(s) / static_cast<float>(p[i].states.size() - 1));
        }
    }
    // The same as the loaded effect's controls describe.
    auto effect = makeEffect();
    const std::vector<ParameterInfo> loaded = describeParameters(*effect->getControls());
    ASSERT_EQ(loaded.size(), p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(loaded[i].symbol, p[i].symbol);
        // Holds only while the effect is fresh: no parameter may be set on it before this
        // comparison.
        EXPECT_EQ(loaded[i].defaultValue, effect->getParameter(static_cast<VstInt32>(i)));
    }
}

// A model of other controls: symbols made from the names, kinds from the views, numbered
// states for a switch this plug-in does not name, starting values kept within 0 to 1.
TEST(ParameterInfoTest, OtherModelsControls) {
    const std::string model = R"(<System><Controls>
      <Control Name="Drive Level" DisplayName="Drive" Value="0.25">
        <UIProperties ControlType="CAnimKnob" Image="k.png"/><Properties/></Control>
      <Control Name="5way" DisplayName="Pickup" Value="1.5">
        <UIProperties ControlType="CHorizontalSwitch" Image="s.png" NumberOfImages="5"/><Properties/></Control>
      <Control Name="Bright" DisplayName="Bright" Value="0">
        <UIProperties ControlType="CVerticalSwitch" Image="t.png"/><Properties/></Control>
    </Controls></System>)";
    const std::vector<ParameterInfo> p = describeParameters(model);
    ASSERT_EQ(p.size(), 3u);
    // Lower case, with the space turned into an underscore; the shown name comes from DisplayName
    // instead.
    EXPECT_EQ(p[0].symbol, "drive_level");
    EXPECT_EQ(p[0].name, "Drive");
    EXPECT_EQ(p[0].kind, ParameterKind::Knob);
    EXPECT_EQ(p[0].defaultValue, 0.25f);
    // A symbol may not begin with a digit here, so "5way" gains a leading p.
    EXPECT_EQ(p[1].symbol, "p5way");
    EXPECT_EQ(p[1].kind, ParameterKind::Enumeration);
    // The model's 1.5 is brought down to the top of the range.
    EXPECT_EQ(p[1].defaultValue, 1.0f);
    ASSERT_EQ(p[1].states.size(), 5u);
    EXPECT_EQ(p[1].states[4].text, "5");
    // Five images give five states a quarter apart, so the second lies at 1 / 4 = 0.25.
    EXPECT_EQ(p[1].states[1].value, 0.25f);
    EXPECT_EQ(p[2].kind, ParameterKind::Toggle);
    // Without NumberOfImages the switch has two states; their texts count from 1, so the last is
    // "2".
    EXPECT_EQ(p[2].states[1].text, "2");

    // Well-formed text without controls is an empty list, while unclosed elements are an error.
    EXPECT_TRUE(describeParameters("<System/>").empty());
    EXPECT_THROW(describeParameters("<System><Controls>"), vkr::VKRException);
}

TEST(ParameterInfoTest, ValueTexts) {
    const std::vector<ParameterInfo>& p = builtInParameters();
    const ParameterInfo& knob = p[0];
    const ParameterInfo& oversampling = p[3];
    const ParameterInfo& stereo = p[7];
    struct Case {
        const ParameterInfo& parameter;
        float value;
        const char* text;
    };
    // A knob shows ten times its value, held within 0 to 10, to one decimal: 0.123 gives 1.23 and
    // so "1.2", 0.9999 rounds up to "10.0", and negative zero shows no sign. A switch shows the
    // nearest state, a midpoint going to the upper one: with states at 0, 0.5 and 1, 0.2499 is
    // still "1x" but 0.25 is "2x".
    const Case cases[] = {
        {knob, 0.0f, "0.0"},   {knob, 0.5f, "5.0"},     {knob, 1.0f, "10.0"},    {knob, 0.123f, "1.2"},
        {knob, 0.9999f, "10.0"}, {knob, -0.0f, "0.0"},  {knob, 2.0f, "10.0"},    {knob, -1.0f, "0.0"},
        {knob, nan, "0.0"},    {knob, inf, "10.0"},     {knob, -inf, "0.0"},
        {oversampling, 0.0f, "1x"}, {oversampling, 0.2499f, "1x"}, {oversampling, 0.25f, "2x"},
        {oversampling, 0.5f, "2x"}, {oversampling, 0.75f, "4x"}, {oversampling, 1.0f, "4x"},
        {oversampling, nan, "1x"}, {oversampling, inf, "4x"}, {oversampling, -1.0f, "1x"},
        {stereo, 0.0f, "STEREO"}, {stereo, 0.4999f, "STEREO"}, {stereo, 0.5f, "MONO"}, {stereo, 1.0f, "MONO"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(c.parameter, c.value), c.text) << c.parameter.name << " at " << c.value;
    // Cut to the buffer, always terminated.
    EXPECT_EQ(format(knob, 1.0f, 3), "10");
    // Four bytes hold three characters and the terminator; a single byte holds the terminator
    // alone.
    EXPECT_EQ(format(stereo, 0.0f, 4), "STE");
    EXPECT_EQ(format(stereo, 0.0f, 1), "");
}

// The state a switch shows is the one the effect runs: the oversampling factor and the mono
// flag follow the same values.
TEST(ParameterInfoTest, SwitchTextsNameWhatTheEffectDoes) {
    auto effect = makeEffect();
    const std::vector<ParameterInfo>& p = builtInParameters();
    // Steps of 1/40 land exactly on the switching points 0.25, 0.5 and 0.75, where text and effect
    // would first disagree.
    for (int step = 0; step <= 40; ++step) {
        const float v = static_cast<float>(step) / 40.0f;
        const char* factors[] = {"1x", "2x", "4x"};
        const float factor = transfer::oversamplingFactor(v);
        // The factors 1, 2 and 4 have the logarithms 0, 1 and 2, which index the texts.
        EXPECT_EQ(format(p[3], v), factors[static_cast<int>(std::log2(factor))]) << v;
        effect->setParameter(7, v);
        EXPECT_EQ(format(p[7], v), effect->isMonoOutput() ? "MONO" : "STEREO") << v;
    }
}

TEST(ParameterInfoTest, VstTexts) {
    auto effect = makeEffect();
    AEffect* record = effect->getAeffect();
    // Sends one query through the dispatcher as a host would. The final zero keeps the string
    // bounded even if the query writes nothing; an untouched buffer then comes back as 127 'x'
    // characters, so an expected "" proves that a terminator was written at the front.
    auto text = [&](VstInt32 opcode, VstInt32 index, VstIntPtr* answer = nullptr) {
        char buffer[128];
        std::memset(buffer, 'x', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        const VstIntPtr a = record->dispatcher(record, opcode, index, 0, buffer, 0.0f);
        if (answer)
            *answer = a;
        return std::string(buffer);
    };
    // The texts of the model's starting values in index order; CPU starts at 1 and so reads "LOW".
    const char* starting[] = {"5.0", "5.0", "5.0", "1x", "5.0", "5.0", "POST", "STEREO", "LOW"};
    for (VstInt32 i = 0; i < 9; ++i) {
        EXPECT_EQ(text(effGetParamDisplay, i), starting[i]) << i;
        EXPECT_EQ(text(effGetParamLabel, i), "") << i;
    }
    // Set through the record's function pointer, so the displays below must follow changes made
    // from the host's side.
    record->setParameter(record, 3, 1.0f);
    record->setParameter(record, 6, 1.0f);
    record->setParameter(record, 8, 0.0f);
    record->setParameter(record, 2, 0.75f);
    EXPECT_EQ(text(effGetParamDisplay, 3), "4x");
    EXPECT_EQ(text(effGetParamDisplay, 6), "PRE");
    EXPECT_EQ(text(effGetParamDisplay, 8), "HIGH");
    EXPECT_EQ(text(effGetParamDisplay, 2), "7.5");
    // One below the first index, one past the last, and the largest possible: each must still give
    // an empty text.
    for (VstInt32 index : {-1, 9, std::numeric_limits<VstInt32>::max()})
        EXPECT_EQ(text(effGetParamDisplay, index), "") << index;

    for (VstInt32 opcode : {effGetEffectName, effGetProductString}) {
        VstIntPtr answer = 0;
        EXPECT_EQ(text(opcode, 0, &answer), PluginIdentity::name);
        // The answer 1 tells the host that the text was supplied.
        EXPECT_EQ(answer, 1);
    }
    // Strictly less, since the terminator needs the last of the 32 bytes.
    EXPECT_LT(std::strlen(PluginIdentity::name), 32u); // the effect name's buffer
}

} // namespace
