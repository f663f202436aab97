/*
 * Keeps a view's rectangle, mouse area, background and dirty mark. The setters hold the lock of
 * the frame found through the parents, so the frame's thread does not draw in the middle of a
 * change. The default mouse handlers decline their events.
 */
#include "vstgui/CView.h"

#include "vstgui/CBitmap.h"
#include "vstgui/CFrame.h"
#include "vstgui/CViewContainer.h"

namespace VSTGUI {

CView::CView(const CRect& size_) : size(size_), mouseableArea(size_) {}

CView::~CView() {
    if (background)
        background->forget();
}

// The mouse area stays where it was; a caller that moves the view sets it separately.
void CView::setViewSize(const CRect& rect, bool invalidate) {
    auto lock = lockFrame();
    size = rect;
    if (invalidate)
        invalid();
}

void CView::setMouseableArea(const CRect& rect) {
    auto lock = lockFrame();
    mouseableArea = rect;
}

void CView::setBackground(CBitmap* bitmap) {
    auto lock = lockFrame();
    if (bitmap == background)
        return;
    // The view owns one reference to its bitmap: taken here for the new one, dropped below for the
    // old one and in the destructor for the last.
    if (bitmap)
        bitmap->remember();
    if (background)
        background->forget();
    background = bitmap;
    invalid();
}

CFrame* CView::getFrame() const { return parent ? parent->getFrame() : nullptr; }

// Outside a frame the returned lock holds nothing. The mutex is recursive, so a thread that
// already holds it may call the setters.
std::unique_lock<std::recursive_mutex> CView::lockFrame() const {
    CFrame* frame = getFrame();
    return frame ? std::unique_lock<std::recursive_mutex>(frame->getLock())
                 : std::unique_lock<std::recursive_mutex>();
}

void CView::draw(CDrawContext* context) {
    if (background)
        background->draw(context, size);
}

CMouseEventResult CView::onMouseDown(CPoint&, const CButtonState&) { return kMouseEventNotHandled; }
CMouseEventResult CView::onMouseUp(CPoint&, const CButtonState&) { return kMouseEventNotHandled; }
CMouseEventResult CView::onMouseMoved(CPoint&, const CButtonState&) { return kMouseEventNotHandled; }

} // namespace VSTGUI
