#ifndef VKR_PLATFORM_VSTGUI_CCONTROLLISTENER_H
#define VKR_PLATFORM_VSTGUI_CCONTROLLISTENER_H

namespace VSTGUI {

class CControl;

// Told when the user has changed a control's value. The call comes on the thread that handles
// the window's mouse events (the frame's own thread for a window in a parent), with the
// frame's lock held; setting a control's value from code never calls it. What it throws
// is dropped by the kit.
class CControlListener {
public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
};

} // namespace VSTGUI

#endif
