/*
 * Owns one reference to each view in its list, draws them first to last and offers a press to them
 * last to first. The view that handles the press becomes mouseView, under a second reference, and
 * gets the moves that follow until the release, a cancel or its removal ends the gesture. Changes
 * to the list are made under the frame's lock.
 */
#include "vstgui/CViewContainer.h"

#include <algorithm>

#include "vstgui/CBitmap.h"

namespace VSTGUI {

CViewContainer::CViewContainer(const CRect& size) : CView(size) {}

CViewContainer::~CViewContainer() { removeAll(); }

bool CViewContainer::addView(CView* view) {
    if (!view || view->parent || view == this)
        return false;
    auto lock = lockFrame();
    views.push_back(view);
    view->parent = this;
    view->invalid();
    return true;
}

bool CViewContainer::removeView(CView* view, bool withForget) {
    auto lock = lockFrame();
    auto it = std::find(views.begin(), views.end(), view);
    if (it == views.end())
        return false;
    // The cancel comes while the view still has its parent, so its onMouseCancel can still reach
    // the frame.
    if (mouseView == view)
        releaseMouseView();
    views.erase(it);
    view->parent = nullptr;
    if (withForget)
        view->forget();
    invalid();
    return true;
}

void CViewContainer::removeAll(bool withForget) {
    auto lock = lockFrame();
    releaseMouseView();
    std::vector<CView*> old;
    // The list is emptied before the first view is let go, so code run by a view's destruction
    // does not meet half-removed entries here.
    old.swap(views);
    for (CView* view : old) {
        view->parent = nullptr;
        if (withForget)
            view->forget();
    }
    invalid();
}

CView* CViewContainer::getView(int32_t index) const {
    return index >= 0 && index < getNbViews() ? views[static_cast<size_t>(index)] : nullptr;
}

void CViewContainer::draw(CDrawContext* context) {
    if (CBitmap* picture = getBackground())
        picture->draw(context, CRect(0, 0, getViewSize().getWidth(), getViewSize().getHeight()));
    for (CView* view : views)
        view->draw(context);
}

CMouseEventResult CViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (mouseView)
        return kMouseEventHandled; // a second button during a gesture
    // Backwards, because the view added last is drawn on top; a view that declines the press lets
    // it fall to those beneath.
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        CView* view = *it;
        if (!view->getMouseableArea().pointInside(where))
            continue;
        if (view->onMouseDown(where, buttons) == kMouseEventHandled) {
            view->remember();
            mouseView = view;
            return kMouseEventHandled;
        }
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons) {
    return mouseView ? mouseView->onMouseMoved(where, buttons) : kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons) {
    if (!mouseView)
        return kMouseEventNotHandled;
    // The view may be taken out by its own listener while it handles the release.
    CView* view = mouseView;
    // Cleared first, so that a removeView made during the release does not also cancel the
    // gesture; the gesture's own reference keeps the view alive until the forget below.
    mouseView = nullptr;
    CMouseEventResult result = view->onMouseUp(where, buttons);
    view->forget();
    return result;
}

void CViewContainer::onMouseCancel() { releaseMouseView(); }

void CViewContainer::releaseMouseView() {
    if (!mouseView)
        return;
    CView* view = mouseView;
    // Cleared before the call, so a nested release returns at once and the reference is dropped
    // only once.
    mouseView = nullptr;
    view->onMouseCancel();
    view->forget();
}

bool CViewContainer::takeDirty() {
    bool any = CView::takeDirty();
    // The call stands left of the ||: the other way round, the first dirty view would keep the
    // later ones from being cleared.
    for (CView* view : views)
        any = view->takeDirty() || any;
    return any;
}

} // namespace VSTGUI
