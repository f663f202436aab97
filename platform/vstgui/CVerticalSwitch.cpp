/*
 * Supplies the vertical axis to the switch base: the count comes from the background's height, the
 * fraction from the pointer's y.
 */
#include "vstgui/CVerticalSwitch.h"

namespace VSTGUI {

CVerticalSwitch::CVerticalSwitch(const CRect& size, CControlListener* listener, int32_t tag,
                                 CBitmap* background, const CPoint& offset)
    : CSwitchBase(size, listener, tag, background, offset) {}

int32_t CVerticalSwitch::getNumPositions() const {
    CBitmap* picture = getBackground();
    return picture ? countFrames(picture->getHeight(), getViewSize().getHeight()) : 0;
}

double CVerticalSwitch::axisFraction(const CPoint& where) const {
    const CRect& r = getViewSize();
    // A view of zero height gives NaN or an infinity here, which pick ignores or clamps.
    return (where.y - r.top) / r.getHeight();
}

} // namespace VSTGUI
