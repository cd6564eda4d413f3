// Fade and gain handles of events: where they are, the drag that changes fade lengths and gain
// under one undo step, the tip beside the drag, and the curve-shape commands with their menus
// (the 5 x 5 grid of a cross-fade). The menu pictures are drawn here from the curves they stand
// for. UI thread; each view runs its own drag (its fade record), one menu at a time.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/console/panner/panner.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/tvfades.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvpaintevent.h"
#include "app/trackview/tvsnap.h"
#include "kernel/foundation/printf.h"
#include "platform/gdi.h"

namespace tvfadeedit {
namespace {

// Turns a hit on a fade or gain handle into an edit of the event's fade block. The view's hit
// record names the event and its hitCode the handle; the drag procedure rebuilds a pixel-to-tick
// layout from them on each message and keeps the values from the press in view->fadeDrag. A left
// press stores those values, the first real movement opens the undo step, and the button's release
// commits it or a cancel rolls it back. A right press and release builds a menu of curve pictures,
// and the chosen command writes one curve code. The pictures sit in a module-wide table that has
// to outlive the menu showing them.
constexpr LONG kFadeActionFadeChange = 68;
// Grid commands run from 41250 to 41274, numbered 5 * column + row; the single-curve commands of
// Fade_OnFadeTypeCommand follow directly at 41275, so the grid cannot grow without renumbering.
constexpr UINT kFadeGridFirst = 41250;
constexpr int kFadeTipChars = 80;
constexpr int kFadePictureSize = 24;
constexpr LONG kFadeGridCurves[5] = {1, 2, -2, 4, -4};  // linear, fast, slow, smooth, sharp
// Values of view->dragKind. Pressed means the button is down but nothing has changed and no undo
// step is open; dragging means a step is open if the event has a project.
constexpr int kFadeStateIdle = 0, kFadeStatePressed = 1, kFadeStateDragging = 4, kFadeStateRightPressed = 12;
// Bits of FadeDrag::flags. The first two say what a drag leaves alone: a pure gain drag keeps the
// times, a drag of a fade's end keeps the gain. The third marks the tip as wanted, and the repaint
// and hide code test it.
constexpr DWORD kFadeKeepTimes = 1, kFadeKeepGain = 2, kFadeTipShown = 4;
constexpr DWORD kFadeDoubleClickFlag = 0x20000;

// Owns the bitmaps of the current menu, one slot for each cell of the largest menu. Windows does
// not delete an item's bitmap along with its menu, so Fade_FreeMenuBitmaps has to.
HBITMAP g_fadePictures[25] = {};

// KWFADE_GAIN belongs to neither side: code that tests both sides handles it in its last branch.
bool FadeIsInSide(int kind) {
    return kind == KWFADE_IN || kind == KWFADE_IN_XFADE || kind == KWFADE_IN_GAIN;
}
bool FadeIsOutSide(int kind) {
    return kind == KWFADE_OUT || kind == KWFADE_OUT_GAIN;
}

// Five pixels expressed in ticks at the event's present zoom, rounded. An event of 9600 ticks
// drawn 200 pixels wide has 48 ticks to a pixel, so the reach is 240 ticks. An empty rectangle
// gives 0, which leaves exact matches.
LONGLONG FadeTolerance(const TrackDrawLayout* L) {
    const LONG w = L->rect.right - L->rect.left;
    if (w <= 0) return 0;
    return static_cast<LONGLONG>(static_cast<double>(L->length) / w * 5 + 0.5);
}

// Null for an event that is not on a track; callers then change the event without an undo step.
tKWPROJECT* FadeEventProject(tKWEVENT* e) {
    return e && e->track ? e->track->project : nullptr;
}

// Takes the handle kind out of a 0x300 hit code: 0x304 gives 4, while a code of another group,
// such as 0x500, gives 0, meaning no handle.
int FadeHitKind(TrackViewWnd* view) {
    const DWORD hit = view->hitCode & 0xFFFF;
    return (hit & 0xF00) == 0x300 ? static_cast<int>(hit & 0xFF) : 0;
}

// A picture of one menu item: the fade-in curve rising and, for a pair, the fade-out falling
// across it, as the cross-fade would sound.
HBITMAP FadeMakePicture(LONG curveIn, LONG curveOut, bool pair) {
    // The bitmap is made from the screen DC because a new memory DC holds a monochrome bitmap, and
    // one made compatible with that would lose the blue and red.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, kFadePictureSize, kFadePictureSize);
    ReleaseDC(nullptr, screen);
    if (!dc || !bitmap) {
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all = {0, 0, kFadePictureSize, kFadePictureSize};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 192));
    HPEN red = CreatePen(PS_SOLID, 1, RGB(192, 0, 0));
    // Screen y grows downwards, so lo (21) is silence near the bottom and hi (2) is full level
    // near the top.
    const int lo = kFadePictureSize - 3, hi = 2, l = 2, r = kFadePictureSize - 3;
    if (curveIn) {
        HGDIOBJ p = SelectObject(dc, blue);
        // Fade_DrawCurve continues from the DC's current position, so the pen must be moved to the
        // curve's start first.
        MoveToEx(dc, l, lo, nullptr);
        // The rectangle is a start and an end point, not a normalised box: its top lies below its
        // bottom here so that the curve rises.
        RECT c = {l, lo, r, hi};
        Fade_DrawCurve(dc, &c, curveIn);
        SelectObject(dc, p);
    }
    if (pair || curveOut) {
        HGDIOBJ p = SelectObject(dc, red);
        MoveToEx(dc, l, hi, nullptr);
        RECT c = {l, hi, r, lo};
        Fade_DrawCurve(dc, &c, curveOut);
        SelectObject(dc, p);
    }
    DeleteObject(blue);
    DeleteObject(red);
    // The bitmap must leave the memory DC before that DC is deleted and before a menu uses it, as
    // a bitmap cannot serve two DCs at once.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

// Appends a picture item; its picture goes to the next free slot.
bool FadeAddPicture(HMENU menu, UINT command, HBITMAP picture, bool breakColumn, int* slot) {
    // A picture that could not be made counts as a failed item, which makes the builder drop the
    // whole menu.
    if (!picture) return false;
    if (*slot < 25) g_fadePictures[(*slot)++] = picture;
    else DeleteObject(picture);
    // With MF_BITMAP, AppendMenuA reads its last argument as a bitmap handle rather than text.
    // MF_MENUBARBREAK starts a new column with a dividing line.
    const UINT flags = MF_BITMAP | MF_STRING | (breakColumn ? MF_MENUBARBREAK : 0);
    return AppendMenuA(menu, flags, command, reinterpret_cast<LPCSTR>(picture)) != FALSE;
}

// TrackView_TimeToText is given no buffer size, so it writes to a local buffer and a bounded print
// passes the text on.
void FadeLengthText(TrackViewWnd* view, char* out, int size, LONGLONG ticks) {
    char text[64] = "";
    TrackView_TimeToText(view, text, ticks, 0, 0);
    KwPrintFN(out, size, "%s", text);
}

// Values under -599, such as the -600 handed in as the second argument, take string 1791; -599 and
// above are printed as a number through the format in string 1792.
void FadeGainText(char* out, int size, float gain) {
    const LONG n = Panner_GainToDbTenths(gain, -600);
    if (n < -599)
        KwPrintFN(out, size, "%s", App_GetString(1791));
    else
        KwPrintFN(out, size, App_GetString(1792), static_cast<int>(n));
}

// The lane comes from the view's hit record, not from an event. Fade_GetLayout uses it too, so the
// record must describe the same track as the event passed there.
RECT FadeTipLane(TrackViewWnd* view) {
    if (const TrackViewLane* lane = TrackView_GetLane(view, view->hit.trackIndex)) return lane->lane;
    return view->trackArea.pane.rect;
}

}  // namespace
}  // namespace tvfadeedit
using namespace tvfadeedit;

// A null view or event leaves the layout all zero; the mapping functions answer an empty width or
// length with a fixed value instead of dividing by it.
void Fade_GetLayout(TrackViewWnd* view, tKWEVENT* e, TrackDrawLayout* L) {
    *L = TrackDrawLayout{};
    if (!view || !e) return;
    L->start = e->start;
    L->length = Event_GetLengthTicks(e);
    const RECT lane = FadeTipLane(view);
    L->rect = {TrackView_TimeToX(view, e->start), lane.top, TrackView_TimeToXCeil(view, Event_GetEndTicks(e)),
               lane.bottom};
}

// Gives ticks from the event's own start, even where the layout begins elsewhere. For a layout
// starting with the event, 1000 ticks long and 100 pixels wide, a point 30 pixels in gives 300.
LONGLONG Fade_XToEventTime(const TrackDrawLayout* L, int x, const tKWEVENT* e) {
    const LONG w = L->rect.right - L->rect.left;
    if (w <= 0) return 0;
    return static_cast<LONGLONG>(static_cast<double>(L->length) / w * (x - L->rect.left) +
                                 static_cast<double>(L->start - e->start) + 0.5);
}

// The inverse of Fade_XToEventTime. The offset is limited to the 16-bit range before the cast,
// since at high zoom the product can exceed what an int holds.
int Fade_EventTimeToX(const TrackDrawLayout* L, const tKWEVENT* e, LONGLONG ticks) {
    const LONG w = L->rect.right - L->rect.left;
    if (L->length <= 0) return L->rect.left;
    const double x = static_cast<double>(w) / L->length * static_cast<double>(ticks + e->start - L->start);
    if (x < -32768) return L->rect.left - 32768;
    if (x > 32767) return L->rect.left + 32767;
    return L->rect.left + static_cast<int>(x);
}

// The inverse of Fade_GainToY: gain 1 lies on the top edge and gain 0 two pixels above the bottom.
// With top 0 and bottom 102, y 50 gives (102 - 50 - 2) / 100 = 0.5. Points beyond either end are
// clamped.
float Fade_YToGain(const TrackDrawLayout* L, int y) {
    if (L->rect.bottom == L->rect.top) return 0.0f;
    const double g = double(L->rect.bottom - y - 2) / (L->rect.bottom - L->rect.top - 2);
    return static_cast<float>(std::clamp(g, 0.0, 1.0));
}

// Tests the fade-in's end, then the fade-out's start, then the gain line, so where handles overlap
// the earlier one wins. A fade of zero length has no end to grab, so its handle sits at the
// event's corner and answers only near the top edge. Of the entry, just the event is used.
int Fade_HitTestHandles(TrackViewWnd*, tKWTIMELINEENTRY* entry, const TrackDrawLayout* L, int y, LONGLONG position) {
    tKWEVENT* q = entry ? entry->event : nullptr;
    if (!q || !L) return 0;
    const LONGLONG tol = FadeTolerance(L);
    const LONGLONG end = Event_GetEndTicks(q);
    const int g = Fade_GainToY(q->fades.gain, &L->rect);
    const bool onGain = y >= g - 5 && y <= g + 5;
    const bool atTop = y >= L->rect.top - 2 && y <= L->rect.top + 6;
    auto near = [&](LONGLONG t) { return std::llabs(position - t) <= tol; };
    // The fade-in's end and the fade-out's start, wherever the timeline cuts the event.
    if (q->fades.fadeIn > 0) {
        if (near(q->start + q->fades.fadeIn)) {
            tKWEVENT* p = TvEdit_FindPreviousEvent(q->track, q);
            // The fade-in counts as a cross-fade when an earlier event runs into this one and ends
            // no later than it does.
            if (p && Event_GetEndTicks(p) > q->start && Event_GetEndTicks(p) <= end) return KWFADE_IN_XFADE;
            return onGain ? KWFADE_IN_GAIN : KWFADE_IN;
        }
    } else if (near(q->start) && atTop) {
        return KWFADE_IN_GAIN;
    }
    if (q->fades.fadeOut > 0) {
        if (near(end - q->fades.fadeOut)) return onGain ? KWFADE_OUT_GAIN : KWFADE_OUT;
    } else if (near(end) && atTop) {
        return KWFADE_OUT_GAIN;
    }
    const AppPrefs* prefs = Prefs_Get();
    if (prefs->showXFadeMode >= 2 && L->rect.bottom - L->rect.top > prefs->minTrackHeightForEnvelopes &&
        y >= std::max<int>(L->rect.top - 2, g - 5) && y <= g + 5) {
        // Reaches a very short fade from outside the event. With a tolerance of 240 and a fade-in
        // of 100, a point 200 ticks before the start is 300 from the fade's end and fails the test
        // above, but is within reach of the start.
        if (q->fades.fadeIn >= 1 && q->fades.fadeIn <= tol && near(q->start)) return KWFADE_IN_GAIN;
        if (q->fades.fadeOut >= 1 && q->fades.fadeOut <= tol && near(end)) return KWFADE_OUT_GAIN;
        return KWFADE_GAIN;
    }
    return 0;
}

// Runs one gesture as a state machine on view->dragKind: idle, pressed, dragging and back for the
// left button, idle, right-pressed and back for the right. Moves and left releases are ignored
// unless this window holds the capture. The event comes from view->hit, so that record must stay
// unchanged while a gesture runs.
LRESULT Fade_HandleDragProc(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam) {
    tKWEVENT* e = view ? view->hit.event : nullptr;
    if (!e) return 0;
    // Client coordinates are signed: with the mouse captured the pointer can lie left of or above
    // the window.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    const bool captured = view->hwnd && GetCapture() == view->hwnd;
    tKWPROJECT* p = FadeEventProject(e);
    const int kind = FadeHitKind(view);
    TrackDrawLayout L{};
    Fade_GetLayout(view, e, &L);
    FadeDrag& d = view->fadeDrag;
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if ((wParam & MK_RBUTTON) || kind == 0 || kind > 9) return 0;
            view->pressX = view->lastMouseX = x;
            view->pressY = view->lastMouseY = y;
            view->dragKind = kFadeStateIdle;
            view->stateFlags = msg == WM_LBUTTONDBLCLK ? (view->stateFlags | kFadeDoubleClickFlag)
                                                       : (view->stateFlags & ~kFadeDoubleClickFlag);
            const LONGLONG length = Event_GetLengthTicks(e);
            // Clears the whole record, the tip flag included, so Fade_ShowDragTip has to come
            // after the flags are set below.
            d = FadeDrag{};
            d.flags = kFadeKeepTimes;
            d.lowest = d.highest = 0;
            d.savedFadeIn = e->fades.fadeIn;
            d.savedFadeOut = e->fades.fadeOut;
            d.pressGain = e->fades.gain;
            d.origin = 0;
            if (FadeIsInSide(kind)) {
                d.origin = e->fades.fadeIn;
                // Limits are offsets from the handle's time at the press and keep the fade between
                // 0 and the event's length. For the fade-out they run the other way: length 1000
                // and fade-out 200 give origin 800 and offsets from -800 to 200, hence fade-outs
                // from 1000 down to 0.
                d.lowest = -e->fades.fadeIn;
                d.highest = length - e->fades.fadeIn;
                d.flags = kFadeKeepGain;
            } else if (FadeIsOutSide(kind)) {
                d.origin = length - e->fades.fadeOut;
                d.lowest = e->fades.fadeOut - length;
                d.highest = e->fades.fadeOut;
                d.flags = kFadeKeepGain;
            }
            d.lowest = std::min<LONGLONG>(d.lowest, 0);
            d.highest = std::max<LONGLONG>(d.highest, 0);
            // Distance from pointer to handle, added back on each move so that the handle does not
            // jump. A handle at x 120 grabbed at 117 keeps an offset of 3.
            view->dragOffset = Fade_EventTimeToX(&L, e, d.origin) - x;
            view->dragGrabOffset = Fade_GainToY(d.pressGain, &L.rect) - y;
            view->dragKind = kFadeStatePressed;
            Fade_ShowDragTip(view, e);
            if (view->hwnd) SetCapture(view->hwnd);
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (!captured) return 0;
            view->lastMouseX = x;
            view->lastMouseY = y;
            if (view->dragKind == kFadeStatePressed) {
                // A click that stays within a pixel records nothing.
                if (std::abs(x - view->pressX) <= 1 && std::abs(y - view->pressY) <= 1) return 0;
                view->dragKind = kFadeStateDragging;
                // The undo step opens on the first real movement, and the event is saved before
                // the change below. Undo_End on release or cancel must match it, and both test for
                // the dragging state for that reason.
                if (p) {
                    Undo_Begin(p, kFadeActionFadeChange, nullptr);
                    Undo_SaveEvent(p, e, KWUNDO_EVENT, FALSE);
                }
            }
            if (view->dragKind != kFadeStateDragging) return 0;
            tKWFADEBLOCK block = e->fades;
            const LONGLONG length = Event_GetLengthTicks(e);
            // The pointer is clamped to the event's rectangle, so a drag beyond it holds the
            // handle at the edge.
            const int hx = std::clamp<int>(x + static_cast<int>(view->dragOffset), L.rect.left, L.rect.right + 1);
            const int hy = std::clamp<int>(y + static_cast<int>(view->dragGrabOffset), L.rect.top, L.rect.bottom + 1);
            LONGLONG delta = 0;
            if (!(d.flags & kFadeKeepTimes)) {
                LONGLONG t = Fade_XToEventTime(&L, hx, e);
                // Snapping works on project time, so the event's start is added for the call and
                // taken off again. Holding Shift skips it.
                if (!(wParam & MK_SHIFT)) t = Snap_SnapFadeHandle(view, e->start + t, e) - e->start;
                // The offset counts from the press, not from the previous move, so rounding and
                // snapping do not build up over a long drag.
                delta = std::clamp(t - d.origin, d.lowest, d.highest);
            }
            const float gain = (d.flags & kFadeKeepGain) ? d.pressGain : Fade_YToGain(&L, hy);
            if (FadeIsInSide(kind)) {
                block.fadeIn = d.savedFadeIn + delta;
                // The two fades may not overlap: the dragged one wins and the other gives way. In
                // an event of 1000 ticks with a fade-out of 400, a fade-in of 700 cuts the
                // fade-out to 300.
                if (block.fadeIn + block.fadeOut > length) block.fadeOut = length - block.fadeIn;
                if (kind == KWFADE_IN_GAIN) block.gain = gain;
            } else if (FadeIsOutSide(kind)) {
                block.fadeOut = d.savedFadeOut - delta;
                if (block.fadeIn + block.fadeOut > length) block.fadeIn = length - block.fadeOut;
                if (kind == KWFADE_OUT_GAIN) block.gain = gain;
            } else {
                block.gain = gain;
            }
            Event_SetFades(e, &block);
            if (p) Undo_SetChanged(p);
            Fade_RedrawDragTip(view);
            return 0;
        }
        case WM_LBUTTONUP:
            if (!captured) return 0;
            // A press without movement opened no step, so there is none to close.
            if (view->dragKind == kFadeStateDragging && p) Undo_End(p, FALSE);
            ReleaseCapture();
            view->dragKind = kFadeStateIdle;
            Fade_HideDragTip(view);
            return 0;
        case WM_CANCELMODE:
            if (view->dragKind == kFadeStateDragging && p) {
                // TRUE rolls the step back, where the button's release passes FALSE to keep it.
                // The hit event is dropped afterwards because its pointer may no longer be the
                // event in the track.
                Undo_End(p, TRUE);
                // The rollback puts the saved event back: the hover test finds it again.
                view->hit.event = nullptr;
                view->hit.eventIndex = -1;
            }
            if (captured) ReleaseCapture();
            view->dragKind = kFadeStateIdle;
            if (view->hwnd) InvalidateRect(view->hwnd, nullptr, FALSE);
            Fade_HideDragTip(view);
            return 0;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            if (view->dragKind != kFadeStateIdle || (wParam & MK_LBUTTON)) return 0;
            view->stateFlags &= ~kFadeDoubleClickFlag;
            view->pressX = x;
            view->pressY = y;
            view->dragKind = kFadeStateRightPressed;
            if (view->hwnd) SetCapture(view->hwnd);
            return 0;
        case WM_RBUTTONUP: {
            if (wParam & MK_LBUTTON) return 0;
            const bool show = captured && view->dragKind == kFadeStateRightPressed;
            // Capture is released before the menu opens, as the menu runs its own mouse loop. The
            // menu needs a right press that began here, so a stray release shows nothing.
            if (captured) ReleaseCapture();
            view->dragKind = kFadeStateIdle;
            if (show) Fade_ShowFadeMenu(view->hwnd, x, y, kind, view, e);
            return 0;
        }
        default:
            return 0;
    }
}

// Works on a copy of the fade block, changes one curve code in it and hands it to the event within
// one undo step. An unknown command returns before that step is opened.
void Fade_OnFadeTypeCommand(tKWEVENT* e, UINT command, int kind) {
    if (!e) return;
    tKWFADEBLOCK block = e->fades;
    if (command >= kFadeGridFirst && command < kFadeGridFirst + 25) {
        // Splits the command back into column and row. Command 41263 gives n = 13, column 2 and
        // row 3: an out-side handle takes code 4 from the row, any other kind takes code -2 from
        // the column.
        const UINT n = command - kFadeGridFirst;
        if (FadeIsOutSide(kind))
            block.curveOut = kFadeGridCurves[n % 5];
        else
            block.curveIn = kFadeGridCurves[n / 5];
    } else {
        struct Single {
            UINT command;
            bool in;
            LONG code;
        };
        static const Single kSingle[] = {{41275, true, 1},   {41276, true, 2},   {41277, true, -2},  {41278, false, 1},
                                         {41279, false, 2},  {41280, false, -2}, {41281, true, 4},   {41282, true, -4},
                                         {41283, false, 4},  {41284, false, -4}};
        const Single* s = nullptr;
        for (const Single& c : kSingle)
            if (c.command == command) s = &c;
        if (!s) return;
        (s->in ? block.curveIn : block.curveOut) = s->code;
    }
    tKWPROJECT* p = FadeEventProject(e);
    if (p) {
        // The event is saved before Event_SetFadeCurves, so undo gets the old curves back.
        Undo_Begin(p, kFadeActionFadeChange, nullptr);
        Undo_SaveEvent(p, e, KWUNDO_EVENT, FALSE);
    }
    Event_SetFadeCurves(e, &block);
    if (p) {
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
    }
}

// The position t, in ticks from the event's start, picks the menu; kind matters only when t lies
// outside the event. Returns null in the body between the fades and when an item cannot be made.
// The caller owns the menu, while its pictures stay in g_fadePictures.
HMENU Fade_BuildFadeMenu(TrackViewWnd* view, tKWEVENT* e, LONGLONG t, int kind, int* crossFade) {
    if (crossFade) *crossFade = 0;
    if (!e) return nullptr;
    TrackDrawLayout L{};
    Fade_GetLayout(view, e, &L);
    const LONGLONG tol = FadeTolerance(&L);
    const LONGLONG length = Event_GetLengthTicks(e);
    tKWEVENT* prev = TvEdit_FindPreviousEvent(e->track, e);
    bool cross = false;
    int type = kind;
    // The fade-in is tested first, so it wins where the two reaches meet in a short event.
    if (t >= 0 && t <= e->fades.fadeIn + tol) {
        type = KWFADE_IN;
        cross = prev != nullptr;
    } else if (t >= length - e->fades.fadeOut - tol && t <= length) {
        type = KWFADE_OUT;
        cross = prev && Event_GetEndTicks(prev) > Event_GetEndTicks(e) - e->fades.fadeOut;
    } else if (t >= e->fades.fadeIn && t <= length - e->fades.fadeOut) {
        return nullptr;
    }
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    // Slot numbering restarts at 0, so pictures still in the table must be deleted first or their
    // handles would be lost.
    Fade_FreeMenuBitmaps();
    int slot = 0;
    bool ok = true;
    if (cross) {
        // Items are added down a column, and the first item of columns 1 to 4 carries the break.
        // The numbering must match the division and remainder in Fade_OnFadeTypeCommand.
        for (int column = 0; column < 5 && ok; ++column)
            for (int row = 0; row < 5 && ok; ++row)
                ok = FadeAddPicture(menu, kFadeGridFirst + 5 * column + row,
                                FadeMakePicture(kFadeGridCurves[column], kFadeGridCurves[row], true), column > 0 && row == 0,
                                &slot);
    } else if (FadeIsInSide(type)) {
        static const UINT kIn[5] = {41276, 41275, 41277, 41281, 41282};
        static const LONG kInCurve[5] = {2, 1, -2, 4, -4};
        for (int i = 0; i < 5 && ok; ++i) ok = FadeAddPicture(menu, kIn[i], FadeMakePicture(kInCurve[i], 0, false), false, &slot);
    } else if (FadeIsOutSide(type)) {
        static const UINT kOut[5] = {41280, 41278, 41279, 41283, 41284};
        static const LONG kOutCurve[5] = {-2, 1, 2, 4, -4};
        for (int i = 0; i < 5 && ok; ++i)
            ok = FadeAddPicture(menu, kOut[i], FadeMakePicture(0, kOutCurve[i], false), false, &slot);
    } else {
        ok = false;
    }
    if (!ok) {
        // The menu goes first, so that no item refers to a deleted bitmap.
        DestroyMenu(menu);
        Fade_FreeMenuBitmaps();
        return nullptr;
    }
    if (crossFade) *crossFade = cross ? 1 : 0;
    return menu;
}

void Fade_ShowFadeMenu(HWND window, int x, int y, int kind, TrackViewWnd* view, tKWEVENT* e) {
    if (!view || !e) return;
    // Converts the client x to ticks from the event's start. With 9600 ticks over 800 pixels, a
    // point 100 pixels into the pane is 1200 ticks after scrollStart. The lower limit of 1
    // prevents a division by zero.
    const LONGLONG t = std::llround(static_cast<double>(x - view->trackArea.pane.rect.left) * view->visibleSpan /
                                    std::max(view->spanPixels, 1)) +
                       view->scrollStart - e->start;
    int cross = 0;
    HMENU menu = Fade_BuildFadeMenu(view, e, t, kind, &cross);
    if (!menu) return;
    POINT pt = {x, y};
    // x and y stay client coordinates for the fade position; the menu is placed in screen
    // coordinates.
    if (window) ClientToScreen(window, &pt);
    const TrackViewMenuServices* services = TrackView_GetMenuServices();
    UINT command = 0;
    if (services && services->track) {
        command = services->track(window, menu, &pt, TPM_RIGHTBUTTON);
    } else {
        // TPM_RETURNCMD makes the call return the chosen command, or 0 when the menu is dismissed,
        // instead of sending WM_COMMAND.
        command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, pt.x, pt.y, 0, window, nullptr));
        DestroyMenu(menu);
    }
    if (command) Fade_OnFadeTypeCommand(e, command, kind);
    // The pictures have to last until tracking is over, because the menu draws from them while
    // open.
    Fade_FreeMenuBitmaps();
}

void Fade_FreeMenuBitmaps() {
    for (HBITMAP& b : g_fadePictures) {
        if (b) DeleteObject(b);
        b = nullptr;
    }
}

// TvEdit_TimeSelectionToolCursor compares with 0x7F00 to see that no special cursor applies, so
// the fallback here must keep that value.
int Fade_CursorForHandle(int kind) {
    if (FadeIsInSide(kind)) return 102;
    if (FadeIsOutSide(kind)) return 103;
    if (kind == KWFADE_GAIN) return 6;
    return 0x7F00;
}

// Returns the text's length, and 0 means no tip. Tips exist for the draw and time selection tools;
// a null view counts as neither.
int Fade_FormatHandleTip(TrackViewWnd* view, char* text, int size, tKWEVENT* e, int kind) {
    if (!text || size <= 0) return 0;
    const int tool = view ? TrackView_GetEditTool(view) : -1;
    if (tool != KWTV_TOOL_DRAW && tool != KWTV_TOOL_TIMESELECT) {
        text[0] = 0;
        return 0;
    }
    if (!e) return 0;
    char length[64] = "", gain[64] = "";
    switch (kind) {
        case KWFADE_IN:
        case KWFADE_IN_XFADE:
        case KWFADE_OUT:
            FadeLengthText(view, length, sizeof length, kind == KWFADE_OUT ? e->fades.fadeOut : e->fades.fadeIn);
            KwPrintFN(text, size, "%s %s", App_GetString(1796), length);
            break;
        case KWFADE_IN_GAIN:
        case KWFADE_OUT_GAIN:
            FadeLengthText(view, length, sizeof length, kind == KWFADE_OUT_GAIN ? e->fades.fadeOut : e->fades.fadeIn);
            FadeGainText(gain, sizeof gain, e->fades.gain);
            KwPrintFN(text, size, "%s %s %s", App_GetString(1795), length, gain);
            break;
        case KWFADE_GAIN:
            FadeGainText(gain, sizeof gain, e->fades.gain);
            KwPrintFN(text, size, "%s %s", App_GetString(1794), gain);
            break;
        default:
            return 0;
    }
    return static_cast<int>(std::strlen(text));
}

int Fade_GetHandleTip(TrackViewWnd* view, tKWEVENT* e, int, int, char* text, int size, int kind) {
    return Fade_FormatHandleTip(view, text, size, e, kind) > 0 ? 1 : 0;
}

void Fade_ShowDragTip(TrackViewWnd* view, tKWEVENT* e) {
    char text[kFadeTipChars] = "";
    if (!view || !e || Fade_FormatHandleTip(view, text, sizeof text, e, FadeHitKind(view)) <= 0) return;
    // An empty rectangle means nothing has been drawn yet; Fade_DrawDragTip fills it in, and until
    // then there is nothing to erase.
    view->fadeDrag.tipRect = RECT{};
    view->fadeDrag.flags |= kFadeTipShown;
}

void Fade_DrawDragTip(TrackViewWnd* view, HDC dc) {
    if (!view || !(view->fadeDrag.flags & kFadeTipShown) || !view->hit.event || !dc) return;
    char text[kFadeTipChars] = "";
    const int kind = FadeHitKind(view);
    if (Fade_FormatHandleTip(view, text, sizeof text, view->hit.event, kind) <= 0) return;
    const RECT R = FadeTipLane(view);
    // std::clamp needs its lower limit not above its upper one, so the right edge is raised to the
    // left where the rectangle is inverted.
    int x = std::clamp<int>(view->lastMouseX, R.left, std::max(R.left, R.right));
    const int y0 = std::clamp<int>(view->lastMouseY, R.top, std::max(R.top, R.bottom));
    const int lowest = std::min<int>(R.bottom + 40, view->trackArea.pane.rect.bottom);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE extent{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &extent);
    // Moves the tip left to fit the lane, unless the lane is too narrow for the text in any case.
    if (x + extent.cx + 3 > R.right && R.left + extent.cx + 6 < R.right) x = R.right - extent.cx - 3;
    int y = y0 + (kind == KWFADE_GAIN ? 28 : 20);
    // Without room below, the tip goes above the pointer. With pointer y 100 and text height 14, y
    // is 120 and becomes 84, so the box ends at 84 + 14 + 2 = 100, level with the pointer.
    if (y + extent.cy + 2 > lowest) y = std::max<int>(y - extent.cy - 22, R.top);
    RECT box = {x - 3, y - 2, x + extent.cx + 3, y + extent.cy + 2};
    // The full box is stored before the shrink below, so erasing it also covers the one-pixel
    // black frame.
    view->fadeDrag.tipRect = box;
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&box, -1, -1);
    FillRect(dc, &box, GetSysColorBrush(COLOR_INFOBK));
    const COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    const COLORREF oldBack = SetBkColor(dc, GetSysColor(COLOR_INFOBK));
    ExtTextOutA(dc, x, y, ETO_CLIPPED, &box, text, static_cast<UINT>(std::strlen(text)), nullptr);
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    SelectObject(dc, oldFont);
}

void Fade_RedrawDragTip(TrackViewWnd* view) {
    if (!view || !(view->fadeDrag.flags & kFadeTipShown) || !view->hwnd) return;
    const RECT& tip = view->fadeDrag.tipRect;
    // The old place must be invalidated before the drawing below replaces tipRect with the new
    // one.
    if (tip.left != tip.right) InvalidateRect(view->hwnd, &tip, FALSE);
    HDC dc = GetDC(view->hwnd);
    if (!dc) return;
    const RECT& area = view->trackArea.pane.rect;
    // A window DC covers the whole client area; the clip keeps the tip from painting over the
    // panes around the tracks.
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    Fade_DrawDragTip(view, dc);
    ReleaseDC(view->hwnd, dc);
}

void Fade_HideDragTip(TrackViewWnd* view) {
    if (!view) return;
    FadeDrag& d = view->fadeDrag;
    // Invalidates before the rectangle is cleared, since that is the sole record of where the tip
    // was drawn.
    if ((d.flags & kFadeTipShown) && d.tipRect.left != d.tipRect.right && view->hwnd)
        InvalidateRect(view->hwnd, &d.tipRect, FALSE);
    d.tipRect = RECT{};
    d.flags &= ~kFadeTipShown;
}

RECT Fade_GetDragTipRect(const TrackViewWnd* view) {
    return view ? view->fadeDrag.tipRect : RECT{};
}
