/*
 * Ties a tree of views to a child window or, without one, to offscreen drawing. With a window,
 * idle only wakes its thread; otherwise the editor's hook runs on the caller's thread under the
 * lock. renderToPng takes the same lock, runs the hook and paints through paint into an image of
 * its own.
 */
#include "vstgui/CFrame.h"

#include <cmath>
#include <cstdint>

#include "vst/CallGuard.h"
#include "vstgui/CDrawContext.h"
#include "vstgui/VSTGUIEditorInterface.h"
#include "vstgui/X11FrameWindow.h"

namespace VSTGUI {

namespace {

int toPixels(CCoord extent) {
    // Written as a negation so that NaN also ends up as 0.
    if (!(extent > 0))
        return 0;
    double pixels = std::ceil(extent);
    return pixels > 32767 ? 32767 : static_cast<int>(pixels);
}

} // namespace

CFrame::CFrame(const CRect& size, void* parent, VSTGUIEditorInterface* editor_)
    : CViewContainer(size), editor(editor_) {
    if (parent) {
        auto w = std::make_unique<X11FrameWindow>(*this, static_cast<uint32_t>(
                                                              reinterpret_cast<uintptr_t>(parent)));
        // A window that failed to open is destroyed here, and the frame stays offscreen.
        if (w->isOpen()) {
            window = std::move(w);
            // Started only after the member is set, so the thread's calls into the frame find the
            // window there.
            window->start();
        }
    }
}

CFrame::~CFrame() {
    // The window's thread first, so nothing draws or handles events during the teardown.
    if (window)
        window->stop();
    window.reset();
    removeAll();
    setBackground(nullptr);
}

bool CFrame::isWindowOpen() const { return window != nullptr; }

uint32_t CFrame::getWindowId() const { return window ? window->getWindowId() : 0; }

int CFrame::pixelWidth() const { return toPixels(getViewSize().getWidth()); }

int CFrame::pixelHeight() const { return toPixels(getViewSize().getHeight()); }

void CFrame::idle() {
    if (window) {
        // Takes no lock, so the caller does not wait for a drawing pass.
        window->wake();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    runIdleHook();
}

void CFrame::runIdleHook() {
    // Runs on the window's thread, which has no one to hand a failure to.
    if (editor)
        vkr::vst::guardedCall([&] { editor->onFrameIdle(this); });
}

void CFrame::paint(cairo_t* cr) {
    // The save and restore keep the clear operator from reaching the views' own drawing.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    CDrawContext context(cr);
    draw(&context);
}

bool CFrame::renderToPng(const std::string& path) {
    cairo_surface_t* image = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        runIdleHook();
        // Read after the hook, so a size it changes is the one used.
        int w = pixelWidth(), h = pixelHeight();
        if (w < 1 || h < 1)
            return false;
        image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(image);
        paint(cr);
        cairo_destroy(cr);
    }
    // The lock is already released, so slow file writing holds up no drawing. A failed allocation
    // yields an error surface, not null, which the status check catches.
    bool written = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
                   cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(image);
    return written;
}

uint64_t CFrame::getWindowErrorCount() { return X11FrameWindow::errorCount(); }

} // namespace VSTGUI
