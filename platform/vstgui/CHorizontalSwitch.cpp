/*
 * Supplies CSwitchBase with a left-to-right measure of the pointer's position.
 */
#include "vstgui/CHorizontalSwitch.h"

namespace VSTGUI {

CHorizontalSwitch::CHorizontalSwitch(const CRect& size, CControlListener* listener, int32_t tag,
                                     int32_t subPixmaps_, CCoord heightOfOneImage_,
                                     CBitmap* background, const CPoint& offset)
    : CSwitchBase(size, listener, tag, background, offset), subPixmaps(subPixmaps_),
      heightOfOneImage(heightOfOneImage_) {}

double CHorizontalSwitch::axisFraction(const CPoint& where) const {
    const CRect& r = getViewSize();
    // From 0 at the left edge to 1 at the right: x = 30 in a view from 10 to 90 gives 20 / 80 =
    // 0.25.
    return (where.x - r.left) / r.getWidth();
}

} // namespace VSTGUI
