/*
 * Holds the value, gesture and frame-strip logic that the controls share. A user's change runs
 * through changeValue, which stores it with setValue and calls the listener only if the stored
 * value moved. beginEdit and endEdit bracket such changes and report them to the frame's editor,
 * which is remembered between the two calls.
 */
#include "vstgui/CControl.h"

#include <cmath>

#include "vst/CallGuard.h"
#include "vstgui/CFrame.h"
#include "vstgui/VSTGUIEditorInterface.h"

namespace VSTGUI {

namespace {
constexpr int32_t kMaxFrames = 1 << 20;
}

CControl::CControl(const CRect& size, CControlListener* listener_, int32_t tag_,
                   CBitmap* background)
    : CView(size), listener(listener_), tag(tag_) {
    setBackground(background);
}

void CControl::setValue(float v) {
    // NaN compares false with both bounds, so the clamp below would let it through.
    if (std::isnan(v))
        return;
    v = v < getMin() ? getMin() : (v > getMax() ? getMax() : v);
    // The exchange returns the previous value, so an unchanged one asks for no redraw.
    if (value.exchange(v, std::memory_order_acq_rel) != v)
        invalid();
}

void CControl::setTag(int32_t t) {
    auto lock = lockFrame();
    tag = t;
}

void CControl::setListener(CControlListener* l) {
    auto lock = lockFrame();
    listener = l;
}

// What a listener or an editor throws stays here: the kit calls them in the middle of a
// gesture, on the window's thread, where an exception would leave the gesture open or end
// the host.
void CControl::valueChanged() {
    if (listener)
        vkr::vst::guardedCall([&] { listener->valueChanged(this); });
}

void CControl::beginEdit() {
    if (editing)
        return;
    editing = true;
    CFrame* frame = getFrame();
    // A negative tag or a control without a frame leaves this null: the gesture still runs, but
    // nobody is told.
    editEditor = tag >= 0 && frame ? frame->getEditor() : nullptr;
    if (editEditor)
        vkr::vst::guardedCall([&] { editEditor->beginEdit(tag); });
}

void CControl::endEdit() {
    if (!editing)
        return;
    editing = false;
    if (editEditor)
        vkr::vst::guardedCall([&] { editEditor->endEdit(tag); });
    editEditor = nullptr;
}

CMouseEventResult CControl::onMouseUp(CPoint& where, const CButtonState& buttons) {
    if (!isEditing())
        return kMouseEventNotHandled;
    // Must come before endEdit, because moves count only while the edit is open.
    onMouseMoved(where, buttons);
    endEdit();
    return kMouseEventHandled;
}

int32_t CControl::countFrames(CCoord pictureHeight, CCoord frameHeight) {
    if (!(pictureHeight > 0) || !(frameHeight > 0))
        return 0;
    // Whole frames only: 250 over 60 gives 4. The cap is tested before the cast, as an oversized
    // double does not fit an int32_t.
    double n = std::floor(pictureHeight / frameHeight);
    return n >= kMaxFrames ? kMaxFrames : static_cast<int32_t>(n);
}

int32_t CControl::valueToIndex(int32_t count) const {
    if (count <= 1)
        return 0;
    double normalized = (getValue() - getMin()) / (getMax() - getMin());
    // Rounds to the nearest frame: 0.6 with 5 frames gives floor(0.6 * 4 + 0.5) = 2.
    auto index = static_cast<int32_t>(std::floor(normalized * (count - 1) + 0.5));
    return index < 0 ? 0 : (index >= count ? count - 1 : index);
}

float CControl::indexToValue(int32_t index, int32_t count) const {
    // Index 2 of 5 gives 2 / 4 = 0.5; a count of 1 would divide by zero.
    return getMin() + static_cast<float>(static_cast<double>(index) / (count - 1)) *
                          (getMax() - getMin());
}

void CControl::drawFrame(CDrawContext* context, int32_t index, CCoord frameHeight,
                         const CPoint& offset) {
    if (CBitmap* picture = getBackground())
        picture->draw(context, getViewSize(), CPoint(offset.x, offset.y + index * frameHeight));
}

void CControl::changeValue(float newValue) {
    float before = getValue();
    setValue(newValue);
    // Compares after clamping, so dragging on past an end does not notify again.
    if (getValue() != before)
        valueChanged();
}

} // namespace VSTGUI
