#ifndef VKR_PLATFORM_VSTGUI_CVERTICALSWITCH_H
#define VKR_PLATFORM_VSTGUI_CVERTICALSWITCH_H

#include "vstgui/CSwitchBase.h"

namespace VSTGUI {

// A switch whose positions are laid out top to bottom, one per sub-picture of the view's
// height in the background (the picture's height divided by the view's, cut to a whole
// number); a click picks the position under the pointer (with two, flips the switch).
class CVerticalSwitch : public CSwitchBase {
public:
    CVerticalSwitch(const CRect& size, CControlListener* listener, int32_t tag,
                    CBitmap* background, const CPoint& offset = CPoint(0, 0));

    int32_t getNumPositions() const override;

protected:
    CCoord getSubPictureHeight() const override { return getViewSize().getHeight(); }
    double axisFraction(const CPoint& where) const override;
};

} // namespace VSTGUI

#endif
