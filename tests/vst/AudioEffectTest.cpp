// The VST layer in process: the record and the defaults an effect keeps, the dispatcher's
// mapping of opcodes to the virtual operations, the host calls the base classes make, the
// editor binding, and the guards that keep every exception away from the host.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/VKRException.h"
#include "vst/AEffEditor.h"
#include "vst/AudioEffectX.h"

namespace {

// What the host saw and what the effect was asked, in order.
std::vector<std::string> events;
// Returned for each host call, whatever the opcode. A test sets it before the call it wants
// answered, and SetUp puts it back to 0.
VstIntPtr hostAnswer = 0;

// Flattens a call into "host opcode index value opt" so whole sequences compare as strings.
// std::to_string prints floats with six decimals, so an opt of 0.75 reads "0.750000".
VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void*, float opt) {
    events.push_back("host " + std::to_string(opcode) + " " + std::to_string(index) + " " + std::to_string(value) +
                     " " + std::to_string(opt));
    return hostAnswer;
}

// Integer is the hard case: a thrown int has no exception class, so a guard that catches
// std::exception alone would let it through.
enum class Throw { Nothing, Standard, Engine, Integer };

void maybeThrow(Throw t) {
    switch (t) {
    case Throw::Nothing:
        return;
    case Throw::Standard:
        throw std::runtime_error("standard");
    case Throw::Engine:
        throw vkr::VKRException("engine");
    case Throw::Integer:
        throw 7;
    }
}

class ProbeEffect : public AudioEffectX {
public:
    // The 3 programs and 5 parameters are what the record and index tests count on, for instance
    // that parameter 4 exists and 5 does not. deleted may be null; otherwise it must outlive the
    // effect, whose destructor writes to it.
    explicit ProbeEffect(audioMasterCallback host, bool* deleted = nullptr)
        : AudioEffectX(host, 3, 5), deleted(deleted) {}
    ~ProbeEffect() override {
        if (deleted)
            *deleted = true;
    }
    void open() override { events.push_back("open"); }
    // Records before it throws, so the event shows that the call arrived even when it fails.
    void close() override {
        events.push_back("close");
        maybeThrow(throws);
    }
    void suspend() override { events.push_back("suspend"); }
    void resume() override { events.push_back("resume"); }
    void setSampleRate(float rate) override { events.push_back("rate " + std::to_string(rate)); }
    void setBlockSize(VstInt32 n) override { events.push_back("block " + std::to_string(n)); }
    // Fills the first channel alone and throws after writing. A guard that merely swallowed the
    // exception would therefore leave 0.5 in channel 0 and the caller's old samples in channel 1.
    void processReplacing(float**, float** outputs, VstInt32 frames) override {
        events.push_back("process " + std::to_string(frames));
        for (VstInt32 i = 0; i < frames; ++i)
            outputs[0][i] = 0.5f;
        maybeThrow(throws);
    }
    void setParameter(VstInt32 index, float value) override {
        events.push_back("set " + std::to_string(index) + " " + std::to_string(value));
        maybeThrow(throws);
    }
    // Not recorded in events. The answer is non-zero so that a 0 seen by a caller must come from
    // the guard, not from here.
    float getParameter(VstInt32) override {
        maybeThrow(throws);
        return 0.25f;
    }
    VstIntPtr canDo(char* text) override {
        maybeThrow(throws);
        return AudioEffectX::canDo(text);
    }
    using AudioEffect::cEffect;
    // Read at each call, so a test can switch the failure on after construction and change it
    // between calls.
    Throw throws = Throw::Nothing;
    bool* deleted;
};

class ProbeEditor : public AEffEditor {
public:
    // Unlike the effect's flag, deleted must not be null here: the destructor writes through it
    // unchecked.
    ProbeEditor(AudioEffect* effect, bool* deleted) : AEffEditor(effect), deleted(deleted) {}
    ~ProbeEditor() override { *deleted = true; }
    // Hands out the address of a member, so the rectangle is valid only as long as the editor
    // lives.
    bool getRect(ERect** r) override {
        *r = &rect;
        return true;
    }
    // Passes on to the base after recording, because isOpen() is answered from there; close does
    // the same.
    bool open(void* parent) override {
        events.push_back("editor open " + std::to_string(reinterpret_cast<VstIntPtr>(parent)));
        return AEffEditor::open(parent);
    }
    void close() override {
        events.push_back("editor close");
        AEffEditor::close();
    }
    void idle() override { events.push_back("editor idle"); }
    // Initialised as top, left, bottom, right: 300 high and 400 wide.
    ERect rect{0, 0, 300, 400};
    bool* deleted;
};

class AudioEffectTest : public testing::Test {
protected:
    // The events are cleared before the effect is built, so a test that expects an empty list also
    // shows that construction made no host call.
    void SetUp() override {
        events.clear();
        hostAnswer = 0;
        // Made with new and not deleted by the fixture: effClose deletes the effect, and after
        // that neither effect nor e may be used.
        effect = new ProbeEffect(recordingHost, &deleted);
        e = effect->getAeffect();
    }
    // Closes what the test left open. A test that has dispatched effClose itself has set deleted
    // through the destructor, and a second close would use a freed effect.
    void TearDown() override {
        if (!deleted)
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }

    ProbeEffect* effect;
    AEffect* e;
    bool deleted = false;
};

TEST_F(AudioEffectTest, RecordHoldsTheDefaults) {
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->object, effect);
    EXPECT_EQ(e->user, nullptr);
    EXPECT_EQ(e->numPrograms, 3);
    EXPECT_EQ(e->numParams, 5);
    EXPECT_EQ(e->numInputs, 1);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->flags, effFlagsCanReplacing);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->initialDelay, 0);
    // Every entry point is filled in, the double-precision one too, although the flags above do
    // not announce it.
    EXPECT_TRUE(e->dispatcher && e->process && e->processReplacing && e->processDoubleReplacing &&
                e->setParameter && e->getParameter);
    EXPECT_EQ(effect->getSampleRate(), 44100.0f);
    EXPECT_EQ(effect->getBlockSize(), 1024);

    effect->setUniqueID(0x77335a7a);
    effect->setNumInputs(2);
    effect->setNumOutputs(4);
    effect->canDoubleReplacing(true);
    EXPECT_EQ(e->uniqueID, 0x77335a7a);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 4);
    // Each switch changes its own bit and leaves the other, so clearing both below ends at exactly
    // 0.
    EXPECT_EQ(e->flags, effFlagsCanReplacing | effFlagsCanDoubleReplacing);
    effect->canDoubleReplacing(false);
    effect->canProcessReplacing(false);
    EXPECT_EQ(e->flags, 0);
}

// The answers an effect gives unless it overrides them.
TEST_F(AudioEffectTest, DispatcherAnswersTheDefaults) {
    struct Case {
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr answer;
        const char* text; // what the text buffer holds afterwards
    };
    // Parameter indexes are checked against the 5 parameters: 4 can be automated, 5 and -1 cannot.
    // The bare numbers are opcodes that get the plain answer 0.
    const std::vector<Case> cases = {
        {effGetVstVersion, 0, 2400, "x"},     {effCanDo, 0, 0, "x"},           {effGetPlugCategory, 0, 0, "x"},
        {effGetTailSize, 0, 0, "x"},          {effGetEffectName, 0, 0, "x"},   {effGetProductString, 0, 0, "x"},
        {effGetVendorString, 0, 0, "x"},      {effGetVendorVersion, 0, 0, "x"}, {effGetProgramName, 0, 0, ""},
        {effGetParamLabel, 1, 0, ""},         {effGetParamDisplay, 1, 0, ""},  {effGetParamName, 1, 0, ""},
        {effGetProgramNameIndexed, 0, 0, "x"}, {effCanBeAutomated, 0, 1, "x"}, {effCanBeAutomated, 4, 1, "x"},
        {effCanBeAutomated, 5, 0, "x"},       {effCanBeAutomated, -1, 0, "x"}, {effGetChunk, 0, 0, "x"},
        {effEditGetRect, 0, 0, "x"},          {effEditOpen, 0, 0, "x"},        {effEditClose, 0, 0, "x"},
        {effEditIdle, 0, 0, "x"},             {effStartProcess, 0, 0, "x"},    {effStopProcess, 0, 0, "x"},
        {effProcessEvents, 0, 0, "x"},        {effSetBypass, 0, 0, "x"},       {9, 0, 0, "x"},
        {22, 0, 0, "x"},                      {60, 0, 0, "x"},                 {200, 0, 0, "x"},
        {-1, 0, 0, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        // The "x" tells an untouched buffer from one that was set to an empty string. For effCanDo
        // it is also the question asked.
        char text[64] = "x";
        EXPECT_EQ(dispatch(c.opcode, c.index, 0, text), c.answer);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(dispatch(c.opcode, c.index, 0, nullptr), c.answer); // no text buffer: the same answer
    }
    EXPECT_EQ(events, std::vector<std::string>{}); // nothing reached the effect or the host
}

TEST_F(AudioEffectTest, ProgramNumberIsStored) {
    EXPECT_EQ(dispatch(effGetProgram), 0);
    dispatch(effSetProgram, 0, 2);
    EXPECT_EQ(dispatch(effGetProgram), 2);
    // The low 32 bits of 2^40 are all zero, so a plain cast would store 0. The stored maximum also
    // shows that the number is not held to the 3 programs.
    dispatch(effSetProgram, 0, VstIntPtr(1) << 40); // narrowed without wrapping
    EXPECT_EQ(dispatch(effGetProgram), std::numeric_limits<VstInt32>::max());
}

TEST_F(AudioEffectTest, DispatcherReachesTheStateOperations) {
    dispatch(effOpen);
    // The rate travels in opt and the block size in value, which is why only the size needs
    // narrowing. Out of range it stops at the nearer limit: 2^40 becomes 2147483647 and -2^40
    // becomes -2147483648.
    dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
    dispatch(effSetBlockSize, 0, 256);
    dispatch(effSetBlockSize, 0, VstIntPtr(1) << 40);
    dispatch(effSetBlockSize, 0, -(VstIntPtr(1) << 40));
    dispatch(effMainsChanged, 0, 1);
    dispatch(effMainsChanged, 0, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"open", "rate 96000.000000", "block 256", "block 2147483647",
                                                "block -2147483648", "resume", "suspend"}));
    EXPECT_EQ(dispatch(effClose), 1);
    // The flag and the event list live outside the effect, so both can still be read once it is
    // gone.
    EXPECT_TRUE(deleted);
    EXPECT_EQ(events.back(), "close");
}

TEST(AudioEffectBase, StartAndStopProcessReachTheEffect) {
    struct Counting : AudioEffectX {
        Counting() : AudioEffectX(nullptr, 1, 0) {}
        void processReplacing(float**, float**, VstInt32) override {}
        // Returning the running count makes the dispatcher's answers 1 and then 2, which proves
        // that the effect's own result is passed on, not a fixed value.
        VstInt32 startProcess() override { return ++starts; }
        VstInt32 stopProcess() override { return ++stops; }
        int starts = 0, stops = 0;
    };
    auto* counting = new Counting;
    AEffect* e = counting->getAeffect();
    EXPECT_EQ(e->dispatcher(e, effStartProcess, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(e->dispatcher(e, effStopProcess, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(e->dispatcher(e, effStartProcess, 0, 0, nullptr, 0.0f), 2);
    // Has to be read before effClose, which deletes the object.
    EXPECT_EQ(counting->stops, 1);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

// The base's own rate and block size fields take what an effect does not handle itself.
TEST(AudioEffectBase, KeepsRateAndBlockSizeUnlessOverridden) {
    struct Plain : AudioEffectX {
        Plain() : AudioEffectX(nullptr, 1, 0) {}
        void processReplacing(float**, float**, VstInt32) override {}
    };
    auto* plain = new Plain;
    AEffect* e = plain->getAeffect();
    // Both values differ from the defaults of 44100 and 1024, so the getters below cannot pass by
    // accident.
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 22050.0f);
    e->dispatcher(e, effSetBlockSize, 0, 64, nullptr, 0.0f);
    EXPECT_EQ(plain->getSampleRate(), 22050.0f);
    EXPECT_EQ(plain->getBlockSize(), 64);
    // Without a host callback: automation reaches only the effect, pins count as connected.
    plain->setParameterAutomated(0, 0.5f);
    EXPECT_TRUE(plain->__isInputConnectedDeprecated(1));
    EXPECT_FALSE(plain->beginEdit(0));
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
}

TEST_F(AudioEffectTest, HostCallsOfTheBaseClasses) {
    effect->setParameterAutomated(3, 0.75f);
    // The order matters: the effect takes the new value first, then the host is told, with the
    // parameter in index and the value in opt.
    EXPECT_EQ(events, (std::vector<std::string>{"set 3 0.750000", "host 0 3 0 0.750000"}));

    events.clear();
    hostAnswer = 1;
    EXPECT_TRUE(effect->beginEdit(2));
    EXPECT_TRUE(effect->endEdit(2));
    hostAnswer = 0;
    EXPECT_FALSE(effect->beginEdit(4));
    EXPECT_EQ(events, (std::vector<std::string>{"host 43 2 0 0.000000", "host 44 2 0 0.000000", "host 43 4 0 0.000000"}));

    // Pin 1: the host's answer 0 means connected.
    events.clear();
    hostAnswer = 0;
    EXPECT_TRUE(effect->__isInputConnectedDeprecated(1));
    hostAnswer = 1;
    EXPECT_FALSE(effect->__isInputConnectedDeprecated(1));
    EXPECT_EQ(events, (std::vector<std::string>{"host 4 1 1 0.000000", "host 4 1 1 0.000000"}));
}

TEST_F(AudioEffectTest, EditorIsReachedThroughTheDispatcherAndOwnedByTheEffect) {
    bool firstDeleted = false, secondDeleted = false;
    auto* first = new ProbeEditor(effect, &firstDeleted);
    effect->setEditor(first);
    EXPECT_EQ(e->flags & effFlagsHasEditor, effFlagsHasEditor);
    // Replacing an editor deletes the old one. Without a check for the same pointer, this call
    // would leave the effect holding a deleted editor.
    effect->setEditor(first); // again: kept
    EXPECT_FALSE(firstDeleted);

    ERect* rect = nullptr;
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    // ASSERT, not EXPECT, because the next lines dereference rect and it is null if the call
    // failed.
    ASSERT_EQ(rect, &first->rect);
    EXPECT_EQ(rect->bottom, 300);
    EXPECT_EQ(rect->right, 400);
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, nullptr), 0);
    // The parent window comes through as a pointer-sized number: 0x4a0001 is 4849665, the value in
    // the recorded event.
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(VstIntPtr(0x4a0001))), 1);
    EXPECT_TRUE(first->isOpen());
    EXPECT_EQ(dispatch(effEditIdle), 1);
    EXPECT_EQ(dispatch(effEditClose), 1);
    EXPECT_FALSE(first->isOpen());
    EXPECT_EQ(events, (std::vector<std::string>{"editor open 4849665", "editor idle", "editor close"}));

    // Removing the editor deletes it and clears the flag, so first must not be used from here on.
    effect->setEditor(nullptr);
    EXPECT_TRUE(firstDeleted);
    EXPECT_EQ(e->flags & effFlagsHasEditor, 0);
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, nullptr), 0);

    effect->setEditor(new ProbeEditor(effect, &secondDeleted));
    // Closed here and not in TearDown, because the editor's destructor writes to secondDeleted, a
    // local that is gone by then.
    dispatch(effClose);
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(secondDeleted);
}

// Nothing thrown by an effect reaches the host: calls answer 0, a block that fails is
// silence, and closing still deletes the effect.
TEST_F(AudioEffectTest, ExceptionsStayInsideThePlugin) {
    for (Throw t : {Throw::Standard, Throw::Engine, Throw::Integer}) {
        SCOPED_TRACE(static_cast<int>(t));
        effect->throws = t;
        // The 9.0 marks samples nobody wrote, so silence has to be written into both channels to
        // pass.
        std::vector<float> left(16, 9.0f), right(16, 9.0f), in(16, 0.1f);
        float* ins[] = {in.data()};
        float* outs[] = {left.data(), right.data()};
        e->processReplacing(e, ins, outs, 16);
        EXPECT_EQ(left, std::vector<float>(16, 0.0f));
        EXPECT_EQ(right, std::vector<float>(16, 0.0f));
        e->setParameter(e, 0, 0.5f);
        // Would be 0.25 if the effect had answered.
        EXPECT_EQ(e->getParameter(e, 0), 0.0f);
        char text[] = "sendVstEvents";
        EXPECT_EQ(dispatch(effCanDo, 0, 0, text), 0);
    }
    effect->throws = Throw::Engine;
    EXPECT_EQ(dispatch(effClose), 1);
    EXPECT_TRUE(deleted);
}

// Blocks a host should not send: no frames, no buffer arrays. The effect is not called;
// what can be written becomes silence.
TEST_F(AudioEffectTest, BlocksWithoutFramesOrBuffersDoNotReachTheEffect) {
    std::vector<float> left(8, 9.0f), right(8, 9.0f), in(8, 0.1f);
    float* ins[] = {in.data()};
    // The second of the two outputs has no buffer; silencing must skip it and still clear the
    // first.
    float* outs[] = {left.data(), nullptr};
    e->processReplacing(e, ins, outs, 0);
    e->processReplacing(e, ins, outs, -5);
    // None of these three calls may touch left: two have no frames to write, the third no output
    // array.
    e->processReplacing(e, ins, nullptr, 8);
    EXPECT_EQ(left, std::vector<float>(8, 9.0f));
    e->processReplacing(e, nullptr, outs, 8);
    EXPECT_EQ(left, std::vector<float>(8, 0.0f));
    // The accumulating and the double-precision calls do nothing by default.
    std::fill(left.begin(), left.end(), 9.0f);
    e->process(e, ins, outs, 8);
    EXPECT_EQ(left, std::vector<float>(8, 9.0f));
    std::vector<double> dl(8, 9.0), din(8, 0.1);
    double* dins[] = {din.data()};
    double* douts[] = {dl.data(), nullptr};
    e->processDoubleReplacing(e, dins, douts, 8);
    EXPECT_EQ(dl, std::vector<double>(8, 9.0));
    EXPECT_EQ(events, std::vector<std::string>{});

    // The counterpart with a usable block: the effect is called even though one output is null,
    // which works because the probe writes to channel 0 alone.
    e->processReplacing(e, ins, outs, 8);
    EXPECT_EQ(events, std::vector<std::string>{"process 8"});
    EXPECT_EQ(left, std::vector<float>(8, 0.5f));
}

TEST(AudioEffectRecord, CallsWithoutAnEffectAnswerSafely) {
    // Zero-initialised, so object is null while magic, set next, still marks it as an effect
    // record.
    AEffect empty{};
    empty.magic = kEffectMagic;
    // Lends its function pointers to the calls below, which pass a different record or none.
    auto* probe = new ProbeEffect(nullptr);
    AEffect* e = probe->getAeffect();
    std::vector<float> out(4, 9.0f);
    float* outs[] = {out.data(), out.data()};
    // A record whose object is gone, and no record at all, reach nothing.
    empty.numOutputs = 1;
    // The entry points are called with a record other than their own, so they have to find the
    // effect through the argument and cope when there is none.
    e->dispatcher(&empty, effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(nullptr, effOpen, 0, 0, nullptr, 0.0f);
    e->setParameter(nullptr, 0, 1.0f);
    EXPECT_EQ(e->getParameter(nullptr, 0), 0.0f);
    // numOutputs is 1, so the first buffer is silenced even without an effect.
    e->processReplacing(&empty, outs, outs, 4);
    EXPECT_EQ(out, std::vector<float>(4, 0.0f));
    e->processReplacing(nullptr, outs, outs, 4);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

} // namespace
