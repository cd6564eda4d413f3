// Stand-ins of the track view's parts that are not built yet, under their real names, each
// doing the least its callers rely on (trackview.h says what each answers): the marker bars'
// marker steps, the ruler's label step and measure grid, the time display's drawing, the marker
// time list, the view-wide key commands, the draw tool's mouse handling and the event lanes'
// drawing, what the fade handles and keyframes answer the hit test, the event tips, the
// envelope tool's edit messages and the selection of all tracks. UI thread.
#include <algorithm>
#include <string>
#include <vector>

#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "platform/clipboard.h"
#include "platform/gdi.h"
#include "app/trackview/trackview.h"

LONGLONG MarkerBar_StepMarkerTime(TrackViewWnd* view, LONGLONG time, int count, LONG* index) {
    // The project's markers in time order, stepped from the time.
    if (index) *index = -1;
    tKWPROJECT* p = view && view->project ? view->project : Project_GetCurrent();
    const LONGLONG end = p ? p->lengthTicks : 0;
    std::vector<LONGLONG> times;
    for (LONG i = 0; p && p->markers && i < p->markers->nItems; ++i) {
        auto* m = static_cast<_kwtrelmarker*>(KwList_Word(p->markers, i));
        if (m) times.push_back(m->position);
    }
    std::sort(times.begin(), times.end());
    if (count == 0) return time;
    if (count > 0) {
        auto it = std::upper_bound(times.begin(), times.end(), time);
        const auto k = static_cast<LONG>(it - times.begin()) + count - 1;
        if (k >= static_cast<LONG>(times.size())) return end > time ? end : time;
        if (index) *index = k;
        return times[static_cast<size_t>(k)];
    }
    auto it = std::lower_bound(times.begin(), times.end(), time);
    const auto k = static_cast<LONG>(it - times.begin()) + count;
    if (k < 0) return 0;
    if (index) *index = k;
    return times[static_cast<size_t>(k)];
}

double Ruler_GetTickStep(const _kwposfmt* format, double minimumStep, double*, int* subdivisions) {
    // Beats, then 2, 4, 8... beats; a step never below a beat's quarter.
    const double tempo = format && format->tempo > 0 ? format->tempo : 120.0;
    double step = 6e8 / tempo / 4;
    while (step < minimumStep) step *= 2;
    if (subdivisions) *subdivisions = 4;
    return step;
}

LRESULT TvEdit_DrawToolMouse(TrackViewWnd* view, TrackViewPane*, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A press puts the cursor at the point.
    if (msg == WM_LBUTTONDOWN) {
        TrackView_SetCursorSnapped(view, TrackView_XToTime(view, static_cast<short>(LOWORD(lParam))), KWSEL_SNAP);
        return 0;
    }
    return DefWindowProcA(view->hwnd, msg, wParam, lParam);
}

LRESULT TrackView_OnKey(TrackViewWnd* view, UINT msg, WPARAM vk, LPARAM lParam) {
    // The focused pane first, then the track area; the view-wide keys are not built yet, and
    // what nobody takes goes on to the window's default (media keys become app commands).
    // Escape ends a mouse drag (and stops the transport when no drag holds the mouse).
    if (msg == WM_KEYDOWN && vk == VK_ESCAPE) {
        if (!view->hwnd || GetCapture() != view->hwnd) TrackView_TransportStop(view, 0);
        TrackViewPane* hovered = view->panes[(view->hitCode >> 16) & 15];
        hovered->ops->mouse(view, hovered, WM_CANCELMODE, vk, lParam);
        return 0;
    }
    TrackViewPane* focused = view->panes[view->focusArea & 15];
    TrackViewPane* area = &view->trackArea.pane;
    const bool focusedFirst = view->focusArea != 0 || view->keysToTrackAreaFirst;
    if (focusedFirst && focused->ops->message)
        if (const int r = focused->ops->message(view, focused, msg, vk, lParam)) return r;
    if (!(focusedFirst && focused == area) && area->ops->message)
        if (const int r = area->ops->message(view, area, msg, vk, lParam)) return r;
    return view->hwnd ? DefWindowProcA(view->hwnd, msg, vk, lParam) : 0;
}

void TimeBox_Draw(TrackViewWnd* view, HDC) {
    if (view) TrackView_InvalidatePane(view, view->panes[KWTV_PANE_TIMEBOX]);
}

void TrackView_RebuildMarkerTimes(TrackViewWnd*) {}

int Fade_DrawHandles(TrackViewWnd* view, tKWTIMELINEENTRY*, tKWEVENT* event, int x, int, LONGLONG) {
    if (!event) return 0;
    const int h = TrackView_TimeToX(view, event->start);
    const int g = TrackView_TimeToXCeil(view, Event_GetEndTicks(event));
    if (x > h + 4 && x <= h + 12) return 1;
    if (x >= g - 12 && x < g - 4) return 2;
    return 0;
}

int Fade_GetHandleTip(TrackViewWnd*, tKWEVENT*, int, int, char* text, int size, int) {
    if (text && size > 0) text[0] = 0;
    return 0;
}

int Fade_CursorForHandle(int) {
    return 102;
}

LONG TvEdit_KeyframeHitTest(TrackViewWnd*, tKWTRACK*, int, int) {
    return 0;
}

int TvEdit_EventTooltipText(TrackViewWnd*, tKWEVENT*, int, int, DWORD, char* text, int size) {
    if (text && size > 0) text[0] = 0;
    return 0;
}

int TvEdit_CanCopyEnvelope(TrackViewWnd*) {
    return 0;
}

LRESULT TvEdit_EnvelopeEditMessage(TrackViewWnd*, UINT, WPARAM, LPARAM) {
    return 0;
}

namespace {

void SetFlagOnAll(TrackViewWnd* view, bool events, DWORD flag, bool on) {
    tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
    for (LONG i = 0; p && i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!events) {
            t->flags = on ? t->flags | flag : t->flags & ~flag;
            continue;
        }
        for (LONG j = 0; j < Track_GetEventCount(t); ++j) {
            tKWEVENT* e = Track_GetEvent(t, j);
            e->flags = on ? e->flags | flag : e->flags & ~flag;
        }
    }
}

}  // namespace

void TrackList_SelectAllTracks(TrackViewWnd* view) {
    SetFlagOnAll(view, false, KWTRACK_FLAG_SELECTED, true);
}

void TrackList_DeselectAllTracks(TrackViewWnd* view) {
    SetFlagOnAll(view, false, KWTRACK_FLAG_SELECTED, false);
}

void Ruler_DrawMeasureGrid(TrackViewWnd* view, HDC dc, const RECT* rect, LONG_PTR) {
    // A line at each measure of the tempo map, lighter at each beat.
    tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
    if (!p || !rect || view->visibleSpan <= 0) return;
    const LONGLONG first = TrackView_XToTime(view, rect->left);
    const LONGLONG last = TrackView_XToTime(view, rect->right);
    const DWORD sig = TempoMap_GetTimeSigAt(&p->tempoMap, first > 0 ? first : 0, nullptr);
    const LONGLONG beat = (sig >> 16) ? 4 * 24576 / static_cast<LONGLONG>(sig >> 16) : 24576;
    const LONGLONG beats = (sig & 0xFFFF) ? (sig & 0xFFFF) : 4;
    if (TrackView_TimeToPixels(view, beat) < 4) return;
    HPEN measurePen = CreatePen(PS_SOLID, 1, RGB(0x6A, 0x70, 0x7A));
    HPEN beatPen = CreatePen(PS_SOLID, 1, RGB(0x50, 0x55, 0x5E));
    HGDIOBJ old = SelectObject(dc, beatPen);
    for (LONGLONG n = (first > 0 ? first : 0) / beat; n * beat <= last; ++n) {
        const int x = TrackView_TimeToX(view, n * beat);
        SelectObject(dc, n % beats == 0 ? measurePen : beatPen);
        MoveToEx(dc, x, rect->top, nullptr);
        LineTo(dc, x, rect->bottom);
    }
    SelectObject(dc, old);
    DeleteObject(measurePen);
    DeleteObject(beatPen);
}

void TrackArea_Draw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    const RECT area = pane->rect;
    RECT box = clip ? *clip : area;
    HBRUSH back = CreateSolidBrush(RGB(0x3C, 0x40, 0x47));
    FillRect(dc, &box, back);
    DeleteObject(back);
    tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
    const LONG lanes = TrackView_LayoutTrackLanes(view);
    static const COLORREF kColours[4] = {RGB(0x5B, 0x8D, 0xC9), RGB(0x6C, 0xB0, 0x6A), RGB(0xC9, 0x8D, 0x4B),
                                         RGB(0xA0, 0x6C, 0xC0)};
    SetBkMode(dc, TRANSPARENT);
    for (LONG i = view->firstVisibleTrack; p && i < lanes; ++i) {
        const TrackViewLane* l = TrackView_GetLane(view, i);
        if (!l || l->lane.top >= area.bottom) break;
        RECT lane = l->lane;
        HBRUSH laneBrush = CreateSolidBrush(i % 2 ? RGB(0x44, 0x48, 0x50) : RGB(0x40, 0x44, 0x4C));
        FillRect(dc, &lane, laneBrush);
        DeleteObject(laneBrush);
        TrackView_DrawBeatGrid(view, dc, &lane, 0);
        tKWTRACK* t = Project_GetTrack(p, i);
        HBRUSH eventBrush = CreateSolidBrush(kColours[(t ? t->colourIndex + static_cast<DWORD>(i) : 0) % 4]);
        HBRUSH selectedBrush = CreateSolidBrush(RGB(0xE8, 0xE0, 0x90));
        for (LONG j = 0; t && j < Track_GetEventCount(t); ++j) {
            tKWEVENT* e = Track_GetEvent(t, j);
            RECT r = {TrackView_TimeToX(view, e->start), lane.top + 2, TrackView_TimeToXCeil(view, Event_GetEndTicks(e)),
                      lane.bottom - 2};
            if (r.right <= box.left || r.left >= box.right) continue;
            FillRect(dc, &r, (e->flags & KWEVENT_FLAG_SELECTED) ? selectedBrush : eventBrush);
            FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            RECT text = {r.left + 4, r.top + 2, r.right - 2, r.top + 18};
            SetTextColor(dc, RGB(0x10, 0x10, 0x10));
            if (t->name) DrawTextA(dc, t->name, -1, &text, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
        }
        DeleteObject(eventBrush);
        DeleteObject(selectedBrush);
    }
    // The time selection, then the cursor.
    if (view->selWidth > 0) {
        RECT sel = {view->selX, area.top, view->selX + view->selWidth, area.bottom};
        PatBlt(dc, sel.left, sel.top, sel.right - sel.left, sel.bottom - sel.top, DSTINVERT);
    }
    const int x = TrackView_TimeToX(view, view->cursor);
    if (x >= area.left && x < area.right) {
        RECT line = {x, area.top, x + 1, area.bottom};
        FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
}
