#ifndef VKR_PLATFORM_VST_AUDIOEFFECT_H
#define VKR_PLATFORM_VST_AUDIOEFFECT_H

// Base class of a VST effect: owns the AEffect record the host talks to, routes the host's
// dispatcher opcodes and static calls to virtual operations, and holds the defaults an
// effect keeps unless it overrides them. Nothing thrown by an override reaches the host:
// every entry point catches everything and answers safely (0, false, silence).

#include "vst/AEffect.h"

class AEffEditor;

class AudioEffect {
public:
    // numPrograms and numParams go to the record; 1 input, 2 outputs, single-precision
    // replacing processing, version 1, ioRatio 1.0.
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    // Deletes the editor.
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // The host's dispatcher call. Handles the 1.x opcodes; every other opcode answers 0.
    // effClose calls close() and deletes the effect.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt);

    // State changes.
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    // Store the value in sampleRate / blockSize; effects that keep their own override them.
    virtual void setSampleRate(float newSampleRate) { sampleRate = newSampleRate; }
    virtual void setBlockSize(VstInt32 newBlockSize) { blockSize = newBlockSize; }

    // Audio. The arrays are never null when these are called; channel pointers may be
    // null or equal, and sampleFrames is above 0. process (accumulating) and
    // processDoubleReplacing do nothing.
    virtual void process(float** inputs, float** outputs, VstInt32 sampleFrames);
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames);

    // Parameters. The texts default to empty.
    virtual void setParameter(VstInt32 index, float value);
    virtual float getParameter(VstInt32 index);
    // setParameter, then the host's automate call (index, value).
    virtual void setParameterAutomated(VstInt32 index, float value);
    virtual void getParameterLabel(VstInt32 index, char* label);
    virtual void getParameterDisplay(VstInt32 index, char* text);
    virtual void getParameterName(VstInt32 index, char* text);

    // Programs: setProgram only stores the number; the name is empty.
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual void setProgramName(char* name);
    virtual void getProgramName(char* name);

    // Chunks: none (0 bytes).
    virtual VstInt32 getChunk(void** data, bool isPreset = false);
    virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false);

    // What the record reports.
    virtual void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    virtual void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    virtual void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    virtual void canProcessReplacing(bool state = true);
    virtual void canDoubleReplacing(bool state = true);

    // The editor, owned by the effect; sets the record's has-editor flag when not null and
    // clears it otherwise. A previous, different editor is deleted.
    virtual void setEditor(AEffEditor* newEditor);
    virtual AEffEditor* getEditor() { return editor; }

    virtual AEffect* getAeffect() { return &cEffect; }
    audioMasterCallback getAudioMaster() const { return audioMaster; }
    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }

protected:
    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram = 0;
    AEffect cEffect;
};

// Defined by the plug-in: builds its effect for the host callback, or returns null.
// Called by the exported entry function once the host has answered its version.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);

#endif
