#ifndef VKR_PLATFORM_VSTGUI_CHORIZONTALSWITCH_H
#define VKR_PLATFORM_VSTGUI_CHORIZONTALSWITCH_H

#include "vstgui/CSwitchBase.h"

namespace VSTGUI {

// A switch of subPixmaps positions laid out left to right, each shown by a sub-picture
// heightOfOneImage high (stacked top to bottom in the background); a click picks the position
// under the pointer (with two, flips the switch).
class CHorizontalSwitch : public CSwitchBase {
public:
    CHorizontalSwitch(const CRect& size, CControlListener* listener, int32_t tag,
                      int32_t subPixmaps, CCoord heightOfOneImage, CBitmap* background,
                      const CPoint& offset = CPoint(0, 0));

    int32_t getNumPositions() const override { return subPixmaps; }

protected:
    CCoord getSubPictureHeight() const override { return heightOfOneImage; }
    double axisFraction(const CPoint& where) const override;

private:
    int32_t subPixmaps;
    CCoord heightOfOneImage;
};

} // namespace VSTGUI

#endif
