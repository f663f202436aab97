#ifndef VKR_PLATFORM_VSTGUI_CFRAME_H
#define VKR_PLATFORM_VSTGUI_CFRAME_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <cairo.h>

#include "vstgui/CViewContainer.h"

namespace VSTGUI {

class VSTGUIEditorInterface;
class X11FrameWindow;

// The top view of a window. Made with a parent (an X11 window id, as a host passes it to an
// editor's open), it opens a child window of that size at the rectangle's left and top in the
// parent, with its own display connection and a thread that handles the window's events:
// Expose repaints, the left button and moves go to the views (so listeners are called on that
// thread), and every ~30 ms, or at once after idle(), the editor's onFrameIdle runs and dirty
// views are drawn. Made without a parent, or when the display or the parent cannot be used,
// it is an offscreen frame: nothing is shown, renderToPng and the mouse calls still work.
//
// The frame's lock guards its views against the window's thread; every change of a view in
// the frame takes it, and the thread holds it while it draws or handles an event. The last
// forget() stops the thread, closes the window and releases the views and their pictures; it
// must come from a thread other than the frame's own (the host's window thread).
class CFrame : public CViewContainer {
public:
    CFrame(const CRect& size, void* parent, VSTGUIEditorInterface* editor);

    VSTGUIEditorInterface* getEditor() const { return editor; }
    CFrame* getFrame() const override { return const_cast<CFrame*>(this); }

    // True while a child window of the parent is open.
    bool isWindowOpen() const;
    // The child window's X11 id, 0 for an offscreen frame.
    uint32_t getWindowId() const;

    // Lets the frame catch up: wakes the window's thread, or for an offscreen frame runs the
    // editor's onFrameIdle on this thread. Never blocks on drawing.
    void idle();

    // Draws the whole frame into a PNG file of its size (at least 1 x 1 pixels, else false),
    // after the editor's onFrameIdle; safe from any thread but the frame's.
    bool renderToPng(const std::string& path);

    std::recursive_mutex& getLock() { return lock; }

    // X11 errors this process's frames have received (a clean window stays at 0).
    static uint64_t getWindowErrorCount();

protected:
    ~CFrame() override;

private:
    friend class X11FrameWindow;

    // The frame's size in whole pixels, rounded up and kept within 0 ... 32767.
    int pixelWidth() const;
    int pixelHeight() const;
    // Runs the editor's onFrameIdle; the caller holds the lock.
    void runIdleHook();
    // Clears cr to transparent and draws the background and every view; the caller holds the
    // lock.
    void paint(cairo_t* cr);

    std::recursive_mutex lock;
    VSTGUIEditorInterface* editor;
    std::unique_ptr<X11FrameWindow> window;
};

} // namespace VSTGUI

#endif
