#ifndef VKR_PLATFORM_VSTGUI_CPOINT_H
#define VKR_PLATFORM_VSTGUI_CPOINT_H

namespace VSTGUI {

// Coordinates are in pixels, fractional where a size is (half a picture's height, say).
using CCoord = double;

struct CPoint {
    CPoint() = default;
    CPoint(CCoord x_, CCoord y_) : x(x_), y(y_) {}

    bool operator==(const CPoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const CPoint& other) const { return !(*this == other); }

    CCoord x = 0;
    CCoord y = 0;
};

} // namespace VSTGUI

#endif
