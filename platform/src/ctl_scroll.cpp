// Scroll bars: the "ScrollBar" control and the scroll bars of windows with WS_HSCROLL /
// WS_VSCROLL (drawn in the non-client area). Both share the geometry, the drawing and one
// tracking routine (Tracker) that owns the pressed part, thumb dragging and the arrow and
// page auto-repeat by timer; the control runs it from its own messages, a window's bars from
// a small loop entered on WM_NCLBUTTONDOWN. SetScrollInfo and friends serve both.
// Load: a message per mouse move while dragging; a few repeats per second while held.
#include <algorithm>
#include <map>

#include "platform/src/ctl_common.h"
#include "platform/src/win_internal.h"

namespace kwplat::dlg {
namespace {

// Shared by Down, Repeat, Up and Cancel and by the two places that accept the tick: ScrollBarProc
// and the loop in TrackWindowScrollBar. While a bar is tracked, a window's own timer with this id
// would be taken for the repeat, so the value has to stay out of the way of ordinary ids.
constexpr UINT_PTR kRepeatTimer = 0x7FFF5C01;
// In milliseconds. Down arms the timer with the first value and Repeat arms it again with the
// second.
constexpr UINT kFirstDelay = 400, kRepeatDelay = 50;

// kNone stands both for a point off the bar and for the track when there is no thumb, so a press
// on either starts nothing.
enum Part { kNone, kArrowBack, kPageBack, kThumb, kPageFwd, kArrowFwd };

// The range includes both ends. A page of 0 means that no page size was given: the thumb is then
// as long as the bar is broad.
struct Bar {
    int min = 0, max = 100;
    UINT page = 0;
    int pos = 0;
    // Counts only while the thumb is held; otherwise drawing and SIF_TRACKPOS use pos.
    int trackPos = 0;
    // A set of ESB_DISABLE_* bits, so a set bit means disabled.
    UINT disabled = ESB_ENABLE_BOTH;
    // Tracking state (the Tracker's only).
    Part pressed = kNone;
    // Whether the mouse is still over the pressed part. Leaving it silences the repeat and lifts
    // the arrow, but tracking goes on.
    bool inPart = false;
    bool tracking = false;
    int grab = 0;  // the mouse's offset into the thumb
    int mouse = 0;  // the last mouse position along the bar
    // Set by the control's focus messages; PaintBarsOf draws a window's bars without a focus mark.
    bool focused = false;
};

// The last position at which a full page still ends at max: for 0..99 with a page of 10 it is 99 -
// 9 = 90, while pages 0 and 1 both give 99. The result is at least min, which std::clamp(pos, min,
// MaxPos) relies on, since its bounds must be in order.
int MaxPos(const Bar& b) { return std::max(b.min, b.max - std::max(static_cast<int>(b.page) - 1, 0)); }

// Pixel offsets from the start of the bar. thumbStart and thumbLength stay 0 unless thumb is true.
struct Geometry {
    int length = 0, breadth = 0;  // along and across the bar
    int arrow = 0;                // each arrow's length
    int thumbStart = 0, thumbLength = 0;
    bool thumb = false;
};

// Lays the bar out for a given position. Length 200, breadth 16, range 0..99, page 10, position
// 45: the arrows take 16 each, the track is 168, the thumb 168 * 10 / 100 = 16, which leaves 152
// free; the thumb starts at 16 + 152 * 45 / 90 = 92.
Geometry Measure(const Bar& b, int length, int breadth, int position) {
    Geometry g;
    g.length = length;
    g.breadth = breadth;
    // A bar too short for two square arrows splits its length between them: 20 long and 16 broad
    // gives arrows of 10 and no track.
    g.arrow = std::min(breadth, length / 2);
    int track = length - 2 * g.arrow;
    int range = b.max - b.min + 1;
    // The thumb shows the page's share of the range, but at least 8 pixels so that a huge range
    // still leaves something to grab. The product is 64-bit because track times page can exceed an
    // int.
    int thumb = b.page ? std::max(8, static_cast<int>(static_cast<long long>(track) * b.page / std::max(1, range)))
                       : breadth;
    // There is no thumb when it would not fit the track, when the range has a single position or
    // none, when both directions are disabled, or when the page covers the whole range. PartAt
    // then finds only the arrows.
    g.thumb = track >= thumb && thumb > 0 && b.max > b.min && b.disabled != ESB_DISABLE_BOTH &&
              (b.page == 0 || static_cast<int>(b.page) < range);
    if (!g.thumb) return g;
    g.thumbLength = thumb;
    int span = MaxPos(b) - b.min;
    int free = track - thumb;
    g.thumbStart = g.arrow + (span > 0 ? static_cast<int>(static_cast<long long>(free) * (position - b.min) / span) : 0);
    return g;
}

// Looks only along the bar, so drifting sideways off it keeps the part. Each stretch includes its
// start and excludes its end: in the example at Measure, 15 is the back arrow, 16 to 91 page back,
// 92 to 107 the thumb, 108 to 183 page forward and 184 the forward arrow.
Part PartAt(const Geometry& g, int at) {
    if (at < 0 || at >= g.length) return kNone;
    if (at < g.arrow) return kArrowBack;
    if (at >= g.length - g.arrow) return kArrowFwd;
    if (!g.thumb) return kNone;
    if (at < g.thumbStart) return kPageBack;
    if (at >= g.thumbStart + g.thumbLength) return kPageFwd;
    return kThumb;
}

// The inverse of Measure, rounded to the nearest position by adding free / 2. With the same bar, a
// thumb start of 93 is offset 77, and (77 * 90 + 76) / 152 gives 46. A start beyond either end of
// the track is clamped, giving min or MaxPos.
int PosFromThumb(const Bar& b, const Geometry& g, int thumbStart) {
    int free = g.length - 2 * g.arrow - g.thumbLength;
    int span = MaxPos(b) - b.min;
    // A thumb that fills the track has nowhere to go; this also keeps the division below from
    // dividing by zero.
    if (free <= 0) return b.min;
    int offset = std::clamp(thumbStart - g.arrow, 0, free);
    return b.min + static_cast<int>((static_cast<long long>(offset) * span + free / 2) / free);
}

// Where a bar lives and whom it tells.
struct Site {
    HWND hwnd = nullptr;  // the control, or the window owning the bar
    bool control = false;
    bool vertical = true;
    RECT rect{};  // control: its client area; window bar: in window coordinates
};

// The position travels in 16 bits, so 70000 arrives as 65535 and a negative one as 0; the whole
// value has to be read through GetScrollInfo. SendMessage returns only after the receiver has run,
// and the receiver may have changed or destroyed the bar by then.
void Send(const Site& s, int code, int pos) {
    UINT msg = s.vertical ? WM_VSCROLL : WM_HSCROLL;
    WPARAM w = MAKEWPARAM(code, static_cast<WORD>(std::clamp(pos, 0, 0xFFFF)));
    // The control tells its parent and puts its own handle in lParam. A window's bar tells the
    // window itself with lParam 0, which is how a handler tells the two apart.
    if (s.control) {
        HWND parent = GetParent(s.hwnd);
        if (parent) SendMessageA(parent, msg, w, reinterpret_cast<LPARAM>(s.hwnd));
    } else {
        SendMessageA(s.hwnd, msg, w, 0);
    }
}

// During a thumb drag the layout follows trackPos, because pos changes only when the owner sets
// it. The thumb so keeps up with the mouse even if the owner ignores SB_THUMBTRACK.
Geometry GeometryOf(const Site& s, const Bar& b) {
    int length = s.vertical ? s.rect.bottom - s.rect.top : s.rect.right - s.rect.left;
    int breadth = s.vertical ? s.rect.right - s.rect.left : s.rect.bottom - s.rect.top;
    return Measure(b, length, breadth, b.tracking && b.pressed == kThumb ? b.trackPos : b.pos);
}

int Along(const Site& s, POINT pt) { return s.vertical ? pt.y - s.rect.top : pt.x - s.rect.left; }

// Declared ahead because Tracker calls both, while their bodies need the window and control types
// defined further down.
void Repaint(const Site& s);
Bar* BarFor(HWND hwnd, int which, Site* site);

// Only asks for a move: b.pos stays as it is until the owner answers with SetScrollInfo or the
// like. The vertical names serve horizontal bars too, as SB_LINELEFT and its kin have the same
// values.
void SendPartCode(const Site& s, Part p, const Bar& b) {
    switch (p) {
        case kArrowBack: Send(s, SB_LINEUP, b.pos); break;
        case kArrowFwd: Send(s, SB_LINEDOWN, b.pos); break;
        case kPageBack: Send(s, SB_PAGEUP, b.pos); break;
        case kPageFwd: Send(s, SB_PAGEDOWN, b.pos); break;
        default: break;
    }
}

// Only the arrows can be disabled one by one. The page areas and the thumb go away in Measure,
// when both bits are set.
bool ArrowDisabled(const Bar& b, Part p) {
    return (p == kArrowBack && (b.disabled & ESB_DISABLE_LTUP)) || (p == kArrowFwd && (b.disabled & ESB_DISABLE_RTDN));
}

// The tracker: press, drag, release and auto-repeat. `pt` in the site's coordinates.
struct Tracker {
    // Leaves b.tracking false when the press hits nothing that can be used; both callers read that
    // flag to decide whether to keep the capture.
    static void Down(const Site& s, Bar& b, POINT pt, UINT_PTR timerOwnerIsSite) {
        (void)timerOwnerIsSite;
        Geometry g = GeometryOf(s, b);
        int at = Along(s, pt);
        Part p = PartAt(g, at);
        if (p == kNone || ArrowDisabled(b, p) || b.disabled == ESB_DISABLE_BOTH) return;
        // The state is complete before the owner is told, so a repaint made by the owner's handler
        // already shows the part pressed.
        b.pressed = p;
        b.inPart = true;
        b.tracking = true;
        b.mouse = at;
        // Pressing the thumb sends nothing until a move changes the position. An arrow or page
        // area acts at once and then waits for the first delay.
        if (p == kThumb) {
            // Keeps the thumb from jumping to the mouse: pressing at 97 on a thumb that starts at
            // 92 stores 5, so a move to 98 asks for a start of 93.
            b.grab = at - g.thumbStart;
            b.trackPos = b.pos;
        } else {
            SendPartCode(s, p, b);
            SetTimer(s.hwnd, kRepeatTimer, kFirstDelay, nullptr);
        }
        Repaint(s);
    }
    static void Move(const Site& s, Bar& b, POINT pt) {
        if (!b.tracking) return;
        int at = Along(s, pt);
        b.mouse = at;
        if (b.pressed == kThumb) {
            Geometry g = GeometryOf(s, b);
            int pos = PosFromThumb(b, g, at - b.grab);
            // Mouse moves too small to reach another position send nothing. trackPos is stored
            // before the send, so a handler that asks for SIF_TRACKPOS gets the new position.
            if (pos != b.trackPos) {
                b.trackPos = pos;
                Repaint(s);
                Send(s, SB_THUMBTRACK, pos);
            }
            return;
        }
        // Sliding off an arrow or page area and back changes only its look; the next scroll
        // message comes from the timer.
        bool in = PartAt(GeometryOf(s, b), at) == b.pressed;
        if (in != b.inPart) {
            b.inPart = in;
            Repaint(s);
        }
    }
    static void Repeat(const Site& s, Bar& b) {
        if (!b.tracking || b.pressed == kThumb) return;
        // SetTimer with the same id replaces the running timer, which turns the long first delay
        // into the short one. It is armed even with the mouse off the part, so the repeat resumes
        // when the mouse returns. The send comes last, and nothing here touches the bar after the
        // owner has run.
        SetTimer(s.hwnd, kRepeatTimer, kRepeatDelay, nullptr);
        // A page repeat stops once the thumb has reached the mouse.
        if (b.inPart && PartAt(GeometryOf(s, b), b.mouse) == b.pressed) SendPartCode(s, b.pressed, b);
    }
    static void Up(const Site& s, Bar& b) {
        if (!b.tracking) return;
        KillTimer(s.hwnd, kRepeatTimer);
        Bar* bar = &b;
        if (b.pressed == kThumb) {
            // Still tracking while the owner hears where the thumb was dropped, so that
            // SIF_TRACKPOS gives it the whole position (the message carries 16 bits). The
            // owner may destroy the bar meanwhile: look it up again.
            Send(s, SB_THUMBPOSITION, b.trackPos);
            // Null means the window or control is gone, and then there is nothing left to reset or
            // repaint.
            bar = BarFor(s.hwnd, s.control ? SB_CTL : s.vertical ? SB_VERT : SB_HORZ, nullptr);
            if (!bar) return;
        }
        // Cleared before SB_ENDSCROLL, so the final repaint puts the thumb at pos: if the owner
        // did not take the dropped position, the thumb springs back. From the send on, only the
        // site is used, not the bar.
        bar->tracking = false;
        bar->pressed = kNone;
        bar->inPart = false;
        Send(s, SB_ENDSCROLL, 0);
        Repaint(s);
    }
    // Ends tracking without SB_THUMBPOSITION or SB_ENDSCROLL, and a dragged thumb goes back to
    // pos.
    static void Cancel(const Site& s, Bar& b) {
        if (!b.tracking) return;
        b.tracking = false;
        b.pressed = kNone;
        KillTimer(s.hwnd, kRepeatTimer);
        Repaint(s);
    }
};

// Needs only a rectangle and a bar, so the control's WM_PAINT and PaintBarsOf can share it. It
// lays out through Measure as the hit test does, which keeps what is drawn and what is hit the
// same.
void DrawBar(HDC dc, const RECT& r, const Bar& b, bool vertical, bool focused) {
    Geometry g = Measure(b, vertical ? r.bottom - r.top : r.right - r.left, vertical ? r.right - r.left : r.bottom - r.top,
                         b.tracking && b.pressed == kThumb ? b.trackPos : b.pos);
    // Turns a stretch along the bar into a rectangle over its full breadth, so that the rest of
    // the drawing need not care about direction.
    auto span = [&](int from, int to) {
        return vertical ? RECT{r.left, r.top + from, r.right, r.top + to} : RECT{r.left + from, r.top, r.left + to, r.bottom};
    };
    bool all = b.disabled == ESB_DISABLE_BOTH || b.max <= b.min;
    RECT back = span(0, g.arrow), fwd = span(g.length - g.arrow, g.length);
    UINT backKind = vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT, fwdKind = vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT;
    auto arrowState = [&](Part p) {
        UINT st = 0;
        if (b.pressed == p && b.inPart) st |= DFCS_PUSHED | DFCS_FLAT;
        if (all || ArrowDisabled(b, p)) st |= DFCS_INACTIVE;
        return st;
    };
    RECT track = span(g.arrow, g.length - g.arrow);
    // The track: a light dither of face and highlight, darker where a page is held.
    static HBRUSH trackBrush = [] {
        HBITMAP bmp = nullptr;
        WORD bits[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
        bmp = CreateBitmap(8, 8, 1, 1, bits);
        HBRUSH br = CreatePatternBrush(bmp);
        return br ? br : GetSysColorBrush(COLOR_SCROLLBAR);
    }();
    // A monochrome pattern brush takes its two colours from the DC's text and background colours,
    // so they must be set before the fill. The one brush thereby follows changes of the system
    // colours.
    SetTextColor(dc, GetSysColor(COLOR_BTNFACE));
    SetBkColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    FillRect(dc, &track, trackBrush);
    // The held stretch runs from the arrow to the thumb, so it shrinks as the repeats bring the
    // thumb towards the mouse.
    if (b.inPart && (b.pressed == kPageBack || b.pressed == kPageFwd) && g.thumb) {
        RECT held = b.pressed == kPageBack ? span(g.arrow, g.thumbStart)
                                           : span(g.thumbStart + g.thumbLength, g.length - g.arrow);
        FillRect(dc, &held, GetSysColorBrush(COLOR_3DDKSHADOW));
    }
    DrawFrameControl(dc, &back, DFC_SCROLL, backKind | arrowState(kArrowBack));
    DrawFrameControl(dc, &fwd, DFC_SCROLL, fwdKind | arrowState(kArrowFwd));
    if (g.thumb) {
        RECT thumb = span(g.thumbStart, g.thumbStart + g.thumbLength);
        DrawFrameControl(dc, &thumb, DFC_BUTTON, DFCS_BUTTONPUSH);
        if (focused) {
            InflateRect(&thumb, -3, -3);
            DrawFocusRect(dc, &thumb);
        }
    }
}

// ---- The scroll bars of windows ------------------------------------------------------------

struct WindowBars {
    Bar horz, vert;
};

// Allocated once and not freed, so it outlasts static destruction at exit. Nodes of a std::map
// stay in place, so a Bar pointer from BarFor survives the adding of other windows and ends only
// when its own entry is erased.
std::map<HWND, WindowBars>& AllWindowBars() {
    static auto* bars = new std::map<HWND, WindowBars>();
    return *bars;
}

Bar& WindowBar(HWND hwnd, bool vertical) {
    WindowBars& wb = AllWindowBars()[hwnd];
    return vertical ? wb.vert : wb.horz;
}

// The bars lie just outside the client area, at its right and bottom. Neither reaches into the
// corner where they would meet; PaintBarsOf fills that.
RECT WindowBarRect(kwplat::win::Window* w, bool vertical) {
    const RECT& c = w->client;
    return vertical ? RECT{c.right, c.top, c.right + kwplat::win::kScrollBarSize, c.bottom}
                    : RECT{c.left, c.bottom, c.right, c.bottom + kwplat::win::kScrollBarSize};
}

// A handle without a window leaves the rectangle empty; a bar of length 0 has no parts, so no
// press on it can start tracking.
Site WindowSite(HWND hwnd, bool vertical) {
    Site s;
    s.hwnd = hwnd;
    s.vertical = vertical;
    kwplat::win::Lock lock(kwplat::win::WinLock());
    if (kwplat::win::Window* w = kwplat::win::FromHandle(hwnd)) s.rect = WindowBarRect(w, vertical);
    return s;
}

void PaintBarsOf(kwplat::win::Window* w) {
    using namespace kwplat::win;
    if (!(w->style & (WS_HSCROLL | WS_VSCROLL))) return;
    HDC dc = OpenDC(w, false, nullptr);
    if (!dc) return;
    // Uses find rather than WindowBar, whose operator[] would add an entry just because the window
    // was painted. A window without an entry is drawn with the default range 0..100.
    auto it = AllWindowBars().find(w->hwnd);
    WindowBars bars = it != AllWindowBars().end() ? it->second : WindowBars{};
    if (it == AllWindowBars().end()) bars.horz.max = bars.vert.max = 100;
    if (w->style & WS_VSCROLL) DrawBar(dc, WindowBarRect(w, true), bars.vert, true, false);
    if (w->style & WS_HSCROLL) DrawBar(dc, WindowBarRect(w, false), bars.horz, false, false);
    if ((w->style & WS_VSCROLL) && (w->style & WS_HSCROLL)) {
        RECT corner{w->client.right, w->client.bottom, w->client.right + kScrollBarSize,
                    w->client.bottom + kScrollBarSize};
        FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
    }
    CloseDC(dc);
}

// The control is only invalidated and draws at its next WM_PAINT. A window's bars are drawn at
// once, both of them, under the window lock.
void Repaint(const Site& s) {
    if (s.control) {
        InvalidateRect(s.hwnd, nullptr, FALSE);
        return;
    }
    kwplat::win::Lock lock(kwplat::win::WinLock());
    if (kwplat::win::Window* w = kwplat::win::FromHandle(s.hwnd)) PaintBarsOf(w);
}

// ---- The control ---------------------------------------------------------------------------

struct Control {
    Bar bar;
};

Site ControlSite(HWND hwnd) {
    Site s;
    s.hwnd = hwnd;
    s.control = true;
    s.vertical = (GetWindowLongA(hwnd, GWL_STYLE) & SBS_VERT) != 0;
    GetClientRect(hwnd, &s.rect);
    return s;
}

// The bar a SB_* selector names, and where it lives; null when there is none.
Bar* BarFor(HWND hwnd, int which, Site* site) {
    if (which == SB_CTL) {
        // The class is checked first because the extra bytes of another class would not hold a
        // Control.
        Control* c = IsClass(hwnd, WC_SCROLLBARA) ? StateOf<Control>(hwnd) : nullptr;
        if (!c) return nullptr;
        if (site) *site = ControlSite(hwnd);
        return &c->bar;
    }
    if (which != SB_HORZ && which != SB_VERT) return nullptr;
    if (!IsWindow(hwnd)) return nullptr;
    if (site) *site = WindowSite(hwnd, which == SB_VERT);
    kwplat::win::Lock lock(kwplat::win::WinLock());
    // Has to be read before WindowBar, which adds the missing entry.
    bool fresh = !AllWindowBars().count(hwnd);
    Bar& b = WindowBar(hwnd, which == SB_VERT);
    if (fresh) {
        AllWindowBars()[hwnd].horz.max = 100;
        AllWindowBars()[hwnd].vert.max = 100;
    }
    return &b;
}

// Visibility is just the style bits. SWP_FRAMECHANGED then has the frame worked out again, because
// a bar takes its room from the client area. The early return matters as SetScrollInfo comes here
// on each range or page update, also from a size handler that this very frame change may have
// triggered.
void SetBarVisible(HWND hwnd, int which, bool show) {
    DWORD bits = which == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : which == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
    DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    DWORD want = show ? style | bits : style & ~bits;
    if (want == style) return;
    SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(want));
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Control* c = StateOf<Control>(hwnd);
    if (msg == WM_NCCREATE) {
        auto* made = new Control();
        made->bar.max = 0;  // a new control has an empty range until it is given one
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(made));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // Messages that come before WM_NCCREATE or after WM_NCDESTROY find no state and take this way
    // out.
    if (!c) return DefWindowProcA(hwnd, msg, wParam, lParam);
    Bar& b = c->bar;
    switch (msg) {
        case WM_NCDESTROY:
            // The slot is emptied before the delete, so a later message sees null instead of a
            // dangling pointer.
            SetWindowLongPtrA(hwnd, 0, 0);
            delete c;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_LBUTTONDOWN:
        // The class has CS_DBLCLKS, so the second of two quick presses arrives as a double click.
        // Treating it as a press keeps fast clicking on an arrow from losing steps.
        case WM_LBUTTONDBLCLK:
            if (GetWindowLongA(hwnd, GWL_STYLE) & WS_TABSTOP) SetFocus(hwnd);
            // With the capture, moves and the release also arrive from outside the control. It is
            // given back below if the press started nothing.
            SetCapture(hwnd);
            Tracker::Down(ControlSite(hwnd), b, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 1);
            if (!b.tracking) ReleaseCapture();
            return 0;
        case WM_MOUSEMOVE: Tracker::Move(ControlSite(hwnd), b, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
        case WM_LBUTTONUP:
            // Up clears tracking before ReleaseCapture, so the WM_CAPTURECHANGED which that sends
            // finds nothing to cancel.
            if (b.tracking) {
                Tracker::Up(ControlSite(hwnd), b);
                ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            if (reinterpret_cast<HWND>(lParam) != hwnd) Tracker::Cancel(ControlSite(hwnd), b);
            return 0;
        case WM_TIMER:
            if (wParam == kRepeatTimer) Tracker::Repeat(ControlSite(hwnd), b);
            return 0;
        case WM_KEYDOWN: {
            Site s = ControlSite(hwnd);
            int code = -1;
            switch (wParam) {
                case VK_UP:
                case VK_LEFT: code = SB_LINEUP; break;
                case VK_DOWN:
                case VK_RIGHT: code = SB_LINEDOWN; break;
                case VK_PRIOR: code = SB_PAGEUP; break;
                case VK_NEXT: code = SB_PAGEDOWN; break;
                case VK_HOME: code = SB_TOP; break;
                case VK_END: code = SB_BOTTOM; break;
                default: break;
            }
            // Other keys go on to the default handling. The known ones only notify the parent,
            // with SB_ENDSCROLL right behind since no button is held.
            if (code < 0) return DefWindowProcA(hwnd, msg, wParam, lParam);
            Send(s, code, b.pos);
            Send(s, SB_ENDSCROLL, b.pos);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            b.focused = msg == WM_SETFOCUS;
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        // Keeps the dialog manager from using the arrow keys to move the focus.
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) {
                RECT r;
                GetClientRect(hwnd, &r);
                DrawBar(dc, r, b, (GetWindowLongA(hwnd, GWL_STYLE) & SBS_VERT) != 0, b.focused);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        // DrawBar covers the whole client area, so erasing first would only flicker.
        case WM_ERASEBKGND: return 1;
        case WM_ENABLE: InvalidateRect(hwnd, nullptr, FALSE); return 0;
        case SBM_SETPOS: {
            int old = b.pos;
            // With a range of 0..99 and a page of 10, a request for 95 ends at 90. The reply is
            // the position before the change.
            b.pos = std::clamp(static_cast<int>(static_cast<INT>(wParam)), b.min, MaxPos(b));
            if (lParam) InvalidateRect(hwnd, nullptr, FALSE);
            return old;
        }
        case SBM_GETPOS: return b.pos;
        case SBM_SETRANGE:
        case SBM_SETRANGEREDRAW: {
            int old = b.pos;
            b.min = static_cast<INT>(wParam);
            b.max = static_cast<INT>(lParam);
            b.pos = std::clamp(b.pos, b.min, MaxPos(b));
            if (msg == SBM_SETRANGEREDRAW) InvalidateRect(hwnd, nullptr, FALSE);
            return old;
        }
        case SBM_GETRANGE:
            if (wParam) *reinterpret_cast<INT*>(wParam) = b.min;
            if (lParam) *reinterpret_cast<INT*>(lParam) = b.max;
            return 0;
        case SBM_ENABLE_ARROWS:
            b.disabled = static_cast<UINT>(wParam) & ESB_DISABLE_BOTH;
            InvalidateRect(hwnd, nullptr, FALSE);
            return TRUE;
        case SBM_SETSCROLLINFO: {
            auto* si = reinterpret_cast<const SCROLLINFO*>(lParam);
            if (!si) return b.pos;
            if (si->fMask & SIF_RANGE) b.min = si->nMin, b.max = si->nMax;
            if (si->fMask & SIF_PAGE) b.page = si->nPage;
            if (si->fMask & SIF_POS) b.pos = si->nPos;
            // The order matters: MaxPos depends on the page, so the page is cut to the range
            // before the position is clamped. A range of 0..9 with a page of 20 becomes page 10,
            // MaxPos 0 and position 0.
            b.page = std::min<UINT>(b.page, static_cast<UINT>(std::max(0, b.max - b.min + 1)));
            b.pos = std::clamp(b.pos, b.min, MaxPos(b));
            if (wParam) InvalidateRect(hwnd, nullptr, FALSE);
            return b.pos;
        }
        case SBM_GETSCROLLINFO: {
            auto* si = reinterpret_cast<SCROLLINFO*>(lParam);
            if (!si) return FALSE;
            if (si->fMask & SIF_RANGE) si->nMin = b.min, si->nMax = b.max;
            if (si->fMask & SIF_PAGE) si->nPage = b.page;
            if (si->fMask & SIF_POS) si->nPos = b.pos;
            if (si->fMask & SIF_TRACKPOS) si->nTrackPos = b.tracking && b.pressed == kThumb ? b.trackPos : b.pos;
            return TRUE;
        }
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterScrollBarClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ScrollBarProc;
    // Room for one pointer at offset 0, where WM_NCCREATE stores the Control.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_SCROLLBARA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::dlg

namespace kwplat::win {

void PaintWindowScrollBars(Window* w) { kwplat::dlg::PaintBarsOf(w); }

// Has to run when a window goes away: handle values can be reused, and a new window would
// otherwise inherit the old range and position. Pointers from BarFor to this entry end here.
void ForgetWindowScrollBars(HWND hwnd) { kwplat::dlg::AllWindowBars().erase(hwnd); }

// A press on a window's scroll bar: tracked in a loop of its own until the button is let go.
void TrackWindowScrollBar(HWND hwnd, int hit, POINT screen) {
    using namespace kwplat::dlg;
    bool vertical = hit == HTVSCROLL;
    Site s = WindowSite(hwnd, vertical);
    Bar* b = BarFor(hwnd, vertical ? SB_VERT : SB_HORZ, nullptr);
    if (!b) return;
    // Reads the window's place at each call, so the conversion stays right if the window moves
    // during the drag.
    auto toSite = [&](POINT p) {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        return POINT{p.x - wr.left, p.y - wr.top};
    };
    Tracker::Down(s, *b, toSite(screen), 0);
    if (!b->tracking) return;
    SetCapture(hwnd);
    MSG msg;
    // Losing the capture by whatever cause ends the loop.
    while (GetCapture() == hwnd) {
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            // This GetMessage has swallowed WM_QUIT, so it is posted again for the outer message
            // loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // Looked up again after each message, as a handler dispatched in the last round may have
        // destroyed the window and its entry.
        b = BarFor(hwnd, vertical ? SB_VERT : SB_HORZ, nullptr);
        if (!b) break;
        if (msg.hwnd == hwnd && (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP)) {
            POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
            // Mouse messages carry client coordinates while the bar's rectangle is in window
            // coordinates, so the point goes by way of the screen.
            ClientToScreen(hwnd, &p);
            if (msg.message == WM_MOUSEMOVE) {
                Tracker::Move(s, *b, toSite(p));
            } else {
                Tracker::Up(s, *b);
                break;
            }
            continue;
        }
        if (msg.hwnd == hwnd && msg.message == WM_TIMER && msg.wParam == kRepeatTimer) {
            Tracker::Repeat(s, *b);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // After a normal release tracking is already false. This serves the other exits, a lost
    // capture or WM_QUIT, and stops the repeat timer.
    if ((b = BarFor(hwnd, vertical ? SB_VERT : SB_HORZ, nullptr)) && b->tracking) Tracker::Cancel(s, *b);
    if (GetCapture() == hwnd) ReleaseCapture();
}

}  // namespace kwplat::win

using namespace kwplat::dlg;

extern "C" {

int SetScrollInfo(HWND hwnd, int which, LPCSCROLLINFO info, BOOL redraw) {
    if (!info) return 0;
    if (which == SB_CTL) return static_cast<int>(SendMessageA(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
    Site s;
    Bar* b = BarFor(hwnd, which, &s);
    if (!b) return 0;
    int pos;
    bool visible;
    {
        kwplat::win::Lock lock(kwplat::win::WinLock());
        if (info->fMask & SIF_RANGE) b->min = info->nMin, b->max = info->nMax;
        if (info->fMask & SIF_PAGE) b->page = info->nPage;
        if (info->fMask & SIF_POS) b->pos = info->nPos;
        b->page = std::min<UINT>(b->page, static_cast<UINT>(std::max(0, b->max - b->min + 1)));
        b->pos = std::clamp(b->pos, b->min, MaxPos(*b));
        pos = b->pos;
        // In 64 bits because a range such as 0..0x7FFFFFFF has one position more than an int can
        // count. A bar is needed only if the range exceeds the page: 0..9 with a page of 10 needs
        // none.
        long long range = static_cast<long long>(b->max) - b->min + 1;
        visible = b->page ? range > b->page : b->max > b->min;
    }
    if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
        // With SIF_DISABLENOSCROLL an unneeded bar stays in place, greyed, so the client area
        // keeps its size; without it the bar is hidden.
        if (info->fMask & SIF_DISABLENOSCROLL) {
            SetBarVisible(hwnd, which, true);
            EnableScrollBar(hwnd, static_cast<UINT>(which), visible ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
        } else {
            SetBarVisible(hwnd, which, visible);
        }
    }
    // SetBarVisible may have changed the client area since the site was taken, but Repaint uses
    // only its handle and kind, not its rectangle.
    if (redraw) Repaint(s);
    return pos;
}

BOOL GetScrollInfo(HWND hwnd, int which, LPSCROLLINFO info) {
    if (!info) return FALSE;
    if (which == SB_CTL) return static_cast<BOOL>(SendMessageA(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
    Bar* b = BarFor(hwnd, which, nullptr);
    if (!b) return FALSE;
    kwplat::win::Lock lock(kwplat::win::WinLock());
    if (info->fMask & SIF_RANGE) info->nMin = b->min, info->nMax = b->max;
    if (info->fMask & SIF_PAGE) info->nPage = b->page;
    if (info->fMask & SIF_POS) info->nPos = b->pos;
    if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b->tracking && b->pressed == kThumb ? b->trackPos : b->pos;
    return TRUE;
}

// The old position has to be fetched first because SetScrollInfo returns the new one. With SIF_POS
// alone the bar is not shown, hidden or enabled.
int SetScrollPos(HWND hwnd, int which, int pos, BOOL redraw) {
    SCROLLINFO old{sizeof old, SIF_POS, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(hwnd, which, &old)) return 0;
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(hwnd, which, &si, redraw);
    return old.nPos;
}

// A result of 0 can mean position 0 or no such bar; GetScrollInfo tells them apart.
int GetScrollPos(HWND hwnd, int which) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hwnd, which, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int which, int minPos, int maxPos, BOOL redraw) {
    // The difference is taken in 64 bits, since in an int it could overflow before the test.
    if (maxPos - static_cast<long long>(minPos) > 0x7FFFFFFF) return FALSE;
    SCROLLINFO si{sizeof si, SIF_RANGE, minPos, maxPos, 0, 0, 0};
    SetScrollInfo(hwnd, which, &si, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int which, INT* minPos, INT* maxPos) {
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(hwnd, which, &si)) return FALSE;
    if (minPos) *minPos = si.nMin;
    if (maxPos) *maxPos = si.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int which, BOOL show) {
    if (!IsWindow(hwnd)) return FALSE;
    // For SB_CTL the handle is the control itself, so the whole window is shown or hidden.
    if (which == SB_CTL) {
        ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
        return TRUE;
    }
    if (which != SB_HORZ && which != SB_VERT && which != SB_BOTH) return FALSE;
    SetBarVisible(hwnd, which, show != 0);
    return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, UINT which, UINT arrows) {
    if (which == SB_CTL) return static_cast<BOOL>(SendMessageA(hwnd, SBM_ENABLE_ARROWS, arrows, 0));
    // If the horizontal bar fails, the vertical one is left untouched.
    if (which == SB_BOTH) return EnableScrollBar(hwnd, SB_HORZ, arrows) && EnableScrollBar(hwnd, SB_VERT, arrows);
    Site s;
    Bar* b = BarFor(hwnd, static_cast<int>(which), &s);
    if (!b) return FALSE;
    {
        // The block releases the window lock before Repaint, which takes it itself.
        kwplat::win::Lock lock(kwplat::win::WinLock());
        b->disabled = arrows & ESB_DISABLE_BOTH;
    }
    Repaint(s);
    return TRUE;
}

}  // extern "C"
