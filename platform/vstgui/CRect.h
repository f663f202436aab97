/*
 * A plain value type that stores four edges and derives size from them, so reversed edges give a
 * negative width or height and count as empty.
 */
#ifndef VKR_PLATFORM_VSTGUI_CRECT_H
#define VKR_PLATFORM_VSTGUI_CRECT_H

#include "vstgui/CPoint.h"

namespace VSTGUI {

// A rectangle by its edges; right and bottom lie just outside it.
struct CRect {
    CRect() = default;
    CRect(CCoord left_, CCoord top_, CCoord right_, CCoord bottom_)
        : left(left_), top(top_), right(right_), bottom(bottom_) {}

    CCoord getWidth() const { return right - left; }
    CCoord getHeight() const { return bottom - top; }
    CPoint getTopLeft() const { return CPoint(left, top); }
    // The negated comparisons make a NaN edge count as empty too.
    bool isEmpty() const { return !(right > left) || !(bottom > top); }
    bool pointInside(const CPoint& p) const {
        // With edges 0 and 10, 0 is inside and 10 is not, so rectangles sharing an edge never both
        // claim a point.
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }

    bool operator==(const CRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const CRect& o) const { return !(*this == o); }

    CCoord left = 0;
    CCoord top = 0;
    CCoord right = 0;
    CCoord bottom = 0;
};

} // namespace VSTGUI

#endif
