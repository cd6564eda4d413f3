// The Time pane. The texts are built on every refresh and painted off screen into GDI objects
// kept from one layout to the next, so the big text does not flicker while playing. UI thread.
#include "app/shell/timedisp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/chrome/menus.h"
#include "app/shell/apputil.h"
#include "app/chrome/dock.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/uilook.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwstring.h"
#include "platform/clock.h"
#include "platform/commdlg.h"
#include "platform/gdi.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/metric.h"

namespace {

// The pane's own data, behind its record.
struct TimePaneData {
    // Points at g_state, which outlives the pane; it is not owned and FreeGdi leaves it alone.
    TimeDisplayState* state;
    // The client area of the last layout; OnUiChange and the menu lay out again with it when no
    // WM_SIZE comes.
    RECT rc;
    // The off-screen pair is kept both or neither; when null, Paint makes a pair for one paint or
    // draws straight to the window. These two and the font are owned here and freed by FreeGdi.
    HDC memory;
    HBITMAP bitmap;
    HFONT font;
    bool vertical;
};

// The one state shared by the pane and the track list's time box. It works without a pane too, and
// is reset whenever a pane attaches.
TimeDisplayState g_state;

TimePaneData* DataOf(PaneRecord* pane) { return static_cast<TimePaneData*>(Pane_Extra(pane)); }

PaneRecord* TimePane() { return g_app.context ? g_app.context->panes[kTimePaneId] : nullptr; }

// The preference holds the mode wanted and shownMode the mode the texts were built for;
// TimeDisp_Refresh brings them together when the preference is changed elsewhere.
int ModePref() { return static_cast<int>(Prefs_Get()->setting10139); }

// Leaves an empty string for id 0 or when no language is loaded, and callers use that: an empty
// mode label means there is no label line.
void LoadTimeText(UINT id, char* out, int size) {
    out[0] = 0;
    if (id && g_app.lang) KwLoadString(g_app.lang, id, out, size);
}

// A colour preference: bit 0x04000000 names a system colour by its low bits.
COLORREF ResolveColor(DWORD value) {
    // For example 0x4000012 gives system colour 0x12, that is 18, looked up at each paint, while
    // 0x0000FF is taken as it is: plain red.
    return (value & 0x04000000) ? GetSysColor(static_cast<int>(value & 0xFFFFFF)) : static_cast<COLORREF>(value);
}

// Clears the handles after deleting them, so it can run twice for one pane: at WM_DESTROY and
// again on detach.
void FreeGdi(TimePaneData* d) {
    if (d->font) DeleteObject(d->font);
    if (d->bitmap) DeleteObject(d->bitmap);
    if (d->memory) DeleteDC(d->memory);
    d->font = nullptr;
    d->bitmap = nullptr;
    d->memory = nullptr;
}

// Keeps positionLength in step with the text, because the layout sizes the font by it.
void RebuildTexts(TimeDisplayState* s) {
    TimeDisp_UpdateStatus(s);
    TimeDisp_FormatPosition(s->shownMode, s->positionText, s->secondaryText);
    s->positionLength = static_cast<int32_t>(std::strlen(s->positionText));
}

// Computes the font and text origin for `rc` and replaces the GDI objects made for the last one.
// Text length and widthChars must be up to date before the call.
void LayOutTimePane(PaneRecord* pane, const RECT& rc) {
    TimePaneData* d = DataOf(pane);
    FreeGdi(d);
    d->rc = rc;
    // The program's time format: the main view's, which its ruler and this menu set.
    const AppPosFormat* global = &TrackView_CurrentPosFormat();
    const SIZE* label = KwGetUIFontSize(110);
    const TimeDispLayout l = TimeDisp_ComputeLayout(*d->state, rc, global ? global->format : 0,
                                                    Prefs_Get()->allowVerticalBigTime, label ? label->cy : 0);
    d->vertical = l.vertical;
    d->state->textX = l.textX;
    d->state->textY = l.textY;
    // The escapement is passed as the orientation as well, so the glyphs turn together with the
    // line in the vertical layout.
    d->font = CreateFontA(l.fontHeight, l.fontWidth, l.escapement, l.escapement, FW_BOLD, 0, 0, 0, ANSI_CHARSET,
                          OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_MODERN | DEFAULT_PITCH,
                          Prefs_Get()->fontForTimeDisplay);
    if (!pane->window || !Prefs_Get()->timeDisplayPaintOffscreen) return;
    HDC dc = GetDC(pane->window);
    d->memory = CreateCompatibleDC(dc);
    // Made from the window's DC: a new memory DC holds a monochrome bitmap, and one compatible
    // with that would lose the colours.
    d->bitmap = CreateCompatibleBitmap(dc, rc.right - rc.left, rc.bottom - rc.top);
    ReleaseDC(pane->window, dc);
    // If one of the two could not be made, the other is dropped as well, so that later code never
    // meets half a pair.
    if (!d->memory || !d->bitmap) {
        if (d->bitmap) DeleteObject(d->bitmap);
        if (d->memory) DeleteDC(d->memory);
        d->bitmap = nullptr;
        d->memory = nullptr;
    }
}

void DrawPicture(PaneRecord* pane, HDC dc) {
    TimePaneData* d = DataOf(pane);
    TimeDisplayState* s = d->state;
    // TimeDisp_Refresh leaves texts it has just built marked fresh, and they are used once. A
    // paint from another cause, such as uncovering the window, builds them anew.
    if (!s->textsFresh) RebuildTexts(s);
    s->textsFresh = 0;
    COLORREF text = ResolveColor(Prefs_Get()->timeTextColor);
    COLORREF back = ResolveColor(Prefs_Get()->timeBackgroundColor);
    if (s->statusWord & kSyncWrongFormat) {
        back = RGB(255, 0, 0);
        text = RGB(0, 0, 0);
    }
    SetTextColor(dc, text);
    SetBkColor(dc, back);
    SetBkMode(dc, OPAQUE);
    RECT rc = d->rc;
    // Taken before the label line is cut off the top, so the time below is centred on the pane's
    // full height.
    const int h = rc.bottom - rc.top;
    // Mode 0 has no label, so there the time gets the whole pane.
    if (s->modeLabel[0]) {
        HGDIOBJ old = SelectObject(dc, KwGetUIFont(h >= 100 ? 100 : 110));
        SIZE labelSize{}, statusSize{};
        GetTextExtentPoint32A(dc, s->modeLabel, static_cast<int>(std::strlen(s->modeLabel)), &labelSize);
        GetTextExtentPoint32A(dc, s->statusText, static_cast<int>(std::strlen(s->statusText)), &statusSize);
        RECT line{rc.left + 1, rc.top, rc.right, rc.top + labelSize.cy};
        ExtTextOutA(dc, line.left, line.top, ETO_OPAQUE | ETO_CLIPPED, &line, s->modeLabel,
                    static_cast<UINT>(std::strlen(s->modeLabel)), nullptr);
        RECT status{line.left + labelSize.cx, rc.top, rc.right, line.bottom};
        ExtTextOutA(dc, status.left, status.top, ETO_OPAQUE | ETO_CLIPPED, &status, s->statusText,
                    static_cast<UINT>(std::strlen(s->statusText)), nullptr);
        // The opaque label starts one pixel in from the left; this fills the column it leaves.
        App_FillRect(dc, rc.left, rc.top, 1, labelSize.cy);
        const int end = status.left + statusSize.cx;
        if (end < rc.right) App_FillRect(dc, end, rc.top, rc.right - end, labelSize.cy);
        SelectObject(dc, old);
        // The time's opaque rectangle now starts under the label line, so drawing it does not wipe
        // the label.
        rc.top = line.bottom;
    }
    HGDIOBJ old = d->font ? SelectObject(dc, d->font) : nullptr;
    const UINT length = static_cast<UINT>(std::strlen(s->positionText));
    if (d->vertical) {
        // The text runs downwards, so its right end is at the pane's foot and the bottoms of its
        // glyphs face the left edge; the origin from the layout is that corner.
        SetTextAlign(dc, TA_RIGHT | TA_BOTTOM);
        ExtTextOutA(dc, s->textX, s->textY, ETO_OPAQUE | ETO_CLIPPED, &rc, s->positionText, length, nullptr);
    } else {
        SIZE size{};
        GetTextExtentPoint32A(dc, s->positionText, static_cast<int>(length), &size);
        SetTextAlign(dc, TA_LEFT | TA_BOTTOM);
        // Centres the text: with h = 100, textY = 100 and a text 60 high, y is 100 - 20 = 80 and
        // the text covers 20 to 80. Clipping to rc keeps it off the label line.
        const int y = s->textY - (h - size.cy) / 2;
        ExtTextOutA(dc, s->textX, y, ETO_OPAQUE | ETO_CLIPPED, &rc, s->positionText, length, nullptr);
    }
    // The off-screen DC is kept from paint to paint, so an alignment left behind would shift the
    // label line next time.
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    if (old) SelectObject(dc, old);
}

// BeginPaint and EndPaint run even when there is nothing to draw, as they mark the window valid;
// otherwise WM_PAINT would keep coming.
void Paint(PaneRecord* pane) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(pane->window, &ps);
    TimePaneData* d = DataOf(pane);
    if (!IsRectEmpty(&ps.rcPaint)) {
        const int w = d->rc.right - d->rc.left;
        const int h = d->rc.bottom - d->rc.top;
        HDC memory = d->memory;
        HBITMAP bitmap = d->bitmap;
        bool temporary = false;
        // Reached when the preference was turned on after the last layout, or when the kept pair
        // could not be made. The pair made here lasts for this paint, and if that fails too the
        // drawing goes straight to the window.
        if (Prefs_Get()->timeDisplayPaintOffscreen && (!memory || !bitmap)) {
            memory = CreateCompatibleDC(dc);
            bitmap = CreateCompatibleBitmap(dc, w, h);
            temporary = true;
        }
        if (Prefs_Get()->timeDisplayPaintOffscreen && memory && bitmap) {
            HGDIOBJ old = SelectObject(memory, bitmap);
            DrawPicture(pane, memory);
            BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
            // The bitmap has to be selected out again, because one still selected into a DC cannot
            // be deleted.
            SelectObject(memory, old);
        } else {
            DrawPicture(pane, dc);
        }
        if (temporary) {
            if (bitmap) DeleteObject(bitmap);
            if (memory) DeleteDC(memory);
        }
    }
    EndPaint(pane->window, &ps);
}

void RedrawMainView() {
    if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_Redraw(view, 0);
}

}  // namespace

LRESULT TimeDisp_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    switch (message) {
        case WM_CREATE: return 0;
        case WM_SIZE: {
            const RECT rc{0, 0, LOWORD(lParam), HIWORD(lParam)};
            LayOutTimePane(pane, rc);
            return 0;
        }
        case WM_PAINT: Paint(pane); return 0;
        // Reports the background as erased: the picture fills its own, and a separate erase would
        // flicker.
        case WM_ERASEBKGND: return 1;
        case WM_HELP: {
            const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
            if (info && info->iContextType == HELPINFO_WINDOW) {
                KwHelp_ContextHelp(KWHELP_WINHELP, window, 38500, KW_HELP_CONTEXTPOPUP, nullptr);
                return 1;
            }
            break;
        }
        case WM_CONTEXTMENU: {
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (lParam == -1) {  // from the keyboard: just inside the client area
                at = POINT{2, 2};
                ClientToScreen(window, &at);
            }
            TimeDispMenuRequest request{TrackView_GetMainView(), pane, at.x, at.y};
            TimeDisp_ShowFormatMenu(&request);
            return 0;
        }
        case WM_DESTROY:
            // DefWindowProc still gets the message after this.
            FreeGdi(DataOf(pane));
            RedrawMainView();
            break;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HRESULT TimeDisp_PaneAttach(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM) {
    g_state = TimeDisplayState{};
    TimePaneData* d = DataOf(pane);
    *d = TimePaneData{};
    d->state = &g_state;
    // Differs from the preference, so that setting the mode always runs.
    g_state.shownMode = ModePref() ^ 1;
    // Writes the same preference back, but also loads the label, builds the texts and sets
    // widthChars, which the first layout needs.
    TimeDisp_SetMode(pane, ModePref());
    pane->flags &= ~kPaneKeepRecord;
    // A placement kept under 3000 is used when there is one; nothing here writes it.
    if (placement) Dock_LoadPanePlacement(pane, 3000, placement);
    return S_OK;
}

void TimeDisp_PaneDetach(PaneRecord* pane) {
    FreeGdi(DataOf(pane));
}

namespace {
// A new look: the pane lays out again (its font) and repaints in the new colours.
const PaneDescriptor kTimePane = {TimeDisp_WndProc,
                                  nullptr,
                                  TimeDisp_PaneAttach,
                                  TimeDisp_PaneDetach,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  [](PaneRecord* pane, DWORD ui, DWORD) {
                                      // Other kinds of change are ignored; a tempo change matters
                                      // because positions in bars and beats are worked out through
                                      // the tempo map.
                                      if (ui & kUiTempo) TimeDisp_OnUiChange(pane);
                                  },
                                  [](PaneRecord* pane, LONG) { TimeDisp_OnUiChange(pane); }};
}  // namespace

// Sizes a font so that n characters plus two spare ones fill the width. For 300 by 60 in mode 0
// with n = 13, the font is 300 / 15 = 20 wide and min(60, 120) = 60 high, starting at x = 10. It
// touches no window or preference, so the result depends only on the arguments.
TimeDispLayout TimeDisp_ComputeLayout(const TimeDisplayState& state, const RECT& rc, DWORD formatCode,
                                      BOOL allowVertical, int labelHeight) {
    int n = state.widthChars;
    // Samples and the raw counts grow long while playing: room for them from the start.
    if (state.shownMode == 0 && (formatCode == 0 || formatCode == 11 || formatCode == 12)) n = std::max(n, 13);
    // A text already longer than the reserved width wins, so it is not cut off.
    n = std::max(n, static_cast<int>(state.positionLength));
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    TimeDispLayout l{};
    // A square pane counts as vertical. At 40 by 300 with n = 13 the characters are 20 along the
    // height and 40 across, and the text ends at y = 290, half a character above the foot.
    if (allowVertical && w <= h) {
        l.vertical = true;
        l.fontHeight = w;
        l.fontWidth = h / (n + 2);
        // In tenths of a degree: a quarter turn clockwise, so the text reads downwards.
        l.escapement = -900;
        l.textX = rc.left;
        l.textY = rc.top + h - l.fontWidth / 2;
        return l;
    }
    // Height set aside for the label line, at most a third of the pane. In a pane 60 high a label
    // height of 17 takes 13 and leaves 47 for the time.
    const int e = std::min(state.shownMode == 0 ? 0 : labelHeight - 4, h / 3);
    l.fontWidth = w / (n + 2);
    // At most six times the character width, so a tall narrow pane does not get stretched digits.
    l.fontHeight = std::min(h - e, 6 * l.fontWidth);
    l.textX = rc.left + l.fontWidth / 2;
    l.textY = rc.top + h;
    return l;
}

// In mode 1 the order of the tests decides when several bits are set: waiting with locked gives
// 1376, not 1378. Modes 2 and 3 look only at their own output bit, and any other mode has no
// status text.
UINT TimeDisp_StatusTextId(int mode, DWORD word) {
    switch (mode) {
        case 1:
            if (word & kSyncWaiting) return 1376;
            if (word & kSyncWrongFormat) return 1377;
            if (word & kSyncLocked) return 1378;
            return 1382;
        case 2: return (word & kSyncMtcOut) ? 1381 : 1382;
        case 3: return (word & kSyncClockOut) ? 1381 : 1382;
        default: return 0;
    }
}

PaneRecord* TimeDisp_Pane() {
    return TimePane();
}

TimeDisplayState* TimeDisp_State() {
    return &g_state;
}

// Overwrites statusWord, so a caller that wants to detect a change has to keep the old word first,
// as TimeDisp_Refresh does.
void TimeDisp_UpdateStatus(TimeDisplayState* s) {
    s->statusWord = Transport_GetStatus();
    LoadTimeText(TimeDisp_StatusTextId(s->shownMode, s->statusWord), s->statusText, sizeof s->statusText);
}

// `position` needs room for at least 32 characters. Both texts are emptied first, so an unknown
// mode gives empty strings, and modes 1 to 3 leave `secondary` empty.
void TimeDisp_FormatPosition(int mode, char* position, char* secondary) {
    position[0] = 0;
    secondary[0] = 0;
    if (mode == 0) {
        if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_GetDisplayPosition(view, position, secondary);
        return;
    }
    if (mode < 0 || mode > 3) return;
    tKWPROJECT* project = Project_GetCurrent();
    const DWORD status = Transport_GetStatus();
    if (mode == 3) {
        // While the clock is not being sent, the position is 0 and the text shows tick 0; a
        // missing project gives the same.
        const LONGLONG pos = (status & kSyncClockOut) ? Transport_GetPosEx(0) : 0;
        LONGLONG ticks = 0;
        if (pos && project) TempoMap_TimeToTicks(Project_GetTempoMap(project), pos, &ticks);
        TempoMap_FormatTicksAsMbt(ticks, position, 32);
    } else if (mode == 1) {
        DWORD type = 0;
        Transport_GetSMPTE_MTC(1, &type, nullptr, nullptr);
        TimeDisp_SmpteText(position, 32, type, Transport_GetPosEx(1));
    } else {
        // The format comes from the preferences here, not from the transport as in mode 1, and the
        // text stands at zero while no time code is sent.
        TimeDisp_SmpteText(position, 32, Prefs_Get()->mtcOutputSMPTEFormat,
                           (status & kSyncMtcOut) ? Transport_GetPosEx(0) : 0);
    }
}

// Stores the mode in the state and the preferences, then reloads the label and texts. It neither
// lays out nor repaints; callers see to that. A null pane works on the shared state.
void TimeDisp_SetMode(PaneRecord* pane, int mode) {
    TimeDisplayState* s = pane ? DataOf(pane)->state : &g_state;
    if (mode == s->shownMode) return;
    // Set before RebuildTexts, which chooses the status and position texts by it.
    s->shownMode = mode;
    Prefs_Get()->setting10139 = static_cast<DWORD>(mode);
    static const UINT kLabels[] = {0, 1384, 1385, 1386};
    // The range test guards the table index; mode 0 falls to id 0 and so to an empty label.
    LoadTimeText(mode >= 1 && mode <= 3 ? kLabels[mode] : 0, s->modeLabel, sizeof s->modeLabel);
    RebuildTexts(s);
    // A reference, so a width outside 4 to 20 is corrected to 9 in the preferences themselves.
    // With 9 kept and a text of 11 characters, widthChars becomes 11.
    LONG& width = Prefs_Get()->timedisplaywidthChars;
    if (width < 4 || width > 20) width = 9;
    s->widthChars = std::max(s->positionLength, static_cast<int32_t>(width));
}

// Opens, activates or closes the pane and returns its record, or null when it was closed. Without
// `toggle` an open pane is only brought forward.
PaneRecord* TimeDisp_Show(FrameContext* c, BOOL toggle, BOOL recordOnly) {
    if (!c) return nullptr;
    PaneRecord* pane = c->panes[kTimePaneId];
    // Both flags together mean close only: an existing record is destroyed, and none is created
    // when there was none.
    if (toggle && recordOnly) {
        if (pane) Dock_DestroyPane(pane);
        return nullptr;
    }
    if (pane && pane->window) {
        if (toggle) {
            Dock_DestroyPane(pane);
            return nullptr;
        }
        Dock_ActivatePane(pane);
        return pane;
    }
    // A record without a window is returned as it stands; no second one is made.
    if (pane) return pane;
    char title[32];
    LoadTimeText(1383, title, sizeof title);
    // The size passed reserves the TimePaneData that DataOf reads, which TimeDisp_PaneAttach fills
    // in.
    pane = Dock_CreatePane(kPaneFloating | kPaneRedrawH | kPaneRedrawV, 0, &kTimePane, title[0] ? title : "Time",
                           nullptr, kTimePaneId, sizeof(TimePaneData), 0);
    RedrawMainView();
    return pane;
}

// Brings the status bar, the track list's time box and the pane up to date. The new texts go into
// local buffers first, so they can be compared with those last kept; `force` draws the time box
// even when nothing changed.
void TimeDisp_Refresh(BOOL force) {
    // The status bar's readings follow at most once a second, unless its buffer panes are shown.
    static DWORD lastStatusBarRefresh = 0;
    static bool statusBarRefreshed = false;
    const DWORD now = timeGetTime();
    // The unsigned difference stays right when timeGetTime wraps: from 0xFFFFFF00 to 0x300 is
    // 0x400, that is 1024 ms, so the refresh is due.
    if (Prefs_Get()->showStatusBarCircbuf || !statusBarRefreshed || now - lastStatusBarRefresh > 1000) {
        statusBarRefreshed = true;
        lastStatusBarRefresh = now;
        StatusBar_Refresh();
    }
    TimeDisplayState* s = &g_state;
    PaneRecord* pane = TimePane();
    if (ModePref() != s->shownMode) {
        TimeDisp_SetMode(pane, ModePref());
        force = TRUE;
    }
    // The owner's time texts may run longer than the record keeps: compared as kept.
    char position[64] = {};
    char secondary[64] = {};
    TimeDisp_FormatPosition(s->shownMode, position, secondary);
    position[sizeof s->positionText - 1] = 0;
    secondary[sizeof s->secondaryText - 1] = 0;
    // Kept before TimeDisp_UpdateStatus replaces it, as a change of status alone also has to
    // redraw the time box.
    const DWORD oldStatus = s->statusWord;
    TimeDisp_UpdateStatus(s);
    // The track list's time box is drawn only when what it shows changed.
    if (force || oldStatus != s->statusWord || std::strcmp(position, s->positionText) != 0 ||
        std::strcmp(secondary, s->secondaryText) != 0)
        TrackList_DrawTimeDisplay(TrackView_GetMainView(), nullptr);
    // With no pane the new texts are not stored here; TimeDisp_DrawInRect builds its own when they
    // are not marked fresh.
    if (!pane || !pane->window) return;
    if (Prefs_Get()->timeDisplayLazyPaint) {
        // Lazy painting only invalidates and stores no texts: several refreshes can merge into one
        // WM_PAINT, which then builds the texts for its own moment.
        RedrawWindow(pane->window, nullptr, nullptr, RDW_INVALIDATE);
        return;
    }
    KwStrCopyN(s->positionText, position, sizeof s->positionText);
    KwStrCopyN(s->secondaryText, secondary, sizeof s->secondaryText);
    s->positionLength = static_cast<int32_t>(std::strlen(s->positionText));
    s->textsFresh = 1;
    // RDW_UPDATENOW paints before this returns, so the pane uses the very texts just marked fresh.
    RedrawWindow(pane->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// The order matters: texts, then width, then layout, because the layout reads the text length and
// widthChars. The state is refreshed even without a window, as the time box draws from it.
void TimeDisp_OnUiChange(PaneRecord* pane) {
    TimeDisplayState* s = &g_state;
    RebuildTexts(s);
    s->widthChars = std::max(s->positionLength, static_cast<int32_t>(Prefs_Get()->timedisplaywidthChars));
    if (!pane || !pane->window) return;
    LayOutTimePane(pane, DataOf(pane)->rc);
    InvalidateRect(pane->window, nullptr, TRUE);
}

int TimeDisp_GetLabelHeight() {
    const char* label = g_state.modeLabel;
    if (!label[0]) return 0;
    SIZE size{};
    KwGetTextExtent(KwGetUIFont(110), label, static_cast<int>(std::strlen(label)), &size);
    // The extra pixel matches the label line in TimeDisp_DrawInRect, which is also one taller than
    // its text.
    return size.cy + 1;
}

namespace {

// `text` drawn with ExtTextOut; its width.
int TextWidth(HDC dc, const char* text) {
    SIZE size{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
    return size.cx;
}

void DrawText(HDC dc, int x, int y, UINT options, const RECT& clip, const char* text) {
    // The rectangle serves twice: it clips the text, and with ETO_OPAQUE it is also the area
    // filled with the background colour.
    ExtTextOutA(dc, x, y, options, &clip, text, static_cast<UINT>(std::strlen(text)), nullptr);
}

}  // namespace

// Draws the same state as the pane into a box on the caller's DC: the label line on top if there
// is one, then the position at the left and the secondary text at the right.
void TimeDisp_DrawInRect(HDC dc, const RECT* box) {
    if (!dc || !box) return;
    TimeDisplayState* s = &g_state;
    if (!s->textsFresh) RebuildTexts(s);
    s->textsFresh = 0;
    COLORREF text = ResolveColor(Prefs_Get()->timeTextColor);
    COLORREF back = ResolveColor(Prefs_Get()->timeBackgroundColor);
    // A time code of the wrong format coming in is shown where it is read: in mode 1, black on red.
    if ((s->statusWord & kSyncWrongFormat) && ModePref() != 1) TimeDisp_SetMode(TimePane(), 1);
    // Asks for the mode again because the switch just above has stored 1 in the preferences, so
    // the red shows in this same drawing, with texts that TimeDisp_SetMode has already rebuilt.
    if ((s->statusWord & kSyncWrongFormat) && ModePref() == 1) {
        back = RGB(255, 0, 0);
        text = RGB(0, 0, 0);
    }
    SetTextColor(dc, text);
    SetBkColor(dc, back);
    SetBkMode(dc, OPAQUE);
    RECT rc = *box;
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    if (s->modeLabel[0]) {
        char line[128];
        std::snprintf(line, sizeof line, "%s%s", s->modeLabel, s->statusText[0] ? " - " : "");
        SIZE size{};
        const int length = static_cast<int>(std::strlen(line));
        GetTextExtentPoint32A(dc, line, length, &size);
        // The average character width serves as left margin: a line of 10 characters and 60 pixels
        // is moved in by 6.
        const int a = length ? size.cx / length : 0;
        const RECT lineRect{rc.left, rc.top, rc.right, std::min<LONG>(rc.bottom, rc.top + size.cy + 1)};
        DrawText(dc, rc.left + a, rc.top + 1, ETO_OPAQUE | ETO_CLIPPED, lineRect, line);
        // Without ETO_OPAQUE, since it shares the label's rectangle and filling that would wipe
        // the label just drawn.
        DrawText(dc, rc.left + size.cx + a, rc.top + 1, ETO_CLIPPED, lineRect, s->statusText);
        rc.top = lineRect.bottom;
    }
    // The largest of three fonts whose digits fit the box's height.
    const int height = rc.bottom - rc.top;
    HFONT font = nullptr;
    SIZE digit{};
    // Goes from the first choice to the last and stops at the first that fits, leaving it selected
    // and its digit size in `digit`. If none fits, no time is drawn.
    for (int id : {129, 104, 110}) {
        SelectObject(dc, KwGetUIFont(id));
        GetTextExtentPoint32A(dc, "0", 1, &digit);
        if (digit.cy <= height) {
            font = KwGetUIFont(id);
            break;
        }
    }
    if (font) {
        const int d = digit.cx;
        const int m = (height - digit.cy) / 2;
        const int width = rc.right - rc.left;
        const int positionWidth = TextWidth(dc, s->positionText);
        const int secondaryWidth = TextWidth(dc, s->secondaryText);
        bool drewPosition = false;
        // Needs a digit's width at both ends and between the texts. With digits 8 wide and texts
        // of 90 and 40, that is 154: a box of 160 shows both, one of 150 only the secondary text.
        if (positionWidth + 3 * d + secondaryWidth < width) {
            SetTextAlign(dc, TA_LEFT | TA_BOTTOM);
            DrawText(dc, rc.left + d, rc.bottom - m, ETO_OPAQUE | ETO_CLIPPED, rc, s->positionText);
            drewPosition = true;
        }
        if (d + secondaryWidth < width) {
            SetTextAlign(dc, TA_RIGHT | TA_BOTTOM);
            // Fills the background only if the position was not drawn; otherwise the fill would
            // erase it.
            DrawText(dc, rc.right - d, rc.bottom - m, (drewPosition ? 0u : ETO_OPAQUE) | ETO_CLIPPED, rc,
                     s->secondaryText);
        } else {
            // Reached only when the position was not drawn either, as that needs more room than
            // this test, so the fill wipes no text.
            App_FillRect(dc, rc.left, rc.top, width, height);
        }
        SetTextAlign(dc, TA_LEFT | TA_TOP);
    }
    SelectObject(dc, oldFont);
}

namespace {

// A format's command is the first id plus its code, so codes 0 to 17 are covered; format 11 is
// 40561.
constexpr UINT kFormatFirst = 40550, kFormatLast = 40567;
constexpr UINT kModeFirst = 40350;
constexpr UINT kEditAsTime = 50845, kEditInBeats = 50846;
// Both carry the system colour bit, so the defaults follow the system's colours instead of fixing
// one.
constexpr DWORD kTextColorDefault = 0x4000012, kBackColorDefault = 0x400000F;

// The colour chooser over the frame: the custom colours are kept in metric 3001. FALSE on cancel.
bool ChooseTimeColor(DWORD* value) {
    COLORREF custom[16] = {};
    if (g_app.settings) KwGetMetricBinary(g_app.settings, 3001, custom, sizeof custom);
    CHOOSECOLORA cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = g_app.frame;
    // The dialog takes a plain RGB value, so a system colour is resolved first. After OK the plain
    // colour is stored, and the preference no longer follows the system.
    cc.rgbResult = ResolveColor(*value);
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    // On cancel neither the preference nor the stored custom colours are touched.
    if (!ChooseColorA(&cc)) return false;
    *value = cc.rgbResult;
    if (g_app.settings) KwSetMetricBinary(g_app.settings, 3001, custom, sizeof custom);
    return true;
}

// The items of ids [first, last] that the menu has, wherever they stand: `chosen` radio-checked,
// the others cleared. The formats are not in id order, so a positional range would not do.
void RadioCheck(HMENU menu, UINT first, UINT last, UINT chosen) {
    for (UINT id = first; id <= last; ++id) {
        if (id == chosen)
            CheckMenuRadioItem(menu, id, id, id, MF_BYCOMMAND);
        else
            CheckMenuItem(menu, id, MF_BYCOMMAND | MF_UNCHECKED);
    }
}

}  // namespace

// The caller owns the returned menu and destroys it; null when it cannot be loaded. `defaultItem`,
// if given, receives the id of the default item.
HMENU TimeDisp_BuildFormatMenu(const TimeDispMenuRequest* request, UINT* defaultItem) {
    HMENU menu = App_LoadPopupMenu(131, 0);
    if (!menu) return nullptr;
    // Measures and beats are the track view's own display, never offered here.
    static const UINT kCull[] = {40555};
    KwCullMenu(menu, kCull, 1, TRUE);
    UINT item = kEditAsTime;
    if (request && request->view) {
        if (auto* list = TrackList_State(request->view)) {
            RECT box = list->timeDisplay;
            // The box is in the view's client coordinates and the request in screen ones, so the
            // box is mapped before comparing. For a box from 100 to 300, x = 200 still gives the
            // time entry and 201 the beats entry.
            if (request->view->hwnd) MapWindowPoints(request->view->hwnd, nullptr, reinterpret_cast<POINT*>(&box), 2);
            if (request->x > (box.left + box.right) / 2) item = kEditInBeats;
        }
    }
    SetMenuDefaultItem(menu, item, FALSE);
    if (defaultItem) *defaultItem = item;
    const int mode = ModePref();
    RadioCheck(menu, kModeFirst, kModeFirst + 4, kModeFirst + static_cast<UINT>(mode));
    TransportUI_UpdateSyncMenu(menu, 40541, 40543, 40540);
    // Addressed by position in the menu as it stands after the cull above, so adding, removing or
    // moving items ahead of it would grey a different one.
    if (mode >= 1 && mode <= 3) EnableMenuItem(menu, 3, MF_BYPOSITION | MF_GRAYED);
    // The program's time format: the main view's, which its ruler and this menu set.
    const AppPosFormat* global = &TrackView_CurrentPosFormat();
    RadioCheck(menu, kFormatFirst, kFormatLast, kFormatFirst + (global ? global->format : 0));
    return menu;
}

void TimeDisp_ShowFormatMenu(const TimeDispMenuRequest* request) {
    if (!request) return;
    HMENU menu = TimeDisp_BuildFormatMenu(request, nullptr);
    if (!menu) return;
    // The menu belongs to the pane's window if there is one, then to the view's, and last to the
    // frame.
    HWND owner = request->pane && request->pane->window ? request->pane->window
                 : request->view                         ? request->view->hwnd
                                                         : g_app.frame;
    const POINT at{request->x, request->y};
    // TPM_RETURNCMD hands the choice back here instead of sending WM_COMMAND, and 0 means the menu
    // was dismissed. The command runs after the menu is destroyed.
    const UINT command = App_TrackPopupMenu(owner, menu, &at, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON);
    DestroyMenu(menu);
    if (command) TimeDisp_OnMenuCommand(request->pane, command);
}

void TimeDisp_OnMenuCommand(PaneRecord* pane, UINT command) {
    AppPrefs* p = Prefs_Get();
    if (command >= kModeFirst && command <= kModeFirst + 3) {
        TimeDisp_SetMode(pane, static_cast<int>(command - kModeFirst));
        // A new mode can bring or remove the label line and change the text length, so the font
        // has to be computed again.
        if (pane && pane->window) LayOutTimePane(pane, DataOf(pane)->rc);
    } else if (command >= kFormatFirst && command <= kFormatLast) {
        // Sent, not posted, so the frame has dealt with the new format before the repaints below
        // are requested.
        if (g_app.frame) SendMessageA(g_app.frame, WM_COMMAND, command, 0);
    } else if (command == 40540 || command == 40541 || command == 40543) {
        if (g_app.context) Frame_OnCommand(g_app.context, command, 0, 0);
    } else if (command == 50360) {
        p->timeTextColor = kTextColorDefault;
    } else if (command == 50361) {
        ChooseTimeColor(&p->timeTextColor);
    } else if (command == 50362) {
        p->timeBackgroundColor = kBackColorDefault;
    } else if (command == 50363) {
        ChooseTimeColor(&p->timeBackgroundColor);
    } else if (command == kEditAsTime || command == kEditInBeats) {
        if (TrackViewWnd* view = TrackView_GetMainView()) TimeBox_ParseEntry(view, command == kEditAsTime ? 0x800F : 0x8001);
    }
    // Runs after whichever command was handled, as colours, mode and format all show here. No
    // erase is asked for, since the picture fills its own background.
    if (pane && pane->window) InvalidateRect(pane->window, nullptr, FALSE);
    // The time box in the track list draws from the same state and colours, so its rectangle is
    // repainted along with the pane.
    if (TrackViewWnd* view = TrackView_GetMainView())
        if (auto* list = TrackList_State(view); list && view->hwnd) InvalidateRect(view->hwnd, &list->timeDisplay, FALSE);
}
