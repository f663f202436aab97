#ifndef VKR_PLATFORM_VSTGUI_VSTGUIEDITORINTERFACE_H
#define VKR_PLATFORM_VSTGUI_VSTGUIEDITORINTERFACE_H

#include <cstdint>

namespace VSTGUI {

class CFrame;

// What a frame tells the editor that owns it. Every call comes with the frame's lock held;
// what a call throws is dropped by the kit.
class VSTGUIEditorInterface {
public:
    virtual ~VSTGUIEditorInterface() = default;

    // A user gesture on the control with tag index (0 or more) begins or ends; the calls
    // come in pairs, on the thread of the mouse events.
    virtual void beginEdit(int32_t index) { (void)index; }
    virtual void endEdit(int32_t index) { (void)index; }

    // Called before every drawing pass and on every CFrame::idle: on the frame's own thread
    // (about every 30 ms, and at once after idle) for a window in a parent, on the caller's
    // thread for an offscreen frame. The place to copy values kept elsewhere into the views.
    // It may come as soon as the frame is made, while views are still being added.
    virtual void onFrameIdle(CFrame* frame) { (void)frame; }
};

} // namespace VSTGUI

#endif
