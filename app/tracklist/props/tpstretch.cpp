// Stretch marker edits of a loop track (tpstretch.h).
#include "app/tracklist/props/tpstretch.h"

#include <algorithm>

#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/render/stretchmarkers.h"
#include "app/tracklist/props/eventedits.h"

namespace {

// The drag in progress: one at a time, on the UI thread.
struct MarkerMove {
    // Null while no drag runs; Begin refuses a second drag while it is set, and MoveTo and End
    // ignore any track that is not this one.
    tKWTRACK* track = nullptr;
    LONG index = -1;
    int64_t start = 0;
    // True while the marker stands away from `start`, so a drag that ends where it began counts as
    // no move.
    bool moved = false;
} g_move;

// Runs one marker edit as its own undo step under the write lock, then rebuilds the segments.
template <typename Fn>
HRESULT TpMarkerStep(tKWTRACK* t, LONG action, Fn&& apply) {
    tKWPROJECT* p = t->project;
    UndoEdit edit(p, action);
    // The markers are saved before `apply` changes them, so undoing the step brings the old list
    // back.
    if (p) Undo_SaveTrack(p, t, KWUNDO_TRACKSTRETCHMARKERS, FALSE);
    HRESULT hr;
    {
        ProjectWriteLock lock(p);
        hr = apply();
    }
    // Anything but S_OK, S_FALSE included, closes the step without a rebuild, so an edit has to
    // return S_OK for its change to reach the segments.
    if (hr != S_OK) return edit.Finish(hr, false);
    return edit.Finish(TrackProps_RebuildStretch(t));
}

}  // namespace

tKWLIST* TrackProps_StretchMarkersOf(tKWTRACK* t) {
    if (!t || !t->media || (t->media->flags & KWMEDIA_OFFLINE)) return nullptr;
    return t->loopInfo.markers.markers;
}

StretchMarker* TrackProps_StretchMarkerAt(tKWTRACK* t, LONG index) {
    tKWLIST* l = TrackProps_StretchMarkersOf(t);
    return l && index >= 0 && index < l->nItems ? LoopList_At<StretchMarker>(l, index) : nullptr;
}

BOOL TrackProps_IsAutoMarker(const StretchMarker* m) {
    // A nonzero position2 is the place detection gave the marker, and it outlives a drag or a
    // disable, which write only kind and position. That is why a dragged marker, whose kind is now
    // KWSTRETCH_USER, still cannot be deleted and can be put back.
    return m && (m->kind == KWSTRETCH_AUTO || m->position2 != 0);
}

int TrackProps_StretchGlyphIndex(uint32_t state) {
    return state < uint32_t(KWSTRETCH_GLYPHS) ? int(state) : 3;
}

int64_t TrackProps_LoopFrames(const tKWTRACK* t) {
    return t ? LoopInfo_Frames(&t->loopInfo) : 0;
}

HRESULT TrackProps_RebuildStretch(tKWTRACK* t) {
    if (!t) return E_INVALIDARG;
    HRESULT hr = S_OK;
    {
        ProjectWriteLock lock(t->project);
        if (TrackProps_LoopFrames(t) > 0) hr = Stretch_BuildMarkerSegments(&t->loopInfo, 0, nullptr);
        Track_FlagRebuild(t);
    }
    if (t->project) Project_SetChanged(t->project, KWCHG_TIMELINE);
    return hr;
}

HRESULT TrackProps_InsertStretchMarker(tKWTRACK* t, int64_t position) {
    tKWLIST* l = TrackProps_StretchMarkersOf(t);
    if (!l || EventProps_EditGuard) return S_FALSE;
    // For a loop of 44100 frames the last place is 43900; a loop shorter than 200 frames makes the
    // bound negative and takes no marker at all.
    if (position < 0 || position > TrackProps_LoopFrames(t) - KWSTRETCH_END_GAP) return S_FALSE;
    // Its sorted place; a marker already there is not doubled.
    LONG at = 0;
    while (at < l->nItems && LoopList_At<StretchMarker>(l, at)->position < position) ++at;
    // With markers at 100, 500 and 900, position 600 stops at index 2 and goes in there, while 500
    // stops at index 1 and is refused.
    if (at < l->nItems && LoopList_At<StretchMarker>(l, at)->position == position) return S_FALSE;
    return TpMarkerStep(t, KWACT_TP_INSERTSTRETCH, [&] {
        const StretchMarker m{position, 2, 0, KWSTRETCH_USER};
        return KwList_InsertList(l, at, &m, 1);
    });
}

HRESULT TrackProps_DeleteStretchMarker(tKWTRACK* t, LONG index) {
    StretchMarker* m = TrackProps_StretchMarkerAt(t, index);
    if (!m || EventProps_EditGuard || TrackProps_IsAutoMarker(m)) return S_FALSE;
    return TpMarkerStep(t, KWACT_TP_DELETESTRETCH,
                      [&] { return KwList_DeleteList(t->loopInfo.markers.markers, index, 1, FALSE); });
}

HRESULT TrackProps_EnableStretchMarker(tKWTRACK* t, LONG index) {
    StretchMarker* m = TrackProps_StretchMarkerAt(t, index);
    if (!m || EventProps_EditGuard || m->kind != KWSTRETCH_DISABLED) return S_FALSE;
    return TpMarkerStep(t, KWACT_TP_ENABLESTRETCH, [&] {
        // Disabling leaves position2 alone, so it still tells which state to return to: detected
        // markers come back as automatic at position2, others as user markers where they stood.
        if (TrackProps_IsAutoMarker(m)) {
            m->kind = KWSTRETCH_AUTO;
            m->position = m->position2;
        } else {
            m->kind = KWSTRETCH_USER;
        }
        return S_OK;
    });
}

HRESULT TrackProps_DisableStretchMarker(tKWTRACK* t, LONG index) {
    StretchMarker* m = TrackProps_StretchMarkerAt(t, index);
    if (!m || EventProps_EditGuard || m->kind == KWSTRETCH_DISABLED) return S_FALSE;
    return TpMarkerStep(t, KWACT_TP_DISABLESTRETCH, [&] {
        // A moved automatic marker goes back to where detection put it.
        if (TrackProps_IsAutoMarker(m)) m->position = m->position2;
        m->kind = KWSTRETCH_DISABLED;
        return S_OK;
    });
}

HRESULT TrackProps_ResetStretchMarkers(tKWTRACK* t) {
    tKWLIST* l = TrackProps_StretchMarkersOf(t);
    if (!l || EventProps_EditGuard) return S_FALSE;
    return TpMarkerStep(t, KWACT_TP_RESETSTRETCH, [&] {
        // From the back, so a deletion shifts only entries already handled and the next index
        // stays right.
        for (LONG i = l->nItems - 1; i >= 0; --i) {
            StretchMarker* m = LoopList_At<StretchMarker>(l, i);
            if (!TrackProps_IsAutoMarker(m)) {
                KwList_DeleteList(l, i, 1, FALSE);
                continue;
            }
            m->kind = KWSTRETCH_AUTO;
            m->position = m->position2;
        }
        return S_OK;
    });
}

HRESULT TrackProps_BeginMarkerMove(tKWTRACK* t, LONG index) {
    StretchMarker* m = TrackProps_StretchMarkerAt(t, index);
    if (!m || EventProps_EditGuard || g_move.track) return S_FALSE;
    g_move = MarkerMove{t, index, m->position, false};
    // The undo step opened here stays open for the whole drag and is closed by
    // TrackProps_EndMarkerMove, so a Begin that returns S_OK needs its End.
    if (t->project) {
        Undo_Begin(t->project, KWACT_TP_MOVESTRETCH, nullptr);
        Undo_SaveTrack(t->project, t, KWUNDO_TRACKSTRETCHMARKERS, FALSE);
    }
    return S_OK;
}

BOOL TrackProps_MoveMarkerTo(tKWTRACK* t, int64_t position) {
    if (!t || t != g_move.track) return FALSE;
    tKWLIST* l = TrackProps_StretchMarkersOf(t);
    StretchMarker* m = TrackProps_StretchMarkerAt(t, g_move.index);
    if (!l || !m) return FALSE;
    // Between its neighbours, so the list stays sorted and no two markers meet.
    int64_t low = 0, high = TrackProps_LoopFrames(t) - KWSTRETCH_END_GAP;
    // Neighbours at 1000 and 5000 leave 1001 to 4999. The last marker has only the end gap as its
    // upper bound: 9800 in a loop of 10000 frames.
    if (g_move.index > 0) low = LoopList_At<StretchMarker>(l, g_move.index - 1)->position + 1;
    if (g_move.index + 1 < l->nItems) high = std::min(high, LoopList_At<StretchMarker>(l, g_move.index + 1)->position - 1);
    // std::clamp is undefined when high is below low, as in a loop shorter than the end gap, so
    // such a move is refused first.
    if (high < low) return FALSE;
    position = std::clamp(position, low, high);
    if (position == m->position) return FALSE;
    {
        ProjectWriteLock lock(t->project);
        m->position = position;
    }
    g_move.moved = position != g_move.start;
    if (t->project) Undo_SetChanged(t->project);
    return TRUE;
}

HRESULT TrackProps_EndMarkerMove(tKWTRACK* t, BOOL rollBack) {
    if (!t || t != g_move.track) return S_FALSE;
    const MarkerMove move = g_move;
    g_move = MarkerMove{};
    tKWPROJECT* p = t->project;
    if (rollBack || !move.moved) {
        if (p) {
            // Undo_End with TRUE puts the saved markers back; without a project nothing was saved,
            // so the start position is written by hand.
            Undo_End(p, TRUE);
        } else if (StretchMarker* m = TrackProps_StretchMarkerAt(t, move.index)) {
            m->position = move.start;
        }
        return S_FALSE;
    }
    if (StretchMarker* m = TrackProps_StretchMarkerAt(t, move.index)) {
        ProjectWriteLock lock(p);
        m->kind = KWSTRETCH_USER;  // a moved marker is the user's
    }
    const HRESULT hr = TrackProps_RebuildStretch(t);
    if (p) {
        Undo_SetChanged(p);
        // A failed rebuild rolls the whole drag back.
        Undo_End(p, FAILED(hr));
    }
    return hr;
}

LONG TrackProps_MovingMarker() {
    return g_move.track ? g_move.index : -1;
}
