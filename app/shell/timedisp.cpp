// The Time pane. The texts are built on every refresh and painted off screen into GDI objects
// kept from one layout to the next, so the big text does not flicker while playing. UI thread.
#include "app/shell/timedisp.h"

#include <algorithm>
#include <cstring>

#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/apputil.h"
#include "app/shell/dock.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

// The pane's own data, behind its record.
struct TimePaneData {
    TimeDisplayState* state;
    RECT rc;
    HDC memory;
    HBITMAP bitmap;
    HFONT font;
    bool vertical;
};

TimeDisplayState g_state;

TimePaneData* DataOf(PaneRecord* pane) { return static_cast<TimePaneData*>(Pane_Extra(pane)); }

PaneRecord* TimePane() { return g_app.context ? g_app.context->panes[kTimePaneId] : nullptr; }

int ModePref() { return static_cast<int>(Prefs_Get()->setting10139); }

void LoadText(UINT id, char* out, int size) {
    out[0] = 0;
    if (id && g_app.lang) KwLoadString(g_app.lang, id, out, size);
}

// A colour preference: bit 0x04000000 names a system colour by its low bits.
COLORREF ResolveColor(DWORD value) {
    return (value & 0x04000000) ? GetSysColor(static_cast<int>(value & 0xFFFFFF)) : static_cast<COLORREF>(value);
}

void FreeGdi(TimePaneData* d) {
    if (d->font) DeleteObject(d->font);
    if (d->bitmap) DeleteObject(d->bitmap);
    if (d->memory) DeleteDC(d->memory);
    d->font = nullptr;
    d->bitmap = nullptr;
    d->memory = nullptr;
}

void RebuildTexts(TimeDisplayState* s) {
    TimeDisp_UpdateStatus(s);
    TimeDisp_FormatPosition(s->shownMode, s->positionText, s->secondaryText);
    s->positionLength = static_cast<int32_t>(std::strlen(s->positionText));
}

void LayOutTimePane(PaneRecord* pane, const RECT& rc) {
    TimePaneData* d = DataOf(pane);
    FreeGdi(d);
    d->rc = rc;
    const _kwposfmt* global = Project_GetGlobalPosFormat();
    const SIZE* label = KwGetUIFontSize(110);
    const TimeDispLayout l = TimeDisp_ComputeLayout(*d->state, rc, global ? global->format : 0,
                                                    Prefs_Get()->allowVerticalBigTime, label ? label->cy : 0);
    d->vertical = l.vertical;
    d->state->textX = l.textX;
    d->state->textY = l.textY;
    d->font = CreateFontA(l.fontHeight, l.fontWidth, l.escapement, l.escapement, FW_BOLD, 0, 0, 0, ANSI_CHARSET,
                          OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_MODERN | DEFAULT_PITCH,
                          Prefs_Get()->fontForTimeDisplay);
    if (!pane->window || !Prefs_Get()->timeDisplayPaintOffscreen) return;
    HDC dc = GetDC(pane->window);
    d->memory = CreateCompatibleDC(dc);
    d->bitmap = CreateCompatibleBitmap(dc, rc.right - rc.left, rc.bottom - rc.top);
    ReleaseDC(pane->window, dc);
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
    const int h = rc.bottom - rc.top;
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
        App_FillRect(dc, rc.left, rc.top, 1, labelSize.cy);
        const int end = status.left + statusSize.cx;
        if (end < rc.right) App_FillRect(dc, end, rc.top, rc.right - end, labelSize.cy);
        SelectObject(dc, old);
        rc.top = line.bottom;
    }
    HGDIOBJ old = d->font ? SelectObject(dc, d->font) : nullptr;
    const UINT length = static_cast<UINT>(std::strlen(s->positionText));
    if (d->vertical) {
        SetTextAlign(dc, TA_RIGHT | TA_BOTTOM);
        ExtTextOutA(dc, s->textX, s->textY, ETO_OPAQUE | ETO_CLIPPED, &rc, s->positionText, length, nullptr);
    } else {
        SIZE size{};
        GetTextExtentPoint32A(dc, s->positionText, static_cast<int>(length), &size);
        SetTextAlign(dc, TA_LEFT | TA_BOTTOM);
        const int y = s->textY - (h - size.cy) / 2;
        ExtTextOutA(dc, s->textX, y, ETO_OPAQUE | ETO_CLIPPED, &rc, s->positionText, length, nullptr);
    }
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    if (old) SelectObject(dc, old);
}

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
        if (Prefs_Get()->timeDisplayPaintOffscreen && (!memory || !bitmap)) {
            memory = CreateCompatibleDC(dc);
            bitmap = CreateCompatibleBitmap(dc, w, h);
            temporary = true;
        }
        if (Prefs_Get()->timeDisplayPaintOffscreen && memory && bitmap) {
            HGDIOBJ old = SelectObject(memory, bitmap);
            DrawPicture(pane, memory);
            BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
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

LRESULT TimePaneProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    switch (message) {
        case WM_CREATE: return 0;
        case WM_SIZE: {
            const RECT rc{0, 0, LOWORD(lParam), HIWORD(lParam)};
            LayOutTimePane(pane, rc);
            return 0;
        }
        case WM_PAINT: Paint(pane); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_DESTROY:
            FreeGdi(DataOf(pane));
            RedrawMainView();
            break;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HRESULT TimePaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT*, LPARAM) {
    g_state = TimeDisplayState{};
    TimePaneData* d = DataOf(pane);
    *d = TimePaneData{};
    d->state = &g_state;
    // Differs from the preference, so that setting the mode always runs.
    g_state.shownMode = ModePref() ^ 1;
    TimeDisp_SetMode(pane, ModePref());
    pane->flags &= ~kPaneKeepRecord;
    return S_OK;
}

void TimePaneDestroy(PaneRecord* pane) {
    FreeGdi(DataOf(pane));
}

const PaneDescriptor kTimePane = {TimePaneProc, nullptr, TimePaneCreate, TimePaneDestroy, nullptr, nullptr, nullptr};

}  // namespace

TimeDispLayout TimeDisp_ComputeLayout(const TimeDisplayState& state, const RECT& rc, DWORD formatCode,
                                      BOOL allowVertical, int labelHeight) {
    int n = state.widthChars;
    // Samples and the raw counts grow long while playing: room for them from the start.
    if (state.shownMode == 0 && (formatCode == 0 || formatCode == 11 || formatCode == 12)) n = std::max(n, 13);
    n = std::max(n, static_cast<int>(state.positionLength));
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    TimeDispLayout l{};
    if (allowVertical && w <= h) {
        l.vertical = true;
        l.fontHeight = w;
        l.fontWidth = h / (n + 2);
        l.escapement = -900;
        l.textX = rc.left;
        l.textY = rc.top + h - l.fontWidth / 2;
        return l;
    }
    const int e = std::min(state.shownMode == 0 ? 0 : labelHeight - 4, h / 3);
    l.fontWidth = w / (n + 2);
    l.fontHeight = std::min(h - e, 6 * l.fontWidth);
    l.textX = rc.left + l.fontWidth / 2;
    l.textY = rc.top + h;
    return l;
}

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

void TimeDisp_UpdateStatus(TimeDisplayState* s) {
    s->statusWord = Transport_GetStatus();
    LoadText(TimeDisp_StatusTextId(s->shownMode, s->statusWord), s->statusText, sizeof s->statusText);
}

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
        const LONGLONG pos = (status & kSyncClockOut) ? Transport_GetPosEx(0) : 0;
        LONGLONG ticks = 0;
        if (pos && project) TempoMap_TimeToTicks(Project_GetTempoMap(project), pos, &ticks);
        TempoMap_FormatTicksAsMbt(ticks, position, 32);
    } else if (mode == 1) {
        DWORD type = 0;
        Transport_GetSMPTE_MTC(1, &type, nullptr, nullptr);
        TimeDisp_SmpteText(position, 32, type, Transport_GetPosEx(1));
    } else {
        TimeDisp_SmpteText(position, 32, Prefs_Get()->mtcOutputSMPTEFormat,
                           (status & kSyncMtcOut) ? Transport_GetPosEx(0) : 0);
    }
}

void TimeDisp_SetMode(PaneRecord* pane, int mode) {
    TimeDisplayState* s = pane ? DataOf(pane)->state : &g_state;
    if (mode == s->shownMode) return;
    s->shownMode = mode;
    Prefs_Get()->setting10139 = static_cast<DWORD>(mode);
    static const UINT kLabels[] = {0, 1384, 1385, 1386};
    LoadText(mode >= 1 && mode <= 3 ? kLabels[mode] : 0, s->modeLabel, sizeof s->modeLabel);
    RebuildTexts(s);
    LONG& width = Prefs_Get()->timedisplaywidthChars;
    if (width < 4 || width > 20) width = 9;
    s->widthChars = std::max(s->positionLength, static_cast<int32_t>(width));
}

PaneRecord* TimeDisp_Show(FrameContext* c, BOOL toggle, BOOL recordOnly) {
    if (!c) return nullptr;
    PaneRecord* pane = c->panes[kTimePaneId];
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
    if (pane) return pane;
    char title[32];
    LoadText(1383, title, sizeof title);
    pane = Dock_CreatePane(kPaneFloating | kPaneRedrawH | kPaneRedrawV, 0, &kTimePane, title[0] ? title : "Time",
                           nullptr, kTimePaneId, sizeof(TimePaneData), 0);
    RedrawMainView();
    return pane;
}

void TimeDisp_Refresh(BOOL force) {
    TimeDisplayState* s = &g_state;
    PaneRecord* pane = TimePane();
    if (ModePref() != s->shownMode) TimeDisp_SetMode(pane, ModePref());
    (void)force;
    if (!pane || !pane->window) return;
    if (Prefs_Get()->timeDisplayLazyPaint) {
        RedrawWindow(pane->window, nullptr, nullptr, RDW_INVALIDATE);
        return;
    }
    RebuildTexts(s);
    s->textsFresh = 1;
    RedrawWindow(pane->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void TimeDisp_OnUiChange(PaneRecord* pane) {
    TimeDisplayState* s = &g_state;
    RebuildTexts(s);
    s->widthChars = std::max(s->positionLength, static_cast<int32_t>(Prefs_Get()->timedisplaywidthChars));
    if (!pane || !pane->window) return;
    LayOutTimePane(pane, DataOf(pane)->rc);
    InvalidateRect(pane->window, nullptr, TRUE);
}
