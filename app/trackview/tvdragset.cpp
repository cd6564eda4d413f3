// Drag sets and their outlines (tvdragset.h). UI thread.
#include "app/trackview/tvdragset.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/kwlist.h"
#include "platform/gdi.h"
#include "platform/memory.h"

namespace {

constexpr int kClampLow = -16384, kClampHigh = 16383;

SIZE_T SetBytes(LONG count) {
    return sizeof(DragSet) + static_cast<SIZE_T>(count + 1) * sizeof(DragSetItem);
}

tKWPROJECT* SetProject(TrackViewWnd* view) {
    return view && view->project ? view->project : Project_GetCurrent();
}

const RECT& AreaRect(TrackViewWnd* view) {
    return view->trackArea.pane.rect;
}

bool Hidden(const DragSet* set) {
    return (set->flags & KWDS_HIDDEN) != 0;
}

// Calls each drawn (or, when `all`, each drawable) item's routine; bit 0 follows.
void InvertItems(TrackViewWnd* view, DragSet* set, HDC given, bool erase, bool draw) {
    HDC dc = given ? given : TvDrop_GetDC(view);
    DragSetItem* items = DragSet_Items(set);
    for (LONG i = 0; i < set->count; ++i) {
        DragSetItem& it = items[i];
        if (it.flags & KWDSI_SKIPPED) continue;
        if (erase && (it.flags & KWDSI_DRAWN)) {
            if (dc && it.draw) it.draw(dc, &it.outline, set->thickness, &it);
            it.flags &= ~KWDSI_DRAWN;
        }
    }
    if (draw) {
        for (LONG i = 0; i < set->count; ++i) {
            DragSetItem& it = items[i];
            if ((it.flags & KWDSI_SKIPPED) || !it.draw) continue;
            if (dc) it.draw(dc, &it.outline, set->thickness, &it);
            it.flags |= KWDSI_DRAWN;
        }
    }
    if (!given) TvDrop_ReleaseDC(view, dc);
}

void InvertBox(HDC dc, int x, int y, int w, int h) {
    if (w > 0 && h > 0) PatBlt(dc, x, y, w, h, DSTINVERT);
}

}  // namespace

DragSet* TvDrop_AllocDragSet(LONG count) {
    if (count <= 0) return nullptr;
    auto* set = static_cast<DragSet*>(GlobalAlloc(GPTR, SetBytes(count)));
    if (set) set->count = count;
    return set;
}

void TvPaint_FreeDragSet(DragSet** set) {
    if (!set || !*set) return;
    DragSetItem* items = DragSet_Items(*set);
    for (LONG i = 0; i < (*set)->count; ++i)
        if (items[i].path) GlobalFree(items[i].path);
    GlobalFree(*set);
    *set = nullptr;
}

DragSet* TvDrop_CompactDragSet(DragSet* set) {
    if (!set) return nullptr;
    LONG kept = 0;
    DragSetItem* items = DragSet_Items(set);
    for (LONG i = 0; i < set->count; ++i)
        if (!(items[i].flags & KWDSI_SKIPPED)) ++kept;
    DragSet* fresh = TvDrop_AllocDragSet(kept);
    if (fresh) {
        *fresh = *set;
        fresh->count = 0;
        DragSetItem* to = DragSet_Items(fresh);
        for (LONG i = 0; i < set->count; ++i) {
            if (items[i].flags & KWDSI_SKIPPED) continue;
            to[fresh->count++] = items[i];
            items[i].path = nullptr;  // moved
        }
    }
    TvPaint_FreeDragSet(&set);
    return fresh;
}

DragSet* TvPaint_BuildDragSet(TrackViewWnd* view, tKWLIST* events) {
    if (view) TvPaint_FreeDragSet(&view->dragSet);
    if (!events || events->nItems <= 0) return nullptr;
    tKWPROJECT* p = SetProject(view);
    struct Entry {
        tKWEVENT* event;
        LONG track;
    };
    std::vector<Entry> sorted;
    for (LONG i = 0; i < events->nItems; ++i) {
        auto* e = static_cast<tKWEVENT*>(KwList_Word(events, i));
        if (e) sorted.push_back({e, p ? Project_FindTrackIndex(p, e->track) : 0});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        return a.track != b.track ? a.track < b.track : a.event->start < b.event->start;
    });
    DragSet* set = TvDrop_AllocDragSet(static_cast<LONG>(sorted.size()));
    if (!set) return nullptr;
    set->thickness = 2;
    DragSetItem* items = DragSet_Items(set);
    for (size_t i = 0; i < sorted.size(); ++i) {
        DragSetItem& it = items[i];
        tKWEVENT* e = sorted[i].event;
        it.flags = KWDSI_EVENT;
        it.startOffset = e->start;
        it.length = Event_GetLengthTicks(e);
        it.kind = e->track ? static_cast<LONG>(e->track->kind) : 0;
        it.sourceTrack = e->track;
        it.trackNumber = sorted[i].track;
        it.trackOffset = it.itemIndex = sorted[i].track - sorted[0].track;
        it.event = e;
        if (view && view->hit.event == e) set->focusItem = static_cast<LONG>(i);
    }
    return set;
}

LONGLONG TvDrop_XToTime(int x, TrackViewWnd* view) {
    const RECT& a = AreaRect(view);
    const LONGLONG width = a.right - a.left;
    if (width <= 0) return view->scrollStart;
    const double t = static_cast<double>(x - a.left) * static_cast<double>(view->visibleSpan) / width;
    return view->scrollStart + static_cast<LONGLONG>(t < 0 ? t - 0.5 : t + 0.5);
}

int TvDrop_TimeToX(LONGLONG time, TrackViewWnd* view) {
    if (view->visibleSpan == 0) return -1;
    const RECT& a = AreaRect(view);
    const double x = static_cast<double>(time - view->scrollStart) * (a.right - a.left) /
                     static_cast<double>(view->visibleSpan);
    const double r = a.left + (x < 0 ? x - 0.5 : x + 0.5);
    return static_cast<int>(std::clamp(r, static_cast<double>(kClampLow), static_cast<double>(kClampHigh)));
}

void TvDrop_PlaceItems(TrackViewWnd* view, DragSet* set, LONGLONG time) {
    if (!set) return;
    DragSetItem* items = DragSet_Items(set);
    for (LONG i = 0; i < set->count; ++i) {
        DragSetItem& it = items[i];
        if (it.flags & KWDSI_SKIPPED) continue;
        it.placedStart = time + it.startOffset;
        it.outline.left = TvDrop_TimeToX(it.placedStart, view);
        it.outline.right = std::max(TvDrop_TimeToX(it.placedStart + it.length, view),
                                    static_cast<int>(it.outline.left) + 1);
    }
}

LONG TvDrop_TrackIndexAtY(TrackViewWnd* view, int y) {
    tKWPROJECT* p = SetProject(view);
    const LONG count = p ? Project_GetTrackCount(p) : 0;
    if (count <= 0) return 0;
    const RECT& a = AreaRect(view);
    if (y >= a.bottom) {
        LONG t = -1;
        for (LONG i = view->firstVisibleTrack; i < count; ++i) {
            const TrackViewLane* lane = TrackView_GetLane(view, i);
            if (lane && lane->lane.top <= a.bottom - 1 && a.bottom - 1 < lane->lane.bottom) t = i;
        }
        if (t < 0 || t == count - 1) return count;
        const TrackViewLane* lane = TrackView_GetLane(view, t);
        return lane && lane->lane.bottom < y ? t + 1 : t;
    }
    if (y < a.top) return y < view->trackListPane.rect.top ? count : view->firstVisibleTrack;
    if (view->stateFlags & KWTV_TRACKMAXIMISED) return view->firstVisibleTrack;
    for (LONG i = std::max(0L, static_cast<long>(view->firstVisibleTrack)); i < count; ++i) {
        const TrackViewLane* lane = TrackView_GetLane(view, i);
        if (lane && lane->lane.top <= y && y < lane->lane.bottom) return i;
    }
    return count;
}

tKWTRACK* TvDrop_RowOfTrack(TrackViewWnd* view, LONG index, LONG* top, LONG* height) {
    tKWPROJECT* p = SetProject(view);
    const LONG count = p ? Project_GetTrackCount(p) : 0;
    const LONG def = std::max(1L, static_cast<long>(Prefs_Get()->trackHeight));
    if (index >= 0 && index < count) {
        tKWTRACK* t = Project_GetTrack(p, index);
        if (const TrackViewLane* lane = TrackView_GetLane(view, index)) {
            *top = lane->lane.top;
            *height = lane->lane.bottom - lane->lane.top;
        } else {
            *top = AreaRect(view).bottom;
            *height = def;
        }
        return t;
    }
    *height = def;
    const TrackViewLane* last = count > 0 ? TrackView_GetLane(view, count - 1) : nullptr;
    if (last)
        *top = last->lane.bottom + (index - count) * def;
    else
        *top = AreaRect(view).top + (count > 0 ? AreaRect(view).bottom - AreaRect(view).top : 0) +
               (count > 0 ? index - count : index) * def;
    return nullptr;
}

void TvDrop_LayoutOnTracks(TrackViewWnd* view, DragSet* set, int y, LONGLONG time) {
    if (!set) return;
    TvDrop_PlaceItems(view, set, time);
    tKWPROJECT* p = SetProject(view);
    const LONG count = p ? Project_GetTrackCount(p) : 0;
    LONG i = TvDrop_TrackIndexAtY(view, y);
    DragSetItem* items = DragSet_Items(set);
    for (LONG k = 0; k < set->count; ++k) {
        DragSetItem& it = items[k];
        if (it.flags & KWDSI_SKIPPED) continue;
        if (set->flags & KWDS_KEEPTRACKS) i = it.trackNumber;
        it.targetIndex = i;
        LONG top = 0, height = 0;
        tKWTRACK* t = TvDrop_RowOfTrack(view, i, &top, &height);
        if (t && i < count && t->kind != 0 && static_cast<LONG>(t->kind) != it.kind) {
            it.targetTrack = nullptr;  // a new track inserted above this one
            it.outline.top = top - 3;
            it.outline.bottom = top + 2;
        } else if (t && i < count) {
            it.targetTrack = t;
            it.outline.top = top + 3;
            it.outline.bottom = top + height - 4;
        } else {
            it.targetTrack = nullptr;
            it.outline.top = top + 3;
            it.outline.bottom = top + 3 + height - 4;
        }
        it.event = nullptr;
        it.draw = TvDrop_FrameCallback;
        ++i;
    }
    // New tracks at one index show one outline.
    for (LONG k = 0; k < set->count; ++k) {
        DragSetItem& first = items[k];
        if ((first.flags & KWDSI_SKIPPED) || first.targetTrack || !first.draw) continue;
        for (LONG m = k + 1; m < set->count; ++m) {
            DragSetItem& other = items[m];
            if ((other.flags & KWDSI_SKIPPED) || other.targetTrack || other.targetIndex != first.targetIndex) continue;
            first.outline.right = std::max(first.outline.right, other.outline.right);
            other.draw = nullptr;
        }
    }
}

void TvDrop_LayoutAtTop(TrackViewWnd* view, DragSet* set, LONGLONG time) {
    if (!set) return;
    TvDrop_PlaceItems(view, set, time);
    tKWPROJECT* p = SetProject(view);
    const LONG count = p ? Project_GetTrackCount(p) : 0;
    const RECT& a = AreaRect(view);
    LONG b = 0;
    if (count > 0) {
        const LONG at = TrackView_TrackIndexAtY(view, a.top);
        b = (at >= 0 ? at : view->firstVisibleTrack) + 1;
    }
    DragSetItem* items = DragSet_Items(set);
    DragSetItem* first = nullptr;
    LONG right = kClampLow;
    LONG position = 0;
    for (LONG k = 0; k < set->count; ++k) {
        DragSetItem& it = items[k];
        if (it.flags & KWDSI_SKIPPED) continue;
        it.targetIndex = (set->flags & KWDS_KEEPTRACKS) ? it.trackNumber : b + position;
        ++position;
        it.targetTrack = nullptr;
        it.event = nullptr;
        it.draw = nullptr;
        right = std::max(right, static_cast<LONG>(it.outline.right));
        if (!first) first = &it;
    }
    if (!first) return;
    for (LONG k = 0; k < set->count; ++k)
        if (&items[k] != first && !(items[k].flags & KWDSI_SKIPPED)) items[k].outline = RECT{0, 0, 0, 0};
    first->outline.left = TvDrop_TimeToX(time, view);
    first->outline.right = right;
    if (!(set->flags & KWDS_KEEPTRACKS)) {
        first->outline.top = a.top;
        first->outline.bottom = a.top + 8;
    }
    first->draw = TvDrop_FrameCallback;
}

HDC TvDrop_GetDC(TrackViewWnd* view) {
    if (view->dropPaintDC) return view->dropPaintDC;
    if (!view->hwnd) return nullptr;
    HDC dc = GetDC(view->hwnd);
    if (!dc) return nullptr;
    const RECT& a = AreaRect(view);
    HRGN clip = CreateRectRgn(a.left, a.top, a.right, a.bottom);
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
    return dc;
}

void TvDrop_ReleaseDC(TrackViewWnd* view, HDC dc) {
    if (!dc || dc == view->dropPaintDC) return;
    SelectClipRgn(dc, nullptr);
    ReleaseDC(view->hwnd, dc);
}

void TvDrop_SetPaintDC(TrackViewWnd* view, HDC dc) {
    view->dropPaintDC = dc;
}

void TvPaint_DrawDragOutlines(TrackViewWnd* view, DragSet* set, HDC dc) {
    if (!view || !set || Hidden(set)) return;
    InvertItems(view, set, dc, true, false);
}

void TvPaint_RedrawDragOutlines(TrackViewWnd* view, DragSet* set, HDC dc) {
    if (!view || !set || Hidden(set)) return;
    InvertItems(view, set, dc, true, true);
}

void TvDrop_RepaintOutlines(TrackViewWnd* view, HDC dc) {
    DragSet* set = view ? view->dragSet : nullptr;
    if (!set || !dc || Hidden(set)) return;
    DragSetItem* items = DragSet_Items(set);
    for (LONG i = 0; i < set->count; ++i) {
        DragSetItem& it = items[i];
        if ((it.flags & KWDSI_DRAWN) && !(it.flags & KWDSI_SKIPPED) && it.draw)
            it.draw(dc, &it.outline, set->thickness, &it);
    }
}

void TvPaint_RefreshDragFeedback(TrackViewWnd* view) {
    DragSet* set = view ? view->dragSet : nullptr;
    if (!set || !Hidden(set)) return;
    set->flags &= ~KWDS_HIDDEN;
    TvPaint_RedrawDragOutlines(view, set, nullptr);
}

void TvDrop_FrameCallback(HDC dc, const RECT* rect, int thickness, DragSetItem*) {
    if (!dc || !rect || thickness <= 0) return;
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (w <= 0 || h <= 0) return;
    if (2 * thickness >= w || 2 * thickness >= h) {
        InvertBox(dc, rect->left, rect->top, w, h);
        return;
    }
    InvertBox(dc, rect->left, rect->top, w, thickness);
    InvertBox(dc, rect->left, rect->bottom - thickness, w, thickness);
    InvertBox(dc, rect->left, rect->top + thickness, thickness, h - 2 * thickness);
    InvertBox(dc, rect->right - thickness, rect->top + thickness, thickness, h - 2 * thickness);
}

void TvDrop_XorRect(HWND window, RECT* old, const RECT* rect) {
    if (!old || !rect || EqualRect(old, rect)) return;
    HDC dc = window ? GetDC(window) : nullptr;
    if (dc) {
        if (!IsRectEmpty(old)) TvDrop_FrameCallback(dc, old, 3, nullptr);
        if (!IsRectEmpty(rect)) TvDrop_FrameCallback(dc, rect, 3, nullptr);
        ReleaseDC(window, dc);
    }
    *old = *rect;
}

int TvPaint_DragSetCount(DragSet* set) {
    return set ? set->count : 0;
}

tKWEVENT* TvPaint_DragSetEvent(DragSet* set, int index) {
    return DragSet_Items(set)[index].event;
}

void TvPaint_SetDragOutline(DragSet* set, int index, const RECT* rect) {
    DragSetItem& it = DragSet_Items(set)[index];
    it.outline = *rect;
    it.draw = TvDrop_FrameCallback;
}

RECT TvPaint_DragOutline(DragSet* set, int index) {
    return DragSet_Items(set)[index].outline;
}
