#ifndef VKR_PLATFORM_VSTGUI_CVIEW_H
#define VKR_PLATFORM_VSTGUI_CVIEW_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "vstgui/CBaseObject.h"
#include "vstgui/CRect.h"

namespace VSTGUI {

class CBitmap;
class CDrawContext;
class CFrame;
class CViewContainer;

enum CButton : int32_t { kLButton = 1 << 1, kMButton = 1 << 2, kRButton = 1 << 3 };
using CButtonState = int32_t;

enum CMouseEventResult { kMouseEventNotHandled = 0, kMouseEventHandled };

// A rectangle of the window that draws itself and may follow the mouse. Its size and mouse
// area are in its container's coordinates (the frame's, for the views of a window); the mouse
// area starts as the view's size. The view takes its own reference to its background.
//
// Threads: once a view is in a frame, its changes (size, mouse area, background, membership)
// are made under the frame's lock, since the frame may draw on its own thread; a view marked
// dirty is drawn again at the frame's next drawing pass.
class CView : public CBaseObject {
public:
    explicit CView(const CRect& size);

    const CRect& getViewSize() const { return size; }
    void setViewSize(const CRect& rect, bool invalid = true);
    const CRect& getMouseableArea() const { return mouseableArea; }
    void setMouseableArea(const CRect& rect);
    CBitmap* getBackground() const { return background; }
    void setBackground(CBitmap* bitmap);

    // Asks for a redraw at the frame's next drawing pass; safe from any thread.
    void invalid() { setDirty(true); }
    void setDirty(bool value = true) { dirty.store(value, std::memory_order_release); }
    bool isDirty() const { return dirty.load(std::memory_order_acquire); }

    // The view's container and the frame at the top of its containers (null until added).
    CViewContainer* getParentView() const { return parent; }
    virtual CFrame* getFrame() const;

    // Draws the background's top-left corner over the view.
    virtual void draw(CDrawContext* context);

    // Mouse positions are in the container's coordinates. A view that handles onMouseDown
    // receives the moves and the release that follow it, wherever the pointer goes;
    // onMouseCancel ends such a gesture when the view leaves its window.
    virtual CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons);
    virtual void onMouseCancel() {}

    // Clears the dirty marks of this view (and its views) and says whether any was set.
    virtual bool takeDirty() { return dirty.exchange(false, std::memory_order_acq_rel); }

protected:
    ~CView() override;

    // Holds the lock of the frame the view is in, if any.
    std::unique_lock<std::recursive_mutex> lockFrame() const;

private:
    friend class CViewContainer;

    CRect size;
    CRect mouseableArea;
    CBitmap* background = nullptr;
    CViewContainer* parent = nullptr;
    std::atomic<bool> dirty{true};
};

} // namespace VSTGUI

#endif
