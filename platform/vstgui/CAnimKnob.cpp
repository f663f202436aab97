/*
 * A press records the pointer height and the value, each move works out a new value from that
 * pair, and the release inherited from CControl ends the edit. Drawing turns the value into a
 * frame index.
 */
#include "vstgui/CAnimKnob.h"

namespace VSTGUI {

CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, int32_t tag,
                     CBitmap* background, const CPoint& offset_)
    : CControl(size, listener, tag, background), offset(offset_) {}

int32_t CAnimKnob::getNumSubPixmaps() const {
    CBitmap* picture = getBackground();
    return picture ? countFrames(picture->getHeight(), getViewSize().getHeight()) : 0;
}

void CAnimKnob::draw(CDrawContext* context) {
    int32_t count = getNumSubPixmaps();
    if (count > 0)
        drawFrame(context, valueToIndex(count), getViewSize().getHeight(), offset);
}

CMouseEventResult CAnimKnob::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (!(buttons & kLButton))
        return kMouseEventNotHandled;
    startY = where.y;
    startValue = getValue();
    beginEdit();
    return kMouseEventHandled;
}

CMouseEventResult CAnimKnob::onMouseMoved(CPoint& where, const CButtonState&) {
    if (!isEditing())
        return kMouseEventNotHandled;
    // Measured from the press, so rounding never builds up over moves. y grows downward: 50 pixels
    // up from 0.25 adds 50 / 200 = 0.25, giving 0.5.
    double delta = (startY - where.y) / kDragRange * (getMax() - getMin());
    changeValue(static_cast<float>(startValue + delta));
    return kMouseEventHandled;
}

} // namespace VSTGUI
