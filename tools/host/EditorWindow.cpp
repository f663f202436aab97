/*
 * Opens a top-level X11 window over a private XCB connection and reports when it should go away.
 * The constructor connects, creates the window and blocks until the server reports it mapped, so a
 * finished object has a visible window. After that, wait must be called repeatedly, since events
 * are read nowhere else. Its closed flag is never reset.
 */
#include "host/EditorWindow.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vkr::host {

namespace {

constexpr int kMapTimeoutMilliseconds = 10000;

} // namespace

EditorWindow::EditorWindow(int width, int height, const std::string& title) {
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect returns an object even on failure, and that object still has to be released.
        xcb_disconnect(connection);
        throw HostError("cannot open the X display (is DISPLAY set?)");
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    const uint32_t values[] = {screen->black_pixel,
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
    // Clamping turns a width of 0 into 1, because X rejects empty windows, and 40000 into 32767.
    // The entries of values must follow the bit order of the mask: background pixel, then event
    // mask.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      static_cast<uint16_t>(std::clamp(width, 1, 32767)),
                      static_cast<uint16_t>(std::clamp(height, 1, 32767)), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()), title.data());
    xcb_atom_t protocols = atom("WM_PROTOCOLS");
    deleteWindow = atom("WM_DELETE_WINDOW");
    // Without this property a window manager would cut the connection on close instead of sending
    // a message that wait can see.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32,
                        1, &deleteWindow);
    xcb_map_window(connection, window);
    xcb_flush(connection);

    // An editor opened in a window that is not mapped yet may draw nothing until it is.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMapTimeoutMilliseconds);
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() < end) {
        pollfd p{xcb_get_file_descriptor(connection), POLLIN, 0};
        // The short timeout brings the loop back to its deadline check even when no event arrives.
        poll(&p, 1, 50);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit only marks events sent by another client, so it is masked off.
            mapped = mapped || (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            break;
    }
    if (!mapped) {
        // The destructor does not run when a constructor throws, so the connection is released
        // here, and the server drops the window with it.
        xcb_disconnect(connection);
        throw HostError("the host's window did not appear on the X display");
    }
}

EditorWindow::~EditorWindow() {
    if (!xcb_connection_has_error(connection)) {
        xcb_destroy_window(connection, window);
        xcb_flush(connection);
    }
    xcb_disconnect(connection);
}

xcb_atom_t EditorWindow::atom(const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    // A failed request gives a null reply, which becomes XCB_ATOM_NONE; free accepts null.
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

bool EditorWindow::wait(int milliseconds) {
    if (closed)
        return false;
    pollfd p{xcb_get_file_descriptor(connection), POLLIN, 0};
    // Returns at the first activity, so a call may last less than the given time.
    poll(&p, 1, milliseconds);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            // The first data word names the protocol; other client messages leave the flag as it
            // was.
            closed = closed || message->data.data32[0] == deleteWindow;
        } else if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
            closed = true;
        }
        std::free(event);
    }
    closed = closed || xcb_connection_has_error(connection);
    return !closed;
}

} // namespace vkr::host
