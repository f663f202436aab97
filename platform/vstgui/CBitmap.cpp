#include "vstgui/CBitmap.h"

#include <sys/stat.h>

#include <cmath>

#include "vstgui/CDrawContext.h"
#include "vstgui/ResourceLookup.h"

namespace VSTGUI {

namespace {

// Coordinates far outside any picture or window would overflow cairo's fixed point and put the
// whole drawing pass in an error state; nothing that large can show anything anyway.
bool drawable(CCoord v) { return std::fabs(v) < 1e7; }

} // namespace

CBitmap::CBitmap(const CResourceDescription& description) : resourceName(description.getName()) {
    std::string path = resourcePath(resourceName);
    if (!path.empty())
        load(path);
}

CBitmap::~CBitmap() {
    if (surface)
        cairo_surface_destroy(surface);
}

void CBitmap::load(const std::string& path) {
    // Only regular files: opening a FIFO or a device could block or never end.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    cairo_surface_t* loaded = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(loaded) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(loaded) <= 0 || cairo_image_surface_get_height(loaded) <= 0) {
        cairo_surface_destroy(loaded);
        return;
    }
    surface = loaded;
    width = cairo_image_surface_get_width(surface);
    height = cairo_image_surface_get_height(surface);
}

void CBitmap::draw(CDrawContext* context, const CRect& destination, const CPoint& offset) {
    if (!surface || !context || destination.isEmpty())
        return;
    if (!drawable(destination.left) || !drawable(destination.top) ||
        !drawable(destination.right) || !drawable(destination.bottom) || !drawable(offset.x) ||
        !drawable(offset.y))
        return;
    cairo_t* cr = context->getCairo();
    cairo_save(cr);
    cairo_rectangle(cr, destination.left, destination.top, destination.getWidth(),
                    destination.getHeight());
    cairo_clip(cr);
    cairo_set_source_surface(cr, surface, destination.left - offset.x, destination.top - offset.y);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace VSTGUI
