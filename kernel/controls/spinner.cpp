// The spinner (see spinner.h): layout, hit test, presses with auto-repeat, grip drags, keys,
// the wheel, the buddy edit and painting.
#include "kernel/controls/spinner.h"

#include <algorithm>
#include <cstdlib>

#include "kernel/controls/ctlshared.h"
#include "kernel/foundation/uilook.h"
#include "platform/controls.h"
#include "platform/memory.h"

using kwctl::Clamp;

namespace {

// The timer is set on s->window. For a windowless instance that is the host, so this id must not
// clash with the host's own timers.
constexpr UINT_PTR kSpTimerId = 42;
// Part numbers are 0 for the first button, 1 for the second, this one for the grip and -1 for
// nothing. The values 0 and 1 equal SB_LINEUP and SB_LINEDOWN, which lets SpArrowStep report a
// part directly as its scroll code.
constexpr int kSpGrip = 5;
// Window properties on the buddy edit. They give SpBuddyProc the spinner's record and the edit's
// previous window procedure.
const char kSpRecordProp[] = "SpinMeRound";
const char kSpOldProcProp[] = "SpinMeLo";

// Shared glyphs: small and large magnifiers, enabled (left) and disabled (right) halves.
HBITMAP g_spGlyphs = nullptr;
// The colours the bitmap was last drawn with. SpBuildGlyphs compares them to decide whether a
// rebuild is needed.
COLORREF g_spGlyphColors[4] = {};

// Must run again after each change of s->style. The caret is drawn inside the grip, so a spinner
// without a grip has no caret either. SpLayout may later switch both off for lack of room.
void SpDeriveFlags(tKWSPINNER* s) {
    s->vertical = (s->style & KWSPS_VERTICAL) != 0;
    s->noGrip = (s->style & KWSPS_GRIP) == 0;
    s->noCaret = s->noGrip || (s->style & KWSPS_NOCARET) != 0;
    s->glyphLook = (s->style & KWSPS_GLYPHS) != 0;
    s->flatLook = !s->glyphLook;
    s->notifyCmd = (s->style & KWSPS_NOTIFYCMD) != 0;
    s->gripCursor = KwGetUICursor(s->vertical ? 12 : 11);
}

// Builds the mapping between values and track pixels from the record. The taper's offset and scale
// come from the values SpRangeUpdate stored, so those must be up to date.
kwctl::Travel SpTrack(const tKWSPINNER* s) {
    kwctl::Travel t;
    t.minimum = s->minimum;
    t.maximum = s->maximum;
    t.taper = (s->style & KWSPS_TAPER) ? kwctl::Taper::Fader : kwctl::Taper::None;
    t.offset = s->taperOffset;
    t.span = s->taperScale;
    t.travel = s->dragLength;
    return t;
}

// Pixel of a value on the drag track (larger values higher on a vertical spinner).
int SpPixel(const tKWSPINNER* s, int value) {
    // Client y grows downward, so the vertical case is mirrored: pixel 50 on a track of 200
    // becomes 150.
    const int p = SpTrack(s).Pixels(Clamp(value, s->minimum, s->maximum));
    return s->vertical ? s->dragLength - p : p;
}

// Call after any change to the limits or the drag length. The order matters: the limits are put
// right first, the taper is computed from them, and the position is clamped to them last.
void SpRangeUpdate(tKWSPINNER* s) {
    kwctl::NormaliseRange(s->minimum, s->maximum);
    s->defaultPosition = kwctl::DefaultPosition(s->minimum, s->maximum, true);
    kwctl::Travel t = SpTrack(s);
    t.ComputeTaper();
    s->taperOffset = t.offset;
    s->taperScale = t.span;
    // True if the track has at least one pixel per unit of range: a length of 270 covers 0 to 100
    // but not 0 to 1000. SpDragStep enters fine mode by itself only when this is false. The 64-bit
    // difference keeps extreme limits from overflowing.
    s->trackCoversRange = int64_t(s->dragLength) >= int64_t(s->maximum) - s->minimum;
    s->position = Clamp(s->position, s->minimum, s->maximum);
}

// Centres the grip between the two buttons. Without a grip the band has zero thickness but still
// marks the middle, and hit testing and painting use it as the border between the buttons.
void SpLayout(tKWSPINNER* s) {
    const int w = s->rect.right - s->rect.left, h = s->rect.bottom - s->rect.top;
    const bool gripStyle = (s->style & KWSPS_GRIP) != 0;
    int g = 0;
    if (gripStyle) {
        // The grip's thickness matches the parity of the length, so both buttons come out equal. A
        // height of 20 gives a grip of 6 from 7 to 13, and a height of 21 gives one of 7 from 7 to
        // 14.
        g = ((s->vertical ? h : w) % 2) ? 7 : 6;
        s->noGrip = FALSE;
        s->noCaret = (s->style & KWSPS_NOCARET) != 0;
    } else {
        s->noGrip = s->noCaret = TRUE;
    }
    const int extra = gripStyle ? 6 : 0;
    // A spinner needs 4 pixels each way, and 6 more along its axis for a grip. A vertical one less
    // than 10 high therefore loses its grip and caret but keeps its buttons.
    const bool tooSmall = s->vertical ? (w < 4 || h < 4 + extra) : (w < 4 + extra || h < 4);
    if (tooSmall) {
        s->noGrip = s->noCaret = TRUE;
        g = 0;
    }
    if (s->noGrip) g = 0;
    s->grip = s->rect;
    if (s->vertical) {
        s->grip.top = (s->rect.top + s->rect.bottom - g) / 2;
        s->grip.bottom = s->grip.top + g;
    } else {
        s->grip.left = (s->rect.left + s->rect.right - g) / 2;
        s->grip.right = s->grip.left + g;
    }
    s->position = Clamp(s->position, s->minimum, s->maximum);
}

int SpHitTest(const tKWSPINNER* s, POINT pt) {
    // A disabled window hits nothing, so presses on it start no gesture.
    if (!IsWindowEnabled(s->window) || !PtInRect(&s->rect, pt)) return -1;
    if (!s->noGrip && PtInRect(&s->grip, pt)) return kSpGrip;
    if (s->vertical) {
        // For a grip from 7 to 13, y = 6 is the first button, 7 to 12 were taken as grip above,
        // and 13 onward is the second button.
        if (pt.y < s->grip.bottom) return pt.y <= s->grip.top ? 0 : -1;
        return 1;
    }
    if (pt.x < s->grip.right) return pt.x <= s->grip.left ? 0 : -1;
    return 1;
}

// The one way out to the owner. For button, key and wheel steps only a code is sent and the
// position stays as it is; the owner computes the new value and sets it, for instance through the
// DefScrollProc functions. Drags, digits and the reset to the default store the position first and
// then report it.
void SpReport(tKWSPINNER* s, int code, int position) {
    if (s->scrollProc) s->scrollProc(s, s->id, s->userData, code, position);
}

HWND SpNotifyTarget(const tKWSPINNER* s) { return s->notifyWindow ? s->notifyWindow : GetParent(s->window); }

// A second channel beside the scroll reports, used only if the style asks for it.
void SpCommand(tKWSPINNER* s, WORD code) {
    if (!s->notifyCmd) return;
    if (HWND to = SpNotifyTarget(s)) SendMessageA(to, WM_COMMAND, MAKEWPARAM(WORD(s->id), code), LPARAM(s->window));
}

void SpRepaint(tKWSPINNER* s) {
    if (!s->window) return;
    // A windowless spinner shares its window with the host, so only its own rectangle is
    // invalidated.
    InvalidateRect(s->window, s->windowless ? &s->rect : nullptr, TRUE);
    UpdateWindow(s->window);
}

// A button looks pressed only while the pointer is still over the part that was pressed. Sliding
// off it raises it again, and a repaint happens only when a look changes.
void SpSetLooks(tKWSPINNER* s, int hit) {
    const BOOL first = s->pressedPart == 0 && hit == 0, second = s->pressedPart == 1 && hit == 1;
    if (first != s->firstPressed || second != s->secondPressed) {
        s->firstPressed = first;
        s->secondPressed = second;
        SpRepaint(s);
    }
}

void SpArrowStep(tKWSPINNER* s, int x, int y, bool report) {
    const int hit = SpHitTest(s, POINT{x, y});
    SpSetLooks(s, hit);
    // Presses and timer ticks report a step, while mouse moves pass false and only refresh the
    // looks. Otherwise moving the mouse would speed up the repeat.
    if (report && hit == s->pressedPart) SpReport(s, hit, 0);
}

// Lays the drag track over the screen so that the starting value's pixel falls on the spinner's
// centre. With centre 10, a horizontal track of 200 and a starting pixel of 100, the origin is
// -90: the pointer at 10 gives the starting value, and at 110 it reaches the end of the track.
int SpValueAtPointer(const tKWSPINNER* s, int c) {
    const int L = s->dragLength;
    if (L < 2) return s->minimum;
    const int start = s->vertical ? s->rect.top : s->rect.left, end = s->vertical ? s->rect.bottom : s->rect.right;
    const int centre = (end - start) / 2 + start;
    const int origin = centre - SpPixel(s, s->dragStart);
    int d = 0;
    if (s->vertical) {
        if (c < origin) return s->maximum;
        if (c > origin + L) return s->minimum;
        // Counted from the bottom end, because larger values lie higher.
        d = origin + L - c;
    } else {
        if (c < origin) return s->minimum;
        if (c > origin + L) return s->maximum;
        d = c - origin;
    }
    return SpTrack(s).ValueAt(d);
}

// One step of a grip drag. Coarse mode maps the pointer's place on the track to a value. Fine mode
// moves the value by about half the pointer's travel and then puts the pointer where the new value
// belongs on the track.
void SpDragStep(tKWSPINNER* s, int x, int y) {
    const int dx = x - s->lastX, dy = y - s->lastY;
    const bool wasFine = s->fineMode != FALSE;
    const int lo = wasFine ? -8 : -6, hi = wasFine ? 8 : 6;
    const DWORD now = DWORD(GetMessageTime());
    bool fine = s->fineRequested != FALSE;
    // Small, slow movements switch to fine mode when the track is too short for the range. Once
    // fine, a wider window and a shorter wait apply (8 pixels and 10 ms instead of 6 and 30), so
    // the mode does not flicker. The unsigned time difference stays right when the message clock
    // wraps.
    if (!s->trackCoversRange && dx >= lo && dx < hi && dy >= lo && dy < hi &&
        now - s->lastMoveTime >= (wasFine ? 10u : 30u))
        fine = true;
    s->fineMode = fine;
    const int c = s->vertical ? y : x, c0 = s->vertical ? s->lastY : s->lastX;
    int value = s->position;
    POINT pointer{x, y};
    if (c != c0) {
        if (fine) {
            const int d = c - c0;
            // Halves the travel, rounding odd distances away from zero, so that even one pixel
            // moves the value: 1 gives 1, 3 gives 2, 4 gives 2 and -1 gives -1.
            const int half = (d >= 0 ? d + 1 : d - 1) / 2;
            // Formed in 64 bits because the position may lie close to the limits of an int.
            const int64_t want = int64_t(s->position) + (s->vertical ? -int64_t(half) : int64_t(half));
            value = int(want < s->minimum ? s->minimum : (want > s->maximum ? s->maximum : want));
            if (value != s->position) {
                // The pressed point plus the track distance from the starting value. A press at 12
                // with starting pixel 100 gives an offset of 88, so a value at pixel 103 puts the
                // pointer at 15.
                const int along = SpPixel(s, value) - (s->vertical ? s->gripOffsetY : s->gripOffsetX);
                (s->vertical ? pointer.y : pointer.x) = along;
                // Mouse moves handled while the pointer is being set are not the user's and must
                // not count as drag steps.
                s->ignoreMoves = TRUE;
                POINT screen = pointer;
                ClientToScreen(s->window, &screen);
                // Where the pointer cannot be moved (Wayland) the next step starts from where it is.
                if (!SetCursorPos(screen.x, screen.y)) pointer = POINT{x, y};
                s->ignoreMoves = FALSE;
            }
        } else {
            value = SpValueAtPointer(s, c);
        }
    }
    // Stores where the pointer was put, so the mouse move that follows from it shows no travel.
    s->lastX = pointer.x;
    s->lastY = pointer.y;
    s->lastMoveTime = now;
    // Reports only when the value differs from the last one reported, however many moves arrive.
    if (value != s->lastDragValue) {
        s->lastDragValue = value;
        s->position = Clamp(value, s->minimum, s->maximum);
        SpReport(s, SB_THUMBTRACK, value);
    }
}

// Needs the caret that SpFocus creates, so it does nothing without the focus.
void SpShowCaret(tKWSPINNER* s) {
    if (s->noCaret || GetFocus() != s->window) return;
    RECT r = s->grip;
    InflateRect(&r, -2, -2);
    SetCaretPos(r.left, r.top);
    ShowCaret(s->window);
}

// Ends the gesture in progress and does nothing if there is none, so it can be called from button
// up, cancel and Escape alike. A grip drag reports its final position before SB_ENDSCROLL, which
// closes every gesture.
void SpRelease(tKWSPINNER* s) {
    if (GetCapture() != s->window || s->pressedPart == -1) return;
    const int part = s->pressedPart;
    // Cleared before the capture and focus change, so that messages arriving during those calls no
    // longer see a gesture.
    s->pressedPart = -1;
    ReleaseCapture();
    // A spinner without a caret only borrowed the focus in SpPress. The window it came from may
    // have been destroyed meanwhile, hence IsWindow.
    if (s->noCaret && s->focusToRestore && IsWindow(s->focusToRestore)) SetFocus(s->focusToRestore);
    s->focusToRestore = nullptr;
    s->fineMode = s->fineRequested = FALSE;
    if (part == kSpGrip) SpReport(s, SB_THUMBPOSITION, s->lastDragValue);
    if (s->repeatTimer) {
        KillTimer(s->window, kSpTimerId);
        s->repeatTimer = 0;
    }
    SpReport(s, SB_ENDSCROLL, 0);
    SpShowCaret(s);
    s->firstPressed = s->secondPressed = FALSE;
    SpRepaint(s);
    s->position = Clamp(s->position, s->minimum, s->maximum);
}

void SpPress(tKWSPINNER* s, bool doubleClick, int x, int y) {
    const POINT pt{x, y};
    // A double click on the grip sets the default position with a single report and starts no
    // gesture.
    if (doubleClick && SpHitTest(s, pt) == kSpGrip) {
        s->position = Clamp(s->defaultPosition, s->minimum, s->maximum);
        SpReport(s, SB_THUMBPOSITION, s->position);
        return;
    }
    if (!s->noCaret && GetFocus() != s->window) SetFocus(s->window);
    SpCommand(s, KWCN_BUTTONDOWN);
    // Tested only after the focus change and the command, since both can run owner code that moves
    // or disables the spinner.
    const int hit = SpHitTest(s, pt);
    if (hit == -1) return;
    if (!s->noCaret) HideCaret(s->window);
    SpReport(s, KWSB_BEGINSCROLL, 0);
    SetCapture(s->window);
    // The focus is borrowed so that Escape reaches the spinner during the gesture.
    // KWSB_BEGINSCROLL had to be reported first: in the window form it can move the focus to the
    // buddy, which is then the window remembered here.
    if (s->noCaret) {
        s->focusToRestore = GetFocus();
        SetFocus(s->window);
    }
    s->pressedPart = hit;
    // Makes a spinner whose range starts at 0 or above report from its first drag step, even
    // before the value changes.
    s->lastDragValue = -1;
    SpSetLooks(s, hit);
    s->dragStart = s->position;
    if (hit == kSpGrip) {
        const int pix = SpPixel(s, s->dragStart);
        // The distance from the pressed point to the starting pixel. Only the one along the
        // spinner's axis is used.
        s->gripOffsetX = pix - x;
        s->gripOffsetY = pix - y;
        s->lastX = x;
        s->lastY = y;
        s->lastMoveTime = DWORD(GetMessageTime());
        SpDragStep(s, x, y);
    } else {
        // The timer only repeats. The first step is reported at once below, and the next ones
        // follow every 250 ms.
        s->repeatTimer = SetTimer(s->window, kSpTimerId, 250, nullptr);
        SpArrowStep(s, x, y, true);
    }
}

void SpTimer(tKWSPINNER* s) {
    if (s->pressedPart == -1) return;
    const DWORD pos = GetMessagePos();
    // Screen coordinates are negative on monitors left of or above the primary one, so the halves
    // are read as signed.
    POINT pt{SHORT(LOWORD(pos)), SHORT(HIWORD(pos))};
    ScreenToClient(s->window, &pt);
    if (s->pressedPart == kSpGrip) SpDragStep(s, pt.x, pt.y);
    else SpArrowStep(s, pt.x, pt.y, true);
}

// Up and Left share the first button's code, Down and Right the second's. What Home and End mean
// for the value is decided by whoever handles the code.
int SpKeyCode(WPARAM key) {
    switch (key) {
    case VK_PRIOR: return SB_PAGEUP;
    case VK_NEXT: return SB_PAGEDOWN;
    case VK_END: return SB_BOTTOM;
    case VK_HOME: return SB_TOP;
    case VK_LEFT:
    case VK_UP: return SB_LINEUP;
    case VK_RIGHT:
    case VK_DOWN: return SB_LINEDOWN;
    default: return -1;
    }
}

void SpKey(tKWSPINNER* s, UINT message, WPARAM key, LPARAM keyData) {
    // During a mouse gesture all keys are swallowed except Escape, which cancels it.
    if (GetCapture() == s->window && s->pressedPart != -1) {
        if (message == WM_KEYDOWN && key == VK_ESCAPE) {
            // Both fields are set back, because SpRelease reports lastDragValue as the final
            // position of a grip drag. The report below also takes back the steps of a button
            // press.
            s->position = s->lastDragValue = s->dragStart;
            SpReport(s, SB_THUMBTRACK, s->dragStart);
            SpRelease(s);
        }
        return;
    }
    const int code = SpKeyCode(key);
    // Releasing a navigation key closes the sequence that its first key down opened, so the owner
    // sees one gesture however long the key repeats.
    if (message == WM_KEYUP) {
        if (code != -1) SpReport(s, SB_ENDSCROLL, 0);
        return;
    }
    if (code != -1) {
        // Bit 30: the key was down before this message (an auto-repeat).
        if (!(keyData & (1L << 30))) SpReport(s, KWSB_BEGINSCROLL, 0);
        SpReport(s, code, 0);
        return;
    }
    if (kwctl::IsDigitKey(key) && s->pressedPart == -1) {
        // Digits jump to tenths of the range: on 0 to 200, 0 gives the minimum, 5 gives 100 and 9
        // gives 180.
        const int64_t v = s->minimum + (int64_t(s->maximum) - s->minimum) * int64_t(key - '0') / 10;
        s->position = Clamp(int(v), s->minimum, s->maximum);
        SpReport(s, SB_THUMBPOSITION, s->position);
    }
}

// One step per full 120 of wheel delta, so 240 gives two. Ctrl selects line steps instead of page
// steps, and the begin and end reports make the turn a gesture of its own.
void SpWheel(tKWSPINNER* s, WPARAM wParam) {
    const int delta = SHORT(HIWORD(wParam));
    const int n = (delta < 0 ? -delta : delta) / 120;
    const bool ctrl = kwctl::CtrlDown();
    const int code = ctrl ? (delta > 0 ? SB_LINEUP : SB_LINEDOWN) : (delta > 0 ? SB_PAGEUP : SB_PAGEDOWN);
    SpReport(s, KWSB_BEGINSCROLL, 0);
    for (int i = 0; i < n; ++i) SpReport(s, code, 0);
    SpReport(s, SB_ENDSCROLL, 0);
}

// ---- painting ----

void SpBevel(HDC dc, const RECT& r, bool pressed) {
    const COLORREF old = GetBkColor(dc);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    // A pressed face gets only a dark top and left edge. A raised one gets light edges first and
    // dark ones after, so the corners they share end up dark.
    if (pressed) {
        SetBkColor(dc, GetSysColor(COLOR_BTNSHADOW));
        Controls_FillSolid(dc, r.left, r.top, w, 1);
        Controls_FillSolid(dc, r.left, r.top, 1, h);
    } else {
        SetBkColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        Controls_FillSolid(dc, r.left, r.top, w, 1);
        Controls_FillSolid(dc, r.left, r.top, 1, h);
        SetBkColor(dc, GetSysColor(COLOR_BTNSHADOW));
        Controls_FillSolid(dc, r.left, r.bottom - 1, w, 1);
        Controls_FillSolid(dc, r.right - 1, r.top, 1, h);
    }
    SetBkColor(dc, old);
}

void SpFace(const tKWSPINNER* s, HDC dc, RECT r, bool pressed) {
    if (s->glyphLook) {
        kwctl::FillColor(dc, r, GetSysColor(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    kwctl::FillColor(dc, r, GetSysColor(COLOR_BTNFACE));
    SpBevel(dc, r, pressed);
}

void SpTriangle(HDC dc, RECT area, bool vertical, bool first, bool enabled) {
    // The first part points up (vertical) or left; the second down or right.
    InflateRect(&area, vertical ? -3 : -2, vertical ? -2 : -3);
    // A button too small for the inset shows no arrow.
    if (area.right <= area.left || area.bottom <= area.top) return;
    POINT p[3];
    const int mx = (area.left + area.right - 1) / 2, my = (area.top + area.bottom - 1) / 2;
    if (vertical) {
        if (first) p[0] = {area.left, area.bottom - 1}, p[1] = {area.right - 1, area.bottom - 1}, p[2] = {mx, area.top};
        else p[0] = {area.left, area.top}, p[1] = {area.right - 1, area.top}, p[2] = {mx, area.bottom - 1};
    } else {
        if (first) p[0] = {area.right - 1, area.top}, p[1] = {area.right - 1, area.bottom - 1}, p[2] = {area.left, my};
        else p[0] = {area.left, area.top}, p[1] = {area.left, area.bottom - 1}, p[2] = {area.right - 1, my};
    }
    // Only the disabled pen is created here and deleted below; the enabled one is a stock object.
    HPEN pen = enabled ? static_cast<HPEN>(GetStockObject(BLACK_PEN)) : CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(enabled ? BLACK_BRUSH : NULL_BRUSH));
    Polygon(dc, p, 3);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    // The light line one pixel further right and down gives the disabled arrow its engraved look.
    if (!enabled) {
        HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
        oldPen = SelectObject(dc, light);
        MoveToEx(dc, p[1].x + 1, p[1].y + 1, nullptr);
        LineTo(dc, p[2].x + 1, p[2].y + 1);
        SelectObject(dc, oldPen);
        DeleteObject(light);
        DeleteObject(pen);
    }
}

// The bitmap holds four cells of 11 by 10: enabled and disabled side by side, small above large.
// The second glyph when disabled therefore starts at 11, 10.
void SpGlyph(HDC dc, RECT area, bool second, bool enabled) {
    if (!g_spGlyphs) return;
    InflateRect(&area, -2, -2);
    const int saved = SaveDC(dc);
    // Keeps a glyph larger than its button from painting over the neighbouring parts. RestoreDC
    // removes the clipping again.
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, g_spGlyphs);
    const int x = area.left + (area.right - area.left - 11) / 2, y = area.top + (area.bottom - area.top - 10) / 2;
    BitBlt(dc, x, y, 11, 10, mem, enabled ? 0 : 11, second ? 10 : 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    RestoreDC(dc, saved);
}

void SpPaint(const tKWSPINNER* s, HDC dc) {
    RECT r = s->rect;
    if (s->flatLook) {
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
        InflateRect(&r, -1, -1);
    }
    RECT first = r, second = r;
    if (s->vertical) {
        // Each button reaches one pixel into the grip, so their edges meet without a gap. With a
        // grip from 7 to 13 the first ends at 8 and the second starts at 12. The grip must be
        // painted after both to cover the overlap.
        first.bottom = s->grip.top + 1;
        second.top = s->grip.bottom - 1;
    } else {
        first.right = s->grip.left + 1;
        second.left = s->grip.right - 1;
    }
    SpFace(s, dc, first, s->firstPressed != FALSE);
    SpFace(s, dc, second, s->secondPressed != FALSE);
    if (!s->noGrip) {
        RECT g = s->grip;
        // Keeps the grip inside the sunken edge drawn around a flat spinner.
        if (s->flatLook) InflateRect(&g, s->vertical ? -1 : 0, s->vertical ? 0 : -1);
        SpFace(s, dc, g, s->pressedPart == kSpGrip);
    }
    const bool enabled = IsWindowEnabled(s->window) != FALSE;
    RECT areas[2] = {first, second};
    const BOOL pressed[2] = {s->firstPressed, s->secondPressed};
    for (int k = 0; k < 2; ++k) {
        RECT a = areas[k];
        a.right -= 1;
        a.bottom -= 1;
        // A pressed button's symbol moves one pixel right and down together with its look.
        if (pressed[k]) OffsetRect(&a, 1, 1);
        if (s->glyphLook) SpGlyph(dc, a, k == 1, enabled);
        else SpTriangle(dc, a, s->vertical, k == 0, enabled);
    }
}

// Shared by both forms; window equal to parent marks a windowless instance. Not every field is set
// here (the buddy, the repeat timer and ignoreMoves are not), so the record must be zeroed
// beforehand, as the window form does with calloc.
void SpInit(tKWSPINNER* s, HWND window, HWND parent, const RECT& r, DWORD style, UINT id, KWSCROLLPROC5 proc,
            LPARAM userData) {
    s->window = window;
    s->notifyWindow = nullptr;
    s->minimum = 0;
    s->maximum = 100;
    s->position = s->defaultPosition = 50;
    s->pressedPart = -1;
    s->lastDragValue = -1;
    // A quarter of the screen's height, for example 270 pixels on a screen of 1080.
    s->dragLength = GetSystemMetrics(SM_CYSCREEN) / 4;
    s->style = style & 0xFFFF;
    SpDeriveFlags(s);
    s->id = id;
    s->userData = userData;
    s->windowless = window == parent;
    s->scrollProc = proc;
    // A windowless spinner takes only its size from the rectangle and sits at the host's origin
    // until SpinnerInst_Move places it.
    s->rect = s->windowless ? RECT{0, 0, r.right - r.left, r.bottom - r.top} : r;
    SpRangeUpdate(s);
    // SpRangeUpdate has just replaced the default position with a computed one, so both are set to
    // 50 again.
    s->position = s->defaultPosition = 50;
    SpLayout(s);
}

// The window form's report: a scroll message to the notify window; a gesture's begin moves the
// focus to a caret-less spinner's buddy.
LRESULT SpWindowReport(void* record, UINT, LPARAM, int code, int position) {
    auto* s = static_cast<tKWSPINNER*>(record);
    HWND to = SpNotifyTarget(s);
    // The message carries only 16 bits, so 70000 arrives as 4464. An owner with a larger range can
    // read KWCM_GETPOS instead, since the position is stored before a drag is reported.
    const WORD pos = (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) ? WORD(position) : 0;
    if (to) SendMessageA(to, s->vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(WORD(code), pos), LPARAM(s->window));
    if (code == KWSB_BEGINSCROLL && s->buddy && (s->style & KWSPS_NOCARET) && GetFocus() != s->buddy)
        if (HWND parent = GetParent(s->buddy)) SendMessageA(parent, WM_NEXTDLGCTL, WPARAM(s->buddy), TRUE);
    return 0;
}

tKWSPINNER* SpOf(HWND hwnd) { return reinterpret_cast<tKWSPINNER*>(GetWindowLongPtrA(hwnd, 0)); }

// Must run before the record is freed, because the edit's property points to it. An edit that no
// longer exists is only forgotten.
void SpDetachBuddy(tKWSPINNER* s) {
    if (!s->buddy) return;
    if (IsWindow(s->buddy)) {
        RemovePropA(s->buddy, kSpRecordProp);
        RemovePropA(s->buddy, kSpOldProcProp);
        if (s->buddyOldProc) SetWindowLongPtrA(s->buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s->buddyOldProc));
    }
    s->buddy = nullptr;
    s->buddyOldProc = nullptr;
}

LRESULT CALLBACK SpBuddyProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = static_cast<tKWSPINNER*>(GetPropA(edit, kSpRecordProp));
    auto old = reinterpret_cast<WNDPROC>(GetPropA(edit, kSpOldProcProp));
    if (!old) return DefWindowProcA(edit, message, wParam, lParam);
    if (s) {
        // Focus arriving at and leaving the edit is reported like the start and end of a gesture,
        // so typing in it is bracketed too.
        if (message == WM_SETFOCUS) SpReport(s, KWSB_BEGINSCROLL, 0);
        if (message == WM_KILLFOCUS) SpReport(s, SB_ENDSCROLL, 0);
        if (message == WM_KEYDOWN || message == WM_KEYUP) {
            const bool navigation = wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_UP || wParam == VK_DOWN;
            // Plain Home and End stay with the edit, where they move the text cursor. Only with
            // Ctrl do they drive the spinner.
            const bool ctrlEnds = (wParam == VK_END || wParam == VK_HOME) && kwctl::CtrlDown();
            if (navigation || ctrlEnds) {
                SpKey(s, message, wParam, lParam);
                return 0;
            }
        }
    }
    const LRESULT r = CallWindowProcA(old, edit, message, wParam, lParam);
    // Selects the new text, so that typing replaces it.
    if (message == WM_SETTEXT) CallWindowProcA(old, edit, EM_SETSEL, 0, -1);
    // The last message a window receives. The record must drop the handle here, or it would keep
    // one to a destroyed window.
    if (message == WM_NCDESTROY) {
        RemovePropA(edit, kSpRecordProp);
        RemovePropA(edit, kSpOldProcProp);
        if (s) s->buddy = nullptr;
    }
    return r;
}

HWND SpAttachBuddy(tKWSPINNER* s, HWND edit, WORD limit) {
    // Any earlier buddy is released first, so passing a null edit simply detaches.
    SpDetachBuddy(s);
    if (!edit || s->windowless) return nullptr;
    const LONG_PTR old = SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SpBuddyProc));
    if (!old) return nullptr;
    s->buddy = edit;
    s->buddyOldProc = reinterpret_cast<WNDPROC>(old);
    SetPropA(edit, kSpRecordProp, s);
    SetPropA(edit, kSpOldProcProp, reinterpret_cast<HANDLE>(old));
    SendMessageA(edit, EM_LIMITTEXT, limit, 0);
    LONG style = GetWindowLongA(s->window, GWL_STYLE);
    // The edit takes over the keyboard, so the spinner leaves the Tab order and gives up its
    // caret.
    style = (style & ~LONG(WS_TABSTOP)) | LONG(KWSPS_NOCARET);
    SetWindowLongA(s->window, GWL_STYLE, style);
    s->style = DWORD(style) & 0xFFFF;
    SpDeriveFlags(s);
    RECT er{};
    GetWindowRect(edit, &er);
    // The spinner is placed against the edit's right edge with the same height.
    POINT tl{er.right, er.top};
    if (HWND parent = GetParent(s->window)) ScreenToClient(parent, &tl);
    SetWindowPos(s->window, nullptr, tl.x, tl.y, 13, er.bottom - er.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return edit;
}

LRESULT SpPrivate(tKWSPINNER* s, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (kwctl::RangeMessage(*s, message, wParam, lParam, result, [s](bool) { SpRangeUpdate(s); })) return result;
    switch (message) {
    case KWCM_GETPOS: return s->position;
    // Setting the position neither reports nor repaints, so an owner can call this from within a
    // report without starting a loop.
    case KWCM_SETPOS: s->position = Clamp(int(lParam), s->minimum, s->maximum); return s->position;
    case KWSPM_GETDRAGLENGTH: return s->dragLength;
    case KWSPM_SETDRAGLENGTH:
        s->dragLength = int(lParam) < 0 ? 0 : int(lParam);
        // The taper and trackCoversRange both depend on the drag length.
        SpRangeUpdate(s);
        return 0;
    case KWSPM_GETNOTIFYWND: return LRESULT(s->notifyWindow);
    case KWSPM_SETNOTIFYWND: s->notifyWindow = reinterpret_cast<HWND>(wParam); return LRESULT(s->notifyWindow);
    case KWSPM_SETSTYLE:
        // A windowless instance must not restyle its host.
        if (s->windowless) return 0;
        // Only the low 16 bits are the spinner's own. The upper half holds window styles such as
        // WS_VISIBLE and must survive.
        SetWindowLongA(s->window, GWL_STYLE, LONG((DWORD(GetWindowLongA(s->window, GWL_STYLE)) & 0xFFFF0000u) |
                                                  (DWORD(wParam) & 0xFFFF)));
        s->style = DWORD(wParam) & 0xFFFF;
        SpDeriveFlags(s);
        // Needed after SpDeriveFlags, which looks at the style alone and not at whether a grip
        // fits.
        SpLayout(s);
        if (LOWORD(lParam)) InvalidateRect(s->window, nullptr, TRUE);
        return 0;
    case KWSPM_GETBUDDY: return LRESULT(s->buddy);
    case KWSPM_SETBUDDY: return LRESULT(SpAttachBuddy(s, reinterpret_cast<HWND>(wParam), LOWORD(lParam)));
    default: return 0;
    }
}

void SpFocus(tKWSPINNER* s, bool gained) {
    if (s->noCaret) return;
    if (gained) {
        SpCommand(s, KWCN_SETFOCUS);
        RECT r = s->grip;
        InflateRect(&r, -2, -2);
        // The bitmap value 1 asks Windows for a grey caret. A thread's windows share one caret, so
        // it is created on gaining the focus and destroyed on losing it.
        CreateCaret(s->window, reinterpret_cast<HBITMAP>(1), r.right - r.left, r.bottom - r.top);
        SetCaretPos(r.left, r.top);
        ShowCaret(s->window);
    } else {
        if (!s->windowless) kwctl::SendKillFocusNotify(s->window, s->id);
        else SpCommand(s, KWCN_KILLFOCUS);
        DestroyCaret();
    }
}

// Both forms; `handled` false sends the window form on to the default processing.
LRESULT SpCommon(tKWSPINNER* s, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    // Signed, because under mouse capture the pointer can be left of or above the window.
    const int x = SHORT(LOWORD(lParam)), y = SHORT(HIWORD(lParam));
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS: SpFocus(s, message == WM_SETFOCUS); handled = false; return 0;
    case WM_ENABLE: SpRepaint(s); handled = false; return 0;
    case WM_CANCELMODE:
        SpRelease(s);
        SpCommand(s, KWCN_BUTTONUP);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: SpKey(s, message, wParam, lParam); handled = false; return 0;
    case WM_TIMER: SpTimer(s); return 0;
    case WM_MOUSEMOVE:
        if (s->ignoreMoves) return 0;
        if (s->pressedPart == kSpGrip) {
            // Ctrl or the right button held during the drag asks for fine mode, and this is read
            // anew on each move.
            s->fineRequested = (wParam & (MK_CONTROL | MK_RBUTTON)) != 0;
            SpDragStep(s, x, y);
        } else if (s->pressedPart != -1) {
            SpArrowStep(s, x, y, false);
        }
        handled = false;
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: SpPress(s, message == WM_LBUTTONDBLCLK, x, y); handled = false; return 0;
    case WM_LBUTTONUP:
        SpRelease(s);
        SpCommand(s, KWCN_BUTTONUP);
        handled = false;
        return 0;
    case WM_MOUSEWHEEL: SpWheel(s, wParam); return 105;
    default: break;
    }
    // From WM_USER up to 0x7FFF. Unknown messages in this range return 0 and do not reach the
    // default processing.
    if (message >= 1024 && message <= 32767) return SpPrivate(s, message, wParam, lParam);
    handled = false;
    return 0;
}

LRESULT CALLBACK SpinnerWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    tKWSPINNER* s = SpOf(hwnd);
    if (message == WM_CREATE) {
        auto* record = static_cast<tKWSPINNER*>(std::calloc(1, sizeof(tKWSPINNER)));
        if (!record) return -1;
        // Stored before anything below can send messages: the SetWindowPos for KWSPS_FITEDIT
        // brings a WM_SIZE that needs the record.
        SetWindowLongPtrA(hwnd, 0, LONG_PTR(record));
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        const RECT r{cs->x, cs->y, cs->x + cs->cx, cs->y + cs->cy};
        SpInit(record, hwnd, cs->hwndParent, r, DWORD(cs->style), UINT(reinterpret_cast<UINT_PTR>(cs->hMenu)),
               SpWindowReport, reinterpret_cast<LPARAM>(cs->lpCreateParams));
        // SpInit was given the parent's coordinates. Painting and hit testing work in client
        // coordinates, so the rectangle is replaced and laid out again.
        record->rect = RECT{0, 0, cs->cx, cs->cy};
        SpLayout(record);
        if ((cs->style & KWSPS_FITEDIT) && cs->hwndParent) {
            // One pixel is added above and below, and an even width of a vertical spinner is made
            // odd: 12 by 20 becomes 13 by 22.
            const int wider = (record->vertical && cs->cx % 2 == 0) ? 1 : 0;
            SetWindowPos(hwnd, nullptr, cs->x, cs->y - 1, cs->cx + wider, cs->cy + 2, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    }
    // Messages also arrive before WM_CREATE and after WM_DESTROY, when there is no record.
    if (!s) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        SpDetachBuddy(s);
        std::free(s);
        SetWindowLongPtrA(hwnd, 0, 0);
        return 0;
    case WM_SIZE:
        GetClientRect(hwnd, &s->rect);
        SpLayout(s);
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        {
            // The inner block ends the buffer's life before EndPaint, while dc is still valid.
            kwctl::MemPaint mem(dc, s->rect.right, s->rect.bottom);
            SpPaint(s, mem.Dc());
        }
        EndPaint(hwnd, &ps);
        if (!s->noCaret && GetFocus() == hwnd) {
            RECT r = s->grip;
            InflateRect(&r, -2, -2);
            SetCaretPos(r.left, r.top);
        }
        return 0;
    }
    case WM_ERASEBKGND: return 0;
    case WM_SETCURSOR: {
        POINT pt{};
        GetCursorPos(&pt);
        ScreenToClient(hwnd, &pt);
        if (!s->noGrip && PtInRect(&s->grip, pt)) {
            SetCursor(s->gripCursor);
            return 1;
        }
        break;
    }
    case WM_CONTEXTMENU:
        // The right button requests fine mode during a drag, so it must not open a menu then.
        if (s->pressedPart != -1) return 0;
        break;
    case WM_GETDLGCODE:
        // During a gesture every key is claimed, or a dialog would take Escape and close instead
        // of the drag being cancelled.
        return (s->noCaret || GetCapture() == hwnd) ? DLGC_WANTALLKEYS : (DLGC_WANTARROWS | DLGC_WANTCHARS);
    default: {
        bool handled = false;
        const LRESULT r = SpCommon(s, message, wParam, lParam, handled);
        if (handled) return r;
        break;
    }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void SpBuildGlyphs() {
    const COLORREF colors[4] = {GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNSHADOW),
                                GetSysColor(COLOR_BTNHIGHLIGHT)};
    // Nothing is redrawn while the colours are unchanged. Without a bitmap it is built whatever
    // the stored colours say.
    if (g_spGlyphs && std::equal(colors, colors + 4, g_spGlyphColors)) return;
    std::copy(colors, colors + 4, g_spGlyphColors);
    if (g_spGlyphs) DeleteObject(g_spGlyphs);
    HDC screen = GetDC(nullptr);
    // Made from the screen DC: a fresh memory DC holds a monochrome bitmap, and one compatible
    // with it would lose the colours.
    g_spGlyphs = CreateCompatibleBitmap(screen, 22, 20);
    HDC mem = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!g_spGlyphs || !mem) {
        if (mem) DeleteDC(mem);
        return;
    }
    HGDIOBJ old = SelectObject(mem, g_spGlyphs);
    RECT all{0, 0, 22, 20};
    kwctl::FillColor(mem, all, colors[1]);
    // A small magnifier above, a large one below; ink on the left, embossed grey on the right.
    for (int half = 0; half < 2; ++half) {
        for (int big = 0; big < 2; ++big) {
            // The cell's corner and the lens radius. For the large enabled glyph the centre is 4,
            // 14, the lens spans 1 to 7 across, and the handle's last pixel is 9, 19.
            const int ox = half * 11, oy = big * 10, r = big ? 3 : 2;
            const auto draw = [&](int dx, int dy, COLORREF c) {
                HPEN pen = CreatePen(PS_SOLID, 1, c);
                HGDIOBJ op = SelectObject(mem, pen), ob = SelectObject(mem, GetStockObject(NULL_BRUSH));
                const int cx = ox + 4 + dx, cy = oy + 4 + dy;
                Ellipse(mem, cx - r, cy - r, cx + r + 1, cy + r + 1);
                MoveToEx(mem, cx + r - 1, cy + r - 1, nullptr);
                LineTo(mem, cx + r + 3, cy + r + 3);
                SelectObject(mem, ob);
                SelectObject(mem, op);
                DeleteObject(pen);
            };
            if (half == 0) {
                draw(0, 0, colors[0]);
            } else {
                // The light copy goes first and one pixel off, so the grey one drawn over it looks
                // embossed.
                draw(1, 1, colors[3]);
                draw(0, 0, colors[2]);
            }
        }
    }
    // The bitmap must leave this DC, since SpGlyph can select it only while no other DC holds it.
    SelectObject(mem, old);
    DeleteDC(mem);
}

}  // namespace

// Lets a host allocate the record itself before calling SpinnerInst_Init.
UINT SpinnerInst_GetSize() { return sizeof(tKWSPINNER); }

BOOL SpinnerInst_Init(tKWSPINNER* s, DWORD style, const RECT* rect, HWND host, UINT id, KWSCROLLPROC5 proc,
                      LPARAM userData) {
    if (!s) return FALSE;
    SpInit(s, host, host, rect ? *rect : RECT{}, style, id, proc, userData);
    return 1;
}

void SpinnerInst_Deinit(tKWSPINNER*) {}

void SpinnerInst_Move(tKWSPINNER* s, const RECT* rect) {
    if (!s || !rect) return;
    // Only the layout changes; the host must invalidate the old and new places.
    s->rect = *rect;
    SpLayout(s);
}

void SpinnerInst_Draw(tKWSPINNER* s, HDC dc) {
    if (s) SpPaint(s, dc);
}

// Messages about the window's life, size and painting belong to the host and are ignored. The rest
// goes through the same code as the window form, but the host does not learn whether it was
// handled.
LRESULT SpinnerInst_Message(tKWSPINNER* s, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!s) return 0;
    switch (message) {
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SIZE:
    case WM_PAINT:
    case WM_ERASEBKGND:
    case WM_CONTEXTMENU:
    case WM_GETDLGCODE: return 0;
    case WM_SETCURSOR: {
        POINT pt{};
        GetCursorPos(&pt);
        ScreenToClient(s->window, &pt);
        if (!s->noGrip && PtInRect(&s->grip, pt)) {
            SetCursor(s->gripCursor);
            return 1;
        }
        return 0;
    }
    default: {
        bool handled = false;
        return SpCommon(s, message, wParam, lParam, handled);
    }
    }
}

UINT SpinnerInst_SetId(tKWSPINNER* s, UINT id) {
    if (s) s->id = id;
    return id;
}

void SpinnerInst_SetOwnerHwnd(tKWSPINNER* s, HWND window) {
    if (!s || !s->windowless) return;
    s->window = window;
}

void SpinnerInst_SetScrollProc(tKWSPINNER* s, KWSCROLLPROC5 proc, LPARAM userData) {
    if (!s) return;
    s->scrollProc = proc;
    s->userData = userData;
}

// Turns a reported code into a new position and stores it, clamped to the range. An owner can call
// it from its scroll procedure to get the usual stepping.
int SpinnerInst_DefScrollProc(tKWSPINNER* s, int code, int, int lineStep, int pageStep) {
    if (!s) return 0;
    const int p = kwctl::StepRule(kwctl::StepKind::Spinner, s->vertical != FALSE, code, s->position, s->minimum,
                                  s->maximum, lineStep, pageStep);
    return int(SpinnerInst_Message(s, KWCM_SETPOS, 1, p));
}

int Spinner_DefScrollProc(UINT, int code, HWND window, int lineStep, int pageStep, int position) {
    if (!window) return 0;
    // The code may come straight from a scroll message, whose upper half holds the position.
    code &= 0xFFFF;
    int value = position;
    // Begin and end codes carry no step, so the caller's position is set as it is.
    if (code != SB_ENDSCROLL && code != KWSB_BEGINSCROLL) {
        const kwctl::WindowValue v = kwctl::ReadWindowValue(window);
        // The extra bytes hold a spinner record only if this window procedure is in place. Other
        // windows are stepped as not vertical.
        const bool ours = GetWindowLongPtrA(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&SpinnerWndProc);
        const tKWSPINNER* s = ours ? SpOf(window) : nullptr;
        value = kwctl::StepRule(kwctl::StepKind::Spinner, s && s->vertical, code, v.position, v.minimum, v.maximum,
                                lineStep, pageStep);
    }
    return int(SendMessageA(window, KWCM_SETPOS, 1, value));
}

BOOL SpinnerInitialize(HMODULE module, LPCSTR className) {
    SpBuildGlyphs();
    // The double click that resets the grip arrives only in a class registered with CS_DBLCLKS, so
    // that bit must stay in the style.
    return kwctl::RegisterControlClass(module, className, SpinnerWndProc, 0x400B, sizeof(void*),
                                       KwGetUICursor(32512), kwctl::SysColorClassBrush(COLOR_BTNFACE));
}

BOOL SpinnerTerminate(HMODULE module, LPCSTR className) {
    if (g_spGlyphs) DeleteObject(g_spGlyphs);
    // SpGlyph draws nothing while this is null, and a later SpinnerInitialize builds the bitmap
    // again.
    g_spGlyphs = nullptr;
    return UnregisterClassA(className, module);
}

void Spinner_RebuildGlyphs() { SpBuildGlyphs(); }
