// Three-dimensional edges and frame controls in the classic grey look: DrawEdge (raised,
// sunken, etched, bump; soft, flat and mono; middle fill and rectangle adjustment) and
// DrawFrameControl for push buttons, check boxes, radio buttons, scroll arrows and caption
// buttons. Load: every control paint; a handful of fills per call.
#include <algorithm>

#include "platform/src/gdi_internal.h"

using namespace kwplat::gdi;

namespace {

// Paints classic three-dimensional edges and control frames out of plain system-colour rectangles.
// DrawEdge paints up to two one-pixel rings, moving its working rectangle inwards after each, and
// can fill what is left and hand the smaller rectangle back. For push, scroll and caption buttons
// DrawFrameControl draws the body with DrawEdge first and then places the glyph in the interior
// that remains. Empty or inverted rectangles are dropped in Fill, so callers need not check tiny
// sizes themselves.
void Fill(HDC hdc, int l, int t, int r, int b, int sysColor) {
    if (r <= l || b <= t) return;
    RECT rc{l, t, r, b};
    FillRect(hdc, &rc, GetSysColorBrush(sysColor));
}

// One ring of an edge: top-left colour on the top and left sides, bottom-right colour on the
// others (which own the top-right and bottom-left corners).
void Ring(HDC hdc, const RECT& r, UINT flags, int tl, int br) {
    if (flags & BF_TOP) Fill(hdc, r.left, r.top, r.right - 1, r.top + 1, tl);
    if (flags & BF_LEFT) Fill(hdc, r.left, r.top, r.left + 1, r.bottom - 1, tl);
    if (flags & BF_BOTTOM) Fill(hdc, r.left, r.bottom - 1, r.right, r.bottom, br);
    if (flags & BF_RIGHT) Fill(hdc, r.right - 1, r.top, r.right, r.bottom, br);
}

// Moves in only the sides that were drawn, so the next ring lies directly against the last one.
// With BF_BOTTOM alone, the second line is painted just above the first.
void Shrink(RECT& r, UINT flags) {
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
}

// A filled triangle pointing in `dir` (0 up, 1 down, 2 left, 3 right) centred in r.
void Arrow(HDC hdc, const RECT& r, int dir, int sysColor, int dx = 0, int dy = 0) {
    int w = r.right - r.left, h = r.bottom - r.top;
    // The edge of a 16-pixel button takes 2 pixels a side, so min(w, h) is 12 and (12 + 7) / 4
    // gives 4 rows, the widest 2 * 3 + 1 = 7 pixels.
    int size = std::max(2, (std::min(w, h) + 7) / 4);  // rows of the triangle: 4 in a 16-pixel button
    int cx = r.left + (w - 1) / 2 + dx, cy = r.top + (h - 1) / 2 + dy;  // room for the pushed shift
    int y0 = cy - size / 2, x0 = cx - size / 2;  // first row (or column) of the triangle
    for (int i = 0; i < size; ++i) {
        // Up and left arrows start at their one-pixel tip; down and right ones at their base.
        int half = (dir == 0 || dir == 2) ? i : size - 1 - i;
        if (dir <= 1)
            Fill(hdc, cx - half, y0 + i, cx + half + 1, y0 + i + 1, sysColor);
        else
            Fill(hdc, x0 + i, cy - half, x0 + i + 1, cy + half + 1, sysColor);
    }
}

void CheckMark(HDC hdc, int x, int y, int sysColor) {
    // A 7 x 7 tick: down-right for 3 pixels, then up-right, 3 rows thick.
    for (int i = 0; i < 7; ++i) {
        // The column tops are y + 2, 3, 4, 3, 2, 1 and 0. With three rows each, the lowest pixel
        // lies at y + 6, which makes the tick seven high.
        int top = i < 3 ? y + 2 + i : y + 4 - (i - 2);
        Fill(hdc, x + i, top, x + i + 1, top + 3, sysColor);
    }
}

}  // namespace

extern "C" {

// Works on a copy, so the caller's rectangle changes only under BF_ADJUST. The outer and inner
// rings are chosen independently: sunken outside with raised inside looks etched, the reverse is a
// bump.
BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags) {
    if (!GetDC(hdc) || !rect) return FALSE;
    RECT r = *rect;
    UINT outer = edge & BDR_OUTER, inner = edge & BDR_INNER;
    if (flags & (BF_MONO | BF_FLAT)) {
        int outerColor = (flags & BF_MONO) ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW;
        int innerColor = (flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE;
        if (outer) {
            Ring(hdc, r, flags, outerColor, outerColor);
            Shrink(r, flags);
        }
        if (inner) {
            Ring(hdc, r, flags, innerColor, innerColor);
            Shrink(r, flags);
        }
    } else {
        if (outer) {
            bool raised = outer & BDR_RAISEDOUTER;
            bool soft = flags & BF_SOFT;
            // A raised ring is light at the top left and dark at the bottom right; a sunken one is
            // the reverse. BF_SOFT exchanges the two light colours between the outer and inner
            // raised rings.
            Ring(hdc, r, flags, raised ? (soft ? COLOR_BTNHIGHLIGHT : COLOR_3DLIGHT) : COLOR_BTNSHADOW,
                 raised ? COLOR_3DDKSHADOW : COLOR_BTNHIGHLIGHT);
            Shrink(r, flags);
        }
        if (inner) {
            bool raised = inner & BDR_RAISEDINNER;
            bool soft = flags & BF_SOFT;
            Ring(hdc, r, flags, raised ? (soft ? COLOR_3DLIGHT : COLOR_BTNHIGHLIGHT) : COLOR_3DDKSHADOW,
                 raised ? COLOR_BTNSHADOW : COLOR_3DLIGHT);
            Shrink(r, flags);
        }
    }
    if (flags & BF_MIDDLE)
        Fill(hdc, r.left, r.top, r.right, r.bottom, (flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE);
    if (flags & BF_ADJUST) *rect = r;
    return TRUE;
}

BOOL DrawFrameControl(HDC hdc, LPRECT rect, UINT type, UINT state) {
    if (!GetDC(hdc) || !rect) return FALSE;
    RECT r = *rect;
    bool pushed = state & DFCS_PUSHED, inactive = state & DFCS_INACTIVE, flat = state & DFCS_FLAT;
    // Leaves b as the interior through BF_ADJUST: 2 pixels in on each side normally, 1 in the flat
    // style. Passing BF_FLAT for a normal pushed button turns EDGE_SUNKEN into a shadow line
    // around a face-coloured ring.
    auto button = [&](RECT& b) {
        if (pushed)
            DrawEdge(hdc, &b, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN,
                     BF_RECT | BF_MIDDLE | BF_ADJUST | (flat ? 0 : BF_FLAT));
        else
            DrawEdge(hdc, &b, flat ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
    };
    switch (type) {
        case DFC_BUTTON: {
            UINT kind = state & 0xFF;
            if (kind & DFCS_BUTTONPUSH) {
                button(r);
                if (state & DFCS_ADJUSTRECT) *rect = r;
                return TRUE;
            }
            // Check boxes and radio buttons: a 13 x 13 box, vertically centred at the left.
            int size = std::min<int>(13, std::min(r.right - r.left, r.bottom - r.top));
            RECT box{r.left, r.top + (r.bottom - r.top - size) / 2, 0, 0};
            box.right = box.left + size;
            box.bottom = box.top + size;
            bool checked = state & DFCS_CHECKED;
            // DFCS_BUTTONCHECK is zero and cannot be tested as a bit, so the check box is what
            // remains after the push and radio tests.
            if (kind & (DFCS_BUTTONRADIO | DFCS_BUTTONRADIOIMAGE | DFCS_BUTTONRADIOMASK)) {
                Fill(hdc, box.left + 2, box.top + 2, box.right - 2, box.bottom - 2,
                     (pushed || inactive) ? COLOR_BTNFACE : COLOR_WINDOW);
                DrawEdge(hdc, &box, EDGE_SUNKEN, BF_RECT);
                if (checked) {
                    int c = box.left + size / 2, m = box.top + size / 2;
                    // Bars of 3 x 5 and 5 x 3 cross into a dot without corners. In a 13-pixel box
                    // the centre is 6 and the dot covers 4 to 8.
                    Fill(hdc, c - 1, m - 2, c + 2, m + 3, inactive ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
                    Fill(hdc, c - 2, m - 1, c + 3, m + 2, inactive ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
                }
                return TRUE;
            }
            RECT in = box;
            DrawEdge(hdc, &in, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
            Fill(hdc, in.left, in.top, in.right, in.bottom,
                 (pushed || inactive || (kind & DFCS_BUTTON3STATE)) ? COLOR_BTNFACE : COLOR_WINDOW);
            if (checked) CheckMark(hdc, in.left + 1, in.top, inactive ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
            return TRUE;
        }
        case DFC_SCROLL: {
            UINT kind = state & 0xFF;
            if (kind == DFCS_SCROLLSIZEGRIP) {
                Fill(hdc, r.left, r.top, r.right, r.bottom, COLOR_BTNFACE);
                for (int k = 0; k < 3; ++k)
                    for (int i = 0; i < 4 * (k + 1) && i < r.right - r.left; ++i) {
                        int x = r.right - 4 * (k + 1) + i, y = r.bottom - 1 - i;
                        Fill(hdc, x, y, x + 1, y + 1, i % 4 < 2 ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
                    }
                return TRUE;
            }
            button(r);
            // The low two bits of the scroll kinds follow the order of Arrow's directions: up 0,
            // down 1, left 2, right 3.
            int dir = kind == DFCS_SCROLLCOMBOBOX ? 1 : static_cast<int>(kind & 3);
            int shift = pushed ? 1 : 0;
            if (inactive) {
                // The highlight copy must come first: the shadow copy then covers the overlap and
                // leaves a light rim at the lower right, which gives the engraved look.
                Arrow(hdc, r, dir, COLOR_BTNHIGHLIGHT, 1, 1);
                Arrow(hdc, r, dir, COLOR_BTNSHADOW);
            } else {
                Arrow(hdc, r, dir, COLOR_BTNTEXT, shift, shift);
            }
            if (state & DFCS_ADJUSTRECT) *rect = r;
            return TRUE;
        }
        case DFC_CAPTION: {
            button(r);
            int color = inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT;
            // The glyph square is half the smaller interior side: 16 x 16 gives s = 8 with a
            // margin of 4 all round.
            int w = r.right - r.left, h = r.bottom - r.top, s = std::max(2, std::min(w, h) / 2);
            int x = r.left + (w - s) / 2, y = r.top + (h - s) / 2;
            switch (state & 0xFF) {
                case DFCS_CAPTIONCLOSE: {
                    // Two strokes of two pixels, mirror images of each other in a square.
                    const int k = std::max(4, std::min(w, h) * 2 / 3);
                    const int cx0 = r.left + (w - k) / 2, cy0 = r.top + (h - k) / 2;
                    for (int i = 0; i < k; ++i) {
                        // b subtracts the same rounded step that a adds, so the strokes stay
                        // symmetric. For k = 6 the steps are 0, 0, 1, 2, 3, 4: a runs from 0 to 4
                        // and b from 4 to 0, relative to cx0.
                        const int a = cx0 + i * (k - 2) / std::max(1, k - 1);
                        const int b = cx0 + k - 2 - i * (k - 2) / std::max(1, k - 1);
                        Fill(hdc, a, cy0 + i, a + 2, cy0 + i + 1, color);
                        Fill(hdc, b, cy0 + i, b + 2, cy0 + i + 1, color);
                    }
                    break;
                }
                case DFCS_CAPTIONMIN:
                    Fill(hdc, x, y + s - 2, x + s, y + s, color);
                    break;
                case DFCS_CAPTIONRESTORE: {
                    // Two overlapping windows: the back one up and right, the front one down and left.
                    const int k = std::max(2, s - 3);
                    RECT back{x + s - k, y, x + s, y + k};
                    RECT front{x, y + s - k, x + k, y + s};
                    FrameRect(hdc, &back, GetSysColorBrush(color));
                    Fill(hdc, back.left, back.top + 1, back.right, back.top + 2, color);
                    // Wipes the part of the back window that the front one hides, so it must come
                    // after the back outline and before the front one.
                    Fill(hdc, front.left, front.top, front.right, front.bottom, COLOR_BTNFACE);
                    FrameRect(hdc, &front, GetSysColorBrush(color));
                    Fill(hdc, front.left, front.top + 1, front.right, front.top + 2, color);
                    break;
                }
                default: {
                    RECT f{x, y, x + s, y + s};
                    FrameRect(hdc, &f, GetSysColorBrush(color));
                    Fill(hdc, x, y + 1, x + s, y + 2, color);
                }
            }
            return TRUE;
        }
        case DFC_MENU: {
            // Menu glyphs get no button and no background; they are painted over whatever the
            // caller has already drawn.
            switch (state & 0xFF) {
                case DFCS_MENUARROW:
                    Arrow(hdc, r, 3, COLOR_MENUTEXT);
                    break;
                case DFCS_MENUCHECK:
                    CheckMark(hdc, r.left + (r.right - r.left - 7) / 2, r.top + (r.bottom - r.top - 7) / 2 - 1,
                              COLOR_MENUTEXT);
                    break;
                default: {
                    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
                    Fill(hdc, cx - 2, cy - 1, cx + 2, cy + 1, COLOR_MENUTEXT);
                    Fill(hdc, cx - 1, cy - 2, cx + 1, cy + 2, COLOR_MENUTEXT);
                }
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // extern "C"
