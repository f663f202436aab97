#ifndef VKR_PLATFORM_VSTGUI_CDRAWCONTEXT_H
#define VKR_PLATFORM_VSTGUI_CDRAWCONTEXT_H

#include <cairo.h>

namespace VSTGUI {

// What views draw on: a cairo context in the frame's coordinates. The frame makes one per
// drawing pass; it does not own the cairo context.
class CDrawContext {
public:
    explicit CDrawContext(cairo_t* context) : cairo(context) {}
    cairo_t* getCairo() const { return cairo; }

private:
    cairo_t* cairo;
};

} // namespace VSTGUI

#endif
