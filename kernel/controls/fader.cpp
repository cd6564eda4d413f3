// The fader (see fader.h): layout, value-pixel mapping, gestures, keys, drawing, the window form.
#include "kernel/controls/fader.h"

#include <cstdlib>

#include "kernel/controls/ctlshared.h"
#include "kernel/foundation/uilook.h"

using kwctl::Clamp;

namespace {

// Bits of f->flags, of three kinds: settings taken from the style or from messages, results of the
// last FdLayout (FdTooSmall, FdFits, FdNoThumb), and passing state of a gesture (FdFine,
// FdIgnoreMove, FdRightInDrag). FdCaretDirty asks FdPlaceCaret to create the caret anew.
enum : DWORD {
    FdDisabled = 1u << 0,
    FdFocused = 1u << 1,
    FdWindowless = 1u << 2,
    FdVertical = 1u << 3,
    FdDual = 1u << 4,
    FdNoTicks = 1u << 5,
    FdTooSmall = 1u << 6,
    FdNoThumb = 1u << 7,
    FdWindowed = 1u << 8,
    FdManyColors = 1u << 9,
    FdDefaultLook = 1u << 10,
    FdFits = 1u << 11,
    FdFineRequested = 1u << 12,
    FdFine = 1u << 13,
    FdIgnoreMove = 1u << 14,
    FdRightInDrag = 1u << 15,
    FdCaretDirty = 1u << 16,
    FdNotifyCmd = 1u << 17,
    FdGang = 1u << 18,
    FdNoGangZone = 1u << 19,
};

// Used on f->window, which for a windowless fader is the host's window, so the host's own timers
// must keep clear of this id.
constexpr UINT_PTR kFdTimerId = 42;
constexpr UINT kFdRepeatMs = 250;
// The hit code of a thumb. FdHitTest gives 0 to 3 for places beside the thumbs, which are the
// values of SB_LINEUP to SB_PAGEDOWN, so f->dragMode can be reported as a scroll code as it
// stands; -1 means no gesture.
constexpr int kFdThumbHit = 5;

// Process-wide: the memory DC and how many faders share it.
HDC g_fdMemDc = nullptr;
int g_fdCount = 0;

// With several bits in `flag` this is true when at least one of them is set.
bool Has(const tKWFADER* f, DWORD flag) { return (f->flags & flag) != 0; }
// Takes several bits joined with |, which it sets or clears together.
void Set(tKWFADER* f, DWORD flag, bool on) { f->flags = on ? (f->flags | flag) : (f->flags & ~flag); }

kwctl::Taper FdTaper(const tKWFADER* f) {
    return (f->style & KWFDS_TAPER) ? kwctl::Taper::Fader : kwctl::Taper::None;
}
// Must run after a change of range or taper style and before the next value-pixel conversion,
// since FdPixel and FdValueAt work from the record it fills.
void FdComputeTaper(tKWFADER* f) { kwctl::ComputeTaperOf(*f, FdTaper(f)); }
int FdPixel(const tKWFADER* f, int value) { return kwctl::PixelOf(*f, FdTaper(f), Has(f, FdVertical), value); }
int FdValueAt(const tKWFADER* f, int c) { return kwctl::ValueAtPixelOf(*f, FdTaper(f), Has(f, FdVertical), c); }

// Places the thumbs along the travel, centred on the pixel of their position: pixel 100 and length
// 18 give 91 to 109. The sides across are left as FdLayout set them. Call it after each change of
// positions, or drawing and hit tests use the old place.
void FdThumbRects(tKWFADER* f) {
    for (int k = 0; k < f->thumbCount; ++k) {
        RECT& r = f->thumbs[k].rect;
        const int start = FdPixel(f, f->positions[k]) - f->thumbLength / 2;
        if (Has(f, FdVertical)) {
            r.top = start;
            r.bottom = start + f->thumbLength;
        } else {
            r.left = start;
            r.right = start + f->thumbLength;
        }
    }
}

// FdLayout calls this just when there is no thumb bitmap, whose own size otherwise gives the
// length.
void FdThumbLengthFromStyle(tKWFADER* f) {
    if (Has(f, FdDefaultLook)) f->thumbLength = 18;
    else f->thumbLength = (f->style & KWFDS_THUMBSIZE) == 0x0010 ? 10 : 20;
}

// The margin is the channel's border, which is taken off both ends of the travel. The default look
// ignores the channel bits of the style.
void FdChannelMetrics(const tKWFADER* f, int& width, int& margin) {
    if (Has(f, FdDefaultLook)) {
        width = 5;
        margin = 1;
    } else if ((f->style & KWFDS_CHANNELMASK) == 0x0100) {
        width = 10;
        margin = 1;
    } else {
        width = 8;
        margin = 2;
    }
}

void FdBuildCache(tKWFADER* f);

// Derives all geometry from rect, style, look, thumb length and range, so it must run again after
// a change to any of these. The order matters: thumb length and channel metrics give the end
// insets, these give the channel and travel, and the travel is needed for the thumb rectangles and
// the cached image.
void FdLayout(tKWFADER* f) {
    f->background = f->rect;
    const bool vertical = Has(f, FdVertical), dual = Has(f, FdDual);
    RECT r = f->rect;
    int cross = vertical ? r.right - r.left : r.bottom - r.top;
    // Two thumbs share an odd width, with the odd pixel going to the first lane: 30 becomes 29,
    // split into 15 and 14. f->background keeps the full rectangle, so the dropped pixel is still
    // painted.
    if (dual && cross > 0 && cross % 2 == 0) {
        --cross;
        (vertical ? r.right : r.bottom) -= 1;
    }
    const int along = vertical ? r.bottom - r.top : r.right - r.left;
    f->thumbInsetX = f->thumbInsetY = 2;
    if (!f->thumbBitmap) FdThumbLengthFromStyle(f);
    int margin = 1;
    FdChannelMetrics(f, f->channelWidth, margin);
    f->marginX = f->marginY = margin;
    // Free space at each end, half a thumb less the margin, so that a thumb at the end of the
    // travel stays inside the rectangle. Length 18 with margin 1 gives 8 and 8; an odd length of
    // 11 gives 4 and 5.
    const int a = f->thumbLength / 2 - margin, b = f->thumbLength - margin - f->thumbLength / 2;
    const int needAcross = dual ? (vertical ? 14 : 28) : f->channelWidth;
    // The least length is the thumb plus both end insets, 18 + 8 + 8 = 34 in the default look.
    // FaderInst_GetMinSize works out the same sum, so change the two together.
    if (along < f->thumbLength + a + b || cross < needAcross || cross < f->channelWidth) {
        // The channel and thumb rectangles keep their old values on this path. FdHitTest gives up
        // on FdNoThumb and the drawing on FdTooSmall before reading them. The flags must be set
        // before FdBuildCache, which checks FdTooSmall.
        Set(f, FdNoTicks | FdTooSmall | FdNoThumb, true);
        f->travel = 0;
        FdBuildCache(f);  // drops it: a fader too small shows only its background
        return;
    }
    Set(f, FdNoTicks, (f->style & KWFDS_TICKS) == 0);
    Set(f, FdTooSmall, false);
    // A disabled fader shows its channel without a thumb, and through the same flag FdHitTest
    // refuses the mouse.
    Set(f, FdNoThumb, Has(f, FdDisabled));
    const int crossStart = vertical ? r.left : r.top, crossEnd = vertical ? r.right : r.bottom;
    const auto setAcross = [&](RECT& t, int s, int e) {
        if (vertical) {
            t.left = s;
            t.right = e;
        } else {
            t.top = s;
            t.bottom = e;
        }
    };
    if (!dual) {
        int s = crossStart, e = crossEnd;
        // The default thumb is at most 13 pixels across and centred: in a space from 0 to 30 it
        // lies from 8 to 21.
        if (Has(f, FdDefaultLook) && e - s > 13) {
            s = (s + e - 13) / 2;
            e = s + 13;
        }
        setAcross(f->thumbs[0].rect, s, e);
        f->thumbs[0].split = (s + e) / 2;
    } else {
        // For 29 pixels from 0 the lanes are 0 to 15 and 15 to 29, with splits at 7 and 20.
        // FdHitTest takes the inner part between the splits as a grip on both thumbs, here pixels
        // 8 to 20.
        const int half = cross / 2, extra = cross % 2;
        setAcross(f->thumbs[0].rect, crossStart, crossStart + half + extra);
        setAcross(f->thumbs[1].rect, crossStart + half + extra, crossEnd);
        f->thumbs[0].split = crossStart + (half + extra) / 2;
        f->thumbs[1].split = crossEnd - (half + extra) / 2 - 2;
    }
    f->acrossInset = (cross - f->channelWidth) / 2;
    // The 8 pixel channel gets one more pixel on its right or lower side: across 20 pixels the
    // inset is 6 and the channel runs from 6 to 15.
    const bool farExtension = !Has(f, FdDefaultLook) && f->channelWidth == 8;
    RECT& c = f->channel;
    if (vertical) {
        c = RECT{r.left + f->acrossInset, r.top + a, r.right - f->acrossInset + (farExtension ? 1 : 0), r.bottom - b};
        // The travel leaves out the margin at both ends. A default fader 100 pixels tall has a
        // channel from 8 to 92, which is 84 pixels, and so a travel of 82.
        f->travel = (c.bottom - c.top) - 2 * f->marginY;
    } else {
        c = RECT{r.left + a, r.top + f->acrossInset, r.right - b, r.bottom - f->acrossInset + (farExtension ? 1 : 0)};
        f->travel = (c.right - c.left) - 2 * f->marginX;
    }
    // Set when the range has no more steps than the travel has pixels; FdDragStep then does not
    // switch to fine movement by itself. The 64-bit difference keeps a range across the whole of
    // int from overflowing.
    Set(f, FdFits, int64_t(f->maximum) - f->minimum <= f->travel);
    FdThumbRects(f);
    Set(f, FdCaretDirty, true);
    // Last, because the image is drawn from the channel, ticks and thumb sizes worked out above.
    FdBuildCache(f);
}

// The window form is repainted at once, so a drag stays in step with the pointer even while mouse
// messages keep coming. A windowless fader just marks its part of the host's window, to be painted
// with the rest of the host.
void FdInvalidate(tKWFADER* f) {
    if (!f->window) return;
    InvalidateRect(f->window, &f->rect, FALSE);
    if (!Has(f, FdWindowless)) UpdateWindow(f->window);
}

// Hands out the record's own position array, not a copy, so the receiver sees the live values and
// what it writes there becomes the fader's position. Callers therefore store new positions before
// they report.
void FdReport(tKWFADER* f, int code, UINT mask) {
    if (f->scrollProc) f->scrollProc(f, f->id, f->scrollData, code, f->positions, mask);
}

// The pixels of every thumb, to repaint only when one moved.
struct FdPixels {
    int p[2];
};
// Reads both slots even with one thumb; FdMoved compares just the thumbs in use. Comparing pixels
// rather than values skips the repaint when a small change of value leaves the thumb where it was.
FdPixels FdSnapshot(const tKWFADER* f) { return {{FdPixel(f, f->positions[0]), FdPixel(f, f->positions[1])}}; }
bool FdMoved(const tKWFADER* f, const FdPixels& before) {
    const FdPixels now = FdSnapshot(f);
    for (int k = 0; k < f->thumbCount; ++k)
        if (now.p[k] != before.p[k]) return true;
    return false;
}

// Covers the second slot also when one thumb is in use, so that it holds a value within the range
// if KWFDM_SETUP later makes the fader dual.
void FdClampAll(tKWFADER* f) {
    for (int k = 0; k < 2; ++k) f->positions[k] = Clamp(f->positions[k], f->minimum, f->maximum);
}

// The steps build on each other: the ends are put in order before the default position and taper
// are taken from them, and the thumbs are placed after the taper is known and the positions are
// back in range. A default position set earlier is replaced.
void FdRangeChanged(tKWFADER* f) {
    kwctl::NormaliseRange(f->minimum, f->maximum);
    f->defaultPosition = kwctl::DefaultPosition(f->minimum, f->maximum, false);
    FdComputeTaper(f);
    Set(f, FdFits, int64_t(f->maximum) - f->minimum <= f->travel);
    FdClampAll(f);
    FdThumbRects(f);
}

// Hit test: the code, the thumb index and the mask of thumbs taken.
int FdHitTest(const tKWFADER* f, POINT pt, bool shift, int& index, UINT& mask) {
    // A hit beside the thumbs leaves these at the current selection, so holding the channel moves
    // the thumbs that were selected before.
    index = f->active;
    mask = f->selected;
    if (Has(f, FdNoThumb) || !PtInRect(&f->rect, pt)) return -1;
    const bool gang = Has(f, FdGang);
    const UINT all = f->thumbCount == 2 ? 3u : 1u;
    // Shift reverses the gang setting for the moment: either one alone makes a hit on one thumb
    // take all of them, both together take the thumb that was hit.
    if ((gang && !shift) || (!gang && shift)) {
        for (int k = 0; k < f->thumbCount; ++k)
            if (PtInRect(&f->thumbs[k].rect, pt)) {
                index = k;
                mask = all;
                return kFdThumbHit;
            }
    } else {
        for (int k = 0; k < f->thumbCount; ++k) {
            if (!PtInRect(&f->thumbs[k].rect, pt)) continue;
            index = k;
            mask = 1u << k;
            // Even when a single thumb is aimed at, the half of it facing the other thumb takes
            // both, unless the gang zone is switched off.
            if (f->thumbCount == 2 && !Has(f, FdNoGangZone)) {
                const int across = Has(f, FdVertical) ? pt.x : pt.y;
                const bool inner = k == 0 ? across > f->thumbs[0].split : across <= f->thumbs[1].split;
                if (inner) mask = all;
            }
            return kFdThumbHit;
        }
    }
    const RECT& t = f->thumbs[f->active].rect;
    // The side of the active thumb gives the direction, 0 for up and 1 for down, and the channel
    // adds 2 to turn a line step into a page step. A press on the channel left of a horizontal
    // thumb gives 3, SB_PAGEDOWN.
    int code = Has(f, FdVertical) ? (pt.y >= t.top ? 1 : 0) : (pt.x < t.left ? 1 : 0);
    if (PtInRect(&f->channel, pt)) code += 2;
    return code;
}

// The fader's own step for keys and channel holds (notify style only).
void FdApplyStep(tKWFADER* f, int code) {
    int64_t page = f->pageStep;
    const bool ctrl = kwctl::CtrlDown();
    if (ctrl) page *= 10;
    const bool spansZero = f->maximum > 0 && f->minimum < 0;
    for (int k = 0; k < f->thumbCount; ++k) {
        if (!(f->selected & (1u << k))) continue;
        int64_t p = f->positions[k];
        switch (code) {
        case SB_LINEUP: p += f->lineStep; break;
        case SB_LINEDOWN: p -= f->lineStep; break;
        case SB_PAGEUP: p += page; break;
        case SB_PAGEDOWN: p -= page; break;
        // In a range on both sides of zero SB_TOP stops at zero, and Ctrl goes on to the maximum:
        // for -60 to 12, Home gives 0 and Ctrl+Home gives 12.
        case SB_TOP: p = (!ctrl && spansZero) ? 0 : f->maximum; break;
        case SB_BOTTOM: p = f->minimum; break;
        default: break;
        }
        f->positions[k] = int(p < f->minimum ? f->minimum : (p > f->maximum ? f->maximum : p));
    }
    FdThumbRects(f);
}

// Limits each thumb by itself, so the distance between two thumbs can shrink at an end: 95 and 80
// moved by 10 up to a maximum of 100 become 100 and 90. The caller updates the thumb rectangles.
void FdMoveSelected(tKWFADER* f, int64_t delta) {
    for (int k = 0; k < f->thumbCount; ++k) {
        if (!(f->selected & (1u << k))) continue;
        const int64_t p = f->positions[k] + delta;
        f->positions[k] = int(p < f->minimum ? f->minimum : (p > f->maximum ? f->maximum : p));
    }
}

// One step of a running gesture, called for the press itself (`first`), for mouse moves while a
// thumb is held, and for timer ticks while the channel is held.
void FdDragStep(tKWFADER* f, int x, int y, bool first) {
    if (f->dragMode != kFdThumbHit) {
        // Held on the channel or beside it: repeat while the code still holds.
        int index = 0;
        UINT mask = 0;
        const int code = FdHitTest(f, POINT{x, y}, kwctl::ShiftDown(), index, mask);
        // Steps pause as soon as the thumb reaches the pointer, because the hit code then becomes
        // that of the thumb or of the other side. The index and mask found here are dropped, so
        // the selection made by the press stays.
        if (code != f->dragMode) return;
        // With the notify style the fader moves itself and then reports. Without it the code alone
        // is sent, and the receiver sets the new position, for instance through
        // Fader_DefScrollProc.
        if (f->style & KWFDS_NOTIFY) {
            FdApplyStep(f, code);
            FdInvalidate(f);
        }
        FdReport(f, code, f->selected);
        return;
    }
    const bool wasFine = Has(f, FdFine);
    // Fine movement starts on a slow, short move and is easier to keep than to enter: from -6 to 5
    // pixels after more than 30 ms starts it, from -8 to 7 pixels after more than 10 ms keeps it.
    // This stops it from flickering on and off at one speed.
    const int lo = wasFine ? -8 : -6, hi = wasFine ? 8 : 6;
    const DWORD thresholdMs = wasFine ? 10 : 30;
    const DWORD now = DWORD(GetMessageTime());
    const int dx = x - f->lastX, dy = y - f->lastY;
    bool fine = Has(f, FdFineRequested);
    // The times are unsigned, so the difference stays right when the message clock wraps.
    if (!Has(f, FdFits) && dx >= lo && dx < hi && dy >= lo && dy < hi && now - f->lastTime > thresholdMs) fine = true;
    // Once the pointer has left the active thumb, slowness no longer counts and fine movement
    // needs the right button or Ctrl.
    if (!PtInRect(&f->thumbs[f->active].rect, POINT{x, y})) fine = Has(f, FdFineRequested);
    Set(f, FdFine, fine);
    const bool vertical = Has(f, FdVertical);
    const int c = vertical ? y : x, c0 = vertical ? f->lastY : f->lastX;
    bool changed = false, warped = false;
    POINT pointer{x, y};
    if (c != c0) {
        if (fine) {
            const int d = c - c0;
            // Two pixels of pointer movement make one step of value, rounded away from zero so
            // that a single pixel still counts: 1 gives 1, 2 gives 1, 3 gives 2 and -3 gives -2.
            // On a vertical fader the sign turns, since y grows downwards.
            const int h = d >= 0 ? (d + 1) / 2 : (d - 1) / 2;
            const int64_t delta = vertical ? -int64_t(h) : int64_t(h);
            const int64_t want = f->positions[f->active] + delta;
            const int target = int(want < f->minimum ? f->minimum : (want > f->maximum ? f->maximum : want));
            // When the active thumb is already at its limit nothing moves, the other selected
            // thumb included.
            if (target != f->positions[f->active]) {
                FdMoveSelected(f, delta);
                changed = true;
                // The thumb moved less than the pointer, so the pointer is put back to the spot
                // where it gripped the thumb. It would otherwise slide off the thumb and end the
                // fine movement.
                const int pix = FdPixel(f, f->positions[f->active]);
                if (vertical) pointer.y = pix - f->grabY;
                else pointer.x = pix - f->grabX;
                warped = true;
            }
        } else {
            const int v = FdValueAt(f, c + (vertical ? f->grabY : f->grabX));
            // Measured from the start of the drag and not from the last step, so a thumb stopped
            // at its limit regains its distance on the way back. From 50 and 95 in 0 to 100,
            // dragging the first to 70 gives 70 and 100, and returning to 50 gives 50 and 95.
            const int64_t delta = int64_t(v) - f->startPositions[f->active];
            for (int k = 0; k < f->thumbCount; ++k) {
                if (!(f->selected & (1u << k))) continue;
                const int64_t p = f->startPositions[k] + delta;
                const int np = int(p < f->minimum ? f->minimum : (p > f->maximum ? f->maximum : p));
                if (np != f->positions[k]) changed = true;
                f->positions[k] = np;
            }
        }
    }
    // The remembered point is where the pointer is being put, so the mouse move caused by
    // SetCursorPos measures no distance and does not move the thumb again.
    f->lastX = pointer.x;
    f->lastY = pointer.y;
    f->lastTime = now;
    if (warped) {
        // Drops a mouse move that arrives while the pointer is being placed, as it would start a
        // nested step on half-updated state.
        Set(f, FdIgnoreMove, true);
        POINT screen = pointer;
        ClientToScreen(f->window, &screen);
        // Where the pointer cannot be moved (Wayland) the next step starts from where it is.
        if (!SetCursorPos(screen.x, screen.y)) {
            f->lastX = x;
            f->lastY = y;
        }
        Set(f, FdIgnoreMove, false);
    }
    // The press itself reports a track even if nothing moved, so the receiver sees the values at
    // the start.
    if (first || changed) {
        FdThumbRects(f);
        FdInvalidate(f);
        FdReport(f, SB_THUMBTRACK, f->selected);
    }
}

void FdShowCaret(tKWFADER* f, bool show);

// Ends a gesture on button up, Escape or WM_CANCELMODE. A thumb drag reports its final position
// first and SB_ENDSCROLL after it; a channel hold reports just the latter.
void FdEndGesture(tKWFADER* f, bool buttonUp) {
    if (f->dragMode == -1 || GetCapture() != f->window) return;
    const int mode = f->dragMode;
    // Cleared before the capture is released and the reports go out, so that code they run finds
    // no gesture, and a second call returns at the check above.
    f->dragMode = -1;
    ReleaseCapture();
    Set(f, FdFine | FdFineRequested, false);
    if (mode == kFdThumbHit) FdReport(f, SB_THUMBPOSITION, f->selected);
    if (f->repeatTimer) {
        KillTimer(f->window, kFdTimerId);
        f->repeatTimer = 0;
    }
    FdReport(f, SB_ENDSCROLL, f->selected);
    FdShowCaret(f, true);
    FdThumbRects(f);
    FdInvalidate(f);
    if (buttonUp && Has(f, FdNotifyCmd)) kwctl::SendCommand(f->window, f->owner, f->id, KWCN_BUTTONUP);
}

// Starts a gesture from the hit under the pointer, and does nothing on a fader without a thumb.
// The start positions must be saved before the first step, because coarse drags count from them
// and Escape goes back to them.
void FdBeginGesture(tKWFADER* f, int x, int y) {
    if (Has(f, FdNoThumb)) return;
    int index = 0;
    UINT mask = 0;
    const int code = FdHitTest(f, POINT{x, y}, kwctl::ShiftDown(), index, mask);
    if (code == -1) return;
    f->active = index;
    f->selected = mask;
    f->startPositions[0] = f->positions[0];
    f->startPositions[1] = f->positions[1];
    if (code == kFdThumbHit) {
        const int pix = FdPixel(f, f->startPositions[f->active]);
        // The distance from the pointer to the thumb's centre is kept through the drag, so the
        // thumb does not jump when gripped off centre: centre 100 pressed at 96 gives 4, and the
        // pointer at 120 then reads pixel 124. The axis across stays 0.
        f->grabX = Has(f, FdVertical) ? 0 : pix - x;
        f->grabY = Has(f, FdVertical) ? pix - y : 0;
        f->lastX = x;
        f->lastY = y;
        f->lastTime = DWORD(GetMessageTime());
    }
    // Hidden while the thumbs move under it; FdEndGesture shows it again. HideCaret calls add up,
    // so each one needs its ShowCaret.
    FdShowCaret(f, false);
    SetCapture(f->window);
    f->dragMode = code;
    FdReport(f, KWSB_BEGINSCROLL, f->selected);
    // A thumb drag follows the mouse moves and needs no timer. For a channel hold the call below
    // makes the first step at once and the timer the later ones.
    if (code != kFdThumbHit) f->repeatTimer = SetTimer(f->window, kFdTimerId, kFdRepeatMs, nullptr);
    FdDragStep(f, x, y, true);
}

void FdPress(tKWFADER* f, UINT message, WPARAM wParam, int x, int y) {
    // A double click on a thumb starts no gesture. One thumb, or both taken together, goes to the
    // default position; one thumb of a pair passes its value to the other, so a double click on
    // the outer half of a thumb at 70 brings the second to 70. Elsewhere it acts as a plain press.
    if (message == WM_LBUTTONDBLCLK) {
        int index = 0;
        UINT mask = 0;
        const int code = FdHitTest(f, POINT{x, y}, kwctl::ShiftDown(), index, mask);
        if (code == kFdThumbHit) {
            f->active = index;
            f->selected = mask;
            const UINT all = f->thumbCount == 2 ? 3u : 1u;
            if (f->thumbCount == 1 || mask == all) {
                for (int k = 0; k < f->thumbCount; ++k)
                    f->positions[k] = Clamp(f->defaultPosition, f->minimum, f->maximum);
            } else {
                const int other = 1 - index;
                f->positions[other] = Clamp(f->positions[index], f->minimum, f->maximum);
            }
            FdThumbRects(f);
            FdInvalidate(f);
            FdReport(f, SB_THUMBPOSITION, mask);
            return;
        }
    }
    if (!(f->style & KWFDS_NOFOCUSCLICK) && GetFocus() != f->window) SetFocus(f->window);
    // With the right button already down the press gives the focus and nothing more.
    if (wParam & MK_RBUTTON) return;
    if (Has(f, FdNotifyCmd)) kwctl::SendCommand(f->window, f->owner, f->id, KWCN_BUTTONDOWN);
    FdBeginGesture(f, x, y);
}

// Focus marks: a grey caret over the one thumb of the default look, else a caret bitmap of the
// control's size with a pattern over each selected thumb.
void FdBuildCaret(tKWFADER* f) {
    if (f->caretBitmap) {
        DeleteObject(f->caretBitmap);
        f->caretBitmap = nullptr;
    }
    const int w = f->rect.right - f->rect.left, h = f->rect.bottom - f->rect.top;
    if (w <= 0 || h <= 0) return;
    f->caretBitmap = CreateBitmap(w, h, 1, 1, nullptr);
    if (!f->caretBitmap) return;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, f->caretBitmap);
    // A caret is drawn by inverting, so the black parts of the bitmap leave the control unchanged
    // and just the patterned thumb areas show.
    PatBlt(mem, 0, 0, w, h, BLACKNESS);
    for (int k = 0; k < f->thumbCount; ++k) {
        if (!(f->selected & (1u << k))) continue;
        RECT t = f->thumbs[k].rect;
        InflateRect(&t, -f->thumbInsetX, -f->thumbInsetY);
        // The thumb rectangles are in the window's coordinates, while the bitmap starts at the
        // fader's own corner.
        OffsetRect(&t, -f->rect.left, -f->rect.top);
        FillRect(mem, &t, KwGetUIBrush(10001));
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

// Makes the caret when its shape is out of date and otherwise just moves it. CreateCaret leaves
// the new caret hidden, so callers that want it seen call ShowCaret afterwards.
void FdPlaceCaret(tKWFADER* f) {
    if (!Has(f, FdFocused) || !f->window) return;
    if (Has(f, FdDefaultLook) && f->thumbCount == 1) {
        RECT t = f->thumbs[0].rect;
        InflateRect(&t, -f->thumbInsetX, -f->thumbInsetY);
        if (Has(f, FdCaretDirty)) {
            // A bitmap handle of 1 asks Windows for a grey caret of the given size; no bitmap of
            // the fader's own is involved.
            CreateCaret(f->window, reinterpret_cast<HBITMAP>(1), t.right - t.left, t.bottom - t.top);
            Set(f, FdCaretDirty, false);
        }
        SetCaretPos(t.left, t.top);
    } else {
        if (Has(f, FdCaretDirty) || !f->caretBitmap) {
            FdBuildCaret(f);
            CreateCaret(f->window, f->caretBitmap, 0, 0);
            Set(f, FdCaretDirty, false);
        }
        SetCaretPos(f->rect.left, f->rect.top);
    }
}

void FdShowCaret(tKWFADER* f, bool show) {
    if (!Has(f, FdFocused) || !f->window) return;
    if (show) {
        FdPlaceCaret(f);
        ShowCaret(f->window);
    } else {
        HideCaret(f->window);
    }
}

void FdSetFocus(tKWFADER* f) {
    Set(f, FdFocused, true);
    if (Has(f, FdNotifyCmd)) kwctl::SendCommand(f->window, f->owner, f->id, KWCN_SETFOCUS);
    // The caret was destroyed when the focus last went away, so it must be created again even if
    // size and selection are the same.
    Set(f, FdCaretDirty, true);
    FdPlaceCaret(f);
    ShowCaret(f->window);
}

// The focus flag goes first, so that a paint caused by the messages below does not create the
// caret again. The window form sends its notice whatever the style, the windowless form just with
// the command style.
void FdKillFocus(tKWFADER* f) {
    Set(f, FdFocused, false);
    if (!Has(f, FdWindowless)) kwctl::SendKillFocusNotify(f->window, f->id);
    else if (Has(f, FdNotifyCmd)) kwctl::SendCommand(f->window, f->owner, f->id, KWCN_KILLFOCUS);
    DestroyCaret();
    // After DestroyCaret, because the caret uses this bitmap until then and does not free it.
    if (f->caretBitmap) {
        DeleteObject(f->caretBitmap);
        f->caretBitmap = nullptr;
    }
}

// Up and right both raise the value. The result is -1 for a key that is not a step.
int FdKeyCode(WPARAM key) {
    switch (key) {
    case VK_PRIOR: return SB_PAGEUP;
    case VK_NEXT: return SB_PAGEDOWN;
    case VK_HOME: return SB_TOP;
    case VK_END: return SB_BOTTOM;
    case VK_UP:
    case VK_RIGHT: return SB_LINEUP;
    case VK_DOWN:
    case VK_LEFT: return SB_LINEDOWN;
    default: return -1;
    }
}

void FdKey(tKWFADER* f, UINT message, WPARAM key, LPARAM keyData) {
    // During a gesture the keys are swallowed. Escape puts back both start positions before ending
    // it, so that a thumb drag's closing report carries the restored values.
    if (f->dragMode != -1 && GetCapture() == f->window) {
        if (message == WM_KEYDOWN && key == VK_ESCAPE) {
            f->positions[0] = f->startPositions[0];
            f->positions[1] = f->startPositions[1];
            FdEndGesture(f, true);
        }
        return;
    }
    const int code = FdKeyCode(key);
    if (message == WM_KEYUP) {
        // Closes the step reports of a held key, which repeats on key down, in the way a button
        // release closes a mouse gesture.
        if (code != -1) FdReport(f, SB_ENDSCROLL, f->selected);
        return;
    }
    if (kwctl::IsDigitKey(key)) {
        if (f->dragMode != -1) return;
        // A digit stands for tenths of the range: 5 gives 50 in 0 to 100 and -24 in -60 to 12. Key
        // 9 reaches 90 percent; the maximum has no digit.
        const int64_t v = f->minimum + (int64_t(f->maximum) - f->minimum) * int64_t(key - '0') / 10;
        for (int k = 0; k < f->thumbCount; ++k)
            if (f->selected & (1u << k)) f->positions[k] = Clamp(int(v), f->minimum, f->maximum);
        FdThumbRects(f);
        FdInvalidate(f);
        FdReport(f, SB_THUMBPOSITION, f->selected);
        return;
    }
    if (code != -1) {
        if (f->style & KWFDS_NOTIFY) {
            FdApplyStep(f, code);
            FdInvalidate(f);
        }
        FdReport(f, code, f->selected);
        return;
    }
    const bool letter = key == 'L' || key == 'R' || key == 'B' || key == 'C' || key == 'G' || key == 'S';
    // L takes the first thumb and R the second, while the other letters take both. The caret shows
    // the selection, so it has to be built again.
    if (letter && (f->style & KWFDS_NOTIFY) && f->thumbCount == 2) {
        f->selected = key == 'L' ? 1u : (key == 'R' ? 2u : 3u);
        f->active = key == 'R' ? 1 : 0;
        Set(f, FdCaretDirty, true);
        FdInvalidate(f);
        return;
    }
    // With one thumb these letters do nothing and are not passed on. The keypad digits and Clear
    // are held back in the same way, and what remains goes to the owner as a key notice.
    if (letter && f->thumbCount == 1) return;
    if (key == VK_CLEAR || (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)) return;
    kwctl::SendKeyNotify(f->window, f->owner, f->id, key, keyData);
}

void FdWheel(tKWFADER* f, WPARAM wParam) {
    const int delta = SHORT(HIWORD(wParam));
    // A full notch of 120 moves 10 units of value, or 1 with Ctrl. The division drops fractions,
    // so half a notch with Ctrl gives 0, and the reports below still go out.
    const int steps = delta * (kwctl::CtrlDown() ? 1 : 10) / 120;
    FdMoveSelected(f, steps);
    FdThumbRects(f);
    FdInvalidate(f);
    // A wheel turn is reported as a whole gesture, so a receiver that waits for the end of
    // scrolling needs no special case.
    FdReport(f, KWSB_BEGINSCROLL, f->selected);
    FdReport(f, SB_THUMBTRACK, f->selected);
    FdReport(f, SB_ENDSCROLL, f->selected);
}

// ---- drawing ----

void FdDrawChannel(const tKWFADER* f, HDC dc) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const bool vertical = Has(f, FdVertical);
    if (Has(f, FdDefaultLook)) {
        RECT in = f->channel;
        InflateRect(&in, -f->marginX, -f->marginY);
        if (vertical) {
            in.left = f->channel.left + f->marginX;
            in.right = f->channel.right - f->marginX;
        }
        kwctl::FillColor(dc, in, face);
        const COLORREF fill = kwctl::FourFifths(face);
        if (Has(f, FdDisabled)) {
            kwctl::FillColor(dc, in, fill);
        } else {
            // Each thumb's lane is filled from the low end of the range to the thumb: from the
            // thumb down when vertical, from the left up to it when horizontal. Two thumbs halve
            // the channel lengthwise. A disabled fader has no level to show and is filled as a
            // whole.
            for (int k = 0; k < f->thumbCount; ++k) {
                RECT lane = in;
                if (f->thumbCount == 2) {
                    if (vertical) {
                        const int mid = (in.left + in.right) / 2;
                        (k == 0 ? lane.right : lane.left) = mid;
                    } else {
                        const int mid = (in.top + in.bottom) / 2;
                        (k == 0 ? lane.bottom : lane.top) = mid;
                    }
                }
                const int pix = FdPixel(f, f->positions[k]);
                if (vertical) lane.top = Clamp(pix, lane.top, lane.bottom);
                else lane.right = Clamp(pix, lane.left, lane.right);
                kwctl::FillColor(dc, lane, fill);
            }
        }
        kwctl::DrawSunkenLines(dc, f->channel);
    } else {
        kwctl::DrawClassicChannel(dc, f->channel, f->marginX, f->marginY, vertical, Has(f, FdManyColors));
    }
}

// A thumb bitmap comes before either look and covers the whole thumb rectangle. The drawn thumbs
// are inset, which leaves a border that still takes the mouse.
void FdDrawThumbs(const tKWFADER* f, HDC dc) {
    if (Has(f, FdNoThumb)) return;
    for (int k = 0; k < f->thumbCount; ++k) {
        const RECT& t = f->thumbs[k].rect;
        if (f->thumbBitmap) {
            kwctl::DrawThumbBitmap(dc, t, f->thumbBitmap, f->thumbMask);
        } else if (Has(f, FdDefaultLook)) {
            kwctl::DrawDefaultThumb(dc, t, f->thumbInsetX, f->thumbInsetY, Has(f, FdManyColors));
        } else {
            RECT b = t;
            InflateRect(&b, -f->thumbInsetX, -f->thumbInsetY);
            kwctl::DrawClassicThumb(dc, b);
        }
    }
}

void FdDrawTicks(const tKWFADER* f, HDC dc) {
    if (Has(f, FdNoTicks) || Has(f, FdTooSmall)) return;
    const bool vertical = Has(f, FdVertical);
    const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    // The strip across: 5 pixels beyond the channel on each side, inside the rectangle.
    const int cs = vertical ? f->channel.left : f->channel.top, ce = vertical ? f->channel.right : f->channel.bottom;
    const int rs = vertical ? f->rect.left : f->rect.top, re = vertical ? f->rect.right : f->rect.bottom;
    const int ss = cs - 5 < rs ? rs : cs - 5, se = ce + 5 > re ? re : ce + 5;
    const int s = vertical ? f->channel.top + f->marginY : f->channel.left + f->marginX;
    const COLORREF old = GetBkColor(dc);
    // A dark line with a light one beside it gives an engraved mark. The colour goes through the
    // DC's background colour, so the old one is saved before and put back after the last tick.
    const auto tick = [&](int at, int from, int to) {
        SetBkColor(dc, frame);
        if (vertical) Controls_FillSolid(dc, from, at, to - from, 1);
        else Controls_FillSolid(dc, at, from, 1, to - from);
        SetBkColor(dc, light);
        if (vertical) Controls_FillSolid(dc, from, at + 1, to - from, 1);
        else Controls_FillSolid(dc, at + 1, from, 1, to - from);
    };
    tick(s - 1, ss, se);
    tick(s - 1 + f->travel, ss, se);
    // Short ticks stand 10 pixels apart with the remainder shared between the ends; they mark
    // distance, not values. A travel of 84 gives eight at offsets 7, 17 up to 77, which leaves 7
    // pixels at both ends.
    for (int k = 1; k <= f->travel / 10; ++k) tick(s - 1 + (f->travel % 10) / 2 + 10 * k - 5, ss + 1, se - 1);
    SetBkColor(dc, old);
    // Keep the ticks off the channel.
    HBRUSH bg = GetSysColorBrush(COLOR_BTNFACE);
    RECT line = vertical ? RECT{f->channel.left - 1, f->channel.top, f->channel.left, f->channel.bottom}
                         : RECT{f->channel.left, f->channel.top - 1, f->channel.right, f->channel.top};
    FillRect(dc, &line, bg);
    if (f->channelWidth == 10) {
        line = vertical ? RECT{f->channel.right + 1, f->channel.top, f->channel.right + 2, f->channel.bottom}
                        : RECT{f->channel.left, f->channel.bottom + 1, f->channel.right, f->channel.bottom + 2};
        FillRect(dc, &line, bg);
    }
}

// Asks the owner for its dialog background so that the fader blends in. The brush is not deleted
// here, as it belongs to the owner or the system.
HBRUSH FdOwnerBrush(const tKWFADER* f, HDC dc) {
    HWND owner = kwctl::OwnerOf(f->window, Has(f, FdWindowless) ? f->owner : nullptr);
    HBRUSH brush = owner ? reinterpret_cast<HBRUSH>(SendMessageA(owner, WM_CTLCOLORDLG, WPARAM(dc), LPARAM(f->window)))
                         : nullptr;
    return brush ? brush : GetSysColorBrush(COLOR_BTNFACE);
}

// The order is needed: the tick lines run right across the channel and are covered by it, and the
// thumbs lie on top.
void FdDrawAll(const tKWFADER* f, HDC dc) {
    FillRect(dc, &f->background, FdOwnerBrush(f, dc));
    if (Has(f, FdTooSmall)) return;
    FdDrawTicks(f, dc);
    FdDrawChannel(f, dc);
    FdDrawThumbs(f, dc);
}

// The window form's cached image in the classic and bitmap looks, rebuilt by layouts and colour
// changes so that a paint copies blocks instead of redrawing gradients, bevels and ticks: the
// background (face colour, ticks, channel) in the control's place, and beside it one pre-drawn
// classic thumb per thumb (a thumb bitmap is already an image and is drawn as it is).
bool FdUsesCache(const tKWFADER* f) {
    return Has(f, FdWindowed) && !Has(f, FdDefaultLook) && !Has(f, FdTooSmall) && g_fdMemDc;
}

// Must inset as FdDrawThumbs does, or the cached thumb would land in another place than one drawn
// directly.
RECT FdThumbBody(const tKWFADER* f, int k) {
    RECT b = f->thumbs[k].rect;
    InflateRect(&b, -f->thumbInsetX, -f->thumbInsetY);
    return b;
}

// The old image goes first, whatever follows. If no cache is wanted or the bitmap cannot be made,
// cachedBackground stays null and WM_PAINT draws directly.
void FdBuildCache(tKWFADER* f) {
    if (f->cachedBackground) DeleteObject(f->cachedBackground);
    f->cachedBackground = nullptr;
    if (!FdUsesCache(f)) return;
    const int w = f->rect.right - f->rect.left, h = f->rect.bottom - f->rect.top;
    int width = w, height = h;
    for (int k = 0; k < f->thumbCount; ++k) {
        const RECT b = FdThumbBody(f, k);
        const int tw = b.right > b.left ? b.right - b.left : 0, th = b.bottom > b.top ? b.bottom - b.top : 0;
        // The thumbs are placed in a row to the right of the background: for a control 30 wide and
        // bodies 26 wide they begin at 30 and 56, and the image is 82 wide. Bodies with no size
        // left after the inset count as 0.
        f->thumbs[k].cached = f->thumbBitmap ? RECT{} : RECT{width, 0, width + tw, th};
        if (!f->thumbBitmap) {
            width += tw;
            if (th > height) height = th;
        }
    }
    HDC screen = GetDC(nullptr);
    // Made to match the screen DC: a new memory DC holds a monochrome bitmap, and an image made to
    // match that would lose its colours.
    HBITMAP image = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    if (!image) return;
    HDC mem = g_fdMemDc;
    HGDIOBJ old = SelectObject(mem, image);
    POINT origin{};
    // Lets the drawing functions use their window coordinates while the output starts at the
    // image's corner. The origin goes back before the thumbs, whose cached rectangles are in image
    // coordinates, and because the faders share this DC.
    SetViewportOrgEx(mem, -f->rect.left, -f->rect.top, &origin);
    kwctl::FillColor(mem, f->rect, GetSysColor(COLOR_BTNFACE));
    FdDrawTicks(f, mem);
    FdDrawChannel(f, mem);
    SetViewportOrgEx(mem, origin.x, origin.y, nullptr);
    if (!f->thumbBitmap)
        for (int k = 0; k < f->thumbCount; ++k) kwctl::DrawClassicThumb(mem, f->thumbs[k].cached);
    // The image must leave the shared DC here: a bitmap can be selected into one DC at a time and
    // cannot be deleted while selected.
    SelectObject(mem, old);
    f->cachedBackground = image;
}

// Copies the background and then each thumb to its current rectangle, so moving a thumb does not
// require a new image.
void FdPaintCached(const tKWFADER* f, HDC dc) {
    HDC mem = g_fdMemDc;
    HGDIOBJ old = SelectObject(mem, f->cachedBackground);
    BitBlt(dc, f->rect.left, f->rect.top, f->rect.right - f->rect.left, f->rect.bottom - f->rect.top, mem, 0, 0,
           SRCCOPY);
    if (!Has(f, FdNoThumb)) {
        for (int k = 0; k < f->thumbCount; ++k) {
            if (f->thumbBitmap) {
                kwctl::DrawThumbBitmap(dc, f->thumbs[k].rect, f->thumbBitmap, f->thumbMask);
                continue;
            }
            const RECT b = FdThumbBody(f, k), &c = f->thumbs[k].cached;
            BitBlt(dc, b.left, b.top, c.right - c.left, c.bottom - c.top, mem, c.left, c.top, SRCCOPY);
        }
    }
    SelectObject(mem, old);
}

// Shared by both forms. The record must come in zeroed: the flags are set bit by bit, FdLayout
// reads thumbBitmap, and FdBuildCache deletes cachedBackground, before any of them is given a
// value. Each call needs one FdRelease to balance the count of the shared DC.
void FdInit(tKWFADER* f, HWND window, const CREATESTRUCTA& cs, KWSCROLLPROC6 proc) {
    if (g_fdCount++ == 0) {
        HDC screen = GetDC(nullptr);
        g_fdMemDc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
    }
    f->window = window;
    f->style = DWORD(cs.style);
    f->id = UINT(reinterpret_cast<UINT_PTR>(cs.hMenu));
    f->scrollData = reinterpret_cast<LPARAM>(cs.lpCreateParams);
    f->scrollProc = proc;
    // The windowless form passes the host as both window and parent, which is how it is told
    // apart. Its owner is then the host, while a plain child window keeps none here.
    Set(f, FdWindowless, window == cs.hwndParent);
    f->owner = cs.hwndParent != GetParent(window) ? cs.hwndParent : nullptr;
    Set(f, FdVertical, (f->style & KWFDS_VERT) != 0);
    if (f->style & KWFDS_DUAL) {
        Set(f, FdDual, true);
        // Two thumbs need the notify style, since a scroll message has room for just one position.
        f->style |= KWFDS_NOTIFY;
    }
    f->thumbCount = (f->style & KWFDS_DUAL) ? 2 : 1;
    Set(f, FdNotifyCmd, (f->style & KWFDS_NOTIFYCMD) != 0);
    Set(f, FdDisabled, (cs.style & WS_DISABLED) != 0);
    f->minimum = 0;
    f->maximum = 100;
    f->defaultPosition = 50;
    f->positions[0] = f->positions[1] = f->startPositions[0] = f->startPositions[1] = 50;
    f->dragMode = -1;
    f->active = 0;
    f->selected = f->thumbCount == 2 ? 3u : 1u;
    f->lineStep = 1;
    f->pageStep = 10;
    FdComputeTaper(f);
    if (Has(f, FdWindowless)) f->rect = RECT{0, 0, cs.cx, cs.cy};
    else f->rect = RECT{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
    Set(f, FdManyColors, kwctl::ManyColors());
    f->bkColor = GetSysColor(COLOR_3DFACE);
    Set(f, FdWindowed, !Has(f, FdWindowless));
    Set(f, FdDefaultLook, true);
    // The style and tick setting are saved before the default look strips the ticks, so that
    // FaderInst_SetThumbBitmap can bring them back.
    f->savedStyle = f->style;
    f->savedNoTicks = Has(f, FdNoTicks) ? 1 : 0;
    f->style &= ~KWFDS_TICKS;
    Set(f, FdNoTicks, true);
    FdLayout(f);
}

// The thumb bitmap and mask are left alone, as they belong to the caller. The shared DC goes with
// the last fader.
void FdRelease(tKWFADER* f) {
    if (f->caretBitmap) DeleteObject(f->caretBitmap);
    if (f->cachedBackground) DeleteObject(f->cachedBackground);
    f->caretBitmap = f->cachedBackground = nullptr;
    if (g_fdCount > 0 && --g_fdCount == 0 && g_fdMemDc) {
        DeleteDC(g_fdMemDc);
        g_fdMemDc = nullptr;
    }
}

LRESULT FdPrivate(tKWFADER* f, UINT message, WPARAM wParam, LPARAM lParam) {
    // Taken before the message changes anything, so that repaintIfMoved can tell whether a thumb
    // changed its pixel.
    const FdPixels before = FdSnapshot(f);
    const auto repaintIfMoved = [&](bool repaint) {
        FdThumbRects(f);
        if (repaint && FdMoved(f, before)) FdInvalidate(f);
    };
    LRESULT result = 0;
    // Range messages are tried first; the callback brings taper, positions and thumbs in line with
    // the new range before any repaint.
    if (kwctl::RangeMessage(*f, message, wParam, lParam, result, [f](bool repaint) {
            FdRangeChanged(f);
            if (repaint) FdInvalidate(f);
        }))
        return result;
    switch (message) {
    case KWCM_GETPOS: return f->positions[0];
    case KWCM_SETPOS:
        f->positions[0] = int(lParam);
        repaintIfMoved(wParam != 0);
        return f->positions[0];
    case KWCM_SETBKCOLOR: f->bkColor = COLORREF(lParam); return 0;
    case KWCM_GETBKCOLOR: return LRESULT(f->bkColor);
    case KWCM_SETSCROLLDATA: f->scrollData = lParam; return 0;
    case KWCM_GETSCROLLDATA: return f->scrollData;
    case KWFDM_SETUP: {
        const auto* s = reinterpret_cast<const KWFADERSETUP*>(lParam);
        if (!s) return 0;
        f->minimum = s->minimum;
        f->maximum = s->maximum;
        // Before the default position is limited, as Clamp needs the ends in order.
        kwctl::NormaliseRange(f->minimum, f->maximum);
        f->defaultPosition = Clamp(s->defaultPosition, f->minimum, f->maximum);
        f->lineStep = s->lineStep;
        f->pageStep = s->pageStep;
        // A page step of 0 asks for a tenth of the range, rounded, and at least 1: 0 to 100 gives
        // 10, 0 to 72 gives 7, and 0 to 3 gives 0 and so 1.
        if (f->pageStep == 0) f->pageStep = int((int64_t(f->maximum) - f->minimum + 5) / 10);
        if (f->pageStep < 1) f->pageStep = 1;
        // Just the bits named in the mask change; the others keep their present state.
        f->style = (f->style & ~DWORD(s->styleMask)) | (DWORD(s->style) & DWORD(s->styleMask));
        f->thumbCount = (f->style & KWFDS_DUAL) ? 2 : 1;
        Set(f, FdDual, f->thumbCount == 2);
        if (f->thumbCount == 2) {
            f->style |= KWFDS_NOTIFY;
        } else {
            f->selected = 1;
            f->active = 0;
        }
        f->selected &= f->thumbCount == 2 ? 3u : 1u;
        if (!f->selected) f->selected = 1;
        FdComputeTaper(f);
        Set(f, FdVertical, (f->style & KWFDS_VERT) != 0);
        // Setup can disable the fader but not enable it; WM_ENABLE does that.
        Set(f, FdDisabled, (f->style & WS_DISABLED) != 0 || Has(f, FdDisabled));
        FdLayout(f);
        if (s->positions)
            for (int k = 0; k < f->thumbCount; ++k) f->positions[k] = Clamp(s->positions[k], f->minimum, f->maximum);
        // Needed again after FdLayout, which placed the thumbs by their old positions.
        FdThumbRects(f);
        FdInvalidate(f);
        return 0;
    }
    case KWFDM_SELECTTHUMBS: {
        UINT mask = UINT(lParam) & (f->thumbCount == 2 ? 3u : 1u);
        // At least one thumb stays selected, since keys and drags act on the selection. The active
        // thumb is the first one selected.
        if (!mask) mask = 1;
        f->selected = mask;
        f->active = (mask & 1u) ? 0 : 1;
        Set(f, FdCaretDirty, true);
        return 0;
    }
    case KWFDM_SETTHUMBPOS: {
        const int index = HIWORD(wParam);
        const bool repaint = LOWORD(wParam) != 0;
        // The high word counts thumbs from 1, and 0 means all of them with lParam pointing to an
        // array of one int per thumb. The low word asks for a repaint: MAKEWPARAM(1, 1) sets the
        // first thumb and shows it.
        if (index == 0) {
            const int* src = reinterpret_cast<const int*>(lParam);
            if (src)
                for (int k = 0; k < f->thumbCount; ++k) f->positions[k] = src[k];
            repaintIfMoved(repaint);
            return 0;
        }
        if (index > f->thumbCount) return 0;
        f->positions[index - 1] = int(lParam);
        repaintIfMoved(repaint);
        return f->positions[index - 1];
    }
    case KWFDM_GETTHUMBPOS: {
        const int index = HIWORD(wParam);
        if (index == 0) {
            if (int* out = reinterpret_cast<int*>(lParam))
                for (int k = 0; k < f->thumbCount; ++k) out[k] = f->positions[k];
            return 0;
        }
        return index <= f->thumbCount ? f->positions[index - 1] : 0;
    }
    case KWFDM_SETGANGTHUMBS: Set(f, FdGang, (lParam & 1) != 0); return 0;
    case KWFDM_GETGANGTHUMBS: return Has(f, FdGang) ? -1 : 0;
    case KWFDM_SETNOGANGZONE: Set(f, FdNoGangZone, (lParam & 1) != 0); return 0;
    case KWFDM_GETNOGANGZONE: return Has(f, FdNoGangZone) ? -1 : 0;
    default: return 0;
    }
}

// Messages common to both forms; `handled` is cleared for the ones each form treats itself.
LRESULT FdCommon(tKWFADER* f, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    const int x = SHORT(LOWORD(lParam)), y = SHORT(HIWORD(lParam));
    switch (message) {
    case WM_SETFOCUS: FdSetFocus(f); return 0;
    case WM_KILLFOCUS: FdKillFocus(f); return 0;
    case WM_ENABLE:
        Set(f, FdDisabled, wParam == 0);
        // Both reasons for hiding the thumb are checked, so enabling a fader that is too small
        // does not give it one.
        Set(f, FdNoThumb, Has(f, FdDisabled) || Has(f, FdTooSmall));
        FdInvalidate(f);
        return 0;
    case WM_CANCELMODE: FdEndGesture(f, false); return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: FdKey(f, message, wParam, lParam); return 0;
    case WM_MOUSEMOVE:
        if (Has(f, FdIgnoreMove)) return 0;
        if (f->dragMode == kFdThumbHit && GetCapture() == f->window) {
            Set(f, FdFineRequested, (wParam & (MK_RBUTTON | MK_CONTROL)) != 0);
            FdDragStep(f, x, y, false);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: FdPress(f, message, wParam, x, y); return 0;
    case WM_LBUTTONUP: FdEndGesture(f, true); return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        // A right press during a left drag just asks for fine movement. Its release is swallowed
        // too, because the default handling of a right button release would open a context menu.
        if (wParam & MK_LBUTTON) {
            Set(f, FdRightInDrag, true);
            return 0;
        }
        handled = false;
        return 0;
    case WM_RBUTTONUP:
        if (Has(f, FdRightInDrag)) {
            Set(f, FdRightInDrag, false);
            return 0;
        }
        handled = false;
        return 0;
    case WM_MOUSEWHEEL: FdWheel(f, wParam); return 105;
    case WM_SETCURSOR: {
        POINT pt{};
        GetCursorPos(&pt);
        ScreenToClient(f->window, &pt);
        int index = 0;
        UINT mask = 0;
        if (FdHitTest(f, pt, false, index, mask) == kFdThumbHit) {
            int cursor = 32512;
            // With two thumbs the cursor shows in advance which of them a press would take; when
            // it would take both, the cursor is the same as for a single thumb.
            if (f->thumbCount == 2 && mask != 3u) cursor = index == 0 ? 27 : 28;
            SetCursor(KwGetUICursor(cursor));
            return TRUE;
        }
        handled = false;
        return 0;
    }
    default: break;
    }
    // The range from WM_USER up to WM_APP. All of it counts as handled, and a message FdPrivate
    // does not know returns 0.
    if (message >= 1024 && message <= 32767) return FdPrivate(f, message, wParam, lParam);
    handled = false;
    return 0;
}

// The record's address lives in the window's extra bytes, reserved by FaderInitialize. It is null
// before WM_CREATE and after WM_DESTROY.
tKWFADER* FdOf(HWND hwnd) { return reinterpret_cast<tKWFADER*>(GetWindowLongPtrA(hwnd, 0)); }

// The window form's report: WM_NOTIFY with the notify style, else a scroll message.
LRESULT FdWindowReport(void* record, UINT id, LPARAM scrollData, int code, int* positions, UINT mask) {
    auto* f = static_cast<tKWFADER*>(record);
    HWND owner = kwctl::OwnerOf(f->window, f->owner);
    if (!owner) return 0;
    if (f->style & KWFDS_NOTIFY) {
        // The notice lives on the stack and is good just for the length of the SendMessage call,
        // so a receiver must copy what it wants to keep.
        KWFADERNOTIFY n{};
        n.hdr.hwndFrom = f->window;
        n.hdr.idFrom = id;
        n.hdr.code = UINT(KWN_SCROLL);
        n.scrollData = scrollData;
        n.thumbs = f->thumbCount;
        n.mask = mask;
        n.code = code;
        n.positions = positions;
        return SendMessageA(owner, WM_NOTIFY, id, LPARAM(&n));
    }
    // A scroll message carries 16 bits of position, and just with the two thumb codes. An owner
    // with a wider range has to ask with KWCM_GETPOS.
    const int pos = (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) ? positions[0] : 0;
    return SendMessageA(owner, Has(f, FdVertical) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(WORD(code), WORD(pos)),
                        LPARAM(f->window));
}

LRESULT CALLBACK FaderWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    tKWFADER* f = FdOf(hwnd);
    if (message == WM_CREATE) {
        auto* record = static_cast<tKWFADER*>(std::calloc(1, sizeof(tKWFADER)));
        // Returning -1 makes the creation of the window fail.
        if (!record) return -1;
        SetWindowLongPtrA(hwnd, 0, LONG_PTR(record));
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        FdInit(record, hwnd, *cs, FdWindowReport);
        return 0;
    }
    if (!f) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        FdRelease(f);
        std::free(f);
        // Messages still to come, such as WM_NCDESTROY, find null here and go to the default
        // handling.
        SetWindowLongPtrA(hwnd, 0, 0);
        return 0;
    case WM_SIZE:
        // From here on the rectangle starts at 0, 0, in the same client coordinates as the mouse
        // positions.
        GetClientRect(hwnd, &f->rect);
        FdLayout(f);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        {
            // The inner block ends the buffered paint before EndPaint takes back the DC it was
            // made for.
            kwctl::MemPaint mem(dc, f->rect.right - f->rect.left, f->rect.bottom - f->rect.top);
            if (f->cachedBackground) FdPaintCached(f, mem.Dc());
            else FdDrawAll(f, mem.Dc());
        }
        EndPaint(hwnd, &ps);
        if (Has(f, FdFocused)) FdPlaceCaret(f);
        return 0;
    }
    // The paint covers the whole control, so erasing first would just add flicker.
    case WM_ERASEBKGND: return 0;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
        Set(f, FdManyColors, kwctl::ManyColors());
        // The cached image holds the old system colours.
        FdBuildCache(f);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_CONTEXTMENU:
        if (f->dragMode != -1) return 0;
        break;
    // While the mouse is captured all keys are claimed, so that Escape cancels the drag and does
    // not reach the dialog as its cancel key.
    case WM_GETDLGCODE: return GetCapture() == hwnd ? DLGC_WANTALLKEYS : (DLGC_WANTARROWS | DLGC_WANTCHARS);
    case WM_TIMER:
        if (f->dragMode != -1) {
            // A timer message carries no pointer position, so the current one is fetched;
            // FdDragStep checks whether the held code still applies there.
            POINT pt{};
            GetCursorPos(&pt);
            ScreenToClient(hwnd, &pt);
            FdDragStep(f, pt.x, pt.y, false);
        }
        return 0;
    default: {
        bool handled = false;
        const LRESULT r = FdCommon(f, message, wParam, lParam, handled);
        if (handled) return r;
        break;
    }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

UINT FaderInst_GetSize() { return sizeof(tKWFADER); }

// Uses the same sum as FdLayout: 18 + 2 * (9 - 1) = 34 in the default look, and 20 + 2 * (10 - 2)
// = 36 for the large classic thumb on the 8 pixel channel. The size of a thumb bitmap does not
// enter.
void FaderInst_GetMinSize(tKWFADER* f, SIZE* size) {
    if (!f || !size) return;
    int thumb = 18, width = 5, margin = 1;
    if (Has(f, FdDefaultLook)) {
        f->thumbLength = 18;
    } else {
        thumb = (f->style & KWFDS_THUMBSIZE) == 0x0010 ? 10 : 20;
        FdChannelMetrics(f, width, margin);
    }
    const int along = thumb + 2 * (thumb / 2 - margin);
    const int across = f->thumbCount == 2 ? 28 : width;
    *size = Has(f, FdVertical) ? SIZE{across, along} : SIZE{along, across};
}

// Packs its arguments as creation data so that both forms start through FdInit. The record must be
// zeroed. Without a rectangle the fader is too small to show until FaderInst_Move gives it one.
BOOL FaderInst_Init(tKWFADER* f, DWORD style, const RECT* rect, HWND host, UINT id, KWSCROLLPROC6 proc,
                    LPARAM scrollData) {
    CREATESTRUCTA cs{};
    cs.style = LONG(style);
    cs.x = rect ? rect->left : 0;
    cs.y = rect ? rect->top : 0;
    cs.cx = rect ? rect->right - rect->left : 0;
    cs.cy = rect ? rect->bottom - rect->top : 0;
    cs.hwndParent = host;
    cs.hMenu = reinterpret_cast<HMENU>(UINT_PTR(id));
    cs.lpCreateParams = reinterpret_cast<void*>(scrollData);
    FdInit(f, host, cs, proc);
    return TRUE;
}

void FaderInst_Deinit(tKWFADER* f) {
    if (f) FdRelease(f);
}

// Leaves background and ticks to the host; the WM_ERASEBKGND case of FaderInst_Message draws
// everything.
void FaderInst_Draw(tKWFADER* f, HDC dc) {
    if (!f || Has(f, FdTooSmall)) return;
    FdDrawChannel(f, dc);
    FdDrawThumbs(f, dc);
}

void FaderInst_DrawThumb(tKWFADER* f, HDC dc) {
    if (f && !Has(f, FdTooSmall)) FdDrawThumbs(f, dc);
}

// Does not repaint: the host has to invalidate both the old and the new place.
void FaderInst_Move(tKWFADER* f, const RECT* rect) {
    if (!f || !rect) return;
    f->rect = *rect;
    FdLayout(f);
}

LRESULT FaderInst_Message(tKWFADER* f, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!f) return 0;
    switch (message) {
    // These concern the host's window as a whole, and the host looks after them itself.
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SIZE:
    case WM_PAINT:
    case WM_GETDLGCODE:
    case WM_CONTEXTMENU:
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE: return 0;
    case WM_ERASEBKGND:
        FdDrawAll(f, reinterpret_cast<HDC>(wParam));
        return 1;
    case WM_TIMER:
        // Windowless faders in one host share the timer id, so a tick passed to several of them
        // must act just on the one with a gesture running.
        if (f->dragMode != -1 && GetCapture() == f->window) {
            POINT pt{};
            GetCursorPos(&pt);
            ScreenToClient(f->window, &pt);
            FdDragStep(f, pt.x, pt.y, false);
        }
        return 0;
    default: {
        bool handled = false;
        // The host is not told whether the message was used; an unused one simply returns 0.
        return FdCommon(f, message, wParam, lParam, handled);
    }
    }
}

UINT FaderInst_SetId(tKWFADER* f, UINT id) {
    if (f) f->id = id;
    return id;
}

void FaderInst_SetOwnerHwnd(tKWFADER* f, HWND window) {
    if (!f || !Has(f, FdWindowless)) return;
    f->window = window;
    f->owner = window;
}

void FaderInst_SetScrollProc(tKWFADER* f, KWSCROLLPROC6 proc, LPARAM scrollData) {
    if (!f) return;
    f->scrollProc = proc;
    f->scrollData = scrollData;
}

// Returns the previous bitmap, which the caller still owns, but not its mask. A bitmap gives the
// thumb its length along the travel and brings back the style and ticks saved by FdInit; without
// one the classic thumb follows.
HBITMAP FaderInst_SetThumbBitmap(tKWFADER* f, HBITMAP bitmap, HBITMAP mask) {
    if (!f) return nullptr;
    HBITMAP previous = f->thumbBitmap;
    f->thumbBitmap = bitmap;
    f->thumbMask = mask;
    if (bitmap) {
        BITMAP bm{};
        GetObjectA(bitmap, sizeof bm, &bm);
        f->thumbLength = Has(f, FdVertical) ? bm.bmHeight : bm.bmWidth;
        f->style = f->savedStyle;
        Set(f, FdNoTicks, f->savedNoTicks != 0);
        Set(f, FdDefaultLook, false);
    } else {
        Set(f, FdDefaultLook, false);
        f->thumbLength = (f->style & KWFDS_THUMBSIZE) == 0x0010 ? 10 : 20;
    }
    // The cached image shows the old look: paint directly until the caller lays out again.
    if (f->cachedBackground) DeleteObject(f->cachedBackground);
    f->cachedBackground = nullptr;
    return previous;
}

// Works out the first thumb's new position from a scroll code and sets it with a repaint. The
// index 1 in the high word means the first thumb.
int FaderInst_DefScrollProc(tKWFADER* f, int code, int, int lineStep, int pageStep) {
    if (!f) return 0;
    const int p = kwctl::StepRule(kwctl::StepKind::Fader, true, code, f->positions[0], f->minimum, f->maximum,
                                  lineStep, pageStep);
    return int(FaderInst_Message(f, KWFDM_SETTHUMBPOS, MAKEWPARAM(1, 1), p));
}

int Fader_DefScrollProc(LPARAM, int code, HWND window, int lineStep, int pageStep) {
    // The extra bytes are read as a fader record just when the window runs this window procedure;
    // another window gives 0.
    if (!window || GetWindowLongPtrA(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&FaderWndProc)) return 0;
    const tKWFADER* f = FdOf(window);
    if (!f) return 0;
    const int p = kwctl::StepRule(kwctl::StepKind::Fader, true, code, int(SendMessageA(window, KWCM_GETPOS, 0, 0)),
                                  f->minimum, f->maximum, lineStep, pageStep);
    return int(SendMessageA(window, KWFDM_SETTHUMBPOS, MAKEWPARAM(1, 1), p));
}

BOOL FaderInitialize(HMODULE module, LPCSTR className) {
    // No class cursor: the fader sets one on WM_SETCURSOR.
    return kwctl::RegisterControlClass(module, className, FaderWndProc, 0x400B, sizeof(void*), nullptr,
                                       kwctl::SysColorClassBrush(COLOR_BTNFACE));
}

BOOL FaderTerminate(HMODULE module, LPCSTR className) { return UnregisterClassA(className, module); }
