// Rectangle lists of the window manager: update regions and visible areas as lists of
// non-overlapping rectangles. Owns only the arithmetic; GDI's regions (HRGN) are separate.
// Load: a handful of rectangles per window, changed on every invalidation and paint.
#include "platform/src/win_internal.h"

namespace kwplat::win {

void RlSubtract(RectList& list, const RECT& r) {
    if (RcEmpty(r)) return;
    RectList out;
    out.reserve(list.size() + 4);
    for (const RECT& a : list) {
        RECT in = RcIntersect(a, r);
        if (RcEmpty(in)) {
            out.push_back(a);
            continue;
        }
        // Up to four pieces of a around the intersection: full-width bands above and below,
        // then the left and right parts of the middle band.
        if (a.top < in.top) out.push_back(RECT{a.left, a.top, a.right, in.top});
        if (in.bottom < a.bottom) out.push_back(RECT{a.left, in.bottom, a.right, a.bottom});
        if (a.left < in.left) out.push_back(RECT{a.left, in.top, in.left, in.bottom});
        if (in.right < a.right) out.push_back(RECT{in.right, in.top, a.right, in.bottom});
    }
    list.swap(out);
}

void RlAdd(RectList& list, const RECT& r) {
    if (RcEmpty(r)) return;
    RlSubtract(list, r);
    list.push_back(r);
}

RectList RlIntersect(const RectList& list, const RECT& r) {
    RectList out;
    for (const RECT& a : list) {
        RECT in = RcIntersect(a, r);
        if (!RcEmpty(in)) out.push_back(in);
    }
    return out;
}

RECT RlBounds(const RectList& list) {
    if (list.empty()) return RECT{0, 0, 0, 0};
    RECT b = list.front();
    for (const RECT& a : list) {
        if (a.left < b.left) b.left = a.left;
        if (a.top < b.top) b.top = a.top;
        if (a.right > b.right) b.right = a.right;
        if (a.bottom > b.bottom) b.bottom = a.bottom;
    }
    return b;
}

void RlOffset(RectList& list, LONG dx, LONG dy) {
    for (RECT& a : list) a = RcOffset(a, dx, dy);
}

}  // namespace kwplat::win
