// The trackbar (see trackbar.h): layout, gestures, keys, drawing and the window form.
#include "kernel/controls/trackbar.h"

#include <initializer_list>

#include "kernel/controls/ctlshared.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"

using kwctl::Clamp;

namespace {

// State bits held in the record's flags. TbLayout works out TbTooSmall, TbNoThumb, TbNoTicks,
// TbNoButtons and TbFits anew from size, range, style and TbDisabled. The two pressed bits and the
// two fine bits belong to one gesture, and TbEndGesture clears them.
enum : DWORD {
    TbDisabled = 1u << 0,
    TbFocused = 1u << 1,
    TbWindowless = 1u << 2,
    TbVertical = 1u << 3,
    TbNoTicks = 1u << 4,
    TbTooSmall = 1u << 5,
    TbNoThumb = 1u << 6,
    TbNoButtons = 1u << 7,
    TbFillFromDef = 1u << 8,
    TbValueFill = 1u << 9,
    TbIncPressed = 1u << 10,
    TbDecPressed = 1u << 11,
    TbManyColors = 1u << 12,
    TbDefaultLook = 1u << 13,
    TbFits = 1u << 14,
    TbFineRequested = 1u << 15,
    TbFine = 1u << 16,
    TbIgnoreMove = 1u << 17,
    TbNotifyCmd = 1u << 18,
    TbHostPaints = 1u << 19,
};

constexpr UINT_PTR kTbTimerId = 42;
// TbHitTest answers -1 for nothing, 0 and 1 for the decrease and increase button, 2 and 3 for the
// channel before and after the thumb, and 5 for the thumb. 0 to 3 equal SB_LINEUP, SB_LINEDOWN,
// SB_PAGEUP and SB_PAGEDOWN, so TbDragStep can report a hit directly as a scroll code; renumbering
// them would break that.
constexpr int kTbThumbHit = 5;

bool TbHas(const tKWTRACKBAR* t, DWORD flag) { return (t->flags & flag) != 0; }
// flag may be a mask of several bits, which are then set or cleared together.
void TbSet(tKWTRACKBAR* t, DWORD flag, bool on) { t->flags = on ? (t->flags | flag) : (t->flags & ~flag); }

// KWTKS_OCTAVE counts only together with KWTKS_TAPER; alone it leaves the scale untapered.
kwctl::Taper TbTaper(const tKWTRACKBAR* t) {
    if (!(t->style & KWTKS_TAPER)) return kwctl::Taper::None;
    return (t->style & KWTKS_OCTAVE) ? kwctl::Taper::Octave : kwctl::Taper::Fader;
}
// Must run again after minimum or maximum changes and before TbPixel or TbValueAt is used, as
// TbInit and TbRangeChanged do.
void TbComputeTaper(tKWTRACKBAR* t) { kwctl::ComputeTaperOf(*t, TbTaper(t)); }
int TbPixel(const tKWTRACKBAR* t, int value) { return kwctl::PixelOf(*t, TbTaper(t), TbHas(t, TbVertical), value); }
int TbValueAt(const tKWTRACKBAR* t, int c) {
    return kwctl::ValueAtPixelOf(*t, TbTaper(t), TbHas(t, TbVertical), c);
}

// Sets only the two sides along the travel; the sides across come from TbLayout. The thumb is
// centred on the pixel of the position: with length 12 and pixel 100 it runs from 94 to 106.
void TbThumbRect(tKWTRACKBAR* t) {
    const int start = TbPixel(t, t->position) - (t->thumbLength + 1) / 2;
    if (TbHas(t, TbVertical)) {
        t->thumb.top = start;
        t->thumb.bottom = start + t->thumbLength;
    } else {
        t->thumb.left = start;
        t->thumb.right = start + t->thumbLength;
    }
}

// Derives the thumb, channel, button rectangles and travel from rect, style and flags. It has to
// run again after any of these change, because drawing, hit testing and the pixel mapping read the
// stored results. Default look, horizontal, 100 by 19 at the origin, no buttons: a is 5, the
// channel spans 5 to 95 across and 8 to 12 down, and travel is 88.
void TbLayout(tKWTRACKBAR* t) {
    const bool vertical = TbHas(t, TbVertical);
    const RECT r = t->rect;
    t->thumbInsetX = t->thumbInsetY = 2;
    // With a thumb bitmap the length was taken from the bitmap in TrackbarInst_SetThumbBitmap and
    // must survive the layout.
    if (!t->thumbBitmap) {
        if (TbHas(t, TbDefaultLook)) t->thumbLength = 12;
        else t->thumbLength = (t->style & KWTKS_THUMBSIZE) == 0x0010 ? 8 : 10;
    }
    int margin = 1;
    if ((t->style & KWTKS_CHANNELMASK) == 0x0100) {
        t->channelWidth = 10;
    } else if (TbHas(t, TbDefaultLook)) {
        t->channelWidth = 3;
    } else {
        t->channelWidth = 8;
        margin = 2;
    }
    t->marginX = t->marginY = margin;
    const int extension = t->channelWidth == 10 ? 0 : 1;
    // a plus the margin is half the thumb length, rounded up. A thumb centred on the first pixel
    // inside the channel margin therefore starts exactly at the edge of rect instead of sticking
    // out of it.
    const int a = (t->thumbLength + 1) / 2 - margin;
    const int along = vertical ? r.bottom - r.top : r.right - r.left;
    const int cross = vertical ? r.right - r.left : r.bottom - r.top;
    // Too small for a thumb with its overhang at both ends (22 pixels in the default look) or for
    // the channel's thickness. The thumb and channel rectangles keep their old values here, so
    // TbHitTest and TbDraw test TbTooSmall before they use them.
    if (along < t->thumbLength + 2 * a || cross < t->channelWidth) {
        TbSet(t, TbNoTicks | TbTooSmall | TbNoThumb | TbNoButtons, true);
        t->travel = 0;
        t->buttons = RECT{};
        return;
    }
    TbSet(t, TbNoButtons, (t->style & KWTKS_BUTTONMASK) == 0x0400);
    TbSet(t, TbNoTicks, (t->style & KWTKS_TICKS) == 0);
    TbSet(t, TbTooSmall, false);
    // A disabled trackbar shows no thumb, which is why WM_ENABLE has to lay out again.
    TbSet(t, TbNoThumb, TbHas(t, TbDisabled));
    // The thumb's extent across.
    int s = vertical ? r.left : r.top, e = vertical ? r.right : r.bottom;
    // The default look caps the thumb at 18 pixels across and centres it: an extent of 0 to 30
    // becomes 6 to 24.
    if (TbHas(t, TbDefaultLook) && e - s > 18) {
        s = (s + e - 18) / 2;
        e = s + 18;
    }
    if (vertical) {
        t->thumb.left = s;
        t->thumb.right = e;
    } else {
        t->thumb.top = s;
        t->thumb.bottom = e;
    }
    t->acrossInset = (cross - t->channelWidth) / 2;
    RECT& c = t->channel;
    if (vertical) c = RECT{r.left + t->acrossInset, r.top + a, r.right - t->acrossInset + extension, r.bottom - a};
    else c = RECT{r.left + a, r.top + t->acrossInset, r.right - a, r.bottom - t->acrossInset + extension};
    t->buttons = RECT{};
    // The buttons are cut from the far end of the channel, so this must come before travel is
    // measured. Classic look, horizontal, 100 wide, thumb 10: the channel 3 to 97 gives up its end
    // to buttons at 81 to 100, stops at 81, and travel becomes 74.
    if (!TbHas(t, TbNoButtons)) {
        const bool def = TbHas(t, TbDefaultLook);
        if (vertical) {
            t->buttons = RECT{c.left - 1, c.bottom - 19 + a, c.right + 1, c.bottom + a};
            c.bottom = t->buttons.top;
        } else {
            const int len = def ? 20 : 19, high = def ? 12 : 11;
            int top = r.top, bottom = r.bottom;
            if (bottom - top > high) {
                top = (r.top + r.bottom - high) / 2;
                bottom = top + high;
            }
            t->buttons = RECT{c.right - len + a, top, c.right + a, bottom};
            c.right = t->buttons.left;
        }
    }
    t->travel = (vertical ? c.bottom - c.top : c.right - c.left) - 2 * margin;
    if (t->travel < 0) t->travel = 0;
    // Set when every value can have a pixel of its own, so a slow drag need not switch to fine
    // mode; KWTKS_NOAUTOFINE forces the same. The subtraction is done in 64 bits because a range
    // from a large negative to a large positive number overflows int.
    TbSet(t, TbFits, int64_t(t->maximum) - t->minimum <= t->travel || (t->style & KWTKS_NOAUTOFINE));
    t->position = Clamp(t->position, t->minimum, t->maximum);
    TbThumbRect(t);
}

// UpdateWindow paints at once, so the thumb keeps up with the pointer during a drag. With
// TbHostPaints nothing is invalidated, and the redraw is left to the host.
void TbInvalidate(tKWTRACKBAR* t) {
    if (!t->window || TbHas(t, TbHostPaints)) return;
    InvalidateRect(t->window, &t->rect, FALSE);
    UpdateWindow(t->window);
}

// Line, page, top and bottom codes go out with position 0 and leave the stored position alone. The
// receiver works out the new value and sets it, for example through TrackbarInst_DefScrollProc.
// For the thumb codes the new position is already stored.
void TbReport(tKWTRACKBAR* t, int code, int position) {
    if (t->scrollProc) t->scrollProc(t, t->id, t->scrollData, code, position);
}

// Clamp, store, recompute the thumb; with repaint only when its pixel moved.
void TbSetPosition(tKWTRACKBAR* t, int value, bool repaint) {
    const int before = TbPixel(t, t->position);
    t->position = Clamp(value, t->minimum, t->maximum);
    TbThumbRect(t);
    // Where the range is wider than the travel, neighbouring values share a pixel, and a step
    // between them would redraw the same picture.
    if (repaint && TbPixel(t, t->position) != before) TbInvalidate(t);
}

// The order matters: the limits are put in order first, then the taper is computed from them, and
// only then is the thumb placed through the taper. The default position is derived afresh, so an
// earlier one does not survive a new range.
void TbRangeChanged(tKWTRACKBAR* t) {
    kwctl::NormaliseRange(t->minimum, t->maximum);
    t->defaultPosition = kwctl::DefaultPosition(t->minimum, t->maximum, false);
    TbComputeTaper(t);
    TbSet(t, TbFits, int64_t(t->maximum) - t->minimum <= t->travel || (t->style & KWTKS_NOAUTOFINE));
    t->position = Clamp(t->position, t->minimum, t->maximum);
    TbThumbRect(t);
}

int TbHitTest(const tKWTRACKBAR* t, POINT pt) {
    if (TbHas(t, TbDisabled) || TbHas(t, TbTooSmall) || !PtInRect(&t->rect, pt)) return -1;
    // The thumb is tested before the buttons and the channel, so it wins wherever they overlap.
    if (PtInRect(&t->thumb, pt)) return kTbThumbHit;
    const bool vertical = TbHas(t, TbVertical);
    if (!TbHas(t, TbNoButtons) && PtInRect(&t->buttons, pt)) {
        if (vertical) return pt.y < (t->buttons.top + t->buttons.bottom) / 2 ? 0 : 1;
        return pt.x < (t->buttons.left + t->buttons.right) / 2 ? 0 : 1;
    }
    if (vertical) return pt.y < t->thumb.top ? 2 : 3;
    return pt.x < t->thumb.left ? 2 : 3;
}

// A button looks pressed only while the pointer is over the one the gesture began on; sliding off
// releases it and sliding back presses it again. A gesture in the channel, mode 2 or 3, presses
// neither.
void TbUpdatePressed(tKWTRACKBAR* t, int hit) {
    const DWORD before = t->flags & (TbIncPressed | TbDecPressed);
    const bool onButton = (t->dragMode == 0 || t->dragMode == 1) && hit == t->dragMode;
    TbSet(t, TbDecPressed, onButton && hit == 0);
    TbSet(t, TbIncPressed, onButton && hit == 1);
    if ((t->flags & (TbIncPressed | TbDecPressed)) != before) TbInvalidate(t);
}

// One step of the running gesture, called by the press itself, by the repeat timer and, for the
// thumb, by mouse moves. Off the thumb it only reports a code; on the thumb it computes, stores
// and reports a value.
void TbDragStep(tKWTRACKBAR* t, int x, int y) {
    if (t->dragMode != kTbThumbHit) {
        const int hit = TbHitTest(t, POINT{x, y});
        TbUpdatePressed(t, hit);
        // The step repeats only while the pointer is still over the part that was pressed. Paging
        // therefore stops by itself once the thumb has reached the pointer, since the hit is then
        // the thumb.
        if (hit == t->dragMode) TbReport(t, hit, 0);
        return;
    }
    const bool wasFine = TbHas(t, TbFine);
    // Small movement over a long enough time counts as slow and turns on fine mode. The limits are
    // looser once it is on, so it does not flicker: 7 pixels after 20 ms keep fine mode going but
    // would not start it, while 5 pixels after 40 ms would.
    const int lo = wasFine ? -8 : -6, hi = wasFine ? 8 : 6;
    const DWORD thresholdMs = wasFine ? 10 : 30;
    // Message time is compared by unsigned subtraction, so the difference stays right when the
    // tick count wraps.
    const DWORD now = DWORD(GetMessageTime());
    const int dx = x - t->lastX, dy = y - t->lastY;
    bool fine = TbHas(t, TbFineRequested);
    if (!TbHas(t, TbFits) && dx >= lo && dx < hi && dy >= lo && dy < hi && now - t->lastTime > thresholdMs) fine = true;
    // Once the pointer has left the thumb, only the right button or Ctrl keeps fine mode on.
    if (!PtInRect(&t->thumb, POINT{x, y})) fine = TbHas(t, TbFineRequested);
    TbSet(t, TbFine, fine);
    const bool vertical = TbHas(t, TbVertical);
    const int c = vertical ? y : x, c0 = vertical ? t->lastY : t->lastX;
    int value = t->position;
    POINT pointer{x, y};
    bool warped = false;
    if (c != c0) {
        if (fine) {
            const int d = c - c0;
            // Half the distance, rounded away from zero so that the smallest movement still
            // counts: 1 gives 1, 3 gives 2, -3 gives -2. Vertically the sign flips, because y
            // grows downwards while values grow upwards.
            const int h = d >= 0 ? (d + 1) / 2 : (d - 1) / 2;
            // Added in 64 bits and clamped before narrowing, since a position near the end of the
            // int range could overflow.
            const int64_t want = int64_t(t->position) + (vertical ? -int64_t(h) : int64_t(h));
            value = int(want < t->minimum ? t->minimum : (want > t->maximum ? t->maximum : want));
            if (value != t->position) {
                // In fine mode the value moves less than the pointer, so the pointer is put back
                // to the spot on the thumb where it was grabbed. Grabbed at 97 with the thumb's
                // pixel at 100, grabX is 3; when the thumb's pixel becomes 101 the pointer goes to
                // 98.
                const int pix = TbPixel(t, value);
                // Along onto the value, across into the thumb.
                if (vertical) {
                    pointer.y = pix - t->grabY;
                    pointer.x = Clamp(pointer.x, t->thumb.left, t->thumb.right - 1);
                } else {
                    pointer.x = pix - t->grabX;
                    pointer.y = Clamp(pointer.y, t->thumb.top, t->thumb.bottom - 1);
                }
                warped = true;
            }
        } else {
            // Adding the grab offset turns the pointer's coordinate back into the thumb's own
            // pixel, so the thumb does not jump to centre itself under the pointer.
            value = TbValueAt(t, c + (vertical ? t->grabY : t->grabX));
        }
    }
    // The next step measures from where the pointer is being put, so a mouse move caused by the
    // warp and delivered later has distance zero.
    t->lastX = pointer.x;
    t->lastY = pointer.y;
    t->lastTime = now;
    if (warped) {
        // Keeps a WM_MOUSEMOVE that arrives during SetCursorPos from starting a nested drag step.
        TbSet(t, TbIgnoreMove, true);
        POINT screen = pointer;
        ClientToScreen(t->window, &screen);
        // Where the pointer cannot be moved (Wayland) the next step starts from where it is.
        if (!SetCursorPos(screen.x, screen.y)) {
            t->lastX = x;
            t->lastY = y;
        }
        TbSet(t, TbIgnoreMove, false);
    }
    // TbPress sets lastReported to -1, so pressing a thumb that stands at 50 reports 50 at once,
    // before any movement. After that only changed values are reported.
    if (value != t->lastReported) {
        TbSetPosition(t, value, true);
        t->lastReported = t->position;
        TbReport(t, SB_THUMBTRACK, t->position);
    }
}

// The caret serves as the focus mark inside the thumb. It needs creating once per focus gain and
// only moving afterwards; bitmap handle 1 asks Windows for a grey caret. A new caret starts
// hidden, so WM_SETFOCUS shows it after this call.
void TbPlaceCaret(tKWTRACKBAR* t, bool create) {
    if (!TbHas(t, TbFocused) || !t->window) return;
    RECT r = t->thumb;
    InflateRect(&r, -t->thumbInsetX, -t->thumbInsetY);
    if (create) CreateCaret(t->window, reinterpret_cast<HBITMAP>(1), r.right - r.left, r.bottom - r.top);
    SetCaretPos(r.left, r.top);
}

// Ends the gesture for button up, Escape and WM_CANCELMODE. It does nothing unless a gesture is
// running and the window still holds the capture.
void TbEndGesture(tKWTRACKBAR* t, bool buttonUp) {
    if (t->dragMode == -1 || GetCapture() != t->window) return;
    const int mode = t->dragMode;
    // Cleared before the capture is released and anything is reported, so a message that comes in
    // meanwhile finds no gesture and cannot end it twice.
    t->dragMode = -1;
    ReleaseCapture();
    TbSet(t, TbFine | TbFineRequested, false);
    // The final thumb position goes out before SB_ENDSCROLL, so the receiver has the last value
    // when the scroll closes.
    if (mode == kTbThumbHit) TbReport(t, SB_THUMBPOSITION, t->position);
    if (t->repeatTimer) {
        KillTimer(t->window, kTbTimerId);
        t->repeatTimer = 0;
    }
    TbReport(t, SB_ENDSCROLL, 0);
    if (TbHas(t, TbFocused)) {
        TbPlaceCaret(t, false);
        // Balances the HideCaret in TbPress; hide calls add up, so a missing show would leave the
        // caret invisible.
        ShowCaret(t->window);
    }
    TbSet(t, TbIncPressed | TbDecPressed, false);
    TbSetPosition(t, t->position, true);
    TbInvalidate(t);
    // A cancelled gesture passes false here, so the owner gets no KWCN_BUTTONUP for it.
    if (buttonUp && TbHas(t, TbNotifyCmd)) kwctl::SendCommand(t->window, t->owner, t->id, KWCN_BUTTONUP);
}

// Starts a gesture. The capture and dragMode must be in place before the first TbDragStep, which
// depends on dragMode, and the begin report goes out before that step's own report.
void TbPress(tKWTRACKBAR* t, UINT message, int x, int y) {
    const POINT pt{x, y};
    // A double click on the thumb returns it to the default position without starting a gesture.
    // Elsewhere it falls through and acts as a normal press, so quick clicks on a button all
    // count.
    if (message == WM_LBUTTONDBLCLK && TbHitTest(t, pt) == kTbThumbHit) {
        TbSetPosition(t, t->defaultPosition, true);
        TbReport(t, SB_THUMBPOSITION, t->position);
        return;
    }
    if (!(t->style & KWTKS_NOFOCUSCLICK) && GetFocus() != t->window) SetFocus(t->window);
    if (TbHas(t, TbNotifyCmd)) kwctl::SendCommand(t->window, t->owner, t->id, KWCN_BUTTONDOWN);
    const int hit = TbHitTest(t, pt);
    if (hit == -1) return;
    // Kept so that Escape can put the value back.
    t->startPosition = t->position;
    if (hit == kTbThumbHit) {
        const int pix = TbPixel(t, t->position);
        // The offset from the pointer to the thumb's pixel, held for the whole drag; only the one
        // along the travel is used.
        t->grabX = TbHas(t, TbVertical) ? 0 : pix - x;
        t->grabY = TbHas(t, TbVertical) ? pix - y : 0;
        t->lastX = x;
        t->lastY = y;
        t->lastTime = DWORD(GetMessageTime());
    }
    if (TbHas(t, TbFocused)) HideCaret(t->window);
    SetCapture(t->window);
    t->dragMode = hit;
    t->lastReported = -1;
    TbReport(t, KWSB_BEGINSCROLL, 0);
    TbUpdatePressed(t, hit);
    // Buttons and channel repeat every 250 ms while held. The thumb needs no timer, because mouse
    // moves drive it.
    if (hit != kTbThumbHit) t->repeatTimer = SetTimer(t->window, kTbTimerId, 250, nullptr);
    TbDragStep(t, x, y);
}

void TbKey(tKWTRACKBAR* t, UINT message, WPARAM key, LPARAM keyData) {
    // While a gesture runs every key is swallowed. Escape alone acts: it restores the starting
    // value first, so a thumb drag's closing SB_THUMBPOSITION tells the receiver the old value.
    if (t->dragMode != -1 && GetCapture() == t->window) {
        if (message == WM_KEYDOWN && key == VK_ESCAPE) {
            TbSetPosition(t, t->startPosition, true);
            TbEndGesture(t, true);
        }
        return;
    }
    const bool vertical = TbHas(t, TbVertical);
    // Up and Right mean increase, but the code for that depends on the direction: SB_LINEUP for a
    // vertical trackbar, where the top is the high end, and SB_LINEDOWN for a horizontal one.
    const int increase = vertical ? SB_LINEUP : SB_LINEDOWN, decrease = vertical ? SB_LINEDOWN : SB_LINEUP;
    int code = -1;
    switch (key) {
    case VK_HOME: code = SB_TOP; break;
    case VK_END: code = SB_BOTTOM; break;
    case VK_PRIOR: code = SB_PAGEUP; break;
    case VK_NEXT: code = SB_PAGEDOWN; break;
    case VK_UP:
    case VK_RIGHT: code = increase; break;
    case VK_DOWN:
    case VK_LEFT: code = decrease; break;
    default: break;
    }
    // Auto-repeat sends many key downs but one key up, so a held key closes with a single
    // SB_ENDSCROLL.
    if (message == WM_KEYUP) {
        if (code != -1) TbReport(t, SB_ENDSCROLL, 0);
        return;
    }
    if (kwctl::IsDigitKey(key)) {
        if (t->dragMode != -1) return;
        // A digit jumps to that many tenths of the range: 7 in 0 to 100 gives 70, and 3 in -50 to
        // 50 gives -20. The product is taken in 64 bits because it could exceed int for a wide
        // range.
        const int64_t v = t->minimum + (int64_t(t->maximum) - t->minimum) * int64_t(key - '0') / 10;
        TbSetPosition(t, int(v), true);
        TbReport(t, SB_THUMBPOSITION, t->position);
        return;
    }
    if (code != -1) {
        TbReport(t, code, 0);
        return;
    }
    // Keypad digits are dropped here, as is VK_CLEAR; keys that get past this line are passed on
    // to the owner.
    if (key == VK_CLEAR || (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)) return;
    kwctl::SendKeyNotify(t->window, t->owner, t->id, key, keyData);
}

// One page step for each full 120 of wheel delta, or one line step with Ctrl: -240 gives two.
// Rolling forward gives a vertical trackbar the up codes and a horizontal one the down codes,
// which matches the increase direction of the arrow keys.
void TbWheel(tKWTRACKBAR* t, WPARAM wParam) {
    const int delta = SHORT(HIWORD(wParam));
    const int n = (delta < 0 ? -delta : delta) / 120;
    const bool ctrl = kwctl::CtrlDown();
    const bool up = TbHas(t, TbVertical) ? delta > 0 : delta < 0;
    const int code = ctrl ? (up ? SB_LINEUP : SB_LINEDOWN) : (up ? SB_PAGEUP : SB_PAGEDOWN);
    TbReport(t, KWSB_BEGINSCROLL, 0);
    for (int i = 0; i < n; ++i) TbReport(t, code, 0);
    TbReport(t, SB_ENDSCROLL, 0);
}

// ---- drawing ----

void TbDrawTicks(const tKWTRACKBAR* t, HDC dc) {
    if (TbHas(t, TbNoTicks)) return;
    const bool vertical = TbHas(t, TbVertical);
    const int s = vertical ? t->channel.top + t->marginY : t->channel.left + t->marginX;
    int centre = 0;
    if (t->minimum < 0 && t->maximum > 0) {
        const int z = TbPixel(t, 0) + 1;
        centre = vertical ? z : z - 1;
    } else {
        const int m = vertical ? t->channel.top + (t->channel.bottom - t->channel.top) / 2
                               : t->channel.left + (t->channel.right - t->channel.left) / 2;
        centre = vertical ? m : m - 1;
    }
    const int at[3] = {s - 1, centre, s - 1 + t->travel};
    const int len = t->acrossInset;
    if (len <= 0) return;
    const int before = (vertical ? t->rect.left : t->rect.top) - 1;
    const int after = (vertical ? t->channel.right : t->channel.bottom) + (t->channelWidth == 10 ? 1 : 0);
    // The colour is passed through the DC's background colour, so the caller's one is saved here
    // and put back at the end.
    const COLORREF old = GetBkColor(dc);
    for (int pos : at) {
        for (int strip : {before, after}) {
            SetBkColor(dc, GetSysColor(COLOR_WINDOWFRAME));
            if (vertical) Controls_FillSolid(dc, strip, pos, len, 1);
            else Controls_FillSolid(dc, pos, strip, 1, len);
            SetBkColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
            if (vertical) Controls_FillSolid(dc, strip, pos + 1, len, 1);
            else Controls_FillSolid(dc, pos + 1, strip, 1, len);
        }
    }
    SetBkColor(dc, old);
}

void TbDrawChannel(const tKWTRACKBAR* t, HDC dc) {
    const bool vertical = TbHas(t, TbVertical);
    if (!TbHas(t, TbDefaultLook)) {
        kwctl::DrawClassicChannel(dc, t->channel, t->marginX, t->marginY, vertical, TbHas(t, TbManyColors));
        return;
    }
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    RECT in = t->channel;
    InflateRect(&in, -t->marginX, -t->marginY);
    kwctl::FillColor(dc, in, face);
    if (TbHas(t, TbValueFill)) {
        // The fill starts at the default position or at the low end, which is the bottom when
        // vertical. The position may lie on either side of that start, so the ends are sorted: a
        // start at pixel 50 and a position at 30 fill 30 to 50.
        const int from = TbHas(t, TbFillFromDef) ? TbPixel(t, t->defaultPosition) : (vertical ? in.bottom : in.left);
        const int to = TbPixel(t, t->position);
        RECT fill = in;
        if (vertical) {
            fill.top = Clamp(from < to ? from : to, in.top, in.bottom);
            fill.bottom = Clamp(from < to ? to : from, in.top, in.bottom);
        } else {
            fill.left = Clamp(from < to ? from : to, in.left, in.right);
            fill.right = Clamp(from < to ? to : from, in.left, in.right);
        }
        kwctl::FillColor(dc, fill, kwctl::FourFifths(face));
    }
    // The frame lines come last so that the fill cannot cover them.
    kwctl::DrawSunkenLines(dc, t->channel);
}

void TbDrawTriangle(HDC dc, RECT r, bool vertical, bool first, bool disabled) {
    // Pointing away from the other button.
    POINT p[3];
    const int mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
    if (vertical) {
        if (first) p[0] = {r.left, r.bottom}, p[1] = {r.right, r.bottom}, p[2] = {mx, r.top};
        else p[0] = {r.left, r.top}, p[1] = {r.right, r.top}, p[2] = {mx, r.bottom};
    } else {
        if (first) p[0] = {r.right, r.top}, p[1] = {r.right, r.bottom}, p[2] = {r.left, my};
        else p[0] = {r.left, r.top}, p[1] = {r.left, r.bottom}, p[2] = {r.right, my};
    }
    if (disabled) {
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Polygon(dc, p, 3);
        SelectObject(dc, oldBrush);
        // A pen must not be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        return;
    }
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Polygon(dc, p, 3);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

// Half 0 is the decrease button and half 1 the increase button, split at the same midpoint as in
// TbHitTest, so the picture and the clicks agree. In the classic look the halves overlap by one
// pixel and share their border line.
void TbDrawButtons(const tKWTRACKBAR* t, HDC dc) {
    if (TbHas(t, TbNoButtons) || IsRectEmpty(&t->buttons)) return;
    const bool vertical = TbHas(t, TbVertical), def = TbHas(t, TbDefaultLook);
    RECT halves[2] = {t->buttons, t->buttons};
    if (vertical) {
        const int mid = (t->buttons.top + t->buttons.bottom) / 2;
        halves[0].bottom = mid + (def ? 0 : 1);
        halves[1].top = mid;
    } else {
        const int mid = (t->buttons.left + t->buttons.right) / 2;
        halves[0].right = mid + (def ? 0 : 1);
        halves[1].left = mid;
    }
    for (int k = 0; k < 2; ++k) {
        RECT b = halves[k];
        const bool pressed = TbHas(t, k == 0 ? TbDecPressed : TbIncPressed);
        if (def) {
            kwctl::FillColor(dc, b, GetSysColor(COLOR_BTNFACE));
            DrawEdge(dc, &b, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
        } else {
            kwctl::DrawClassicThumb(dc, b);
        }
        RECT tri = b;
        tri.bottom -= 1;
        tri.right -= def ? 2 : 1;
        InflateRect(&tri, -2, -2);
        // The arrow of a pressed button shifts one pixel right and down, so it seems to sink in.
        if (pressed) OffsetRect(&tri, 1, 1);
        if (tri.right > tri.left && tri.bottom > tri.top)
            TbDrawTriangle(dc, tri, vertical, k == 0, TbHas(t, TbDisabled));
    }
}

// allowBitmap is false when the window form paints, so a thumb bitmap shows only through the
// TrackbarInst drawing calls.
void TbDrawThumb(const tKWTRACKBAR* t, HDC dc, bool allowBitmap) {
    if (TbHas(t, TbNoThumb)) return;
    if (t->thumbBitmap && allowBitmap) kwctl::DrawThumbBitmap(dc, t->thumb, t->thumbBitmap, t->thumbMask);
    else kwctl::DrawDefaultThumb(dc, t->thumb, t->thumbInsetX, t->thumbInsetY, TbHas(t, TbManyColors));
}

// Back to front: the thumb has to be drawn after the channel it covers.
void TbDraw(const tKWTRACKBAR* t, HDC dc, bool allowBitmap) {
    if (TbHas(t, TbTooSmall)) return;
    TbDrawTicks(t, dc);
    TbDrawChannel(t, dc);
    TbDrawThumb(t, dc, allowBitmap);
    TbDrawButtons(t, dc);
}

// Asks the owner for its dialog background so that the trackbar blends in. The brush belongs to
// the owner or the system, so callers must not delete it.
HBRUSH TbOwnerBrush(const tKWTRACKBAR* t, HDC dc) {
    HWND owner = kwctl::OwnerOf(t->window, TbHas(t, TbWindowless) ? t->owner : nullptr);
    HBRUSH brush =
        owner ? reinterpret_cast<HBRUSH>(SendMessageA(owner, WM_CTLCOLORDLG, WPARAM(dc), LPARAM(t->window))) : nullptr;
    return brush ? brush : GetSysColorBrush(COLOR_BTNFACE);
}

// Shared by the window and the windowless form. It does not write every field: thumbBitmap,
// repeatTimer and the gesture bits keep what the record held, so the memory must come zeroed.
void TbInit(tKWTRACKBAR* t, HWND window, const CREATESTRUCTA& cs, KWSCROLLPROC5 proc) {
    t->window = window;
    t->style = DWORD(cs.style);
    t->id = UINT(reinterpret_cast<UINT_PTR>(cs.hMenu));
    t->scrollData = reinterpret_cast<LPARAM>(cs.lpCreateParams);
    t->scrollProc = proc;
    // TrackbarInst_Init passes the host both as window and as parent, and that equality marks the
    // windowless form.
    TbSet(t, TbWindowless, window == cs.hwndParent);
    t->owner = cs.hwndParent != GetParent(window) ? cs.hwndParent : nullptr;
    t->defaultPosition = t->position = 50;
    t->dragMode = -1;
    t->minimum = 0;
    t->maximum = 100;
    TbComputeTaper(t);
    TbSet(t, TbVertical, (t->style & KWTKS_VERT) != 0);
    TbSet(t, TbDisabled, (cs.style & WS_DISABLED) != 0);
    TbSet(t, TbHostPaints, (t->style & KWTKS_HOSTPAINT) != 0);
    TbSet(t, TbNotifyCmd, (t->style & KWTKS_NOTIFYCMD) != 0);
    if (TbHas(t, TbWindowless)) t->rect = RECT{0, 0, cs.cx, cs.cy};
    else t->rect = RECT{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
    TbSet(t, TbManyColors, kwctl::ManyColors());
    t->bkColor = GetSysColor(COLOR_3DFACE);
    TbSet(t, TbValueFill | TbDefaultLook, true);
    // Every trackbar starts in the default look with its buttons switched off. The requested style
    // and button choice are saved because TrackbarInst_SetThumbBitmap restores them when it leaves
    // that look.
    t->savedStyle = t->style;
    t->savedNoButtons = (t->style & KWTKS_BUTTONMASK) == 0x0400 ? 1 : 0;
    t->style = (t->style & ~KWTKS_BUTTONMASK) | 0x0400;
    TbSet(t, TbNoButtons, true);
    TbLayout(t);
}

LRESULT TbPrivate(tKWTRACKBAR* t, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // Range messages are tried first; the callback brings everything derived from the range up to
    // date before any repaint.
    if (kwctl::RangeMessage(*t, message, wParam, lParam, result, [t](bool repaint) {
            TbRangeChanged(t);
            if (repaint) TbInvalidate(t);
        }))
        return result;
    switch (message) {
    case KWCM_GETPOS: return t->position;
    // Setting the position sends no scroll report, so a receiver can set it while handling a
    // report without looping. The value returned is the clamped one.
    case KWCM_SETPOS: TbSetPosition(t, int(lParam), wParam != 0); return t->position;
    case KWCM_SETBKCOLOR: t->bkColor = COLORREF(lParam); return 0;
    case KWCM_GETBKCOLOR: return LRESULT(t->bkColor);
    case KWCM_SETSCROLLDATA: t->scrollData = lParam; return 0;
    case KWCM_GETSCROLLDATA: return t->scrollData;
    case KWTBM_GETTRACKINFO: return MAKELONG(WORD(t->travel), WORD(t->channel.left));
    case KWTBM_SETFILLFROMDEF:
    case KWTBM_SETVALUEFILL: {
        const DWORD flag = message == KWTBM_SETFILLFROMDEF ? TbFillFromDef : TbValueFill;
        TbSet(t, flag, (lParam & 1) != 0);
        if (wParam && t->window) InvalidateRect(t->window, nullptr, TRUE);
        return TbHas(t, flag) ? -1 : 0;
    }
    default: return 0;
    }
}

LRESULT TbCommon(tKWTRACKBAR* t, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    // The coordinates are signed because under capture the pointer can be left of or above the
    // window.
    const int x = SHORT(LOWORD(lParam)), y = SHORT(HIWORD(lParam));
    switch (message) {
    case WM_SETFOCUS:
        TbSet(t, TbFocused, true);
        if (TbHas(t, TbNotifyCmd)) kwctl::SendCommand(t->window, t->owner, t->id, KWCN_SETFOCUS);
        TbPlaceCaret(t, true);
        ShowCaret(t->window);
        return 0;
    case WM_KILLFOCUS:
        TbSet(t, TbFocused, false);
        if (!TbHas(t, TbWindowless)) kwctl::SendKillFocusNotify(t->window, t->id);
        else if (TbHas(t, TbNotifyCmd)) kwctl::SendCommand(t->window, t->owner, t->id, KWCN_KILLFOCUS);
        DestroyCaret();
        return 0;
    case WM_ENABLE:
        TbSet(t, TbDisabled, wParam == 0);
        TbLayout(t);
        TbInvalidate(t);
        return 0;
    case WM_CANCELMODE: TbEndGesture(t, false); return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: TbKey(t, message, wParam, lParam); return 0;
    case WM_MOUSEMOVE:
        if (TbHas(t, TbIgnoreMove) || t->dragMode == -1 || GetCapture() != t->window) return 0;
        if (t->dragMode == kTbThumbHit) {
            // Read again on each move, so pressing or releasing Ctrl or the right button changes
            // the precision in mid-drag.
            TbSet(t, TbFineRequested, (wParam & (MK_RBUTTON | MK_CONTROL)) != 0);
            TbDragStep(t, x, y);
        } else {
            // Moves over buttons and channel only update the pressed look; the steps themselves
            // come from the timer, so shaking the mouse does not scroll faster.
            TbUpdatePressed(t, TbHitTest(t, POINT{x, y}));
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: TbPress(t, message, x, y); return 0;
    case WM_LBUTTONUP: TbEndGesture(t, true); return 0;
    case WM_MOUSEWHEEL: TbWheel(t, wParam); return 105;
    default: break;
    }
    // The private message range of a window class, WM_USER to 0x7FFF. All of it counts as handled,
    // so an unknown private message returns 0.
    if (message >= 1024 && message <= 32767) return TbPrivate(t, message, wParam, lParam);
    handled = false;
    return 0;
}

// A timer message carries no mouse position, so the pointer is looked up and converted to the
// client coordinates that the mouse messages use.
void TbTimer(tKWTRACKBAR* t) {
    if (t->dragMode == -1) return;
    POINT pt{};
    GetCursorPos(&pt);
    ScreenToClient(t->window, &pt);
    TbDragStep(t, pt.x, pt.y);
}

// The record pointer sits in the window's extra bytes, which TrackbarInitialize reserves. It is
// null before WM_CREATE has stored it and after WM_DESTROY.
tKWTRACKBAR* TbOf(HWND hwnd) { return reinterpret_cast<tKWTRACKBAR*>(GetWindowLongPtrA(hwnd, 0)); }

// The window form's scrollProc: turns reports into standard scroll messages to the owner. These
// carry only 16 bits of position, so 70000 arrives as 4464; for a wider range the receiver has to
// ask with KWCM_GETPOS.
LRESULT TbWindowReport(void* record, UINT, LPARAM, int code, int position) {
    auto* t = static_cast<tKWTRACKBAR*>(record);
    HWND owner = kwctl::OwnerOf(t->window, t->owner);
    if (!owner) return 0;
    return SendMessageA(owner, TbHas(t, TbVertical) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(WORD(code), WORD(position)),
                        LPARAM(t->window));
}

LRESULT CALLBACK TrackbarWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    tKWTRACKBAR* t = TbOf(hwnd);
    if (message == WM_CREATE) {
        auto* record = static_cast<tKWTRACKBAR*>(LocalAlloc(LPTR, sizeof(tKWTRACKBAR)));
        // Returning -1 from WM_CREATE makes the window creation fail.
        if (!record) return -1;
        SetWindowLongPtrA(hwnd, 0, LONG_PTR(record));
        TbInit(record, hwnd, *reinterpret_cast<const CREATESTRUCTA*>(lParam), TbWindowReport);
        return 0;
    }
    // Some messages arrive before WM_CREATE and after WM_DESTROY, when there is no record to use.
    if (!t) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        LocalFree(t);
        SetWindowLongPtrA(hwnd, 0, 0);
        return 0;
    case WM_SIZE:
        GetClientRect(hwnd, &t->rect);
        TbLayout(t);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        {
            RECT client{};
            GetClientRect(hwnd, &client);
            // Background and control are composed off screen, which avoids flicker and lets
            // WM_ERASEBKGND do nothing. The inner block ends the life of mem before EndPaint gives
            // back the dc it was built on.
            kwctl::MemPaint mem(dc, client.right, client.bottom);
            FillRect(mem.Dc(), &client, TbOwnerBrush(t, mem.Dc()));
            TbDraw(t, mem.Dc(), false);
        }
        EndPaint(hwnd, &ps);
        TbPlaceCaret(t, false);
        return 0;
    }
    case WM_ERASEBKGND: return 0;
    case WM_CONTEXTMENU:
        // The right button asks for fine mode during a drag, so its release must not open a
        // context menu.
        if (t->dragMode != -1) return 0;
        break;
    // During a gesture all keys are claimed; otherwise a dialog would take Escape before TbKey
    // could undo the drag.
    case WM_GETDLGCODE: return GetCapture() == hwnd ? DLGC_WANTALLKEYS : (DLGC_WANTARROWS | DLGC_WANTCHARS);
    case WM_TIMER: TbTimer(t); return 0;
    default: {
        bool handled = false;
        const LRESULT r = TbCommon(t, message, wParam, lParam, handled);
        if (handled) return r;
        break;
    }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

UINT TrackbarInst_GetSize() { return sizeof(tKWTRACKBAR); }

void TrackbarInst_GetMinSize(tKWTRACKBAR*, SIZE* size) {
    if (size) *size = SIZE{50, 19};
}

// Packs its arguments into a CREATESTRUCT so that both forms run the same TbInit. Without a rect
// the size is zero and the trackbar counts as too small, drawing nothing until TrackbarInst_Move
// gives it room.
BOOL TrackbarInst_Init(tKWTRACKBAR* t, DWORD style, const RECT* rect, HWND host, UINT id, KWSCROLLPROC5 proc,
                       LPARAM scrollData) {
    if (!t) return FALSE;
    CREATESTRUCTA cs{};
    cs.style = LONG(style);
    cs.x = rect ? rect->left : 0;
    cs.y = rect ? rect->top : 0;
    cs.cx = rect ? rect->right - rect->left : 0;
    cs.cy = rect ? rect->bottom - rect->top : 0;
    cs.hwndParent = host;
    cs.hMenu = reinterpret_cast<HMENU>(UINT_PTR(id));
    cs.lpCreateParams = reinterpret_cast<void*>(scrollData);
    TbInit(t, host, cs, proc);
    return TRUE;
}

void TrackbarInst_Draw(tKWTRACKBAR* t, HDC dc) {
    if (t) TbDraw(t, dc, true);
}

void TrackbarInst_DrawThumb(tKWTRACKBAR* t, HDC dc) {
    if (t && !TbHas(t, TbTooSmall)) TbDrawThumb(t, dc, true);
}

RECT TrackbarInst_GetThumbRect(tKWTRACKBAR* t) { return t ? t->thumb : RECT{}; }

// Both handles are stored as they are and never deleted here, so the caller keeps ownership and
// must keep them alive while they are in use. No layout is run: the new length and look reach the
// rectangles at the next TbLayout, for example through TrackbarInst_Move.
HBITMAP TrackbarInst_SetThumbBitmap(tKWTRACKBAR* t, HBITMAP bitmap, HBITMAP mask) {
    if (!t) return nullptr;
    HBITMAP previous = t->thumbBitmap;
    t->thumbBitmap = bitmap;
    t->thumbMask = mask;
    if (bitmap) {
        BITMAP bm{};
        GetObjectA(bitmap, sizeof bm, &bm);
        t->thumbLength = TbHas(t, TbVertical) ? bm.bmHeight : bm.bmWidth;
        // A bitmap ends the default look and brings back the style and buttons asked for at
        // creation.
        t->style = t->savedStyle;
        TbSet(t, TbNoButtons, t->savedNoButtons != 0);
        TbSet(t, TbDefaultLook, false);
    } else {
        t->thumbLength = TbHas(t, TbDefaultLook) ? 12 : ((t->style & KWTKS_THUMBSIZE) == 0x0010 ? 8 : 10);
    }
    return previous;
}

void TrackbarInst_Move(tKWTRACKBAR* t, const RECT* rect) {
    if (!t || !rect) return;
    t->rect = *rect;
    TbLayout(t);
}

LRESULT TrackbarInst_Message(tKWTRACKBAR* t, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!t) return 0;
    switch (message) {
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SIZE:
    case WM_PAINT:
    case WM_GETDLGCODE:
    case WM_CONTEXTMENU: return 0;
    // The windowless form paints here, with wParam as the DC; returning 1 tells the host that the
    // background is done.
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        FillRect(dc, &t->rect, TbOwnerBrush(t, dc));
        TbDraw(t, dc, true);
        return 1;
    }
    case WM_TIMER:
        if (GetCapture() == t->window) TbTimer(t);
        return 0;
    default: {
        bool handled = false;
        return TbCommon(t, message, wParam, lParam, handled);
    }
    }
}

UINT TrackbarInst_SetId(tKWTRACKBAR* t, UINT id) {
    if (t) t->id = id;
    return id;
}

// Default handling of a report: turns the code into a new position and stores it with a repaint.
// Returns the position after clamping.
int TrackbarInst_DefScrollProc(tKWTRACKBAR* t, int code, int, int lineStep, int pageStep) {
    if (!t) return 0;
    const int p = kwctl::StepRule(kwctl::StepKind::Trackbar, TbHas(t, TbVertical), code, t->position, t->minimum,
                                  t->maximum, lineStep, pageStep);
    return int(TrackbarInst_Message(t, KWCM_SETPOS, 1, p));
}

int Trackbar_DefScrollProc(LPARAM, int code, HWND window, int lineStep, int pageStep) {
    if (!window) return 0;
    const kwctl::WindowValue v = kwctl::ReadWindowValue(window);
    // Only our own window proc's record says whether it is vertical.
    const bool ours = GetWindowLongPtrA(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&TrackbarWndProc);
    // In a window of another class the extra bytes hold something else, so they must not be read
    // as a record.
    const tKWTRACKBAR* t = ours ? TbOf(window) : nullptr;
    const bool vertical = t && TbHas(t, TbVertical);
    const int p =
        kwctl::StepRule(kwctl::StepKind::Trackbar, vertical, code, v.position, v.minimum, v.maximum, lineStep, pageStep);
    return int(SendMessageA(window, KWCM_SETPOS, 1, p));
}

BOOL TrackbarInitialize(HMODULE module, LPCSTR className) {
    return kwctl::RegisterControlClass(module, className, TrackbarWndProc, 0x400B, sizeof(void*),
                                       KwGetUICursor(32512), kwctl::SysColorClassBrush(COLOR_BTNFACE));
}

BOOL TrackbarTerminate(HMODULE module, LPCSTR className) { return UnregisterClassA(className, module); }

// May be called repeatedly: a class that is already registered is left alone, since registering it
// a second time would fail.
BOOL KwTrackbar_EnsureRegistered() {
    WNDCLASSA existing{};
    if (GetClassInfoA(nullptr, KWTRACKBAR_CLASSNAME, &existing)) return TRUE;
    return TrackbarInitialize(kwf::KernelModule(), KWTRACKBAR_CLASSNAME);
}
