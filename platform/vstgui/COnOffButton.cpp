/*
 * A press only arms the button; the release decides whether the value flips, and the whole edit is
 * opened and closed there. A release outside the mouse area thus reports nothing.
 */
#include "vstgui/COnOffButton.h"

namespace VSTGUI {

COnOffButton::COnOffButton(const CRect& size, CControlListener* listener, int32_t tag,
                           CBitmap* background)
    : CControl(size, listener, tag, background) {}

void COnOffButton::draw(CDrawContext* context) {
    CBitmap* picture = getBackground();
    if (!picture)
        return;
    CCoord lookHeight = 0.5 * picture->getHeight();
    // Half the height may be fractional: a picture 41 high has its second look at 20.5. An empty
    // picture draws nothing.
    if (lookHeight > 0)
        drawFrame(context, isOn() ? 1 : 0, lookHeight, CPoint());
}

CMouseEventResult COnOffButton::onMouseDown(CPoint&, const CButtonState& buttons) {
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    pressed = true;
    return kMouseEventHandled;
}

CMouseEventResult COnOffButton::onMouseMoved(CPoint&, const CButtonState&) {
    return pressed ? kMouseEventHandled : kMouseEventNotHandled;
}

CMouseEventResult COnOffButton::onMouseUp(CPoint& where, const CButtonState&) {
    if (!pressed)
        return kMouseEventNotHandled;
    // Disarmed before the listener is called, and also when the release misses.
    pressed = false;
    if (getMouseableArea().pointInside(where)) {
        beginEdit();
        changeValue(isOn() ? getMin() : getMax());
        endEdit();
    }
    return kMouseEventHandled;
}

} // namespace VSTGUI
