#ifndef VKR_PLATFORM_VSTGUI_AEFFGUIEDITOR_H
#define VKR_PLATFORM_VSTGUI_AEFFGUIEDITOR_H

#include <atomic>
#include <cstdint>

#include "vst/AEffEditor.h"
#include "vstgui/VSTGUIEditorInterface.h"

namespace VSTGUI {
class CFrame;
}

// The binding between an effect's editor opcodes and the GUI kit. A derived editor makes its
// frame in open and sets `frame` once the window is built; the editor counts as open exactly
// while `frame` is set. The window rectangle `rect`, which the host reads through getRect, is
// the derived editor's to fill, from construction on. The kit's gesture reports go to the host
// as begin / end edit of the parameter with the control's tag.
class AEffGUIEditor : public AEffEditor, public VSTGUI::VSTGUIEditorInterface {
public:
    enum KnobMode : int32_t { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

    explicit AEffGUIEditor(AudioEffect* effect);
    // Releases a frame that is still set.
    ~AEffGUIEditor() override;

    // Points *rect at the window rectangle; true.
    bool getRect(ERect** rect) override;
    // Remembers the host's parent window; true.
    bool open(void* parent) override;
    // Clears the frame pointer, then drops the editor's reference to the frame. Must not run
    // on the frame's own thread.
    void close() override;
    bool isOpen() override { return frame != nullptr; }
    // Lets the frame catch up (redraw, the editor's onFrameIdle); some hosts never call it.
    void idle() override;

    // The knob mode for the whole process. The kit's knobs follow straight vertical mouse
    // movement, which is the linear mode; the value is kept for editors that ask.
    virtual void setKnobMode(int32_t mode);
    static int32_t getKnobMode();

    // To the host through the effect (an AudioEffectX), for the parameter index.
    void beginEdit(int32_t index) override;
    void endEdit(int32_t index) override;

    VSTGUI::CFrame* getFrame() const { return frame; }

protected:
    ERect rect{};
    VSTGUI::CFrame* frame = nullptr;

private:
    static std::atomic<int32_t> knobMode;
};

#endif
