// Stand-ins of the track view's parts that are not built yet, under their real names: the
// invalidation by pane bits and the painting of the panes (the view's painting), the time
// display's drawing, the marker time list and marker steps (the marker bars), the ruler's
// label step, and what the event drawing, snap marks and keyframes answer the hit test. Each
// does the least its callers rely on. UI thread.
#include <algorithm>
#include <vector>

#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/trackview/trackview.h"

namespace {

// The invalidation bit of each pane; the track and bus areas are drawn unless bit 15 is set.
constexpr DWORD kPaneBits[KWTV_PANES] = {0, 0x1000, 0x4000, 0x2000, 0x1, 0x2, 0x4, 0x4,
                                         0x10, 0x400, 0x800, 0x1, 0x1, 0x1, 0x2000, 0x8};

}  // namespace

int TrackView_Invalidate(TrackViewWnd* view, DWORD flags) {
    if (!view || !view->hwnd) return 1;
    view->viewFlags |= KWTV_HOVERSTALE;
    for (int i = 0; i < KWTV_PANES; ++i) {
        const bool area = i == 0 || i == KWTV_PANE_BUSAREA;
        const bool wanted = area ? !(flags & 0x8000) && (i == 0 || (flags & kPaneBits[i])) : (flags & kPaneBits[i]) != 0;
        if (wanted) TrackView_InvalidatePane(view, view->panes[i]);
    }
    if (flags & 0x100000) UpdateWindow(view->hwnd);
    return 1;
}

int TrackView_InvalidatePane(TrackViewWnd* view, TrackViewPane* pane) {
    if (!view || !pane || !view->hwnd) return 0;
    return InvalidateRect(view->hwnd, &pane->rect, FALSE);
}

void TrackView_Paint(TrackViewWnd* view, HDC dc, RECT* rect, int) {
    RECT clip;
    if (rect && !IsRectEmpty(rect))
        clip = *rect;
    else
        GetClipBox(dc, &clip);
    // Panes 1 to 15, then the track area under them.
    for (int order = 1; order <= KWTV_PANES; ++order) {
        TrackViewPane* p = view->panes[order % KWTV_PANES];
        if (p->height <= 0) continue;
        RECT box;
        if (!IntersectRect(&box, &clip, &p->rect)) continue;
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, box.left, box.top, box.right, box.bottom);
        p->ops->draw(view, p, dc, &box);
        RestoreDC(dc, saved);
    }
}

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

int TvEdit_HitSnapMark(TrackViewWnd*, tKWEVENT*, int, int) {
    return 0;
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

int TvEdit_CanPaste(TrackViewWnd*, int* kind) {
    if (kind) *kind = 0;
    return 0;
}

void TvEdit_Cut(TrackViewWnd*, int) {}
void TvEdit_Copy(TrackViewWnd*, int) {}
void TvEdit_Paste(TrackViewWnd*, int, int, int) {}
void TvEdit_Delete(TrackViewWnd*, int) {}
void TvEdit_RenderClipboard(TrackViewWnd*, UINT) {}

void TvEdit_FreeClipList(tKWLIST* clipList) {
    if (clipList) KwList_DeleteList(clipList, 0, -1, FALSE);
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

void TvEdit_SelectAllEvents(TrackViewWnd* view) {
    SetFlagOnAll(view, true, KWEVENT_FLAG_SELECTED, true);
    TvEdit_RebuildSelectedEvents(view);
}

void TvEdit_SelectNoEvents(TrackViewWnd* view) {
    TvEdit_CommitSelectedOverlaps(view);
    SetFlagOnAll(view, true, KWEVENT_FLAG_SELECTED, false);
    TvEdit_RebuildSelectedEvents(view);
}

void TrackList_SelectAllTracks(TrackViewWnd* view) {
    SetFlagOnAll(view, false, KWTRACK_FLAG_SELECTED, true);
}

void TrackList_DeselectAllTracks(TrackViewWnd* view) {
    SetFlagOnAll(view, false, KWTRACK_FLAG_SELECTED, false);
}
