#ifndef VKR_PLATFORM_VSTGUI_CONOFFBUTTON_H
#define VKR_PLATFORM_VSTGUI_CONOFFBUTTON_H

#include "vstgui/CControl.h"

namespace VSTGUI {

// A two-state button: its background holds two looks one above the other, each half the
// picture's height; the upper one shows while the value is in the lower half of the range,
// the lower one otherwise. A click that is released inside the mouse area flips the value
// between minimum and maximum and tells the listener.
class COnOffButton : public CControl {
public:
    COnOffButton(const CRect& size = CRect(0, 0, 0, 0), CControlListener* listener = nullptr,
                 int32_t tag = -1, CBitmap* background = nullptr);

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;

private:
    bool isOn() const { return getValue() > 0.5f * (getMin() + getMax()); }
    bool pressed = false;
};

} // namespace VSTGUI

#endif
