/*
 * Connects the C function pointers of the AEffect record to the virtual methods of an AudioEffect
 * object. The constructor puts the entry functions and the object's own address into the record;
 * an entry function gets the object back from there and calls the method inside a guard with a
 * fallback answer. dispatcher() sorts the opcodes onto further virtual methods, whose defaults do
 * little, so processReplacing is the one method an effect must supply. The record is a member of
 * the object, so both end together on effClose.
 */
#include "vst/AudioEffect.h"

#include <cstring>

#include "vst/AEffEditor.h"
#include "vst/CallGuard.h"

using vkr::vst::guarded;
using vkr::vst::guardedCall;
using vkr::vst::toInt32;

namespace {

// The cast back from void* is valid because the constructor stores an AudioEffect pointer, not one
// to the derived class.
AudioEffect* effectOf(AEffect* e) { return e ? static_cast<AudioEffect*>(e->object) : nullptr; }

// Zeros every output channel the record declares; the host's answer to a block that
// could not run.
template <class Sample>
void silence(AEffect* e, Sample** outputs, VstInt32 frames) {
    if (!e || !outputs || frames <= 0)
        return;
    // The channel count comes from the record, so outputs must hold at least numOutputs pointers.
    // 64 frames of float clear 256 bytes in each channel that is not null.
    for (VstInt32 c = 0; c < e->numOutputs; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(Sample) * static_cast<size_t>(frames));
}

// A replacing block in either precision; a block that cannot run, or fails, is silence.
template <class Sample>
void replacing(AEffect* e, Sample** inputs, Sample** outputs, VstInt32 frames,
               void (AudioEffect::*process)(Sample**, Sample**, VstInt32)) {
    bool ran = guarded(false, [&] {
        AudioEffect* effect = effectOf(e);
        if (!effect || !inputs || !outputs || frames <= 0)
            return false;
        (effect->*process)(inputs, outputs, frames);
        // Reached only when the process call returned normally; after an exception the guard
        // answers its fallback, false.
        return true;
    });
    // This also covers a block that failed midway: what it had already written to the outputs is
    // replaced by zeros.
    if (!ran)
        silence(e, outputs, frames);
}

extern "C" {

VstIntPtr dispatchEffect(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) {
    return guarded<VstIntPtr>(0, [&]() -> VstIntPtr {
        AudioEffect* effect = effectOf(e);
        return effect ? effect->dispatcher(opcode, index, value, ptr, opt) : 0;
    });
}

void processEffect(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    // Accumulating: a block that cannot run adds nothing.
    guardedCall([&] {
        AudioEffect* effect = effectOf(e);
        if (effect && inputs && outputs && frames > 0)
            effect->process(inputs, outputs, frames);
    });
}

void processReplacingEffect(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    // A call through this member pointer is still virtual, so the derived effect's override runs.
    replacing(e, inputs, outputs, frames, &AudioEffect::processReplacing);
}

void processDoubleReplacingEffect(AEffect* e, double** inputs, double** outputs, VstInt32 frames) {
    replacing(e, inputs, outputs, frames, &AudioEffect::processDoubleReplacing);
}

void setParameterEffect(AEffect* e, VstInt32 index, float value) {
    guardedCall([&] {
        if (AudioEffect* effect = effectOf(e))
            effect->setParameter(index, value);
    });
}

float getParameterEffect(AEffect* e, VstInt32 index) {
    return guarded(0.0f, [&] {
        AudioEffect* effect = effectOf(e);
        return effect ? effect->getParameter(index) : 0.0f;
    });
}

} // extern "C"

} // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams), cEffect{} {
    // cEffect{} has zeroed the record, so fields not set here, such as uniqueID and initialDelay,
    // start at 0.
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffect;
    cEffect.process = processEffect;
    cEffect.setParameter = setParameterEffect;
    cEffect.getParameter = getParameterEffect;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.flags = effFlagsCanReplacing;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEffect;
    // The pointer is set in any case, but the flag that offers double precision to the host stays
    // clear until canDoubleReplacing(true).
    cEffect.processDoubleReplacing = processDoubleReplacingEffect;
}

// Runs after the derived destructor, so the editor's destructor must not use anything that belongs
// to the derived effect.
AudioEffect::~AudioEffect() { delete editor; }

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        // The effect goes whatever close() does; the record goes with it.
        guardedCall([&] { close(); });
        // Requires an effect created with new. No member may be touched after this line, here or
        // in an override that forwards effClose, and the host's record pointer is dead as well.
        delete this;
        return 1;
    case effSetProgram:
        setProgram(toInt32(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (text)
            setProgramName(text);
        return 0;
    case effGetProgramName:
        // The default getters write their terminator without a null check, so a null pointer is
        // stopped here, as in the parameter text cases above.
        if (text)
            getProgramName(text);
        return 0;
    case effGetParamLabel:
        if (text)
            getParameterLabel(index, text);
        return 0;
    case effGetParamDisplay:
        if (text)
            getParameterDisplay(index, text);
        return 0;
    case effGetParamName:
        if (text)
            getParameterName(index, text);
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(toInt32(value));
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        // ptr is tested before the call because even the base editor writes through it.
        return editor && ptr && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (!editor)
            return 0;
        editor->close();
        return 1;
    case effEditIdle:
        if (!editor)
            return 0;
        editor->idle();
        return 1;
    case effGetChunk:
        // A nonzero index arrives as isPreset = true. The answer is the chunk's size in bytes, 0
        // when there is none.
        return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        // A size of 0 or less answers 0 without reaching setChunk, so overrides get a non-null
        // pointer.
        return ptr && value > 0 ? setChunk(ptr, toInt32(value), index != 0) : 0;
    default:
        return 0;
    }
}

void AudioEffect::process(float**, float**, VstInt32) {}

void AudioEffect::processDoubleReplacing(double**, double**, VstInt32) {}

void AudioEffect::setParameter(VstInt32, float) {}

float AudioEffect::getParameter(VstInt32) { return 0.0f; }

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    // The value is set before the host is told, so a host that reads the parameter back during the
    // callback can already find the new one.
    setParameter(index, value);
    if (audioMaster)
        audioMaster(&cEffect, audioMasterAutomate, index, 0, nullptr, value);
}

void AudioEffect::getParameterLabel(VstInt32, char* label) { *label = '\0'; }

void AudioEffect::getParameterDisplay(VstInt32, char* text) { *text = '\0'; }

void AudioEffect::getParameterName(VstInt32, char* text) { *text = '\0'; }

void AudioEffect::setProgramName(char*) {}

void AudioEffect::getProgramName(char* name) { *name = '\0'; }

VstInt32 AudioEffect::getChunk(void**, bool) { return 0; }

VstInt32 AudioEffect::setChunk(void*, VstInt32, bool) { return 0; }

void AudioEffect::canProcessReplacing(bool state) {
    if (state)
        cEffect.flags |= effFlagsCanReplacing;
    else
        cEffect.flags &= ~effFlagsCanReplacing;
}

void AudioEffect::canDoubleReplacing(bool state) {
    if (state)
        cEffect.flags |= effFlagsCanDoubleReplacing;
    else
        cEffect.flags &= ~effFlagsCanDoubleReplacing;
}

void AudioEffect::setEditor(AEffEditor* newEditor) {
    // Setting the current editor again must not delete it, or the pointer stored below would
    // dangle. Passing null deletes the current editor and clears the flag.
    if (newEditor != editor)
        delete editor;
    editor = newEditor;
    if (editor)
        cEffect.flags |= effFlagsHasEditor;
    else
        cEffect.flags &= ~effFlagsHasEditor;
}
