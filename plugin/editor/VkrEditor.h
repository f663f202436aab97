#ifndef VKR_PLUGIN_EDITOR_VKREDITOR_H
#define VKR_PLUGIN_EDITOR_VKREDITOR_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "editor/CreateEditor.h"
#include "editor/DonateButton.h"
#include "vstgui/AEffGUIEditor.h"
#include "vstgui/CControlListener.h"

class AudioEffectX;

namespace VSTGUI {
class CControl;
class CFrame;
} // namespace VSTGUI

namespace vkr {
class Control;
}

// The plug-in's window. It has no layout of its own: the window takes the size of
// "background.png", and every control of the model becomes one view, typed, placed and
// pictured by the control's layout record, with the control's index as its tag (and so as the
// VST parameter it edits), plus the donation button. Every open builds a new window, every
// close tears it down.
//
// Threads: open, close, idle and the destructor run on the host's GUI thread; valueChanged
// and onFrameIdle on the frame's (with the frame's lock held). A view the user moves queues
// its value (valueChanged), and the host's next idle or close passes it, with the gesture
// around it, to the effect and the host on the host's thread (AEffGUIEditor). setParameter
// may come from any thread, the audio thread included: it only marks the parameter as
// changed, one atomic store without lock or allocation, and never touches a view. In
// onFrameIdle, on the frame's own thread, each marked view takes the effect's current value
// (getParameter): the mark is cleared before the value is read, so the last change is always
// shown, and no change can reach a view that a closing window is releasing. A view whose own
// value still waits for the host's thread keeps it, and its mark, until the effect has it.
class VkrEditor : public AEffGUIEditor, public VSTGUI::CControlListener, public EditorParameterSink {
public:
    using ControlList = std::vector<std::shared_ptr<vkr::Control>>;

    static constexpr const char* kBackground = "background.png";

    // Closed; the window rectangle is the size of "background.png" (0 x 0 without it).
    VkrEditor(AudioEffectX* effect, const std::shared_ptr<ControlList>& controls);
    // Closes a window that is still open; edits still waiting are dropped with the effect.
    ~VkrEditor() override;

    // Builds the window in the host's parent window (an X11 window id), closing an open one
    // first. False, with the editor closed and nothing of the attempt left, when no window is
    // shown: no parent, a parent or display that cannot be used, no "background.png", or a
    // window that cannot be built (see openWindow).
    bool open(void* parent) override;
    // open's work; with a null parent the window is offscreen (drawn only by the frame's
    // renderToPng) and made without "background.png" too, as a frame of 0 x 0. False as for
    // open when a parent is given. A control type other than "CAnimKnob",
    // "CHorizontalSwitch" and "CVerticalSwitch" throws
    // vkr::VKRException("Invalid ControlType " + type); whatever it throws, the editor is
    // closed and everything the attempt made is released.
    bool openWindow(void* parent);
    // Tears the window down (nothing when none is open), then passes the edits still waiting
    // to the effect and the host.
    void close() override;

    // Parameter index changed (the effect already holds the value): its view shows the
    // effect's value at the frame's next pass while a window is open; an index out of range
    // is ignored. Any thread; never waits.
    void setParameter(int index, float value) override;
    // A view moved by the user: its value waits for the host's thread, where the effect's
    // setParameterAutomated sets the parameter and tells the host.
    void valueChanged(VSTGUI::CControl* view) override;
    // Shows the values of the parameters changed since the last pass.
    void onFrameIdle(VSTGUI::CFrame* frame) override;

    // Where the donation button hands its address (the default browser unless set); for
    // windows opened from now on.
    void setDonationLauncher(DonateButton::Launcher launcher);

    // Slot i: the view that shows control i in the open window (null while closed); controls
    // that share a name share the view of the last of them.
    const std::vector<VSTGUI::CControl*>& getControlViews() const { return controlViews; }

private:
    // Gives every marked view the effect's value; the caller holds the frame's lock.
    void showValues();
    // close without passing the edits on.
    void closeWindow();
    void clearViews();

    std::shared_ptr<ControlList> controls;
    std::vector<VSTGUI::CControl*> controlViews;
    // Per control: changed since its view last took the effect's value.
    std::vector<std::atomic<bool>> changed;
    // The frame whose views show the values: set, and cleared, under that frame's
    // lock, so onFrameIdle (which holds it) never sees views half built or released.
    std::atomic<VSTGUI::CFrame*> shownFrame{nullptr};
    DonateButton::Launcher donationLauncher = DonateButton::openInBrowser;
};

#endif
