// The track view's scroll bars with their zoom buttons, grips and corner box. UI thread.
#include "app/trackview/tvscrollbar.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/base/appbase.h"
#include "app/trackview/tvtimebox.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/uilook.h"
#include "platform/arith.h"
#include "platform/gdi.h"

namespace {

// A hit code carries the pane in its high 16 bits and the part in its low 16: 0x20000 | KWSB_GRIP
// is the horizontal bar's grip. The code masks with 0xFFFF for the part and 0xFFFF0000 for the
// pane.
constexpr DWORD kHWord = 0x20000, kVWord = 0x30000, kBusWord = 0xE0000;
// Bits of view->stateFlags. The second marks a press that may alter the view while held, so that a
// release applies the position once more even if nothing moved at the end.
constexpr DWORD kPressing = 0x200000, kChangesWhileHeld = 0x100000;
// Bits of a pane's paneFlags. The first takes away the thumb's resizing ends; the second gives the
// top 6 pixels of a vertical bar to a splitter strip.
constexpr DWORD kNoEdgeZones = 0x80, kSplitter = 0x400;
constexpr int kDragHeld = 3;

// A monochrome bitmap kept selected into a memory DC of its own. `old` is the DC's first bitmap,
// which must go back in before either handle can be deleted.
struct Glyph {
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
};
// Shared by the bars of all views. While a dc is null DrawGlyph draws nothing, so the bars still
// work without their glyphs.
Glyph g_strip, g_magnifier;

TrackViewHScrollPane& H(TrackViewWnd* view) {
    return view->hscrollPane;
}
TrackViewBarParts& HParts(TrackViewWnd* view) {
    return view->hscrollPane.parts;
}
TrackViewVScrollPane& V(TrackViewWnd* view) {
    return view->vscrollPane;
}
// GetSystemMetrics gives 0 on failure; the floor keeps a bar or button from shrinking to nothing
// then.
int Metric(int index, int floor) {
    return std::max(GetSystemMetrics(index), floor);
}

// The chrome hook, when set, replaces the system edge for the buttons, the corner box and the rims
// of the arrows alike.
void Button(HDC dc, const RECT& r, BOOL pressed, BOOL fill) {
    const TrackViewChromeHooks* hooks = TrackView_GetChromeHooks();
    if (hooks && hooks->drawButtonEdge) {
        hooks->drawButtonEdge(dc, &r, pressed, fill);
        return;
    }
    // DrawEdge takes a rectangle it may write to, so it gets a copy.
    RECT e = r;
    DrawEdge(dc, &e, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | (fill ? BF_MIDDLE : 0));
}

// A glyph of `source` at (sx, 0), w x 10, centred in r (one pixel further when pushed).
void DrawGlyph(HDC dc, const RECT& r, const Glyph& source, int sx, int w, bool pushed) {
    if (!source.dc) return;
    const int x = r.left + (r.right - r.left - w) / 2 + (pushed ? 1 : 0);
    const int y = r.top + (r.bottom - r.top - 10) / 2 + (pushed ? 1 : 0);
    // A blit from a one-bit source paints 0 bits in the text colour and 1 bits in the background
    // colour, so both are set to the button colours first and put back after.
    const COLORREF text = SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const COLORREF back = SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    BitBlt(dc, x, y, w, 10, source.dc, sx, 0, SRCCOPY);
    SetTextColor(dc, text);
    SetBkColor(dc, back);
}

void Track(HDC dc, const RECT& r) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    // PatBlt draws a monochrome pattern brush in the DC's text and background colours, hence the
    // two colour changes below. The brush is not deleted here; the old one is just selected back.
    HGDIOBJ old = SelectObject(dc, KwGetUIBrush(10001));
    const COLORREF text = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    const COLORREF back = SetBkColor(dc, GetSysColor(COLOR_SCROLLBAR));
    PatBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, PATCOPY);
    SetTextColor(dc, text);
    SetBkColor(dc, back);
    SelectObject(dc, old);
}

// The grip lines show where the resizing ends of a horizontal thumb lie. A vertical thumb gets
// none, whatever gripLines says.
void Thumb(HDC dc, const RECT& r, bool gripLines, bool horizontal) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    RECT e = r;
    DrawEdge(dc, &e, BDR_RAISEDINNER, BF_RECT);
    if (!gripLines || !horizontal) return;
    const int width = r.right - r.left, height = r.bottom - r.top;
    // The inset of the lines from each end. A thumb 20 wide gives min(8, 5) = 5, the same 5 pixels
    // PartAlong counts as an end; one 9 wide gives 3.
    const int a = std::min((width - 3) / 2, 5);
    const struct {
        int x;
        int colour;
    } lines[] = {{r.left + a, COLOR_BTNHIGHLIGHT},
                 {r.right - a, COLOR_BTNHIGHLIGHT},
                 {r.left + a - 1, COLOR_BTNSHADOW},
                 {r.right - a - 1, COLOR_BTNSHADOW}};
    for (const auto& l : lines) {
        // Leaves one pixel free at the top and two at the bottom, so the lines stay inside the
        // raised edge.
        RECT line = {l.x, r.top + 1, l.x + 1, r.top + 1 + height - 3};
        FillRect(dc, &line, GetSysColorBrush(l.colour));
    }
}

void Arrow(HDC dc, const RECT& r, UINT kind, bool pushed) {
    // A bar too small for arrows has its track reach over their places, which leaves these
    // rectangles empty.
    if (r.right <= r.left || r.bottom <= r.top) return;
    RECT a = r;
    DrawFrameControl(dc, &a, DFC_SCROLL, kind | DFCS_FLAT | (pushed ? DFCS_PUSHED : 0));
    // No fill here: the edge goes over the arrow just drawn and must not wipe it out.
    Button(dc, r, pushed, FALSE);
}

// The zoom-in button with its plus, the grip and the zoom-out button with its minus, each
// pushed while its part word is the pressed one; empty parts are not drawn.
void ZoomParts(HDC dc, const RECT& zoomIn, const RECT& grip, const RECT& zoomOut, DWORD pressed, DWORD word) {
    const struct {
        const RECT& r;
        DWORD part;
        int glyph;  // x in the strip, -1 none
    } parts[] = {{zoomIn, KWSB_ZOOMIN, 0}, {grip, KWSB_GRIP, -1}, {zoomOut, KWSB_ZOOMOUT, 16}};
    for (const auto& p : parts) {
        if (p.r.right <= p.r.left || p.r.bottom <= p.r.top) continue;
        // The whole word is compared, pane and part, so a part pressed in one bar does not look
        // pushed in another.
        const bool down = pressed == (word | p.part);
        Button(dc, p.r, down, TRUE);
        if (p.glyph >= 0) DrawGlyph(dc, p.r, g_strip, p.glyph, 12, down);
    }
}

void InvalidateBar(TrackViewWnd* view, TrackViewPane* pane) {
    TrackView_InvalidatePane(view, pane);
}
void Update(TrackViewWnd* view) {
    // Paints at once. Waiting for an ordinary WM_PAINT would let the thumb lag behind a drag, and
    // hit tests read the thumb rectangle the painting stores.
    if (view->hwnd) UpdateWindow(view->hwnd);
}
bool Captured(TrackViewWnd* view) {
    return view->hwnd && GetCapture() == view->hwnd;
}
void Capture(TrackViewWnd* view) {
    if (view->hwnd) SetCapture(view->hwnd);
}
void StartRepeat(TrackViewWnd* view) {
    // The same callback serves the horizontal and both vertical bars; it tells them apart by
    // view->hitCode.
    TrackView_StartRepeatTimer(view, TrackView_ScrollBarRepeat, 75, 0);
}

// The part at p along a bar from `start` of `length`, with its thumb from t0 to t1.
DWORD PartAlong(const TrackViewBarParts& b, int p, int start, int length, int t0, int t1, bool edgeZones) {
    // Returns 0 outside the bar. It works on one axis, so both directions use it, with x or y as
    // p.
    if (p < start || p >= start + length) return 0;
    if (p < b.trackStart) return KWSB_ARROW1;
    // Tested from the far end back. When the layout has set several starts equal, the first test
    // takes the point and the empty parts can't be hit.
    if (p >= b.cornerStart) return KWSB_CORNER;
    if (p >= b.zoomOutStart) return KWSB_ZOOMOUT;
    if (p >= b.gripStart) return KWSB_GRIP;
    if (p >= b.zoomInStart) return KWSB_ZOOMIN;
    if (p >= b.trackEnd) return KWSB_ARROW2;
    // The ends reach 5 pixels outside the thumb as well as inside. With a thumb from 100 to 130,
    // 95 to 104 is the left end, 105 to 124 the body and 125 to 134 the right end.
    int e = edgeZones ? 5 : 0;
    if (p < t0 - e) return KWSB_PAGE1;
    if (p >= t1 + e) return KWSB_PAGE2;
    // Narrows the inner zones of a small thumb so that its middle can still be grabbed: 8 pixels
    // wide gives min(5, 3) = 3, leaving two pixels of body.
    e = std::min(e, (t1 - t0 - 2) / 2);
    if (p < t0 + e) return KWSB_THUMBLEFT;
    if (p < t1 - e) return KWSB_THUMB;
    return KWSB_THUMBRIGHT;
}

void SetTip(TrackViewWnd* view, UINT id) {
    // The text is cut to the 256 characters given as the size of the tip buffer.
    KwStrCopyN(view->tipText, App_GetString(id), 256);
    view->stateFlags |= KWTV_TIPWANTED | KWTV_TIPCHANGED;
}

// The slack widens the bar upwards and downwards. Mouse messages use 0, while the repeat timer
// allows 10 pixels so that a slightly unsteady hand does not stop it.
bool InBarRows(const TrackViewPane& pane, int y, int slack) {
    return y >= pane.rect.top - slack && y < pane.rect.top + pane.height + slack;
}

// The view's start and span after a move of the pressed part to x.
void DragTo(TrackViewWnd* view, DWORD part, int x, LONGLONG* s, LONGLONG* w) {
    // `s` and `w` come in as the present start and span and are changed in place; the caller
    // compares them with the view and applies them.
    TrackViewHScrollPane& h = H(view);
    // Measured from the press and not from the last move, so rounding does not build up during a
    // long drag.
    const LONGLONG delta = TrackView_HScrollBarPixelsToTime(view, x - view->pressX);
    // The shortest span a thumb end may leave: 10 time units a pixel, or 11 with a media time
    // base. At 800 pixels that is 8000 or 8800.
    const LONGLONG m = static_cast<LONGLONG>(view->spanPixels) * (view->mediaTimeBase ? 11 : 10);
    switch (part) {
    case KWSB_GRIP:
        if (h.zoomIndexMax != 0) {
            // 100 pixels of travel cover the whole index range. HButtonDown has moved pressX back
            // to where index 0 would be, so the distance gives the index itself and not a change
            // to it.
            const int index = std::clamp(MulDiv(x - view->pressX, h.zoomIndexMax, 100), 0, h.zoomIndexMax);
            if (index != h.zoomIndex) {
                // Remembered so that further moves within the same index do nothing. The new span
                // is centred on the cursor, and its start is held between 0 and the time extent.
                h.zoomIndex = index;
                *w = std::max<LONGLONG>(TrackView_ZoomIndexToSpan(view, index),
                                        static_cast<LONGLONG>(view->spanPixels) * (view->mediaTimeBase ? 11 : 1));
                *s = std::clamp<LONGLONG>(view->cursor - *w / 2, 0, h.timeExtent);
            }
        }
        break;
    case KWSB_THUMBLEFT: {
        // The right end stays put while the start moves. With start 1000, span 20000 and m 8000
        // the end is 21000, so a drag to 15000 stops at 13000 with a span of 8000.
        const LONGLONG e = *s + *w;
        *s = std::max<LONGLONG>(std::min(view->pressTime + delta, e - m), 0);
        *w = std::max(e - *s, m);
        break;
    }
    // The span is unchanged. The lower limit is applied last, so a span longer than the extent
    // gives 0 and not a negative start.
    case KWSB_THUMB:
        *s = std::max<LONGLONG>(std::min(view->pressTime + delta, h.timeExtent - view->visibleSpan), 0);
        break;
    case KWSB_THUMBRIGHT: {
        // Here pressTime is the end as it was at the press. The end keeps at least m from the
        // start, but the extent then cuts the span, even below m.
        const LONGLONG end = std::max(view->pressTime + delta, *s + m);
        *w = std::min(end - *s, h.timeExtent - *s);
        break;
    }
    default:
        break;
    }
}

// Ends a press on the horizontal bar from the timer, when a repeated zoom step is refused, without
// waiting for the button to come up.
void EndPress(TrackViewWnd* view, TrackViewPane* pane, DWORD part) {
    if (Captured(view)) ReleaseCapture();
    view->dragKind = 0;
    view->stateFlags &= ~kPressing;
    // Tested before the bit is cleared, since the full invalidation depends on it.
    if (view->stateFlags & kChangesWhileHeld) {
        TrackView_Invalidate(view, 0x7FFF);
        view->stateFlags &= ~kChangesWhileHeld;
    }
    HParts(view).pressedPart = 0;
    // The pointer is still over the button, so the hit code keeps naming it although nothing is
    // pressed any more.
    view->hitCode = pane->indexWord | part;
    TrackView_StopRepeatTimer(view);
}

// The part comes from view->hitCode, which must already hold the hit test's result for this point;
// x and y serve as the anchor of a drag.
void HButtonDown(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    TrackViewBarParts& b = HParts(view);
    TrackViewHScrollPane& h = H(view);
    view->stateFlags |= kPressing;
    b.pressedPart = view->hitCode;
    const DWORD part = view->hitCode & 0xFFFF;
    switch (part) {
    case KWSB_ARROW1:
    case KWSB_ARROW2:
    case KWSB_PAGE1:
    case KWSB_PAGE2: {
        const LONGLONG span = view->visibleSpan;
        // Arrows move a twentieth of the visible span and pages half of it: a span of 10000 gives
        // 500 and 5000. A span under 20 gives an arrow step of 0, and the redraw is skipped.
        const LONGLONG step = part == KWSB_ARROW1 ? -span / 20 : part == KWSB_ARROW2 ? span / 20
                              : part == KWSB_PAGE1 ? -span / 2
                                                   : span / 2;
        Capture(view);
        if (part == KWSB_ARROW1 || part == KWSB_ARROW2) view->dragKind = kDragHeld;
        StartRepeat(view);
        TrackView_ScrollTimeBy(view, step, 0);
        if (step != 0) {
            InvalidateBar(view, pane);
            Update(view);
        }
        break;
    }
    case KWSB_ZOOMIN:
    case KWSB_ZOOMOUT:
        // The step is tried before anything is captured. If it is refused, the button goes back to
        // unpushed and neither capture nor timer is started.
        if (!TrackView_StepZoomSliders(view, part == KWSB_ZOOMIN ? -1 : 1, 0)) {
            b.pressedPart = 0;
            break;
        }
        view->dragKind = kDragHeld;
        InvalidateBar(view, pane);
        Update(view);
        view->stateFlags |= kChangesWhileHeld;
        Capture(view);
        StartRepeat(view);
        break;
    case KWSB_GRIP:
        // Without an index range there is nothing to drag, and MulDiv below would divide by zero.
        // No capture is taken, so later moves are ignored.
        if (h.zoomIndexMax <= 0) break;
        view->pressX = x;
        view->pressY = y;
        view->dragKind = kDragHeld;
        view->stateFlags |= kChangesWhileHeld | kPressing;
        InvalidateBar(view, pane);
        Update(view);
        // Moves the anchor to the x of index 0. With a maximum of 50 and index 20 it goes back 40
        // pixels; moving 10 to the right then gives 50 * 50 / 100 = 25 in DragTo.
        view->pressX -= MulDiv(h.zoomIndex, 100, h.zoomIndexMax);
        Capture(view);
        break;
    // The press just shows the box pushed; the tool is switched when the button comes up.
    case KWSB_CORNER:
        view->dragKind = kDragHeld;
        InvalidateBar(view, pane);
        Update(view);
        Capture(view);
        break;
    case KWSB_THUMBLEFT:
    case KWSB_THUMB:
    case KWSB_THUMBRIGHT:
        Capture(view);
        // The time of the edge that will follow the mouse: the visible end for the right thumb
        // end, the start for the left end and the body.
        view->pressTime = view->scrollStart + (part == KWSB_THUMBRIGHT ? view->visibleSpan : 0);
        view->pressX = x;
        view->pressY = y;
        view->stateFlags |= kChangesWhileHeld;
        break;
    default:
        break;
    }
}

// A vertical bar: the tracks' (pane 3) or the bus rows' (pane 14), with what it moves.
struct VBar {
    // The record that holds this bar's pane, parts and height index; changes go through it to the
    // view itself.
    TrackViewVScrollPane* rec;
    bool bus;
    // Copies taken when VOf is called. They do not follow a later scroll, so a handler compares
    // with them to see what it has changed and each new message or tick takes fresh ones.
    LONG pos, span, line, page, extent;
};
VBar VOf(TrackViewWnd* view, const TrackViewPane* pane) {
    // The pane's index word alone decides; a pane other than the bus rows' is treated as the
    // tracks' bar.
    if (pane->indexWord == kBusWord) {
        TrackViewVScrollPane& v = view->busVScrollPane;
        // A page is the whole visible span, where the horizontal bar moves by half.
        return {&v, true, view->busScrollPos, view->busVisibleSpan, view->busLineStep, view->busVisibleSpan, v.contentHeight};
    }
    TrackViewVScrollPane& v = V(view);
    return {&v, false, view->vScrollPos, view->vVisibleSpan, view->vScrollStep, view->vVisibleSpan, v.contentHeight};
}
// The tracks scroll through the view and the bus rows through hooks. With no hook set a bus scroll
// does nothing.
void VApply(TrackViewWnd* view, const VBar& bar, LONG pos, LONG span) {
    if (!bar.bus) {
        TrackView_ScrollTo(view, pos, span, 0);
    } else if (const TrackViewBusScrollHooks* h = TrackView_GetBusScrollHooks(); h && h->setScrollPos) {
        h->setScrollPos(view, pos, span, 0);
    }
}
void VScrollBy(TrackViewWnd* view, const VBar& bar, LONG step) {
    if (!bar.bus) {
        TrackView_ScrollTimeBy(view, 0, step);
    } else if (const TrackViewBusScrollHooks* h = TrackView_GetBusScrollHooks(); h && h->scrollBy) {
        h->scrollBy(view, step);
    }
}
bool VStepSlider(TrackViewWnd* view, const VBar& bar, int step) {
    // False means refused or, for the bus rows, that no hook is set. Callers treat both alike and
    // let the button go.
    if (!bar.bus) return TrackView_StepZoomSliders(view, 0, step) != 0;
    const TrackViewBusScrollHooks* h = TrackView_GetBusScrollHooks();
    return h && h->stepHeight && h->stepHeight(view, 0, static_cast<LPARAM>(step)) != 0;
}
void VSetSlider(TrackViewWnd* view, const VBar& bar, int index) {
    if (!bar.bus) {
        // The owner also gets pressRow, the scroll position when the grip was pressed; the bus
        // hook gets the index alone.
        if (view->owner && view->owner->onTrackScrollBar) view->owner->onTrackScrollBar(view, view->pressRow, index);
    } else if (const TrackViewBusScrollHooks* h = TrackView_GetBusScrollHooks(); h && h->setHeight) {
        h->setHeight(view, 0, index);
    }
}
TrackViewPane* VPaneOf(TrackViewWnd* view, DWORD word) {
    return (word & 0xFFFF0000) == kBusWord ? &view->busVScrollPane.pane : &V(view).pane;
}

}  // namespace

void TrackView_CreateScrollBarGlyphs() {
    // A second call keeps the glyphs there are, so no handles are lost.
    if (g_strip.dc || g_magnifier.dc) return;
    // 64 x 10 strip, 8 bytes a row; 0 bits are the glyph. Plus at x 0, minus at x 16.
    static BYTE strip[10 * 8];
    // Eleven pixels need two bytes, as the rows of a bitmap made by CreateBitmapIndirect must fill
    // whole 16-bit words.
    static BYTE magnifier[10 * 2];
    std::memset(strip, 0xFF, sizeof strip);
    std::memset(magnifier, 0xFF, sizeof magnifier);
    // The leftmost pixel is the top bit of its byte. In the strip, x 5 in row 2 is byte 2 * 8 + 0
    // = 16 with mask 0x04.
    auto clear = [](BYTE* bits, int stride, int x, int y) { bits[y * stride + x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8))); };
    // The upright of the plus: columns 5 and 6, rows 2 to 7. The bar below crosses it in rows 4
    // and 5 and is drawn a second time, 16 further right, as the minus.
    for (int y = 2; y <= 7; ++y)
        for (int x = 5; x <= 6; ++x) clear(strip, 8, x, y);
    for (int y = 4; y <= 5; ++y)
        for (int x = 3; x <= 8; ++x) {
            clear(strip, 8, x, y);
            clear(strip, 8, 16 + x, y);
        }
    // Runs of pixels in the magnifier, both end columns included: {7, 3, 8} clears x 3 to 8 in row
    // 7.
    static const struct {
        int row;
        int from, to;
    } kRing[] = {{1, 3, 5}, {2, 2, 2}, {2, 6, 6}, {3, 1, 1}, {3, 7, 7}, {4, 1, 1}, {4, 7, 7}, {5, 1, 1},
                 {5, 7, 7}, {6, 2, 2}, {6, 6, 7}, {7, 3, 8}, {8, 7, 8}};
    for (const auto& r : kRing)
        for (int x = r.from; x <= r.to; ++x) clear(magnifier, 2, x, r.row);
    HDC screen = GetDC(nullptr);
    auto make = [screen](Glyph& g, int width, int stride, BYTE* bits) {
        // One plane and one bit a pixel, which is what lets DrawGlyph colour the result when it is
        // drawn.
        BITMAP d{0, width, 10, stride, 1, 1, bits};
        g.bitmap = CreateBitmapIndirect(&d);
        if (!g.bitmap) return;
        g.dc = CreateCompatibleDC(screen);
        // A glyph is made whole or not at all: without a DC the bitmap is freed again, so a set dc
        // implies a set bitmap.
        if (!g.dc) {
            DeleteObject(g.bitmap);
            g.bitmap = nullptr;
            return;
        }
        g.old = SelectObject(g.dc, g.bitmap);
    };
    make(g_strip, 64, 8, strip);
    make(g_magnifier, 11, 2, magnifier);
    // Released after both calls of `make`, which still need it for their compatible DCs.
    ReleaseDC(nullptr, screen);
}

void TrackView_DestroyScrollBarGlyphs() {
    for (Glyph* g : {&g_strip, &g_magnifier}) {
        if (g->dc) {
            // A bitmap can't be deleted while it is selected into a DC, so the old one goes back
            // first, then the DC goes, then the bitmap. The reset after that lets the glyphs be
            // created again.
            SelectObject(g->dc, g->old);
            DeleteDC(g->dc);
        }
        if (g->bitmap) DeleteObject(g->bitmap);
        *g = Glyph{};
    }
}

LONGLONG TrackView_HScrollBarTimeToPixel(TrackViewWnd* view, LONGLONG time) {
    const LONGLONG extent = H(view).timeExtent;
    // With no extent there is no scale, and the division below would fail.
    if (extent <= 0) return 0;
    const double l = HParts(view).thumbTrackLength;
    // Counted from the start of the track, to which callers add trackStart. Adding half the extent
    // rounds: with length 400 and extent 100000, time 25100 gives 100.9, cut to 100. The product
    // is formed in double because it could overflow 64 bits.
    return static_cast<LONGLONG>((static_cast<double>(extent / 2) + l * static_cast<double>(time)) / static_cast<double>(extent));
}

// The way back, for distances and not positions. With length 400 and extent 100000, 10 pixels give
// 2500.5, cut to 2500. The length is held at 1 or more as it is the divisor.
LONGLONG TrackView_HScrollBarPixelsToTime(TrackViewWnd* view, LONGLONG dx) {
    const LONGLONG l = std::max(HParts(view).thumbTrackLength, 1);
    return static_cast<LONGLONG>((static_cast<double>(l / 2) + static_cast<double>(H(view).timeExtent) * static_cast<double>(dx)) /
                                 static_cast<double>(l));
}

int TrackView_StepZoomSliders(TrackViewWnd* view, int zoomStep, int heightStep) {
    // An owner's handler replaces the default step altogether. The zoom step passes through UINT,
    // so on 64 bits -1 arrives as 0xFFFFFFFF and must be read back as a 32-bit value. A result of
    // 0 means refused.
    if (view->owner && view->owner->onVScroll)
        return view->owner->onVScroll(view, static_cast<WPARAM>(static_cast<UINT>(zoomStep)),
                                      static_cast<LPARAM>(heightStep)) != 0;
    return TrackView_StepZoomSlidersDefault(view, zoomStep, heightStep);
}

int TrackView_HScrollBarLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    // Takes a strip off the bottom of `remaining`, then places the parts from the right end
    // inwards: corner, zoom-out, grip, zoom-in, arrow. What is left is the track.
    TrackViewBarParts& b = HParts(view);
    const int h = Metric(SM_CYHSCROLL, 14), c = Metric(SM_CXVSCROLL, 15), z = Metric(SM_CXHSCROLL, 15);
    const int t = Metric(SM_CXHTHUMB, 12);
    int a = GetSystemMetrics(SM_CXHSCROLL);
    const int width = std::max<int>(remaining->right - remaining->left, 0);
    // If the strip doesn't fit, the bar gets height 0, takes nothing from `remaining`, and the
    // drawing code skips it.
    const int height = remaining->bottom - remaining->top < h ? 0 : h;
    pane->rect.left = remaining->left;
    pane->rect.top = std::max<int>(remaining->bottom - height, remaining->top);
    pane->width = width;
    pane->height = height;
    remaining->bottom = pane->rect.top;
    const int left = pane->rect.left;
    // The width for a smallest thumb, two zoom buttons, two arrows and the 6-pixel grip. With 17
    // for every metric it is 17 + 34 + 34 + 6 = 91, and the corner box asks for 17 more.
    const int r = t + 2 * z + 2 * a + 6;
    b.cornerStart = left + width;
    if ((pane->paneFlags & 0x7) != 0 && width >= r + c) b.cornerStart = left + width - c;
    if (width >= r) {
        // For example, a bar from 0 to 300 with a corner and metrics of 17 has its corner at 283,
        // zoom-out at 266, grip at 260 and zoom-in at 243.
        b.zoomOutStart = b.cornerStart - z;
        b.gripStart = b.cornerStart - z - 6;
        b.zoomInStart = b.cornerStart - 2 * z - 6;
    } else {
        // Equal starts make the zoom parts empty: they are then neither drawn nor hit.
        b.zoomOutStart = b.gripStart = b.zoomInStart = b.cornerStart;
    }
    // In a very narrow bar the arrows go too, and the track takes their room.
    if (width < t + 2 * a) a = 0;
    b.trackEnd = b.zoomInStart - a;
    b.trackStart = left + a;
    // Short by the 12 pixels that drawing adds to the thumb's right end, so that even a tiny span
    // has a thumb to grab and the end of the extent still meets the end of the track. It divides
    // later, hence at least 1.
    b.thumbTrackLength = std::max(b.trackEnd - b.trackStart - 12, 1);
    return 0;
}

// Kept apart from placing the pane because the bus rows' layout has to run it again for the
// tracks' bar after shortening that one.
void TrackView_VScrollBarPartsLayout(TrackViewWnd* view, TrackViewPane* pane) {
    TrackViewBarParts& b = VOf(view, pane).rec->parts;
    const int z = Metric(SM_CYVSCROLL, 14), t = Metric(SM_CYVTHUMB, 12);
    int a = GetSystemMetrics(SM_CYVSCROLL);
    int top = pane->rect.top, height = pane->height;
    // The splitter strip lies above the up arrow and is not part of the scrolling range.
    if (pane->paneFlags & kSplitter) {
        top += 6;
        height -= 6;
    }
    const int r = t + 2 * z + 2 * a + 6;
    b.cornerStart = top + height;
    if (height >= r) {
        b.zoomOutStart = b.cornerStart - z;
        b.gripStart = b.cornerStart - z - 6;
        b.zoomInStart = b.cornerStart - 2 * z - 6;
    } else {
        b.zoomOutStart = b.gripStart = b.zoomInStart = b.cornerStart;
    }
    if (height < 2 * a + 12) a = 0;
    b.trackEnd = b.zoomInStart - a;
    b.trackStart = top + a;
    // The full track, unlike the horizontal bar: the vertical thumb's least size is worked out
    // when it is drawn.
    b.thumbTrackLength = std::max(b.trackEnd - b.trackStart, 1);
}

int TrackView_VScrollBarLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    const int w0 = Metric(SM_CXVSCROLL, 15);
    const int w = remaining->right - remaining->left < w0 ? 0 : w0;
    pane->rect.left = std::max<int>(remaining->right - w, remaining->left);
    pane->rect.top = remaining->top;
    pane->width = w;
    pane->height = std::max<int>(remaining->bottom - remaining->top, 0);
    // Panes laid out after this one get the area to the left of the bar.
    remaining->right = pane->rect.left;
    TrackView_VScrollBarPartsLayout(view, pane);
    return 0;
}

int TrackView_BusVScrollBarLayout(TrackViewWnd* view, TrackViewPane* pane, RECT*) {
    // The tracks' bar column is split where the bus area begins; the tracks' bar starts at the
    // client area's top.
    TrackViewPane& tracks = V(view).pane;
    // The tracks' bar and the bus area must be laid out before this, since their results are read
    // here.
    const int top = view->busAreaPane.pane.rect.top;
    pane->rect.left = tracks.rect.left;
    pane->rect.top = top;
    pane->width = tracks.width;
    pane->height = std::max(tracks.height - top, 0);
    // With a column 500 high and the bus area at 380, the bus bar gets 120 and the tracks' bar
    // keeps 380. A bus area starting below the column cuts nothing.
    const int cut = tracks.height - std::min(top, tracks.height);
    tracks.height -= cut;
    tracks.rect.bottom -= cut;
    // The tracks' parts were placed for the full column and would lie partly under the bus bar, so
    // they are worked out again.
    TrackView_VScrollBarPartsLayout(view, &tracks);
    TrackView_VScrollBarPartsLayout(view, pane);
    return 0;
}

DWORD TrackView_HScrollBarPartAt(TrackViewWnd* view, int x) {
    const TrackViewPane& p = H(view).pane;
    const TrackViewBarParts& b = HParts(view);
    // Uses the thumb as last drawn, so after a change of position the bar has to be painted before
    // the answer fits. The y is not looked at; callers that care test the rows themselves.
    return kHWord | PartAlong(b, x, p.rect.left, p.width, b.thumbRect.left, b.thumbRect.right,
                              !(p.paneFlags & kNoEdgeZones));
}

DWORD TrackView_VScrollBarPartAt(TrackViewWnd* view, int y, TrackViewPane* pane) {
    const TrackViewBarParts& b = VOf(view, pane).rec->parts;
    return pane->indexWord | PartAlong(b, y, pane->rect.top, pane->height, b.thumbRect.top, b.thumbRect.bottom,
                                       !(pane->paneFlags & kNoEdgeZones));
}

DWORD TrackView_HScrollBarHitTest(TrackViewWnd* view, TrackViewPane*, int x, int) {
    const DWORD word = TrackView_HScrollBarPartAt(view, x);
    const DWORD part = word & 0xFFFF;
    if (part == KWSB_ZOOMIN) SetTip(view, 1435);
    if (part == KWSB_ZOOMOUT) SetTip(view, 1434);
    if (part == KWSB_CORNER) SetTip(view, 1438);
    return word;
}

// The tips are tied to the tracks' bar word, so the bus rows' bar would set none through here.
DWORD TrackView_VScrollBarHitTest(TrackViewWnd* view, TrackViewPane* pane, int, int y) {
    const DWORD word = TrackView_VScrollBarPartAt(view, y, pane);
    if (word == (kVWord | KWSB_ZOOMIN)) SetTip(view, 1437);
    if (word == (kVWord | KWSB_ZOOMOUT)) SetTip(view, 1436);
    return word;
}

int TrackView_ScrollBarCursor(TrackViewWnd*, TrackViewPane*, DWORD hit) {
    if (hit == (kHWord | KWSB_GRIP)) return 9;
    if (hit == (kHWord | KWSB_THUMBLEFT) || hit == (kHWord | KWSB_THUMBRIGHT)) return 13;
    // Both vertical grips share one cursor. The ends of a vertical thumb have no cursor of their
    // own and fall through to the last return.
    if (hit == (kVWord | KWSB_GRIP) || hit == (0xE0000 | KWSB_GRIP)) return 10;
    return 0x7F00;
}

void TrackView_ScrollBarHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    // Pairs of hit word and help id, closed by a pair of zeros.
    static const DWORD kTable[] = {
        0x20001, 37350, 0x20002, 37350, 0x20003, 37350, 0x20004, 37350, 0x2000A, 37350, 0x20005, 37400, 0x20006, 37400,
        0x20007, 37400, 0x20008, 37400, 0x20009, 37450, 0x2000B, 37450, 0x30001, 37500, 0x30002, 37500, 0x30003, 37500,
        0x30004, 37500, 0x3000A, 37500, 0x30005, 37550, 0x30006, 37550, 0x30007, 37550, 0,       0};
    // The hit test already returns the pane's word, so combining them again changes nothing; it
    // matters for a pane without a hit test.
    const DWORD word = pane->indexWord | (pane->ops->hitTest ? pane->ops->hitTest(view, pane, x, y) : 0);
    // ownerInfo is read as the address of a window handle; without it the view's own window is the
    // owner.
    HWND owner = view->ownerInfo ? *static_cast<HWND*>(view->ownerInfo) : view->hwnd;
    KwHelp_ContextPopupHelp(0, owner, 0, static_cast<int>(word), kTable, nullptr);
}

void TrackView_HScrollBarDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    const RECT bar = {pane->rect.left, pane->rect.top, pane->rect.left + pane->width, pane->rect.top + pane->height};
    if (pane->width <= 0 || pane->height <= 0) return;
    // Just the columns are compared, so a clip beside the bar saves the work.
    if (clip && (clip->right <= bar.left || clip->left >= bar.right)) return;
    TrackViewBarParts& b = HParts(view);
    TrackViewHScrollPane& h = H(view);
    Track(dc, RECT{b.trackStart, bar.top, b.trackEnd, bar.bottom});
    // Without an extent no thumb is drawn and thumbRect keeps its former value.
    if (h.timeExtent > 0) {
        int left = b.trackStart + static_cast<int>(TrackView_HScrollBarTimeToPixel(view, view->scrollStart));
        // With a track from 17 to 226, length 197 and extent 100000, a view from 50000 to 75000
        // gives left 17 + 99 = 116 and right 17 + 148 + 12 = 177. A view ending at the extent
        // gives exactly 226.
        int right = b.trackStart + static_cast<int>(TrackView_HScrollBarTimeToPixel(view, view->scrollStart + view->visibleSpan)) + 12;
        if (right > b.trackEnd) right = b.trackEnd;
        // Near or past the end of the track the thumb is pulled back to stay 8 pixels wide.
        if (b.trackEnd < left + 8) left = std::max(b.trackEnd - 8, 0);
        // Stored for the hit tests, which know the thumb from here.
        b.thumbRect = RECT{left, bar.top, right, bar.bottom};
        if (right > left) Thumb(dc, b.thumbRect, !(pane->paneFlags & kNoEdgeZones), true);
    }
    auto pushed = [&](DWORD part) { return b.pressedPart == (kHWord | part); };
    Arrow(dc, RECT{bar.left, bar.top, b.trackStart, bar.bottom}, DFCS_SCROLLLEFT, pushed(KWSB_ARROW1));
    Arrow(dc, RECT{b.trackEnd, bar.top, b.zoomInStart, bar.bottom}, DFCS_SCROLLRIGHT, pushed(KWSB_ARROW2));
    ZoomParts(dc, RECT{b.zoomInStart, bar.top, b.gripStart, bar.bottom}, RECT{b.gripStart, bar.top, b.zoomOutStart, bar.bottom},
              RECT{b.zoomOutStart, bar.top, b.cornerStart, bar.bottom}, b.pressedPart, kHWord);
    const RECT corner = {b.cornerStart, bar.top, bar.right, bar.bottom};
    // The layout leaves room for the corner with any of these bits set, but the box is drawn, and
    // works, when they equal 3.
    if ((pane->paneFlags & 0x7) == 3 && corner.right > corner.left) {
        // The box also stays pushed for as long as the zoom tool is chosen, so it shows the state
        // of a toggle.
        const bool down = pushed(KWSB_CORNER) || view->trackArea.editTool == KWTV_TOOL_ZOOM;
        Button(dc, corner, down, TRUE);
        DrawGlyph(dc, corner, g_magnifier, 0, 11, down);
    }
}

void TrackView_VScrollBarDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    const RECT bar = {pane->rect.left, pane->rect.top, pane->rect.left + pane->width, pane->rect.top + pane->height};
    if (pane->width <= 0 || pane->height <= 0) return;
    if (clip && (clip->bottom <= bar.top || clip->top >= bar.bottom)) return;
    const VBar m = VOf(view, pane);
    TrackViewBarParts& b = m.rec->parts;
    int top0 = bar.top;
    if (pane->paneFlags & kSplitter) {
        // A raised strip, one colour a row: highlight on top, four of the button face, shadow
        // below.
        const int rows[6] = {COLOR_BTNHIGHLIGHT, COLOR_BTNFACE, COLOR_BTNFACE, COLOR_BTNFACE, COLOR_BTNFACE, COLOR_BTNSHADOW};
        for (int i = 0; i < 6; ++i) {
            RECT row = {bar.left, bar.top + i, bar.right, bar.top + i + 1};
            FillRect(dc, &row, GetSysColorBrush(rows[i]));
        }
        top0 += 6;
    }
    Track(dc, RECT{bar.left, b.trackStart, bar.right, b.trackEnd});
    if (m.extent > 0) {
        // 64 bits, because track length times position can pass what a LONG holds. The values are
        // clamped to 0 or more first, as negative ones would turn huge when unsigned.
        const ULONGLONG e = static_cast<ULONGLONG>(m.extent);
        const ULONGLONG pos = static_cast<ULONGLONG>(std::clamp<LONG>(m.pos, 0, m.extent));
        const LONGLONG endSigned = std::min<LONGLONG>(static_cast<LONGLONG>(pos) + m.span, m.extent);
        const ULONGLONG end = endSigned < 0 ? 0 : static_cast<ULONGLONG>(endSigned);
        const ULONGLONG l = static_cast<ULONGLONG>(b.thumbTrackLength);
        int top = b.trackStart + static_cast<int>((l * pos + e / 2) / e);
        int bottom = b.trackStart + static_cast<int>((l * end + e / 2) / e);
        const LONGLONG before = static_cast<LONGLONG>(pos) + m.extent - static_cast<LONGLONG>(end);
        // The growth to 12 pixels is shared by how much content is hidden above and below. With
        // length 200, extent 1000, position 800 and span 30 the thumb is 160 to 166; 800 of the
        // 970 hidden lie above, so the top moves up 5 and it becomes 155 to 167.
        if (bottom - top < 12 && before > 0) {
            top -= static_cast<int>((static_cast<LONGLONG>(pos) * (12 - (bottom - top)) + before / 2) / before);
            bottom = std::min(top + 12, b.trackEnd);
            top = std::max(top, b.trackStart);
        }
        b.thumbRect = RECT{bar.left, top, bar.right, bottom};
        if (bottom > top) Thumb(dc, b.thumbRect, false, false);
    }
    auto pushed = [&](DWORD part) { return b.pressedPart == (pane->indexWord | part); };
    Arrow(dc, RECT{bar.left, top0, bar.right, b.trackStart}, DFCS_SCROLLUP, pushed(KWSB_ARROW1));
    Arrow(dc, RECT{bar.left, b.trackEnd, bar.right, b.zoomInStart}, DFCS_SCROLLDOWN, pushed(KWSB_ARROW2));
    ZoomParts(dc, RECT{bar.left, b.zoomInStart, bar.right, b.gripStart}, RECT{bar.left, b.gripStart, bar.right, b.zoomOutStart},
              RECT{bar.left, b.zoomOutStart, bar.right, b.cornerStart}, b.pressedPart, pane->indexWord);
}

LRESULT TrackView_HScrollBarMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (pane->width < 10) return 0;
    TrackViewBarParts& b = HParts(view);
    TrackViewHScrollPane& h = H(view);
    // Read as signed shorts: while the mouse is captured the pointer may be left of or above the
    // window, with negative coordinates.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    const DWORD part = view->hitCode & 0xFFFF;
    switch (msg) {
    case WM_LBUTTONDOWN:
        HButtonDown(view, pane, x, y);
        return 0;
    case WM_LBUTTONDBLCLK:
        if (part == KWSB_CORNER && (pane->paneFlags & 0x7) == 3) {
            // The first click of the pair may have switched to the zoom tool and left the former
            // one in toolHit, so that tool comes back before the zoom steps. No press is started,
            // so the button coming up finds no capture and does nothing.
            if (view->trackArea.toolHit >= 0 && view->trackArea.toolHit <= 6) {
                TrackView_SetEditTool(view, view->trackArea.toolHit);
                UiDirty_Or(0x4);
            }
            TrackView_StepZoomSliders(view, static_cast<int>(0x80000001u), static_cast<int>(0x80000001u));
            return 0;
        }
        // Releasing the thumb leaves pressedPart set, which is how the second click knows that the
        // first was on the thumb too.
        if (view->hitCode == (kHWord | KWSB_THUMB) && b.pressedPart == (kHWord | KWSB_THUMB)) {
            if (!TrackView_StepZoomSliders(view, static_cast<int>(0x80000001u), 0)) {
                LONGLONG start = 0, length = 0;
                TrackView_GetSelection(view, &start, &length);
                if (length != 0) {
                    const LONGLONG area = view->trackArea.pane.width;
                    const LONGLONG px = std::max(view->spanPixels, 1);
                    // The time shown outside the selection once it fills spanPixels. With a
                    // 1000-pixel area, spanPixels 800 and a selection of 8000, d is 2000, and
                    // starting 1000 early puts half of it on each side.
                    const LONGLONG d = static_cast<LONGLONG>(
                        std::llround(static_cast<double>(length) * static_cast<double>(area - px) / static_cast<double>(px)));
                    const LONGLONG s = std::max<LONGLONG>(start - d / 2, 0);
                    if (s != view->scrollStart || length != view->visibleSpan) {
                        TrackView_SetScrollPosition(view, s, length, 0);
                        InvalidateBar(view, pane);
                    }
                }
            }
        }
        // Runs after any zoom above, so that a drag from here is anchored to the new start. It
        // also makes the second of two quick clicks on an arrow count as a press.
        HButtonDown(view, pane, x, y);
        return 0;
    case WM_MOUSEMOVE: {
        if (!Captured(view)) return 0;
        LONGLONG s = view->scrollStart, w = view->visibleSpan;
        bool feedback = false;
        if (part == KWSB_GRIP || part == KWSB_THUMBLEFT || part == KWSB_THUMB || part == KWSB_THUMBRIGHT) {
            if (part != KWSB_GRIP || h.zoomIndexMax != 0) DragTo(view, part, x, &s, &w);
        } else {
            // hitCode keeps the part that was pressed while pressedPart follows the pointer:
            // sliding off a button lifts it and coming back pushes it again.
            const DWORD under = InBarRows(*pane, y, 0) ? TrackView_HScrollBarPartAt(view, x) : 0;
            if (under == view->hitCode && b.pressedPart != under) {
                b.pressedPart = under;
                feedback = true;
            } else if (under != view->hitCode && b.pressedPart) {
                b.pressedPart = 0;
                feedback = true;
            }
        }
        const bool changed = s != view->scrollStart || w != view->visibleSpan;
        if (changed) TrackView_SetScrollPosition(view, s, w, 0);
        if (changed || feedback) {
            InvalidateBar(view, pane);
            // With Ctrl held the repaint is left to the normal paint cycle.
            if (!(wParam & MK_CONTROL)) Update(view);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        if (!Captured(view)) return 0;
        LONGLONG s = view->scrollStart, w = view->visibleSpan;
        TrackView_Invalidate(view, 0x7FFF);
        if (part == KWSB_GRIP) {
            b.pressedPart = 0;
            InvalidateBar(view, pane);
        } else if (part == KWSB_CORNER) {
            b.pressedPart = 0;
            InvalidateBar(view, pane);
            TrackView_StopRepeatTimer(view);
            if ((pane->paneFlags & 0x7) == 3 && view->trackArea.toolTables[KWTV_TOOL_ZOOM]) {
                if (view->trackArea.editTool == KWTV_TOOL_ZOOM) {
                    TrackView_SetEditTool(view, view->trackArea.toolHit);
                } else {
                    // Read before the switch, which replaces editTool, and stored after it, so
                    // that the next click on the box can go back to this tool.
                    const int previous = view->trackArea.editTool;
                    TrackView_SetEditTool(view, KWTV_TOOL_ZOOM);
                    view->trackArea.toolHit = previous;
                }
                UiDirty_Or(0x4);
            }
        } else if (part == KWSB_THUMBLEFT || part == KWSB_THUMB || part == KWSB_THUMBRIGHT) {
            DragTo(view, part, x, &s, &w);
        } else {
            b.pressedPart = 0;
            InvalidateBar(view, pane);
            TrackView_StopRepeatTimer(view);
        }
        view->stateFlags &= ~kPressing;
        view->dragKind = 0;
        ReleaseCapture();
        // s and w still equal the view's values for the grip, yet its press has set the flag, so
        // the position is applied once more now that the press is over.
        if (s != view->scrollStart || w != view->visibleSpan || (view->stateFlags & kChangesWhileHeld)) {
            view->stateFlags &= ~kChangesWhileHeld;
            TrackView_SetScrollPosition(view, s, w, 0);
            Update(view);
        }
        // Done last, after the repaint, since the thumb may have moved under the pointer and the
        // hit test reads the rectangle just drawn.
        view->hitCode = InBarRows(*pane, y, 0) ? TrackView_HScrollBarPartAt(view, x) : kHWord;
        return 0;
    }
    // What a drag has already scrolled stays; just the press is dropped.
    case WM_CANCELMODE:
        view->dragKind = 0;
        b.pressedPart = 0;
        view->stateFlags &= ~(kPressing | kChangesWhileHeld);
        TrackView_Invalidate(view, 0x7FFF);
        TrackView_StopRepeatTimer(view);
        if (Captured(view)) ReleaseCapture();
        Update(view);
        return 0;
    default:
        return 0;
    }
}

LRESULT TrackView_VScrollBarMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM, LPARAM lParam) {
    const VBar m = VOf(view, pane);
    // Past this point the extent is positive and can be scaled with.
    if (pane->height < 10 || m.extent <= 0) return 0;
    TrackViewVScrollPane& v = *m.rec;
    TrackViewBarParts& b = v.parts;
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    const DWORD part = view->hitCode & 0xFFFF;
    auto buttonDown = [&] {
        b.pressedPart = view->hitCode;
        switch (part) {
        case KWSB_ARROW1:
        case KWSB_ARROW2:
        case KWSB_PAGE1:
        case KWSB_PAGE2: {
            Capture(view);
            if (part == KWSB_ARROW1 || part == KWSB_ARROW2) view->dragKind = kDragHeld;
            const LONG step = part == KWSB_ARROW1 ? -m.line : part == KWSB_ARROW2 ? m.line : part == KWSB_PAGE1 ? -m.page : m.page;
            StartRepeat(view);
            if (step != 0) {
                VScrollBy(view, m, step);
                InvalidateBar(view, pane);
                Update(view);
            }
            break;
        }
        case KWSB_ZOOMIN:
        case KWSB_ZOOMOUT: {
            // The first step is a fifteenth of the present height index and at least 1: index 60
            // steps by 4, index 20 by 1. So tall rows change faster than low ones.
            int a = v.trackHeightIndex / 15;
            if (a < 2) a = 1;
            if (VStepSlider(view, m, part == KWSB_ZOOMIN ? -a : a)) {
                view->dragKind = kDragHeld;
                InvalidateBar(view, pane);
                Update(view);
                Capture(view);
                StartRepeat(view);
            } else {
                b.pressedPart = 0;
            }
            break;
        }
        case KWSB_GRIP:
            if (v.trackHeightIndexMax <= 0) break;
            view->pressX = x;
            view->pressY = y;
            view->pressRow = m.pos;
            view->dragKind = kDragHeld;
            InvalidateBar(view, pane);
            Update(view);
            // Puts the anchor at the y of index 0, 200 pixels below that of the maximum. With
            // maximum 100 and index 40 it is 80 below the pointer; moving up 20 gives -100 * 100 /
            // -200 = 50, so upwards means higher.
            view->pressY -= MulDiv(v.trackHeightIndex, -200, v.trackHeightIndexMax);
            Capture(view);
            break;
        case KWSB_THUMB:
            view->pressX = x;
            view->pressY = y;
            view->pressRow = m.pos;
            Capture(view);
            break;
        default:
            break;
        }
    };
    auto thumbPos = [&]() -> LONG {
        // Worked out from the press: with extent 2000 and a track of 200, 15 pixels are 150.
        // MulDiv keeps a 64-bit product and would return -1 for a zero divisor, hence the 1.
        const LONGLONG delta = MulDiv(y - view->pressY, m.extent, std::max(b.thumbTrackLength, 1));
        // The limit 0 comes last, so content shorter than the span stays at the top.
        return static_cast<LONG>(std::max<LONGLONG>(std::min<LONGLONG>(view->pressRow + delta, m.extent - m.span), 0));
    };
    switch (msg) {
    case WM_LBUTTONDOWN:
        buttonDown();
        return 0;
    case WM_LBUTTONDBLCLK:
        if (view->hitCode == b.pressedPart && part == KWSB_THUMB) {
            // The second value is tried just when the first is refused, so repeated double clicks
            // can move between two states if the slider supports both.
            if (!VStepSlider(view, m, static_cast<int>(0x80000001u))) VStepSlider(view, m, static_cast<int>(0x80000000u));
            Update(view);
        }
        buttonDown();
        return 0;
    case WM_MOUSEMOVE:
        if (!Captured(view)) return 0;
        if (part == KWSB_GRIP && v.trackHeightIndexMax > 0) {
            const int index = std::clamp(MulDiv(y - view->pressY, v.trackHeightIndexMax, -200), 0, v.trackHeightIndexMax);
            VSetSlider(view, m, index);
            // Stored after the call, so the index matches the pointer even if the callee wrote
            // another value.
            v.trackHeightIndex = index;
        } else if (part == KWSB_THUMB) {
            const LONG pos = thumbPos();
            if (pos != m.pos) VApply(view, m, pos, m.span);
        } else {
            // Here x is not tested, so moving sideways off the bar leaves the button pushed; the
            // repeat timer does test it.
            const DWORD under = TrackView_VScrollBarPartAt(view, y, pane);
            const DWORD shown = under == view->hitCode ? under : 0;
            if (shown != b.pressedPart) {
                b.pressedPart = shown;
                InvalidateBar(view, pane);
            }
        }
        return 0;
    case WM_LBUTTONUP: {
        if (!Captured(view)) return 0;
        LONG pos = m.pos;
        if (part == KWSB_GRIP) {
            b.pressedPart = 0;
            InvalidateBar(view, pane);
        } else if (part == KWSB_THUMB) {
            // Taken once more from the release point, which may differ from the last move.
            pos = thumbPos();
        } else {
            b.pressedPart = 0;
            InvalidateBar(view, pane);
            TrackView_StopRepeatTimer(view);
        }
        view->dragKind = 0;
        ReleaseCapture();
        if (pos != m.pos) {
            VApply(view, m, pos, m.span);
            InvalidateBar(view, pane);
            Update(view);
        }
        view->hitCode = TrackView_VScrollBarPartAt(view, y, pane);
        return 0;
    }
    case WM_CANCELMODE:
        b.pressedPart = 0;
        view->dragKind = 0;
        if (Captured(view)) ReleaseCapture();
        Update(view);
        return 0;
    default:
        return 0;
    }
}

void TrackView_ScrollBarRepeat(TrackViewWnd* view) {
    // A tick can still arrive after the press has ended; without the capture it must not scroll.
    if (!view->repeatTimerId || !Captured(view)) return;
    POINT pt;
    // The callback gets no mouse position, so it asks for the present one.
    GetCursorPos(&pt);
    ScreenToClient(view->hwnd, &pt);
    const DWORD pressed = view->hitCode;
    const DWORD part = pressed & 0xFFFF;
    if ((pressed & 0xFFFF0000) == kHWord) {
        TrackViewPane* pane = &H(view).pane;
        const DWORD under = InBarRows(*pane, pt.y, 10) ? TrackView_HScrollBarPartAt(view, pt.x) : 0;
        // The timer runs on, so the repeat resumes when the pointer comes back. It also ends
        // paging: once the thumb has reached the pointer, the part there is no longer the page.
        if (under != pressed) return;
        // Takes in the page parts as long as their codes lie between those of the two arrows; keep
        // that order if codes are added.
        if (part >= KWSB_ARROW1 && part <= KWSB_ARROW2) {
            const LONGLONG span = view->visibleSpan;
            const LONGLONG step = part == KWSB_ARROW1 ? span / -20 : part == KWSB_PAGE1 ? span / -2 : part == KWSB_PAGE2 ? span / 2 : span / 20;
            if (step != 0) {
                TrackView_ScrollTimeBy(view, step, 0);
                InvalidateBar(view, pane);
                Update(view);
            }
        } else if (part == KWSB_ZOOMIN || part == KWSB_ZOOMOUT) {
            // A refused step ends the press here, or the button would stay pushed with the timer
            // running.
            if (!TrackView_StepZoomSliders(view, part == KWSB_ZOOMIN ? -1 : 1, 0)) EndPress(view, pane, part);
            InvalidateBar(view, pane);
            Update(view);
        }
        return;
    }
    if ((pressed & 0xFFFF0000) != kVWord && (pressed & 0xFFFF0000) != kBusWord) return;
    TrackViewPane* pane = VPaneOf(view, pressed);
    const bool near = pt.x >= pane->rect.left - 10 && pt.x < pane->rect.left + pane->width + 10;
    const DWORD under = near ? TrackView_VScrollBarPartAt(view, pt.y, pane) : 0;
    if (under != pressed) return;
    const VBar m = VOf(view, pane);
    if (part >= KWSB_ARROW1 && part <= KWSB_ARROW2) {
        const LONG step = part == KWSB_ARROW1 ? -m.line : part == KWSB_PAGE1 ? -m.page : part == KWSB_PAGE2 ? m.page : m.line;
        if (step != 0) VScrollBy(view, m, step);
    } else if (part == KWSB_ZOOMIN || part == KWSB_ZOOMOUT) {
        // Faster than the first step: a fifth of the index and at least 5, so index 60 goes by 12
        // after a first step of 4.
        const int a = std::max(m.rec->trackHeightIndex / 5, 5);
        if (!VStepSlider(view, m, part == KWSB_ZOOMIN ? -a : a)) {
            // The same ending as EndPress, done here because that one clears the horizontal bar's
            // pressed part and not this record's.
            if (Captured(view)) ReleaseCapture();
            view->dragKind = 0;
            m.rec->parts.pressedPart = 0;
            view->hitCode = pane->indexWord | part;
            TrackView_StopRepeatTimer(view);
        }
    }
    InvalidateBar(view, pane);
    Update(view);
}

namespace {

// The entries go by position and must keep the order of TrackViewPaneOps; the null ones are
// operations these bars do not supply.
const TrackViewPaneOps kHOps = {nullptr, TrackView_HScrollBarLayout, TrackView_HScrollBarHitTest,
                                TrackView_HScrollBarMouse, TrackView_HScrollBarDraw, TrackView_ScrollBarCursor,
                                nullptr, nullptr, TrackView_ScrollBarHelp};
const TrackViewPaneOps kVOps = {nullptr, TrackView_VScrollBarLayout, TrackView_VScrollBarHitTest,
                                TrackView_VScrollBarMouse, TrackView_VScrollBarDraw, TrackView_ScrollBarCursor,
                                nullptr, nullptr, TrackView_ScrollBarHelp};

// The bus rows' bar: its own layout, no tooltips.
DWORD BusHitTest(TrackViewWnd* view, TrackViewPane* pane, int, int y) {
    return TrackView_VScrollBarPartAt(view, y, pane);
}
// Shares mouse, drawing and cursor with the tracks' bar. Those find the right record through VOf,
// from the pane's index word.
const TrackViewPaneOps kBusOps = {nullptr, TrackView_BusVScrollBarLayout, BusHitTest,
                                  TrackView_VScrollBarMouse, TrackView_VScrollBarDraw, TrackView_ScrollBarCursor,
                                  nullptr, nullptr, TrackView_ScrollBarHelp};

}  // namespace

// The tables are static and constant, so the pointers these functions return stay good for the
// whole run and must not be freed.
const TrackViewPaneOps* TrackView_BusVScrollBarOps() {
    return &kBusOps;
}

const TrackViewPaneOps* TrackView_HScrollBarOps() {
    return &kHOps;
}

const TrackViewPaneOps* TrackView_VScrollBarOps() {
    return &kVOps;
}
