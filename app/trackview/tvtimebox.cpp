// The time display pane: layout of boxes and buttons, drawing, hit test with tooltips, the
// mouse with the buttons' auto-repeat, typed time entry, the box commands, button states and
// help; and the view's repeat timer. UI thread.
#include "app/trackview/tvtimebox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/base/appbase.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Lays out, paints and runs a strip with up to three time boxes and a row of command buttons, all
// kept in view->timeBoxLayout. TimeBox_Layout writes the rectangles that drawing, hit testing and
// mouse handling read, and an empty rectangle marks an item as not shown. The hit test must run
// before a press is handled, because the mouse code relies on view->hitCode and on the button
// rectangle the test stores. A button press becomes WM_COMMAND messages to the view, repeated by a
// timer for some buttons. A double click on a box opens the typed entry, which turns the text into
// a new selection.
const TrackViewChromeHooks* g_chrome = nullptr;

constexpr UINT kSkipBack = 40304, kSkipForward = 40307, kGoStart = 40305, kGoEnd = 40306;
constexpr UINT kRecord = 40310, kLoopPlay = 40314;
// Bits of a button's state byte. Enabled decides whether the hit test returns the button's own
// code, while greyed affects how it is painted, so the two are separate bits.
constexpr BYTE kStateChecked = 0x1, kStateEnabled = 0x4, kStateHidden = 0x8, kStateGreyed = 0x10;
constexpr BYTE kStyleSeparator = 0x1, kStyleRepeat = 0x80;
constexpr DWORD kPaneFlat = 0x8;
// Values of view->dragKind while a mouse button is down: 0 is idle, and kDragLeftBox is a box
// press that moved too far to count as a click any more.
constexpr int kDragBox = 1, kDragButton = 3, kDragLeftBox = 4;
// A bit in view->stateFlags, set or cleared at each accepted left press and read at the release,
// where the double click takes effect.
constexpr DWORD kDoubleClick = 0x20000;
// The high word of this pane's codes in view->hitCode. The hit test here returns just the low
// word, so comparisons against view->hitCode must add this part.
constexpr DWORD kPaneWord = 0x90000;

TrackViewTimeBox& Box(TrackViewWnd* view) {
    return view->timeBoxLayout;
}

// Falls back to 7 by 13 when the font size is unknown or not positive, so that the layout never
// works with a zero character size.
SIZE CharSize() {
    const SIZE* s = KwGetUIFontSize(100);
    return s && s->cx > 0 && s->cy > 0 ? *s : SIZE{7, 13};
}

// Checks height as well as width. A rectangle with either at zero counts as not shown.
bool HasWidth(const RECT& r) {
    return r.right > r.left && r.bottom > r.top;
}

// Media times shown as ticks at the format's tempo, and back.
LONGLONG MediaToTicks(TrackViewWnd* view, LONGLONG time, bool withOrigin) {
    // A tempo that is zero or negative is replaced by 120, which also keeps TicksToMedia from
    // dividing by zero. At 120 a time of 10,000,000 becomes 10,000,000 * 120 * 0.00004096 = 49152
    // ticks. Positions are taken relative to gridOrigin; lengths are passed with withOrigin false
    // because a difference has no origin.
    const double tempo = view->posFormat.tempo > 0 ? view->posFormat.tempo : 120.0;
    return std::llround(static_cast<double>(time - (withOrigin ? view->gridOrigin : 0)) * tempo * 0.00004096);
}
// Inverse of MediaToTicks up to rounding: it divides by the same factor and adds the origin back
// for positions. Both functions must use the same factor and the same withOrigin choice for a
// value to survive the round trip.
LONGLONG TicksToMedia(TrackViewWnd* view, LONGLONG ticks, bool withOrigin) {
    const double tempo = view->posFormat.tempo > 0 ? view->posFormat.tempo : 120.0;
    return std::llround(static_cast<double>(ticks) / (tempo * 0.00004096)) + (withOrigin ? view->gridOrigin : 0);
}

// The position, end and length the boxes show.
void ShownValues(TrackViewWnd* view, LONGLONG* position, LONGLONG* end, LONGLONG* length) {
    LONGLONG start = 0, len = 0;
    TrackView_GetSelection(view, &start, &len);
    // While the view follows playback and is not detached, the position box shows the play
    // position and the end is 0, meaning none. The selection length is then kept just in the media
    // time base.
    if ((view->stateFlags & KWTV_FOLLOWING) && !(view->stateFlags & KWTV_DETACHED)) {
        *position = view->playPos;
        *end = 0;
        *length = view->mediaTimeBase ? len : 0;
    } else {
        *position = start;
        *length = len;
        *end = start + len;
    }
    if (view->mediaTimeBase) {
        *position = MediaToTicks(view, *position, true);
        // A zero end stays zero. Converting it would subtract the grid origin and turn "no end"
        // into a real looking value.
        if (*end) *end = MediaToTicks(view, *end, true);
        *length = MediaToTicks(view, *length, false);
    }
}

// The command goes in the low word and the notification code in the high word. Buttons use code 2
// for the press of a repeating button, 0x2A for each repeat and 3 for the release. SendMessage
// returns after the view has handled the command, so the handler runs inside the caller.
void SendToView(TrackViewWnd* view, WORD code, LONG command) {
    if (view->hwnd) SendMessageA(view->hwnd, WM_COMMAND, MAKEWPARAM(command, code), 0);
}

void RepeatTick(TrackViewWnd* view) {
    TrackViewTimeBox& tb = Box(view);
    // The timer keeps running while the pointer is off the button, but pressedButton is 0 then and
    // no command goes out. Moving back onto the button resumes the repeats without a new first
    // delay.
    if (!view->hwnd || GetCapture() != view->hwnd || view->dragKind != kDragButton || !tb.pressedButton) return;
    const int index = static_cast<int>((tb.pressedButton & 0xFFFF) - KWTB_HIT_BUTTON);
    if (index < 0 || index >= tb.buttonCount || !(tb.buttons[index].style & kStyleRepeat)) return;
    SendToView(view, 0x2A, tb.buttons[index].commandId);
}

void InvalidateRectOf(TrackViewWnd* view, const RECT& r) {
    if (view->hwnd) InvalidateRect(view->hwnd, &r, FALSE);
}

// Callback for TrackView_SetHotItem. Turning the highlight on repaints at once so that it follows
// the pointer, while turning it off waits for the next paint.
void RedrawHot(TrackViewWnd* view, HDC, const RECT* rect, int, int on) {
    if (!view->hwnd || !rect) return;
    if (on)
        RedrawWindow(view->hwnd, rect, nullptr, RDW_UPDATENOW | RDW_INVALIDATE);
    else
        InvalidateRect(view->hwnd, rect, FALSE);
}

// Where a typed time is edited: a box, or a part of the track list's time field.
bool EntryRect(TrackViewWnd* view, DWORD which, RECT* out, int* font) {
    TrackViewTimeBox& tb = Box(view);
    *font = 100;
    // Codes 1 and 15 share the position box, 2 and 0x8002 the end box, and 0x8001 and 0x800F the
    // track list's field. A box that is not shown still returns true with an empty rectangle, so
    // the caller has to check the width.
    switch (which) {
    case 1:
    case 15:
        *out = tb.boxRect[0];
        return true;
    case 2:
    case 0x8002:
        *out = tb.boxRect[1];
        return true;
    case 3:
        *out = tb.boxRect[2];
        return true;
    case 0x8001:
    case 0x800F: {
        RECT field{};
        if (!g_chrome || !g_chrome->trackListTimeField || !g_chrome->trackListTimeField(view, &field)) return false;
        *font = 129;
        const SIZE* s = KwGetUIFontSize(129);
        const int cw = s && s->cx > 0 ? s->cx : 7;
        *out = field;
        // The field is split in two. With 7 pixel characters and a field from 0 to 200, 0x800F
        // edits from 5 to 110 (15 characters) and 0x8001 edits from 129 to 199 (10 characters at
        // the right). In a field too narrow for the right part, that part starts at 5 instead.
        if (which == 0x800F) {
            out->left = 5;
            out->right = std::min<LONG>(field.right, 5 + 15 * cw);
        } else {
            out->right = field.right - 1;
            out->left = out->right - 10 * cw;
            if (out->left < field.left) {
                out->left = 5;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

// Where a parse of a time text stops: after the digits and separators a time is written with.
const char* ParseStop(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    while (*text && (std::strchr("0123456789:.,;+-", *text) != nullptr)) ++text;
    return text;
}

}  // namespace

// The pointer is kept, not the table's contents, so the table must stay alive while installed.
// Null is allowed: the uses here test for it and go without the hook.
void TrackView_InstallChromeHooks(const TrackViewChromeHooks* hooks) {
    g_chrome = hooks;
}
KW_INSTALL_TABLE("track view chrome", g_chrome);

const TrackViewChromeHooks* TrackView_GetChromeHooks() {
    return g_chrome;
}

void TimeBox_RepeatTiming(UINT delay, UINT speed, int* first, int* interval) {
    *first = static_cast<int>(delay & 3) * 750 + 250;
    *interval = 2 * static_cast<int>(std::lround(1000.0 / (static_cast<double>(speed & 31) * 27.5 + 2.5)));
}

void TrackView_StartRepeatTimer(TrackViewWnd* view, void (*callback)(TrackViewWnd* view), int interval, int firstDelay) {
    // A view has one repeat timer. A second start is ignored and leaves the running timer's
    // callback and period as they are, so stop it first to change them.
    if (view->repeatTimerId || !view->hwnd) return;
    if (interval == 0) interval = 75;
    int start = interval;
    view->repeatTimerNextPeriod = 0;
    // With a first delay the timer starts at that delay, and the real interval waits in
    // repeatTimerNextPeriod. A zero there means the timer already runs at its final period.
    if (firstDelay) {
        view->repeatTimerNextPeriod = interval;
        start = firstDelay;
    }
    view->repeatTimerId = SetTimer(view->hwnd, 2, static_cast<UINT>(start), nullptr);
    // On failure the id stays 0 and no callback is stored, so the view looks just as it did with
    // no timer and a later start can try again.
    if (!view->repeatTimerId) {
        view->repeatTimerNextPeriod = 0;
        return;
    }
    TrackView_Invalidate(view, 0x7FFF);
    view->repeatTimerCallback = callback;
}

// Clears the id, period and callback even when KillTimer fails, so that a new start is not
// blocked. Returns 0 when no timer was running; without a window there is nothing to kill and it
// returns TRUE.
BOOL TrackView_StopRepeatTimer(TrackViewWnd* view) {
    if (!view->repeatTimerId) return 0;
    const BOOL killed = view->hwnd ? KillTimer(view->hwnd, view->repeatTimerId) : TRUE;
    view->repeatTimerId = 0;
    view->repeatTimerNextPeriod = 0;
    view->repeatTimerCallback = nullptr;
    return killed;
}

// Refreshes the image lists and sizes from the hook. Without it the lists are null and the sizes
// 0. Button cells are computed from these sizes, so new ones show in the cells after the next
// TimeBox_Layout. A null pane updates the fields without a repaint.
void TrackView_ApplyDisplaySettings(TrackViewWnd* view, TrackViewPane* pane) {
    TrackViewTimeBox& tb = Box(view);
    HIMAGELIST lists[3] = {};
    int count = 0, width = 0, height = 0;
    if (g_chrome && g_chrome->mainGlyphs) g_chrome->mainGlyphs(lists, &count, &width, &height);
    tb.imageList = lists[0];
    tb.hotImageList = lists[1];
    tb.disabledImageList = lists[2];
    tb.imageCount = count;
    tb.imageWidth = width;
    tb.imageHeight = height;
    if (pane) TrackView_InvalidatePane(view, pane);
}

int TimeBox_PaneCreate(TrackViewWnd* view, TrackViewPane* pane, int destroy) {
    // Nothing is freed on destroy: the layout data lives inside the view.
    if (destroy) return 1;
    TrackViewTimeBox& tb = Box(view);
    std::memset(tb.buttons, 0, sizeof tb.buttons);
    tb.buttonCount = 0;
    tb.pressedButton = 0;
    if (g_chrome && g_chrome->buildButtons) {
        TrackViewToolButton built[KWTV_TIMEBUTTONS] = {};
        // The hook's count is clamped to the array size, so a negative or too large answer cannot
        // push the copy loop outside either array.
        const int n = std::clamp(g_chrome->buildButtons(tb.buttonBarId, built, KWTV_TIMEBUTTONS), 0, KWTV_TIMEBUTTONS);
        for (int i = 0; i < n; ++i) {
            TrackViewTimeButton& b = tb.buttons[i];
            b.image = built[i].image;
            b.dropLevel = built[i].dropLevel;
            b.commandId = built[i].command;
            b.state = built[i].state;
            b.style = built[i].style;
            // The two skip buttons repeat whatever style the hook gave them. The press handler and
            // RepeatTick both look at this bit.
            if (b.commandId == static_cast<LONG>(kSkipBack) || b.commandId == static_cast<LONG>(kSkipForward))
                b.style |= kStyleRepeat;
        }
        tb.buttonCount = n;
    }
    TrackView_ApplyDisplaySettings(view, pane);
    return 1;
}

// Takes a strip off the bottom of the remaining area and shrinks that area for the panes laid out
// after it. The strip is the font height plus 16, so 29 for a 13 pixel font, or less when there is
// less room.
int TimeBox_PaneLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    const int avail = std::max<int>(remaining->bottom - remaining->top, 0);
    const int h = std::min(CharSize().cy + 16, avail);
    pane->rect = {remaining->left, remaining->bottom - h, remaining->right, remaining->bottom};
    pane->width = std::max<int>(remaining->right - remaining->left, 0);
    pane->height = h;
    remaining->bottom -= h;
    TimeBox_Layout(view, pane);
    return 0;
}

void TimeBox_Layout(TrackViewWnd* view, TrackViewPane* pane) {
    if (!view || !pane) return;
    TrackViewTimeBox& tb = Box(view);
    const SIZE c = CharSize();
    const RECT pr = {pane->rect.left, pane->rect.top, pane->rect.left + pane->width, pane->rect.top + pane->height};
    // With no height, each box and button gets an empty rectangle, so that stale positions from an
    // earlier layout cannot be painted or hit.
    if (pane->height < 1) {
        std::memset(tb.boxRect, 0, sizeof tb.boxRect);
        for (int i = 0; i < tb.buttonCount; ++i) tb.buttons[i].rect = RECT{pr.left, pr.top, pr.left, pr.top};
        return;
    }
    char text[80] = "";
    // The box width is measured on the text of twice the time extent, which leaves room for longer
    // values, and is at least ten characters plus 6. With 7 pixel characters that minimum is 76.
    TrackView_TimeToText(view, text, 2 * view->hscrollPane.timeExtent, 0, 0);
    SIZE ext{};
    KwGetTextExtent(KwGetUIFont(100), text, static_cast<int>(std::strlen(text)), &ext);
    const int b = std::max<int>(ext.cx, 10 * c.cx) + 6;
    const bool flat = (pane->paneFlags & kPaneFlat) != 0;
    const int left = pr.left + (flat ? 0 : c.cx / 2);
    int x = pr.right - (flat ? 0 : c.cx / 2);
    // Centres the boxes vertically. In a 29 pixel pane with a 13 pixel font the box is 17 high and
    // (29 - 17) / 2 = 6 pixels remain above and below.
    const int bottom = pr.bottom - (pane->height - c.cy - 4) / 2;
    const int top = bottom - (c.cy + 4);
    // From the right: length, end, position, each while its share of the room is free.
    static const struct {
        int index;
        DWORD hideFlag;
        int need;
    } kBoxes[] = {{2, 0x4, 5}, {1, 0x2, 4}, {0, 0x1, 3}};
    // Each box's share is measured on the whole span, so that narrowing drops the length box
    // first, then the end box, then the position box.
    const int span = x - left;
    // With b = 76 the length box needs a span of 380, the end box 304 and the position box 228. A
    // span of 320 therefore shows end and position without length.
    for (const auto& k : kBoxes) {
        RECT& r = tb.boxRect[k.index];
        if (!(pane->paneFlags & k.hideFlag) && span >= k.need * b) {
            r = RECT{x - b, top, x, bottom};
            // The right limit moves left just for a box that is placed, so a hidden box leaves no
            // gap and its room goes to the buttons.
            x -= b + c.cx / 2;
        } else {
            r = RECT{};
        }
    }
    // Buttons from the left in what is left; the highest drop levels go first.
    const int cellH = tb.imageHeight + 6;
    const int cellTop = pr.top + (pane->height - cellH) / 2;
    auto widthOf = [&](const TrackViewTimeButton& bt) { return (bt.style & kStyleSeparator) ? 8 : tb.imageWidth + 8; };
    int maxLevel = 0;
    for (int i = 0; i < tb.buttonCount; ++i) maxLevel = std::max<int>(maxLevel, tb.buttons[i].dropLevel);
    // Buttons whose drop level reaches the threshold are left out. It starts above the highest
    // level, so if everything fits nothing is dropped.
    int threshold = maxLevel + 1;
    // Adds up the widths level by level and stops at the first level that overflows. With 24 pixel
    // buttons of levels 0, 0 and 1 in 60 pixels, level 0 takes 48 and fits, level 1 makes 72, and
    // the threshold becomes 1. It is never below 1, so level 0 buttons are dropped by the position
    // check further down instead.
    for (int j = 0; j <= maxLevel; ++j) {
        int used = 0;
        for (int i = 0; i < tb.buttonCount; ++i) {
            const TrackViewTimeButton& bt = tb.buttons[i];
            if (!(bt.state & kStateHidden) && bt.dropLevel <= j) used += widthOf(bt);
        }
        if (used > x - left) {
            threshold = std::max(j, 1);
            break;
        }
    }
    int pos = left;
    for (int i = 0; i < tb.buttonCount; ++i) {
        TrackViewTimeButton& bt = tb.buttons[i];
        const int w = widthOf(bt);
        if ((bt.state & kStateHidden) || bt.dropLevel >= threshold || pos + w > x) {
            // A dropped button keeps a rectangle of zero width, which HasWidth rejects in drawing
            // and hit testing. The position does not advance, so the next button closes the gap.
            bt.rect = RECT{pos, cellTop, pos, cellTop + cellH};
            continue;
        }
        bt.rect = RECT{pos, cellTop, pos + w, cellTop + cellH};
        pos += w;
    }
}

// With a null hdc this is an update outside of painting: it borrows the window's DC and releases
// it at the end. With a given DC it paints into that and leaves its ownership with the caller.
void TimeBox_Draw(TrackViewWnd* view, HDC hdc) {
    if (!view) return;
    if (!hdc && view->hwnd && TrackView_IsMainView(view)) {
        // The main view shows the time above the track list's headers too: it repaints there.
        const RECT& list = view->trackListPane.rect;
        const RECT top = {list.left, list.top, list.right, view->trackArea.pane.rect.top};
        if (top.right > top.left && top.bottom > top.top) InvalidateRect(view->hwnd, &top, FALSE);
    }
    TrackViewTimeBox& tb = Box(view);
    if (tb.boxRect[0].bottom <= tb.boxRect[0].top) return;
    HDC dc = hdc;
    if (!dc) {
        if (!view->hwnd) return;
        dc = GetDC(view->hwnd);
        if (!dc) return;
    }
    LONGLONG position = 0, end = 0, length = 0;
    ShownValues(view, &position, &end, &length);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(100));
    const UINT oldAlign = SetTextAlign(dc, TA_RIGHT | TA_TOP);
    const COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const COLORREF oldBack = SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    // The end is written when it lies after the position, and the length when it is not zero.
    // During followed playback the end is 0, so its box stays blank.
    for (int i = 0; i < 3; ++i) {
        if (!HasWidth(tb.boxRect[i])) continue;
        RECT r = tb.boxRect[i];
        // Stays one pixel inside the box so that the frame drawn by TimeBox_PaneDraw survives
        // updates that repaint just the text.
        InflateRect(&r, -1, -1);
        char text[80] = "";
        if (i == 0)
            TrackView_TimeToText(view, text, position, 1, 0);
        else if (i == 1 && end > position)
            TrackView_TimeToText(view, text, end, 1, 0);
        else if (i == 2 && length != 0)
            TrackView_TimeToText(view, text, length, 0, 0);
        // Runs for an empty text too: the opaque fill is what erases the previous digits. The x
        // coordinate is the right edge because the alignment was set to TA_RIGHT.
        ExtTextOutA(dc, r.right - 2, r.top + 1, ETO_CLIPPED | ETO_OPAQUE, &r, text,
                    static_cast<UINT>(std::strlen(text)), nullptr);
    }
    // The DC may belong to the caller, so its colours, alignment and font are put back.
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
    SetTextAlign(dc, oldAlign);
    SelectObject(dc, oldFont);
    if (!hdc) ReleaseDC(view->hwnd, dc);
}

void TimeBox_PaneDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    RECT pr = {pane->rect.left, pane->rect.top, pane->rect.left + pane->width, pane->rect.top + pane->height};
    if (pane->height <= 0 || pane->width <= 0) return;
    RECT touched;
    if (clip && !IntersectRect(&touched, clip, &pr)) return;
    TrackViewTimeBox& tb = Box(view);
    if (pane->paneFlags & kPaneFlat) {
        FillRect(dc, &pr, GetSysColorBrush(COLOR_BTNFACE));
    } else {
        RECT r = pr;
        // BF_ADJUST shrinks the rectangle past the bottom line, so the raised edge and the fill
        // that follow do not cover it.
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_BOTTOM | BF_ADJUST);
        DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_MIDDLE);
    }
    for (RECT box : tb.boxRect)
        if (HasWidth(box)) DrawEdge(dc, &box, BDR_SUNKENOUTER, BF_RECT);
    // Must come after the background fill, which would otherwise wipe the times.
    TimeBox_Draw(view, dc);
    for (int i = 0; i < tb.buttonCount; ++i) {
        const TrackViewTimeButton& bt = tb.buttons[i];
        if (!HasWidth(bt.rect)) continue;
        if (bt.style & kStyleSeparator) {
            RECT s = {bt.rect.left + 3, bt.rect.top + 2, bt.rect.right, bt.rect.bottom - 2};
            DrawEdge(dc, &s, EDGE_ETCHED, BF_LEFT);
            continue;
        }
        if (!g_chrome || !g_chrome->drawImageButton) continue;
        const DWORD code = kPaneWord | (KWTB_HIT_BUTTON + static_cast<DWORD>(i));
        // The loop button's checked look comes from the view's loop flag, not from its own state
        // byte, so it follows the view without a button update.
        const BOOL checked = bt.commandId == static_cast<LONG>(kLoopPlay) ? (view->stateFlags & KWTV_LOOPON) != 0
                                                                           : (bt.state & kStateChecked) != 0;
        // A button is hot when the pointer's hit code and the view's current hot item both name
        // it. Pressed also needs hot, so a held button looks released once it is no longer hot.
        const BOOL hot = view->hitCode == code && static_cast<DWORD>(view->hotId) == code;
        const BOOL pressed = hot && tb.pressedButton == code;
        const int w = bt.rect.right - bt.rect.left, h = bt.rect.bottom - bt.rect.top;
        g_chrome->drawImageButton(dc, &bt.rect, (w - tb.imageWidth) / 2, (h - tb.imageHeight) / 2, bt.image, tb.imageList,
                                  tb.hotImageList ? tb.hotImageList : tb.imageList, !(bt.state & kStateGreyed), hot,
                                  pressed, checked);
    }
}

// Returns 1 to 3 for a box, a button or disabled code, or 0 for neither. It is more than a query:
// it stores the hit button's rectangle for the mouse code and may replace the view's tooltip text.
// The help functions call it too and cause the same changes.
DWORD TimeBox_PaneHitTest(TrackViewWnd* view, TrackViewPane*, int x, int y) {
    TrackViewTimeBox& tb = Box(view);
    const POINT pt = {x, y};
    const char* tip = nullptr;
    DWORD code = 0;
    for (int i = 0; i < 3 && !code; ++i) {
        if (!HasWidth(tb.boxRect[i]) || !PtInRect(&tb.boxRect[i], pt)) continue;
        code = static_cast<DWORD>(i + 1);
        if (i == 0) {
            LONGLONG start = 0, length = 0;
            TrackView_GetSelection(view, &start, &length);
            tip = (view->stateFlags & KWTV_FOLLOWING) && !(view->stateFlags & KWTV_DETACHED) ? "Play Position (Ctrl+G)"
                  : length != 0                                                              ? "Selection Start (Ctrl+G)"
                                                                                             : "Cursor Position (Ctrl+G)";
        } else {
            tip = i == 1 ? "Selection End (Ctrl+Shift+G)" : "Selection Length";
        }
    }
    for (int i = 0; i < tb.buttonCount && !code; ++i) {
        const TrackViewTimeButton& bt = tb.buttons[i];
        if ((bt.style & kStyleSeparator) || !HasWidth(bt.rect) || !PtInRect(&bt.rect, pt)) continue;
        // Mouse handling uses this rectangle for redraws and to tell whether the pointer is still
        // on the pressed button.
        tb.buttonRect = bt.rect;
        code = (bt.state & kStateEnabled) ? KWTB_HIT_BUTTON + static_cast<DWORD>(i) : KWTB_HIT_DISABLED;
        tip = g_chrome && g_chrome->commandText ? g_chrome->commandText(static_cast<UINT>(bt.commandId)) : nullptr;
    }
    if (tip) {
        KwStrCopyN(view->tipText, tip, 256);
        view->stateFlags |= KWTV_TIPWANTED | KWTV_TIPCHANGED;
    }
    return code;
}

int TimeBox_PaneCursor(TrackViewWnd*, TrackViewPane*, DWORD) {
    // 0x7F00 is the number of the standard arrow cursor, IDC_ARROW.
    return 0x7F00;
}

LRESULT TimeBox_PaneMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    TrackViewTimeBox& tb = Box(view);
    // The casts to short keep the sign: with the mouse captured, positions left of or above the
    // window are negative.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    const bool captured = view->hwnd && GetCapture() == view->hwnd;
    switch (msg) {
    case WM_CANCELMODE:
        // The drag state is cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once,
        // so a handler of that message finds no drag in progress.
        view->dragKind = 0;
        tb.pressedButton = 0;
        TrackView_Invalidate(view, 0x7FFF);
        TrackView_StopRepeatTimer(view);
        if (captured) ReleaseCapture();
        if (view->hwnd) UpdateWindow(view->hwnd);
        return 0;
    case WM_MOUSEMOVE:
        if (captured) {
            if (view->dragKind == kDragBox) {
                // Once past the threshold the press stays a kDragLeftBox until release, even if
                // the pointer returns, so a shaky double click does not open the editor.
                if (std::abs(x - view->pressX) > view->dragThreshold || std::abs(y - view->pressY) > view->dragThresholdY)
                    view->dragKind = kDragLeftBox;
            } else if (view->dragKind == kDragButton) {
                const POINT pt = {x, y};
                const DWORD held = view->hitCode;
                // Zero while the pointer is off the button. That one value changes the pressed
                // look, silences RepeatTick and makes a release send no command.
                const DWORD shown = PtInRect(&tb.buttonRect, pt) ? held : 0;
                if (shown != tb.pressedButton) {
                    tb.pressedButton = shown;
                    InvalidateRectOf(view, tb.buttonRect);
                }
            }
            return 0;
        }
        {
            const DWORD low = view->hitCode & 0xFFFF;
            if ((view->hitCode & 0xFFFF0000) == kPaneWord && low >= KWTB_HIT_BUTTON && low < KWTB_HIT_BUTTON + KWTV_TIMEBUTTONS)
                TrackView_SetHotItem(view, &tb.buttonRect, static_cast<int>(view->hitCode), RedrawHot, nullptr);
            else
                TrackView_SetHotItem(view, nullptr, 0, nullptr, nullptr);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // A press during another drag is ignored, so the running one keeps its start point and its
        // button.
        if (view->dragKind != 0) return 0;
        view->pressX = x;
        view->pressY = y;
        if (msg == WM_LBUTTONDBLCLK)
            view->stateFlags |= kDoubleClick;
        else
            view->stateFlags &= ~kDoubleClick;
        const DWORD low = view->hitCode & 0xFFFF;
        const int index = static_cast<int>(low) - static_cast<int>(KWTB_HIT_BUTTON);
        if (index >= 0 && index < tb.buttonCount) {
            view->dragKind = kDragButton;
            tb.pressedButton = view->hitCode;
            InvalidateRectOf(view, tb.buttonRect);
            const TrackViewTimeButton& bt = tb.buttons[index];
            if (bt.style & kStyleRepeat) {
                // These values stay in use if the system settings cannot be read.
                UINT delay = 1, speed = 31;
                SystemParametersInfoA(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
                SystemParametersInfoA(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
                int first = 0, interval = 0;
                TimeBox_RepeatTiming(delay, speed, &first, &interval);
                TrackView_StartRepeatTimer(view, RepeatTick, interval, first);
                // The first command goes out at the press, before the first repeat. RepeatTick
                // does nothing until the capture is taken below.
                SendToView(view, 2, bt.commandId);
            }
        } else {
            // Covers any hit that is not a button, empty pane area included. TimeBox_ParseEntry
            // gets the code at the release and refuses those that EntryRect does not know.
            view->dragKind = kDragBox;
        }
        if (view->hwnd) SetCapture(view->hwnd);
        return 0;
    }
    case WM_LBUTTONUP: {
        if (captured) ReleaseCapture();
        const int kind = view->dragKind;
        // Back to idle before the entry or command runs, because either may handle further
        // messages before it returns.
        view->dragKind = 0;
        if (kind == kDragBox) {
            if (view->stateFlags & kDoubleClick) TimeBox_ParseEntry(view, view->hitCode & 0xFFFF);
        } else if (kind == kDragButton) {
            TrackView_StopRepeatTimer(view);
            // Zero here means the pointer was off the button at release, which cancels the click.
            // The index is taken before the field is cleared.
            if (tb.pressedButton) {
                const int index = static_cast<int>((tb.pressedButton & 0xFFFF) - KWTB_HIT_BUTTON);
                tb.pressedButton = 0;
                InvalidateRectOf(view, tb.buttonRect);
                if (index >= 0 && index < tb.buttonCount) SendToView(view, 3, tb.buttons[index].commandId);
            }
        }
        return 0;
    }
    case WM_RBUTTONDOWN:
        // Capturing on the right press lets this pane see the release even outside it. It is
        // skipped while the left button is down or a drag is running.
        if (!(wParam & MK_LBUTTON) && view->dragKind == 0 && view->hwnd) SetCapture(view->hwnd);
        return 0;
    case WM_RBUTTONUP:
        if (wParam & MK_LBUTTON) return 0;
        if (captured) ReleaseCapture();
        TrackView_PaneContextMenu(view, x, y, view->hitCode, 1);
        return 0;
    case WM_CONTEXTMENU: {
        const DWORD n = view->menuHit & 0xFFFF;
        if (!(view->menuFlags & 1) || n < 1 || n > 3) return 0;
        LONGLONG start = 0, length = 0;
        TrackView_GetSelection(view, &start, &length);
        // The first box is named by what it stands for: one string when there is a selection,
        // another when there is just a cursor.
        const UINT id = n == 1 ? (length ? 1445u : 1439u) : n == 2 ? 1446u : 1447u;
        char text[64] = "";
        KwStrCopyN(text, App_GetString(id), sizeof text);
        if (char* tab = std::strchr(text, '\t')) *tab = '\b';
        HMENU menu = CreatePopupMenu();
        if (!menu) return 0;
        AppendMenuA(menu, MF_STRING, 40579 + n, text);
        SetMenuDefaultItem(menu, 40579 + n, FALSE);
        // TPM_RETURNCMD returns the chosen id instead of sending WM_COMMAND, and 0 when the menu
        // is dismissed. The id is 40579 plus the box number, so the end box gives 40581 and
        // TimeBox_OnBoxCommand turns it back into 2.
        const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, view->menuPoint.x,
                                                             view->menuPoint.y, 0, view->hwnd, nullptr));
        DestroyMenu(menu);
        if (chosen) TimeBox_OnBoxCommand(view, pane, chosen);
        return 0;
    }
    default:
        return 0;
    }
}

// Edits one value in place and applies it as a selection. Codes 15 and 0x800F edit it as a time
// through the ruler's own format and parser, the others in the view's format. Returns the editor's
// non-zero result when cancelled, and 0 otherwise, also when nothing was changed.
int TimeBox_ParseEntry(TrackViewWnd* view, DWORD which) {
    if (!view) return 0;
    const bool absolute = which == 15 || which == 0x800F;
    const bool isLength = which == 3;
    const bool isEnd = which == 2 || which == 0x8002;
    const bool isCursor = which == 0x8001 || which == 0x800F;
    RECT rect{};
    int font = 100;
    if (!EntryRect(view, which, &rect, &font)) return 0;
    LONGLONG S = 0, L = 0;
    TrackView_GetSelection(view, &S, &L);
    LONGLONG C = view->cursor;
    // Tested on the stored values before any conversion, since rounding to ticks could make the
    // sum miss the cursor by one.
    const bool cursorAtEnd = L > 0 && S + L == C;
    const bool convert = view->mediaTimeBase && !absolute;
    if (convert) {
        S = MediaToTicks(view, S, true);
        L = MediaToTicks(view, L, false);
        C = MediaToTicks(view, C, true);
    }
    // Catches boxes the layout has hidden, for which EntryRect reports an empty rectangle.
    if (rect.right - rect.left <= 4) return 0;
    const LONGLONG shown = isCursor ? C : isEnd ? S + L : isLength ? L : S;
    char text[96] = "";
    if (absolute) {
        LONGLONG time = shown;
        // In the tick time base the absolute entries pass through the tempo map to show a time,
        // and through its inverse after the edit. In the media time base the value is already a
        // time.
        if (!view->mediaTimeBase) TempoMap_CurrentTicksToTime(shown, &time);
        RulerText_Time(text, &view->posFormat, time, 0);
    } else {
        TrackView_TimeToText(view, text, shown, isLength ? 0 : 1, 0);
    }
    if (const int cancelled = TrackView_EditTextInPlace(view, static_cast<UINT>(-1), &rect, font, text, 80))
        return cancelled;
    LONGLONG N = 0;
    bool read = true;
    if (absolute) {
        LONGLONG time = 0;
        read = RulerText_ParseToken(text, &view->posFormat, isLength ? 2 : 0, &time) != 0;
        N = time;
        if (read && !view->mediaTimeBase) TempoMap_CurrentTimeToTicks(time, &N);
    } else {
        N = TrackView_TextToTime(view, text, isLength ? 0 : 1);
    }
    if (N == shown && read) return 0;
    // A zero may be a real entry or a text that could not be read, so the stopping point decides.
    // "0:00" is consumed to its end and is accepted; "abc" stops at the a and is dropped. An empty
    // text also ends at once and counts as zero when the reader accepted it.
    if (N == 0) {
        const char stop = *ParseStop(text);
        if (!read || (stop != 0 && stop != '0' && stop != ' ' && stop != '\t')) return 0;
    }
    const LONGLONG extent = view->hscrollPane.timeExtent;
    // The upper bound is raised to 0 for a negative extent, because std::clamp requires its low
    // bound not to exceed the high one.
    N = std::clamp<LONGLONG>(N, 0, extent > 0 ? extent : 0);
    LONGLONG start = S, length = L;
    if (which == 1 || which == 15) {
        // Moves the selection and keeps its length: 100 to 150 with 200 typed becomes 200 to 250.
        start = N;
    } else if (isEnd) {
        // With no selection, one is made between the old position and the typed end. From 100 with
        // 300 typed, start is 300 and length -200, so the range runs back from the new end to 100.
        if (L == 0) {
            start = N;
            length = S - N;
        } else if (!cursorAtEnd) {
            // Keeps the length and puts the end at N. A length of 50 with 200 typed gives start
            // 150; with 30 typed it does not fit, so the range becomes 0 to 30.
            start = N >= L ? N - L : 0;
            length = N >= L ? L : N;
        } else {
            start = N;
            // The same range as above, but given from its end with a negative length, because the
            // cursor stood at the end. Length 50 with 200 typed gives start 200 and length -50; a
            // range that would pass zero is cut to -N.
            length = N >= L ? -L : -N;
        }
    } else if (isLength) {
        length = N;
    } else {
        // Typing the cursor position carries the selection along. A cursor at the selection's end
        // makes N the new end; otherwise N becomes the start and the length stays.
        if (cursorAtEnd) {
            start = N;
            length = N >= L ? -L : -N;
        } else {
            start = N;
        }
    }
    if (convert) {
        // Start is a position and takes the origin back; length is a difference and must not.
        // These flags mirror the conversion made before the edit.
        start = TicksToMedia(view, start, true);
        length = TicksToMedia(view, length, false);
    }
    TrackView_SetSelection(view, start, length, 3);
    // Scrolls just when the new start is out of view, and then places it a tenth of the span from
    // the left. With a span of 1000 and a start of 5000 the view begins at 4900.
    if (start < view->scrollStart || start > view->scrollStart + view->visibleSpan)
        TrackView_SetScrollPosition(view, std::max<LONGLONG>(0, start - view->visibleSpan / 10), view->visibleSpan, 1);
    return 0;
}

int TimeBox_OnBoxCommand(TrackViewWnd* view, TrackViewPane*, UINT id) {
    // Ids 40580 to 40582 map to boxes 1 to 3 by subtracting 40579. The result is 1 even if the
    // user cancels the edit, since the command was recognised.
    if (id >= 40580 && id <= 40582) {
        TimeBox_ParseEntry(view, id - 40579);
        return 1;
    }
    if (id >= 40550 && id <= 40567) return Ruler_SetFormat(view, 0, id);
    return 0;
}

// Updates the enabled bit of the skip, go to start, go to end and record buttons, and leaves the
// others as they were built. The hit test reads that bit, so a cleared one stops the button from
// being pressed.
void TimeBox_UpdateButtonStates(TrackViewWnd* view) {
    TrackViewTimeBox& tb = Box(view);
    const bool recording = Transport_IsRecording() != FALSE;
    // Recording opens the record window, which opens the inputs it records from: the mixer's
    // input ports are none until then, so the button goes with the mixer (as Ctrl+R does).
    const bool canRecord = Mixer_NumBusTypePorts(8) >= 0;
    bool changed = false;
    for (int i = 0; i < tb.buttonCount; ++i) {
        TrackViewTimeButton& bt = tb.buttons[i];
        const UINT id = static_cast<UINT>(bt.commandId);
        bool enable;
        // Relies on the four ids being consecutive, 40304 to 40307. All four are disabled during
        // recording.
        if (id >= kSkipBack && id <= kSkipForward)
            enable = !recording;
        else if (id == kRecord)
            enable = canRecord;
        else
            continue;
        const BYTE state = enable ? (bt.state | kStateEnabled) : (bt.state & ~kStateEnabled);
        if (state != bt.state) {
            bt.state = state;
            changed = true;
        }
    }
    // Repaints when at least one bit changed, so frequent calls cost no needless painting.
    if (changed) TrackView_InvalidatePane(view, view->panes[KWTV_PANE_TIMEBOX]);
}

namespace {

// Pairs of a full hit code, pane word included, and a help topic number, ended by a pair of zeros.
constexpr DWORD kBoxHelp[] = {0x90001, 37700, 0x90002, 37750, 0x90003, 37800, 0, 0};

HWND OwnerWindow(TrackViewWnd* view) {
    // When ownerInfo is set, it must point to data that begins with a window handle.
    return view->ownerInfo ? *static_cast<HWND*>(view->ownerInfo) : view->hwnd;
}

}  // namespace

void TimeBox_PaneHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    TrackViewTimeBox& tb = Box(view);
    const DWORD code = pane->indexWord | (TimeBox_PaneHitTest(view, pane, x, y) & 0xFFFF);
    // Button help goes to the owner window as WM_HELP carrying the command id, so its topic comes
    // from the owner. Boxes use the table at the end.
    if (code >= 0x9007F && code <= 0x900FF) {
        int index = static_cast<int>(code & 0xFFFF) - static_cast<int>(KWTB_HIT_BUTTON);
        // The code for a disabled button carries no index, so the button is found again by its
        // rectangle. Separators can match here as well.
        if (code == 0x9007F) {
            const POINT pt = {x, y};
            index = -1;
            for (int i = 0; i < tb.buttonCount; ++i)
                if (PtInRect(&tb.buttons[i].rect, pt)) index = i;
        }
        if (index < 0 || index >= KWTV_TIMEBUTTONS || index >= tb.buttonCount) return;
        HELPINFO info{};
        info.cbSize = sizeof info;
        info.iContextType = HELPINFO_WINDOW;
        info.iCtrlId = tb.buttons[index].commandId;
        info.MousePos = POINT{x, y};
        SendMessageA(OwnerWindow(view), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        return;
    }
    KwHelp_ContextPopupHelp(0, OwnerWindow(view), 0, static_cast<int>(code), kBoxHelp, nullptr);
}

void TimeBox_PaneHelpAlt(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    static const DWORD kTable[] = {0x90001, 37700, 0x90002, 37750, 0x90003, 37800, 40314, 38425, 40301, 38426,
                                   40303,   38427, 40302,   38428, 40305,   38429, 40304,   38430, 40307, 38431,
                                   40306,   38432, 40308,   38433, 42976,   38411, 42977,   38412, 0,     0};
    TrackViewTimeBox& tb = Box(view);
    DWORD code = pane->indexWord | (TimeBox_PaneHitTest(view, pane, x, y) & 0xFFFF);
    const int index = static_cast<int>(code & 0xFFFF) - static_cast<int>(KWTB_HIT_BUTTON);
    // Swaps the button's hit code for its command id, so that one table can serve boxes and
    // buttons. This variant opens the topic directly and sends no WM_HELP.
    if (index >= 0 && index < tb.buttonCount) code = static_cast<DWORD>(tb.buttons[index].commandId);
    KwHelp_ContextPopupHelp(0, OwnerWindow(view), 0, static_cast<int>(code), kTable, nullptr);
}

namespace {

// The entries are positional and must follow the member order of TrackViewPaneOps. The two tables
// differ in the last entry alone, the help function.
const TrackViewPaneOps kTimeBoxOps = {TimeBox_PaneCreate, TimeBox_PaneLayout, TimeBox_PaneHitTest,
                                      TimeBox_PaneMouse,  TimeBox_PaneDraw,   TimeBox_PaneCursor,
                                      nullptr,            nullptr,            TimeBox_PaneHelp};
const TrackViewPaneOps kTimeBoxOpsAlt = {TimeBox_PaneCreate, TimeBox_PaneLayout, TimeBox_PaneHitTest,
                                         TimeBox_PaneMouse,  TimeBox_PaneDraw,   TimeBox_PaneCursor,
                                         nullptr,            nullptr,            TimeBox_PaneHelpAlt};

}  // namespace

const TrackViewPaneOps* TimeBox_PaneOps() {
    return &kTimeBoxOps;
}

const TrackViewPaneOps* TimeBox_PaneOpsAlt() {
    return &kTimeBoxOpsAlt;
}
