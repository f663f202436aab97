#ifndef VKR_TOOLS_HOST_EDITORWINDOW_H
#define VKR_TOOLS_HOST_EDITORWINDOW_H

// A top-level X11 window of the host's own, for a plug-in's editor to open in: the window id
// goes to the editor-open opcode, as a Linux host passes it.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

#include "host/VstPlugin.h"

namespace vkr::host {

class EditorWindow {
public:
    // Opens the display named by DISPLAY and maps a window of that size (at least 1 x 1) with
    // the title; HostError when the display cannot be used or the window does not map.
    EditorWindow(int width, int height, const std::string& title);
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    uint32_t id() const { return window; }

    // Handles the window's events for up to milliseconds; false once the user (or a window
    // manager) asked to close it, or the display is gone.
    bool wait(int milliseconds);

private:
    xcb_atom_t atom(const char* name);

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t deleteWindow = 0;
    bool closed = false;
};

} // namespace vkr::host

#endif
