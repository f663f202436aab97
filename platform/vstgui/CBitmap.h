#ifndef VKR_PLATFORM_VSTGUI_CBITMAP_H
#define VKR_PLATFORM_VSTGUI_CBITMAP_H

#include <string>

#include <cairo.h>

#include "vstgui/CBaseObject.h"
#include "vstgui/CRect.h"

namespace VSTGUI {

class CDrawContext;

// Names a picture among the resources by its plain file name.
class CResourceDescription {
public:
    CResourceDescription(const char* name_) : name(name_ ? name_ : "") {}
    CResourceDescription(const std::string& name_) : name(name_) {}
    const std::string& getName() const { return name; }

private:
    std::string name;
};

// A PNG picture from the resources folder. A name that is not plain, or a missing, unreadable
// or corrupt file (or one beyond cairo's 32767 pixels a side) loads as the empty picture: 0 x 0,
// draws nothing, still a valid object. The pixels never change after loading.
class CBitmap : public CBaseObject {
public:
    explicit CBitmap(const CResourceDescription& description);

    CCoord getWidth() const { return width; }
    CCoord getHeight() const { return height; }
    bool isLoaded() const { return surface != nullptr; }
    const std::string& getResourceName() const { return resourceName; }

    // Draws the part of the picture that starts at offset into destination, clipped to it.
    void draw(CDrawContext* context, const CRect& destination, const CPoint& offset = CPoint());

protected:
    ~CBitmap() override;

private:
    void load(const std::string& path);

    std::string resourceName;
    cairo_surface_t* surface = nullptr;
    CCoord width = 0;
    CCoord height = 0;
};

} // namespace VSTGUI

#endif
