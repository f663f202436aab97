/*
 * Runs a child window on a connection and a thread of its own. Each pass of the thread waits for
 * an X event, a wake or the tick, handles the queued events, then runs the idle hook and paints
 * into the back buffer under the frame's lock, and last copies the buffer to the window without
 * it. If a step of the constructor fails, close() undoes the earlier ones and window stays 0, so
 * start() does nothing. The thread must be joined before close(), since it uses what close()
 * frees.
 */
#include "vstgui/X11FrameWindow.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cairo-xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "vstgui/CFrame.h"

namespace VSTGUI {

namespace {

// Shared by all frame windows of the process: counts errors that arrive as events and a failed
// window destruction, but not a refused creation.
std::atomic<uint64_t> errors{0};

// cairo needs the visual's description, while the server's reply names only its id. The result
// points into the connection's own setup data, so it is valid only until the disconnect.
xcb_visualtype_t* findVisual(xcb_connection_t* c, xcb_window_t root, xcb_visualid_t id) {
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s)) {
        if (s.data->root != root)
            continue;
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id)
                    return v.data;
    }
    return nullptr;
}

// X11 window positions are signed 16-bit numbers, and converting a double beyond that range is
// undefined: 40000 becomes 32767, -40000 becomes -32768, and 12.7 is cut to 12.
int16_t toPosition(CCoord v) {
    if (!(v > -32768))
        return v < 0 ? -32768 : 0; // NaN to 0
    return v > 32767 ? 32767 : static_cast<int16_t>(v);
}

} // namespace

X11FrameWindow::X11FrameWindow(CFrame& frame_, uint32_t parent) : frame(frame_) {
    connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that too has to be disconnected, which
    // close() does.
    if (xcb_connection_has_error(connection)) {
        close();
        return;
    }
    // Both requests go out before the first reply is awaited, so they cost one round trip instead
    // of two.
    auto geometryCookie = xcb_get_geometry(connection, parent);
    auto attributesCookie = xcb_get_window_attributes(connection, parent);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, geometryCookie, nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, attributesCookie, nullptr);
    xcb_visualtype_t* visual = nullptr;
    if (geometry && attributes && attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY)
        visual = findVisual(connection, geometry->root, attributes->visual);
    std::free(geometry);
    std::free(attributes);
    if (!visual) {
        close();
        return;
    }

    width = std::max(1, frame.pixelWidth());
    height = std::max(1, frame.pixelHeight());
    xcb_window_t id = xcb_generate_id(connection);
    // The values must stand in the order of their mask bits: background pixel, then event mask.
    const uint32_t values[] = {0, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                      XCB_EVENT_MASK_BUTTON_RELEASE |
                                      XCB_EVENT_MASK_BUTTON_MOTION |
                                      XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    const CRect& size = frame.getViewSize();
    auto cookie = xcb_create_window_checked(
        connection, XCB_COPY_FROM_PARENT, id, parent, toPosition(size.left), toPosition(size.top),
        static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
        values);
    // The checked request waits for the server's verdict. The id goes into window only after
    // success, so close() does not try to destroy a window that was never made.
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        close();
        return;
    }
    window = id;
    windowSurface = cairo_xcb_surface_create(connection, window, visual, width, height);
    backBuffer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (cairo_surface_status(windowSurface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(backBuffer) != CAIRO_STATUS_SUCCESS || wakeFd < 0) {
        close();
        return;
    }
    // Mapped last, so a window whose surfaces or wake descriptor failed is never shown.
    xcb_map_window(connection, window);
    xcb_flush(connection);
}

X11FrameWindow::~X11FrameWindow() {
    stop();
    close();
}

void X11FrameWindow::start() {
    if (!isOpen() || thread.joinable())
        return;
    stopping = false;
    thread = std::thread([this] { run(); });
    pthread_setname_np(thread.native_handle(), "vstgui-frame");
}

// Must not be called with the frame's lock held: run() takes that lock in its pass, and the join
// would then wait forever. The flag is set before the wake so that the woken thread sees it.
void X11FrameWindow::stop() {
    if (!thread.joinable())
        return;
    stopping = true;
    wake();
    thread.join();
}

void X11FrameWindow::wake() {
    if (wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t written = write(wakeFd, &one, sizeof one);
        (void)written; // a full counter already wakes the thread
    }
}

uint64_t X11FrameWindow::errorCount() { return errors.load(); }

void X11FrameWindow::run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!stopping.load()) {
        poll(fds, 2, kTickMilliseconds);
        uint64_t count;
        // A read resets the eventfd's counter, and the next one fails because the descriptor does
        // not block. Several wakes thus end in one pass.
        while (read(wakeFd, &count, sizeof count) > 0) {
        }
        if (stopping.load())
            break;
        bool exposed = false;
        // The queue is emptied completely: events xcb has already read from the socket would not
        // make poll return again. Several exposures lead to one redraw.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            handle(event, exposed);
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            break;
        bool drawn = false;
        {
            std::lock_guard<std::recursive_mutex> guard(frame.getLock());
            // The hook runs before the dirty marks are taken, so views it changes are drawn in
            // this same pass.
            frame.runIdleHook();
            bool dirty = frame.takeDirty();
            if (!destroyed && (exposed || dirty)) {
                cairo_t* cr = cairo_create(backBuffer);
                frame.paint(cr);
                // The window shows black where the frame drew nothing.
                cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_paint(cr);
                cairo_destroy(cr);
                drawn = true;
            }
        }
        // Sending happens after the lock is released, so other threads are not held up by it; the
        // back buffer is used by this thread alone while it runs.
        if (drawn)
            present();
    }
}

// Called by run() on its thread and by close() when no thread is running, so destroyed needs no
// lock.
void X11FrameWindow::handle(xcb_generic_event_t* event, bool& exposed) {
    // The top bit only marks events sent by another client, so it is masked off; type 0 is an
    // error.
    switch (event->response_type & 0x7f) {
    case 0:
        errors.fetch_add(1);
        break;
    case XCB_EXPOSE:
        exposed = true;
        break;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        if (e->detail != 1 || destroyed)
            break;
        CPoint where(e->event_x, e->event_y);
        std::lock_guard<std::recursive_mutex> guard(frame.getLock());
        if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS)
            frame.onMouseDown(where, kLButton);
        else
            frame.onMouseUp(where, kLButton);
        break;
    }
    case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        // The window also gets moves made with other buttons down; only drags with the left button
        // go on to the frame.
        if (!(e->state & XCB_BUTTON_MASK_1) || destroyed)
            break;
        CPoint where(e->event_x, e->event_y);
        std::lock_guard<std::recursive_mutex> guard(frame.getLock());
        frame.onMouseMoved(where, kLButton);
        break;
    }
    case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window)
            destroyed = true;
        break;
    default:
        break;
    }
}

void X11FrameWindow::present() {
    cairo_t* cr = cairo_create(windowSurface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, backBuffer, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // cairo first hands its pending drawing to the connection, then xcb sends it to the server; in
    // the other order part of the picture could wait in the buffer.
    cairo_surface_flush(windowSurface);
    xcb_flush(connection);
}

// Works on a half-built window and may run twice, as after a failed constructor: each resource is
// tested, freed and reset.
void X11FrameWindow::close() {
    if (backBuffer) {
        cairo_surface_destroy(backBuffer);
        backBuffer = nullptr;
    }
    if (windowSurface) {
        // cairo keeps per-connection state; it must go before the connection does.
        cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(windowSurface));
        cairo_surface_finish(windowSurface);
        cairo_surface_destroy(windowSurface);
        windowSurface = nullptr;
        if (device) {
            cairo_device_finish(device);
            cairo_device_destroy(device);
        }
    }
    if (connection) {
        if (window) {
            // Events still queued tell whether the window already went with its parent.
            bool ignored = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                // Only errors and destruction are passed on, so no mouse event reaches the frame
                // during the teardown.
                if ((event->response_type & 0x7f) == 0 ||
                    (event->response_type & 0x7f) == XCB_DESTROY_NOTIFY)
                    handle(event, ignored);
                std::free(event);
            }
            if (!destroyed) {
                auto cookie = xcb_destroy_window_checked(connection, window);
                if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                    errors.fetch_add(1);
                    std::free(error);
                }
            }
            window = 0;
        }
        xcb_disconnect(connection);
        connection = nullptr;
    }
    if (wakeFd >= 0) {
        ::close(wakeFd);
        wakeFd = -1;
    }
}

} // namespace VSTGUI
