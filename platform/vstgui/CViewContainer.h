#ifndef VKR_PLATFORM_VSTGUI_CVIEWCONTAINER_H
#define VKR_PLATFORM_VSTGUI_CVIEWCONTAINER_H

#include <vector>

#include "vstgui/CView.h"

namespace VSTGUI {

// A view holding views, drawn over its background in the order they were added; the mouse
// goes to the last added view whose mouse area holds the pointer. Views are placed in the
// container's own coordinates (its background covers 0, 0 to its width and height);
// containers are not nested.
class CViewContainer : public CView {
public:
    explicit CViewContainer(const CRect& size);

    // Takes over one reference to view (the one its maker holds after new); false, and the
    // caller keeps its reference, for a view that is null or already in a container.
    bool addView(CView* view);
    // Takes view out; drops the container's reference when withForget is set.
    bool removeView(CView* view, bool withForget = true);
    void removeAll(bool withForget = true);
    int32_t getNbViews() const { return static_cast<int32_t>(views.size()); }
    CView* getView(int32_t index) const;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    void onMouseCancel() override;
    bool takeDirty() override;

protected:
    ~CViewContainer() override;

private:
    void releaseMouseView();

    std::vector<CView*> views;
    CView* mouseView = nullptr; // the view following the current gesture, one reference
};

} // namespace VSTGUI

#endif
