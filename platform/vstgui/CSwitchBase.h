#ifndef VKR_PLATFORM_VSTGUI_CSWITCHBASE_H
#define VKR_PLATFORM_VSTGUI_CSWITCHBASE_H

#include "vstgui/CControl.h"

namespace VSTGUI {

// What the horizontal and the vertical switch share: positions 0 to count - 1 with the values
// 0 to 1 in equal steps, one sub-picture each, stacked top to bottom in the background. A
// click (and a drag after it) picks the position under the pointer along the switch's axis;
// a switch of two positions flips to the other one at a click anywhere on it instead.
// Fewer than two positions, or no drawable sub-picture, and the switch shows nothing; with
// fewer than two it also ignores the mouse.
class CSwitchBase : public CControl {
public:
    virtual int32_t getNumPositions() const = 0;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;

protected:
    CSwitchBase(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background,
                const CPoint& offset);

    virtual CCoord getSubPictureHeight() const = 0;
    // Where the pointer lies along the axis, 0 at the first position's edge, 1 at the last's.
    virtual double axisFraction(const CPoint& where) const = 0;

private:
    void pick(const CPoint& where);

    CPoint offset;
    bool toggling = false; // the gesture under way flipped a two-position switch
};

} // namespace VSTGUI

#endif
