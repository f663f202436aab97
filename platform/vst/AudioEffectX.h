#ifndef VKR_PLATFORM_VST_AUDIOEFFECTX_H
#define VKR_PLATFORM_VST_AUDIOEFFECTX_H

// The VST 2.x effect: adds the 2.x opcodes (identity, categories, can-do, tail size, VST
// version) and the 2.x host calls (begin/end edit, input pin connection) to AudioEffect.

#include "vst/AudioEffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
        : AudioEffect(audioMaster, numPrograms, numParams) {}

    // Handles the 2.x opcodes and passes the others to AudioEffect::dispatcher.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) override;

    // Identity: nothing to report unless overridden (the queries answer false or 0).
    virtual bool getEffectName(char* name);
    virtual bool getVendorString(char* text);
    virtual bool getProductString(char* text);
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstInt32 getPlugCategory() { return 0; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }

    // 0 to every question.
    virtual VstIntPtr canDo(char* text);
    virtual VstInt32 getGetTailSize() { return 0; }
    // True for every parameter index in range.
    virtual bool canParameterBeAutomated(VstInt32 index);
    virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text);

    // Tell the host that the user starts / ends changing a parameter; true when the host
    // answered.
    virtual bool beginEdit(VstInt32 index);
    virtual bool endEdit(VstInt32 index);

    // The host starts / stops calling the process functions (some hosts send these after
    // resume and before suspend). Nothing to do unless overridden; the answer is 0.
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }

    // Asks the host whether input pin `input` is connected; an answer of 0 means connected,
    // and without a host callback the pin counts as connected.
    virtual bool __isInputConnectedDeprecated(VstInt32 input);
};

#endif
