/*
 * Carries out the drawing and mouse handling for both switch directions, using the position count,
 * sub-picture height and pointer fraction a subclass supplies. The position is not stored: draw
 * derives it from the control's value, and a click or drag writes it back through changeValue.
 */
#include "vstgui/CSwitchBase.h"

#include <cmath>

namespace VSTGUI {

CSwitchBase::CSwitchBase(const CRect& size, CControlListener* listener, int32_t tag,
                         CBitmap* background, const CPoint& offset_)
    : CControl(size, listener, tag, background), offset(offset_) {}

void CSwitchBase::draw(CDrawContext* context) {
    int32_t count = getNumPositions();
    CCoord subHeight = getSubPictureHeight();
    if (count >= 2 && subHeight > 0)
        drawFrame(context, valueToIndex(count), subHeight, offset);
}

void CSwitchBase::pick(const CPoint& where) {
    int32_t count = getNumPositions();
    double fraction = axisFraction(where);
    // NaN would pass both range tests below and reach the integer cast, where the result is
    // undefined.
    if (std::isnan(fraction))
        return;
    double position = std::floor(fraction * count);
    // Clamped while still a double, so a far-off pointer cannot overflow the cast. With 3
    // positions, fraction 0.5 gives 1, and 1.0 gives 3, cut to 2.
    int32_t index = position < 0 ? 0 : (position >= count ? count - 1 : static_cast<int32_t>(position));
    changeValue(indexToValue(index, count));
}

CMouseEventResult CSwitchBase::onMouseDown(CPoint& where, const CButtonState& buttons) {
    if (!(buttons & kLButton) || getNumPositions() < 2)
        return kMouseEventNotHandled;
    beginEdit();
    // A two-position switch flips wherever it is clicked, as a lever does; the moves of
    // that gesture do nothing.
    toggling = getNumPositions() == 2;
    if (toggling)
        changeValue(indexToValue(1 - valueToIndex(2), 2));
    else
        pick(where);
    return kMouseEventHandled;
}

CMouseEventResult CSwitchBase::onMouseMoved(CPoint& where, const CButtonState&) {
    if (!isEditing() || getNumPositions() < 2)
        return kMouseEventNotHandled;
    if (!toggling)
        pick(where);
    return kMouseEventHandled;
}

} // namespace VSTGUI
