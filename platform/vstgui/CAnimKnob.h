#ifndef VKR_PLATFORM_VSTGUI_CANIMKNOB_H
#define VKR_PLATFORM_VSTGUI_CANIMKNOB_H

#include "vstgui/CControl.h"

namespace VSTGUI {

// A knob drawn from a strip of frames stacked top to bottom, minimum to maximum, each as high
// as the view; the number of frames is the picture's height divided by the view's, cut to a
// whole number (none for an empty picture or a view without height, and then nothing is
// drawn). The knob follows vertical mouse movement: up raises the value, kDragRange pixels
// span the whole range.
class CAnimKnob : public CControl {
public:
    static constexpr CCoord kDragRange = 200;

    CAnimKnob(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background,
              const CPoint& offset = CPoint(0, 0));

    int32_t getNumSubPixmaps() const;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;

private:
    CPoint offset;
    CCoord startY = 0;
    float startValue = 0;
};

} // namespace VSTGUI

#endif
