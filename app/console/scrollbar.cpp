// The console's scroll bar (see console.h): its layout from the system's scroll bar metrics,
// the parts under the pointer, drawing, pressing, dragging the thumb and its edges, the zoom
// buttons and slider, and the repeat of a held part on the panel's timer. UI thread.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/console/console.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

// Lays out, draws and runs a horizontal scroll bar whose thumb can be moved or stretched, with
// zoom buttons and a zoom slider at its right. Layout must come first: it stores the parts'
// borders as x positions, and drawing, hit testing and the thumb's place are all worked out from
// them. A press records the part and the starting values, moves are measured from those, and the
// release or a cancel clears them. The scroll position, visible width and extent belong to the
// console and are changed through the panel's functions. A held arrow, page or zoom part repeats
// on a timer for as long as the pointer stays over it.
constexpr UINT_PTR kRepeatTimer = 2;
constexpr UINT kRepeatMs = 75;
constexpr LONG kGrab = 5;       // grab edges each side of the thumb's borders
constexpr LONG kThumbPad = 12;  // the thumb's width beyond its share of the track
constexpr LONG kSliderWidth = 6;

// The order matters, because the code tests ranges: 1 to 4 scroll, and 9 to 11 are the thumb with
// its edges. Zero means no part.
enum Part : LONG {
    kLeftArrow = 1,
    kPageLeft = 2,
    kPageRight = 3,
    kRightArrow = 4,
    kZoomOut = 5,
    kSlider = 6,
    kZoomIn = 7,
    kEndCell = 8,
    kLeftEdge = 9,
    kThumb = 10,
    kRightEdge = 11,
};

struct Metrics {
    LONG H, N, A, T, Z;
};

// H is the bar's height, N the end cell's width, A an arrow's, T the least room for the thumb and
// Z a zoom button's width. The lower limits keep the parts usable when the system's metrics are
// very small.
Metrics BarMetrics() {
    return Metrics{std::max(GetSystemMetrics(SM_CYHSCROLL), 14), std::max(GetSystemMetrics(SM_CXVSCROLL), 16),
                   GetSystemMetrics(SM_CXHSCROLL), std::max(GetSystemMetrics(SM_CXHTHUMB), 12),
                   std::max(GetSystemMetrics(SM_CXHSCROLL), 16)};
}

// Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3, so equal drags to the left and
// right give equal amounts.
LONG RoundHalfAway(double v) {
    return LONG(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// The slider's number lies between those of the two zoom buttons, so the range stops at zoom out
// and zoom in is tested by itself.
bool Repeats(LONG part) {
    return (part >= kLeftArrow && part <= kZoomOut) || part == kZoomIn;
}

bool IsScrollPart(LONG part) {
    return part >= kLeftArrow && part <= kRightArrow;
}

// The scroll amount of a held arrow or page part.
LONG StepOf(const MixerConsole* c, LONG part) {
    // An arrow moves by a twentieth of the visible width and a page by half of it: with 1000
    // visible, 50 and 500. Left is negative.
    switch (part) {
        case kLeftArrow: return -c->visible / 20;
        case kPageLeft: return -c->visible / 2;
        case kPageRight: return c->visible / 2;
        case kRightArrow: return c->visible / 20;
        default: return 0;
    }
}

void Repaint(MixerConsole* c, const RECT& r, bool now) {
    if (!c->window) return;
    InvalidateRect(c->window, &r, FALSE);
    // Painting at once, without waiting for the next paint message, keeps the bar in step with a
    // drag or a repeat.
    if (now) UpdateWindow(c->window);
}

LONG ContentWidth(const MixerConsole* c) {
    return std::max<LONG>(1, c->content.right - c->content.left);
}

void DrawButtonCell(HDC dc, RECT r, bool pushed, int glyph) {
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    if (!glyph) return;
    // A minus (zoom out) or plus (zoom in) in the cell's middle.
    const LONG cx = (r.left + r.right) / 2 + (pushed ? 1 : 0), cy = (r.top + r.bottom) / 2 + (pushed ? 1 : 0);
    // The glyph's arm is a quarter of the cell's smaller side: in a 16 by 16 cell it is 4, which
    // makes a bar 9 pixels long and 2 thick. A positive glyph adds the upright bar.
    const LONG half = std::max<LONG>(2, std::min(r.right - r.left, r.bottom - r.top) / 4);
    HGDIOBJ old = SelectObject(dc, GetSysColorBrush(COLOR_BTNTEXT));
    RECT h{cx - half, cy - 1, cx + half + 1, cy + 1};
    FillRect(dc, &h, GetSysColorBrush(COLOR_BTNTEXT));
    if (glyph > 0) {
        RECT v{cx - 1, cy - half, cx + 1, cy + half + 1};
        FillRect(dc, &v, GetSysColorBrush(COLOR_BTNTEXT));
    }
    SelectObject(dc, old);
}

}  // namespace

void MixerScrollBar::Layout(MixerConsole* c, RECT* remaining) {
    const Metrics m = BarMetrics();
    LONG h = m.H;
    // The bar takes no height when the room is too low, or, with flag 0x100, when the whole extent
    // is visible from its start.
    if (remaining->bottom - remaining->top < h || ((flags & 0x100) && c->scroll == 0 && c->visible >= c->extent))
        h = 0;
    const LONG L = remaining->left, W = std::max<LONG>(remaining->right - remaining->left, 0);
    rect = RECT{L, std::max(remaining->bottom - h, remaining->top), L + W, remaining->bottom};
    // What remains for the caller is the area above the bar.
    remaining->bottom = rect.top;
    wantWidth = W;
    wantHeight = rect.bottom - rect.top;
    LONG E = L + W;
    // Parts give way in turn as the bar narrows. With every metric at 17, the end cell needs a
    // width of 108, the zoom group 91 and the arrows 51.
    if ((flags & 7) && W >= m.T + 2 * m.Z + 2 * m.A + 6 + m.N) E = L + W - m.N;
    endCellStart = E;
    if (!(flags & 0x20) && W >= m.T + 2 * m.Z + 2 * m.A + 6) {
        zoomInStart = E - m.Z;
        sliderStart = E - m.Z - kSliderWidth;
        zoomOutStart = E - 2 * m.Z - kSliderWidth;
    } else {
        // Parts left out get equal borders and so no width; hit testing then passes over them and
        // drawing skips them.
        zoomInStart = sliderStart = zoomOutStart = E;
    }
    const LONG arrow = W < m.T + 2 * m.A ? 0 : m.A;
    leftArrowEnd = L + arrow;
    rightArrowStart = zoomOutStart - arrow;
    const LONG track = rightArrowStart - leftArrowEnd;
    // The thumb's fixed 12 pixels are taken off, leaving the length that stands for the whole
    // extent: a track of 212 gives 200. It is at least 1, so it can be divided by.
    trackLength = track >= 13 ? track - kThumbPad : 1;
}

RECT MixerScrollBar::ThumbRect(const MixerConsole* c) const {
    if (c->extent <= 0) return RECT{};
    const double X = double(c->extent), K = double(trackLength);
    // With extent 1000, visible 250, scroll 500 and a track length of 200, the thumb runs from 100
    // to 162 past the left arrow: its share of 50 plus the 12 of padding. At scroll 750 its right
    // border is 212, exactly the track's end.
    LONG left = leftArrowEnd + RoundHalfAway(double(c->scroll) * K / X);
    LONG right = leftArrowEnd + kThumbPad + RoundHalfAway(double(c->scroll + c->visible) * K / X);
    // A view reaching past the extent would push the thumb over the right arrow, so it is cut
    // there and widened to the left if under 8 pixels remain.
    if (right > rightArrowStart) {
        right = rightArrowStart;
        if (right - left < 8) left = std::max<LONG>(right - 8, 0);
    }
    return RECT{left, rect.top, right, rect.bottom};
}

LONG MixerScrollBar::HitTest(MixerConsole* c, int x, int y) {
    // The borders are compared from left to right, so each test relies on those before it having
    // failed.
    if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) return 0;
    if (x < leftArrowEnd) return kLeftArrow;
    if (x < rightArrowStart) {
        const RECT t = ThumbRect(c);
        // With no extent there is no thumb, and the whole track counts as the right page.
        if (IsRectEmpty(&t)) return kPageRight;
        // The grab zones shrink inside a narrow thumb so that its middle can still be held: at 8
        // pixels wide they are 3 each and leave 2. Flag 0x80 turns the edges off.
        const LONG inside = (flags & 0x80) ? 0 : std::min<LONG>(kGrab, std::max<LONG>(0, (t.right - t.left - 2) / 2));
        const LONG outside = (flags & 0x80) ? 0 : kGrab;
        if (x < t.left - outside) return kPageLeft;
        if (x >= t.right + outside) return kPageRight;
        if (!(flags & 0x80)) {
            if (x < t.left + inside) return kLeftEdge;
            if (x >= t.right - inside) return kRightEdge;
        }
        return kThumb;
    }
    if (x < zoomOutStart) return kRightArrow;
    if (x < sliderStart) return kZoomOut;
    if (x < zoomInStart) return kSlider;
    if (x < endCellStart) return kZoomIn;
    return kEndCell;
}

LPCSTR MixerScrollBar::GetCursor(MixerConsole*, LONG part) {
    if (part == kSlider) return MAKEINTRESOURCEA(9);
    if (part == kLeftEdge || part == kRightEdge) return MAKEINTRESOURCEA(13);
    return IDC_ARROW;
}

void MixerScrollBar::Draw(MixerConsole* c, HDC dc, const RECT* clip) {
    RECT meet{};
    if (clip && !IntersectRect(&meet, clip, &rect)) return;
    if (rect.bottom <= rect.top) return;
    // The bottom row, then the track in the pattern of a scroll bar's.
    RECT row{rect.left, rect.bottom - 1, rect.right, rect.bottom};
    // The other parts stop one pixel above the bar's bottom, so this row must be filled
    // separately.
    FillRect(dc, &row, GetSysColorBrush(COLOR_BTNFACE));
    RECT track{leftArrowEnd, rect.top, rightArrowStart, rect.bottom - 1};
    if (track.right > track.left) {
        // GDI paints a monochrome pattern brush in the device context's text and background
        // colours. Both are put back afterwards because the context is the caller's.
        const COLORREF oldBack = SetBkColor(dc, GetSysColor(COLOR_SCROLLBAR));
        const COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        FillRect(dc, &track, KwGetUIBrush(10001));
        SetBkColor(dc, oldBack);
        SetTextColor(dc, oldText);
    }
    if (c->extent > 0 && track.right > track.left) {
        thumb = ThumbRect(c);
        thumb.bottom = rect.bottom - 1;
        FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
        RECT edge = thumb;
        DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
        if (!(flags & 0x80)) {
            // The two grooves mark where the edges can be grabbed, 5 pixels in, or less on a
            // narrow thumb: 2 when it is 8 wide.
            const LONG inset = std::min<LONG>((thumb.right - thumb.left - 3) / 2, kGrab);
            HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
            HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
            for (const LONG x : {thumb.left + inset, thumb.right - 1 - inset}) {
                HGDIOBJ old = SelectObject(dc, dark);
                MoveToEx(dc, x - 1, thumb.top + 3, nullptr);
                LineTo(dc, x - 1, thumb.bottom - 3);
                SelectObject(dc, light);
                MoveToEx(dc, x, thumb.top + 3, nullptr);
                LineTo(dc, x, thumb.bottom - 3);
                // The old pen goes back after each groove, so neither pen is still selected when
                // both are deleted.
                SelectObject(dc, old);
            }
            DeleteObject(light);
            DeleteObject(dark);
        }
    }
    const LONG top = rect.top, bottom = rect.bottom - 1;
    if (leftArrowEnd > rect.left) {
        RECT r{rect.left, top, leftArrowEnd, bottom};
        DrawFrameControl(dc, &r, DFC_SCROLL, DFCS_SCROLLLEFT | (pressed == kLeftArrow ? DFCS_PUSHED : 0));
    }
    if (zoomOutStart > rightArrowStart) {
        RECT r{rightArrowStart, top, zoomOutStart, bottom};
        DrawFrameControl(dc, &r, DFC_SCROLL, DFCS_SCROLLRIGHT | (pressed == kRightArrow ? DFCS_PUSHED : 0));
    }
    if (sliderStart > zoomOutStart) DrawButtonCell(dc, RECT{zoomOutStart, top, sliderStart, bottom}, pressed == kZoomOut, -1);
    if (zoomInStart > sliderStart) {
        RECT r{sliderStart, top, zoomInStart, bottom};
        DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed == kSlider ? DFCS_PUSHED : 0));
    }
    if (endCellStart > zoomInStart) DrawButtonCell(dc, RECT{zoomInStart, top, endCellStart, bottom}, pressed == kZoomIn, 1);
    if (rect.right > endCellStart) {
        RECT r{endCellStart, top, rect.right, bottom};
        // The low three flag bits choose the end cell's look: 1 is a size grip, 4 a plus button,
        // and other values a plain face.
        const DWORD style = flags & 7;
        if (style == 1)
            DrawFrameControl(dc, &r, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
        else if (style == 4)
            DrawButtonCell(dc, r, pressed == kEndCell, 1);
        else
            FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    }
}

LRESULT MixerScrollBar::OnMessage(MixerConsole* c, UINT message, WPARAM keys, LPARAM position) {
    if (c->extent < 0 || rect.right - rect.left <= 9) return 0;
    const int x = GET_X_LPARAM(position), y = GET_Y_LPARAM(position);
    // The low word of the hot code is the part under the pointer; the bits above it identify the
    // element.
    const LONG hot = c->hotCode & 0xFFFF;
    const bool captured = c->window && GetCapture() == c->window;
    const auto capture = [c] {
        if (c->window) SetCapture(c->window);
        c->captured = TRUE;
    };
    switch (message) {
        case WM_LBUTTONDBLCLK:
            if (hot == kEndCell && (flags & 7) == 3) {
                MixerPanel_ScrollToScale(c, LONG(0x80000001));
                return 0;
            }
            if (hot == kThumb && pressed == kThumb && !(flags & 0xA0)) MixerPanel_ScrollToScale(c, LONG(0x80000001));
            // Windows sends a double click in place of the second button press, so it must also
            // act as a press, or quick clicks on an arrow would lose every other step.
            [[fallthrough]];
        case WM_LBUTTONDOWN: {
            pressed = hot;
            pressPoint = POINT{x, y};
            if (IsScrollPart(hot)) {
                capture();
                // The first step happens at once; the timer only adds the repeats.
                MixerPanel_ScrollBy(c, StepOf(c, hot));
                Repaint(c, rect, false);
                if (c->window) SetTimer(c->window, kRepeatTimer, kRepeatMs, nullptr);
            } else if (hot == kZoomOut || hot == kZoomIn) {
                // The button is held and repeated only if the zoom could take a step; otherwise
                // the press is dropped.
                if (MixerPanel_ScrollToScale(c, hot == kZoomIn ? 1 : -1)) {
                    capture();
                    if (c->window) SetTimer(c->window, kRepeatTimer, kRepeatMs, nullptr);
                } else {
                    pressed = 0;
                }
                Repaint(c, rect, false);
            } else if (hot == kSlider) {
                capture();
                pressSlider = slider;
            } else if (hot == kEndCell) {
                capture();
                Repaint(c, rect, false);
            } else if (hot >= kLeftEdge && hot <= kRightEdge) {
                capture();
                // Drags are measured from these values, not from the last move, so rounding does
                // not add up. The drag values start out equal to them, so releasing an edge
                // without moving it changes nothing.
                pressScroll = c->scroll;
                pressVisible = c->visible;
                dragScroll = c->scroll;
                dragVisible = c->visible;
            }
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (!captured || !pressed) return 0;
            const LONG dx = x - pressPoint.x;
            const LONG X = c->extent, K = std::max<LONG>(trackLength, 1);
            // Pixels become scroll units: with extent 1000 and a track length of 200, a drag of 10
            // pixels is 50 units.
            const LONG d = RoundHalfAway(double(dx) * double(X) / double(K));
            // The visible width never shrinks below the content's width on screen, or below the
            // extent if that is smaller.
            const LONG minimum = std::min(ContentWidth(c), X);
            LONG position2 = c->scroll, visible = c->visible;
            switch (pressed) {
                case kSlider: {
                    // A drag of 100 pixels covers the slider's whole range, from 0 to the scale at
                    // which the full extent is visible.
                    const LONG S = MixerPanel_ScaleFromExtent(c, X);
                    const LONG value =
                        std::clamp<LONG>(pressSlider + RoundHalfAway(double(dx) * double(S) / 100.0), 0, S);
                    if (value == slider) return 0;
                    slider = value;
                    visible = std::max(MixerPanel_ExtentFromScale(c, value), minimum);
                    // Zooming keeps the view's middle in place: scroll 400 with 200 visible has
                    // its centre at 500, so 100 visible starts at 450. Near either end the clamp
                    // wins over the centre.
                    const LONG centre = c->scroll + c->visible / 2;
                    position2 = std::clamp<LONG>(centre - visible / 2, 0, std::max<LONG>(0, X - visible));
                    break;
                }
                case kLeftEdge: {
                    // The right end stays fixed. From scroll 400 with 200 visible, 100 units to
                    // the left gives scroll 300 with 300 visible; to the right, the edge stops
                    // where the minimum width is left.
                    const LONG right = pressScroll + pressVisible;
                    const LONG left = std::clamp<LONG>(pressScroll + d, 0, std::max<LONG>(0, right - minimum));
                    position2 = left;
                    visible = std::max(right - left, minimum);
                    dragScroll = position2;
                    dragVisible = visible;
                    break;
                }
                case kThumb:
                    position2 = std::clamp<LONG>(pressScroll + d, 0, std::max<LONG>(0, X - c->visible));
                    break;
                case kRightEdge: {
                    const LONG right = pressScroll + pressVisible + d;
                    // Here the left end stays fixed, and the width is held between the minimum and
                    // what the extent has left after the scroll position.
                    visible = std::clamp<LONG>(right - pressScroll, minimum, std::max(minimum, X - pressScroll));
                    dragScroll = pressScroll;
                    dragVisible = visible;
                    break;
                }
                default:
                    // Held buttons repeat only while the pointer is back over them (the timer).
                    return 0;
            }
            if (position2 != c->scroll || visible != c->visible) {
                MixerPanel_SetScroll(c, position2, visible, 0);
                // With Ctrl held, the bar waits for the next ordinary paint.
                Repaint(c, rect, !(keys & MK_CONTROL));
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            if (!captured) return 0;
            const LONG part = pressed;
            // The thumb is left out because its moves do not update the drag values; setting them
            // here would throw it back to where it was pressed.
            if (part >= kLeftEdge && part <= kRightEdge && part != kThumb)
                MixerPanel_SetScroll(c, dragScroll, dragVisible, 0);
            // The press is cleared before the capture is released, since ReleaseCapture sends the
            // window a message at once.
            pressed = 0;
            if (Repeats(part) && c->window) KillTimer(c->window, kRepeatTimer);
            c->captured = FALSE;
            ReleaseCapture();
            Repaint(c, rect, false);
            // A point off any screen cannot equal the place of the release, which the hover update
            // receives next.
            c->lastPoint = POINT{-100000, -100000};
            MixerPanel_UpdateHover(c, x, y);
            return 0;
        }
        case WM_CANCELMODE:
            // A cancel ends the hold without taking back what the drag has already scrolled or
            // zoomed.
            pressed = 0;
            if (c->window) KillTimer(c->window, kRepeatTimer);
            c->captured = FALSE;
            if (captured) ReleaseCapture();
            if (c->window) UpdateWindow(c->window);
            return 0;
        default: return 0;
    }
}

void MixerScrollBar::OnTimer(MixerConsole* c, UINT_PTR) {
    if (!c->window || GetCapture() != c->window || !pressed) return;
    // A timer message carries no pointer position, so it is read afresh.
    POINT pt{};
    GetCursorPos(&pt);
    ScreenToClient(c->window, &pt);
    // Only within ten pixels above or below the bar does the pointer count.
    const LONG under = pt.y >= rect.top - 10 && pt.y < rect.bottom + 10 ? HitTest(c, pt.x, std::clamp<LONG>(pt.y, rect.top, rect.bottom - 1)) : 0;
    // The hold only pauses here: the timer runs on, and coming back over the part resumes it.
    // Paging also stops by itself once the thumb arrives under the pointer.
    if (under != pressed) return;
    if (IsScrollPart(pressed)) {
        MixerPanel_ScrollBy(c, StepOf(c, pressed));
        Repaint(c, rect, true);
        return;
    }
    if (pressed == kZoomOut || pressed == kZoomIn) {
        if (MixerPanel_ScrollToScale(c, pressed == kZoomIn ? 1 : -1)) {
            Repaint(c, rect, true);
            return;
        }
        // The last step is reached: the hold ends by itself.
        KillTimer(c->window, kRepeatTimer);
        // The hot code is rebuilt from the pressed part, so this must come before that part is
        // cleared.
        c->hotCode = code | pressed;
        pressed = 0;
        c->captured = FALSE;
        ReleaseCapture();
        Repaint(c, rect, false);
    }
}
