#ifndef VKR_PLATFORM_VSTGUI_X11FRAMEWINDOW_H
#define VKR_PLATFORM_VSTGUI_X11FRAMEWINDOW_H

#include <atomic>
#include <cstdint>
#include <thread>

#include <cairo.h>
#include <xcb/xcb.h>

namespace VSTGUI {

class CFrame;

// A frame's child window in a host's parent window, over its own display connection (XCB, so
// an X11 error is an event of this connection, never a process-wide handler's business) and
// its own thread. The constructor opens and maps the window; start() runs the thread, stop()
// ends it; the destructor closes the window and the connection.
class X11FrameWindow {
public:
    X11FrameWindow(CFrame& frame, uint32_t parent);
    ~X11FrameWindow();
    X11FrameWindow(const X11FrameWindow&) = delete;
    X11FrameWindow& operator=(const X11FrameWindow&) = delete;

    bool isOpen() const { return window != 0; }
    uint32_t getWindowId() const { return window; }

    void start();
    void stop();
    // Makes the thread run a pass now instead of at its next tick. Safe from any thread.
    void wake();

    static uint64_t errorCount();

private:
    static constexpr int kTickMilliseconds = 30;

    void run();
    void handle(xcb_generic_event_t* event, bool& exposed);
    void present();
    void close();

    CFrame& frame;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    int width = 1;
    int height = 1;
    cairo_surface_t* windowSurface = nullptr;
    cairo_surface_t* backBuffer = nullptr;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    bool destroyed = false; // the window went with its parent
};

} // namespace VSTGUI

#endif
