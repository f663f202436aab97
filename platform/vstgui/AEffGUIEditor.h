#ifndef VKR_PLATFORM_VSTGUI_AEFFGUIEDITOR_H
#define VKR_PLATFORM_VSTGUI_AEFFGUIEDITOR_H

#include <atomic>
#include <cstdint>

#include "vst/AEffEditor.h"
#include "vstgui/EditQueue.h"
#include "vstgui/VSTGUIEditorInterface.h"

namespace VSTGUI {
class CFrame;
}

// The binding between an effect's editor opcodes and the GUI kit. A derived editor makes its
// frame in open and sets `frame` once the window is built; the editor counts as open exactly
// while `frame` is set. The window rectangle `rect`, which the host reads through getRect, is
// the derived editor's to fill, from construction on.
//
// Threads: the window reads its events on the kit's own thread, but hosts expect an editor to
// call them only on their GUI thread, the one that opens the editor and calls idle. So every
// edit the window makes (the kit's gesture reports, with the control's tag as the parameter
// index, and the derived editor's queueAutomate) waits in a queue, and idle and close pass
// the edits on, in order, on the caller's thread: a gesture's begin and end as the effect's
// beginEdit and endEdit (an AudioEffectX), a value as the effect's setParameterAutomated. A
// host without idle calls gets them when it closes the editor. Another face of the plug-in
// can reuse an editor by handing it an effect whose three operations reach its own host.
class AEffGUIEditor : public AEffEditor, public VSTGUI::VSTGUIEditorInterface {
public:
    enum KnobMode : int32_t { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

    explicit AEffGUIEditor(AudioEffect* effect);
    // Releases a frame that is still set; edits not yet passed on are dropped, since the
    // effect and its host are going.
    ~AEffGUIEditor() override;

    // Points *rect at the window rectangle; true.
    bool getRect(ERect** rect) override;
    // Remembers the host's parent window; true.
    bool open(void* parent) override;
    // Clears the frame pointer and drops the editor's reference to the frame (a gesture
    // still under way ends), then passes the waiting edits on. Must not run on the frame's
    // own thread.
    void close() override;
    bool isOpen() override { return frame != nullptr; }
    // Passes the waiting edits on, then lets the frame catch up (redraw, the editor's
    // onFrameIdle); some hosts never call it.
    void idle() override;

    // The knob mode for the whole process. The kit's knobs follow straight vertical mouse
    // movement, which is the linear mode; the value is kept for editors that ask.
    virtual void setKnobMode(int32_t mode);
    static int32_t getKnobMode();

    // The kit's gesture reports: queued for the host's thread. Any thread.
    void beginEdit(int32_t index) override;
    void endEdit(int32_t index) override;

    VSTGUI::CFrame* getFrame() const { return frame; }

protected:
    // A new value of the parameter index from the window: queued for the host's thread.
    void queueAutomate(int32_t index, float value);
    // True while a value of the parameter from the window has not reached the effect yet.
    bool hasPendingValue(int32_t index) const { return edits.hasValue(index); }
    // Passes the waiting edits on, on this thread. A call made while the edits are being
    // passed on (a host answering with an editor call) returns at once; the running one
    // takes what came meanwhile too.
    void deliverEdits();
    // close without passing the edits on.
    void closeFrame();
    // Drops the waiting edits.
    void dropEdits() { edits.clear(); }

    ERect rect{};
    VSTGUI::CFrame* frame = nullptr;

private:
    static std::atomic<int32_t> knobMode;
    VSTGUI::EditQueue edits;
    bool delivering = false;
};

#endif
