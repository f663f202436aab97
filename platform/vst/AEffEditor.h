#ifndef VKR_PLATFORM_VST_AEFFEDITOR_H
#define VKR_PLATFORM_VST_AEFFEDITOR_H

// Base class of an effect's editor window, reached through the dispatcher's editor
// opcodes (get rect, open, close, idle). The effect owns its editor (AudioEffect::setEditor).

#include "vst/AEffect.h"

class AudioEffect;

class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect) {}
    virtual ~AEffEditor() = default;
    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    virtual AudioEffect* getEffect() { return effect; }
    // Points *rect at the window rectangle; the base has none (null, false).
    virtual bool getRect(ERect** rect) {
        *rect = nullptr;
        return false;
    }
    // parent is the host's window (on Linux an X11 Window id). The base remembers it and
    // counts as open until close; a derived editor builds its window and calls it.
    virtual bool open(void* parent) {
        systemWindow = parent;
        return true;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual bool isOpen() { return systemWindow != nullptr; }
    virtual void idle() {}

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};

#endif
