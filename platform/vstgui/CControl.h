#ifndef VKR_PLATFORM_VSTGUI_CCONTROL_H
#define VKR_PLATFORM_VSTGUI_CCONTROL_H

#include <atomic>
#include <cstdint>

#include "vstgui/CBitmap.h"
#include "vstgui/CControlListener.h"
#include "vstgui/CView.h"

namespace VSTGUI {

class VSTGUIEditorInterface;

// A view with a value between its minimum 0 and maximum 1, a tag and a listener. The value
// may be set from any thread without waiting (the audio thread included); the control is
// drawn with it at the frame's next drawing pass. A control whose tag is negative stands for
// no parameter: its gestures are not reported to the frame's editor.
class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, int32_t tag = 0,
             CBitmap* background = nullptr);

    // Stores value kept within the minimum and maximum; NaN is ignored. Does not notify the
    // listener.
    virtual void setValue(float value);
    float getValue() const { return value.load(std::memory_order_acquire); }
    float getMin() const { return 0.0f; }
    float getMax() const { return 1.0f; }

    int32_t getTag() const { return tag; }
    void setTag(int32_t t);
    CControlListener* getListener() const { return listener; }
    void setListener(CControlListener* l);

    // Tells the listener that the user changed the value.
    virtual void valueChanged();
    // Report a user gesture to the frame's editor (for tags of 0 or more), once each; the end
    // goes to the editor the beginning went to, even if the control left its frame meanwhile.
    void beginEdit();
    void endEdit();
    bool isEditing() const { return editing; }

    // Ends a drag: the release point counts as a last move, then the edit ends.
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    void onMouseCancel() override { endEdit(); }

protected:
    // Number of frames of height frameHeight in a picture of pictureHeight (0 for an empty
    // picture or a frame height that is not positive), capped far above any real strip.
    static int32_t countFrames(CCoord pictureHeight, CCoord frameHeight);
    // Index of the frame that shows the value among count frames, minimum to maximum.
    int32_t valueToIndex(int32_t count) const;
    // Value of position index among count positions (count of 2 or more).
    float indexToValue(int32_t index, int32_t count) const;
    // Draws frame index of the background strip, frames frameHeight apart, over the view.
    void drawFrame(CDrawContext* context, int32_t index, CCoord frameHeight, const CPoint& offset);
    // Sets the value from a gesture and tells the listener when it changed.
    void changeValue(float newValue);

private:
    std::atomic<float> value{0.0f};
    CControlListener* listener;
    int32_t tag;
    bool editing = false;
    VSTGUIEditorInterface* editEditor = nullptr; // told of the gesture under way, if anyone
};

} // namespace VSTGUI

#endif
