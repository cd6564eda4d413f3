// Rectangle helpers (SetRect, IntersectRect, SubtractRect...): plain arithmetic on RECTs
// shared by GDI and the window manager. Empty means right <= left or bottom <= top.
// Load: called all over painting and layout code; no allocation, no locks.
#include "platform/gdi.h"

namespace {
// Reversed edges count as empty too: {10, 0, 5, 8} is treated like a zero-width rectangle, and the
// edges are never swapped back.
bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}
}  // namespace

extern "C" {

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) {
    return SetRect(rect, 0, 0, 0, 0);
}

BOOL CopyRect(LPRECT dst, const RECT* src) {
    if (!dst || !src) return FALSE;
    *dst = *src;
    return TRUE;
}

// Negative amounts shrink the rectangle and can cross its edges: {0, 0, 10, 10} by -6 becomes {6,
// 6, 4, 4}, which IsRectEmpty reports as empty.
BOOL InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    // Built in a local so that dst may be the same object as a or b. Rectangles that only touch
    // give zero width: right edge 10 against left edge 10 yields left == right, hence empty.
    RECT r{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
           a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
    if (Empty(r)) {
        *dst = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    bool ea = Empty(*a), eb = Empty(*b);
    if (ea && eb) {
        *dst = RECT{0, 0, 0, 0};
        return FALSE;
    }
    // An empty input is left out so its coordinates cannot stretch the result: {0, 0, 0, 0} with
    // {50, 50, 60, 60} gives the second rectangle, not one starting at 0.
    if (ea) {
        *dst = *b;
        return TRUE;
    }
    if (eb) {
        *dst = *a;
        return TRUE;
    }
    *dst = RECT{a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
                a->right > b->right ? a->right : b->right, a->bottom > b->bottom ? a->bottom : b->bottom};
    return TRUE;
}

// The part of `a` outside `b`, when that part is a rectangle; otherwise `a` itself.
BOOL SubtractRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return FALSE;
    RECT r = *a;
    if (Empty(r)) {
        *dst = RECT{0, 0, 0, 0};
        return FALSE;
    }
    RECT i;
    if (IntersectRect(&i, a, b)) {
        bool fullW = i.left == r.left && i.right == r.right;
        bool fullH = i.top == r.top && i.bottom == r.bottom;
        if (fullW && fullH) {
            *dst = RECT{0, 0, 0, 0};
            return FALSE;
        }
        // With the full width covered, the rest is a rectangle only if the overlap touches the top
        // or bottom. {0, 0, 10, 10} minus {0, 0, 10, 4} leaves {0, 4, 10, 10}; minus {0, 4, 10, 6}
        // it would be two pieces, so r stays whole.
        if (fullW) {
            if (i.top == r.top)
                r.top = i.bottom;
            else if (i.bottom == r.bottom)
                r.bottom = i.top;
        } else if (fullH) {
            if (i.left == r.left)
                r.left = i.right;
            else if (i.right == r.right)
                r.right = i.left;
        }
    }
    *dst = r;
    return TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
    if (!a || !b) return FALSE;
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// Null gives TRUE here, while the other functions answer FALSE to it.
BOOL IsRectEmpty(const RECT* rect) {
    return !rect || Empty(*rect);
}

// Right and bottom are exclusive, so of two rectangles sharing an edge only one can contain a
// point on it.
BOOL PtInRect(const RECT* rect, POINT pt) {
    if (!rect) return FALSE;
    return pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom;
}

}  // extern "C"
