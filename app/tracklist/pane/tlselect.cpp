// Track selection of the main view: the selected flags of the tracks, the focus track and the
// anchor that range selection extends from. One call per click or key. UI thread.
#include <algorithm>

#include "app/base/appbase.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"

namespace {

// Turns a click or key into new selected flags, a new anchor and a new focus track, then marks the
// UI dirty and invalidates the view. TrackList_SelectTrack is the hub: its flags choose between
// selecting one track, extending a range and toggling, and TrackList_MoveFocus feeds it a clamped
// index. Selections that cover the whole list go through SetSelection, which skips the repaint
// when no flag differs. The focus lives in the view and the anchor in the list state, so when a
// track's index changes both have to follow, as in TrackList_RemapFocusIndex.
constexpr DWORD kUiTrackSelection = 0x20;
constexpr DWORD kUiTrackFocus = 0x40;

// Sets the selected flag of every track by `want`; repaints when any flag changed.
template <typename Want>
void SetSelection(TrackViewWnd* view, Want want) {
    const LONG count = TlPane_TrackCount(view);
    bool changed = false;
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        const bool on = want(i, (t->flags & KWTRACK_FLAG_SELECTED) != 0);
        if (on == ((t->flags & KWTRACK_FLAG_SELECTED) != 0)) continue;
        t->flags ^= KWTRACK_FLAG_SELECTED;
        changed = true;
    }
    if (!changed) return;
    UiDirty_Or(kUiTrackSelection);
    TrackView_Invalidate(view, 0x1000);
}

LONG& Anchor(TrackViewWnd* view) {
    // Without a list state the caller gets this static, reset to -1 on each such call, so an
    // anchor written to it is forgotten and the next read finds none.
    static LONG none = -1;
    TrackListState* s = TrackList_State(view);
    return s ? s->anchorTrack : (none = -1);
}

}  // namespace

void TrackList_SelectOnlyTrack(TrackViewWnd* view, tKWTRACK* track) {
    // A null track matches nothing, so the call then clears the selection.
    SetSelection(view, [&](LONG i, bool) { return track && TlPane_Track(view, i) == track; });
}

void TrackList_SelectAllTracks(TrackViewWnd* view) {
    SetSelection(view, [](LONG, bool) { return true; });
}

void TrackList_DeselectAllTracks(TrackViewWnd* view) {
    SetSelection(view, [](LONG, bool) { return false; });
}

void TrackList_SelectRange(LONG index, TrackViewWnd* view, BOOL keep) {
    const LONG count = TlPane_TrackCount(view);
    if (count <= 0) return;
    // An index outside the list means the last track, and a missing or stale anchor shrinks the
    // range to the index alone. With the anchor at 5, index 2 selects 2 to 5; the anchor isn't
    // moved here, so index 7 next selects 5 to 7.
    if (index < 0 || index >= count) index = count - 1;
    LONG anchor = Anchor(view);
    if (anchor < 0 || anchor >= count) anchor = index;
    const LONG from = std::min(anchor, index);
    const LONG to = std::max(anchor, index);
    SetSelection(view, [&](LONG i, bool was) { return (i >= from && i <= to) || (keep && was); });
}

void TrackList_SelectTrack(TrackViewWnd* view, LONG index, DWORD flags, BOOL scroll) {
    const LONG count = TlPane_TrackCount(view);
    if (count <= 0) {
        view->focusTrack = -1;
        return;
    }
    TrackView_SetBusAreaFocus(view, 0);
    index = std::clamp<LONG>(index, 0, count - 1);
    tKWTRACK* track = TlPane_Track(view, index);
    if (flags == 0) {
        TrackList_SelectOnlyTrack(view, track);
        Anchor(view) = index;
    } else if (flags & KWTL_SELECT_RANGE) {
        TrackList_SelectRange(index, view, (flags & KWTL_SELECT_KEEP) != 0);
    } else if (flags == KWTL_SELECT_KEEP) {
        track->flags ^= KWTRACK_FLAG_SELECTED;
        UiDirty_Or(kUiTrackSelection);
        TrackView_Invalidate(view, 0x1000);
        Anchor(view) = index;
    } else {
        // With other flags, a track that is already selected leaves the rest of the selection as
        // it is.
        if (!(track->flags & KWTRACK_FLAG_SELECTED)) TrackList_SelectOnlyTrack(view, track);
        Anchor(view) = index;
    }
    // The caret is hidden while the old focus track is still set and updated only after the new
    // one is stored.
    const bool shown = GetFocus() == view->hwnd && TrackView_HideCaret(view) != 0;
    view->focusTrack = index;
    UiDirty_Or(kUiTrackFocus);
    TrackView_Invalidate(view, 0x1000);
    if (shown) TrackView_UpdateCaret(view);
    if (scroll) TrackList_EnsureTrackVisible(view, index, FALSE);
}

LONG TrackView_CountSelectedTracks(TrackViewWnd* view, LONG* first) {
    const LONG count = TlPane_TrackCount(view);
    LONG n = 0;
    if (first) *first = -1;
    for (LONG i = 0; i < count; ++i) {
        if (!(TlPane_Track(view, i)->flags & KWTRACK_FLAG_SELECTED)) continue;
        if (n++ == 0 && first) *first = i;
    }
    return n;
}

tKWTRACK* TrackView_GetSingleSelectedTrack(TrackViewWnd* view, BOOL* several) {
    LONG first = -1;
    const LONG n = TrackView_CountSelectedTracks(view, &first);
    if (several) *several = n > 1;
    return n == 1 ? TlPane_Track(view, first) : nullptr;
}

LONG TrackView_GetFocusTrack(TrackViewWnd* view) {
    return view->focusTrack;
}

void TrackList_MoveFocus(TrackViewWnd* view, LONG delta, BOOL extend) {
    const LONG count = TlPane_TrackCount(view);
    // A focus of -2 counts as one past the last track: with 5 tracks and delta -1 it lands on 4.
    const LONG start = view->focusTrack == -2 ? count : view->focusTrack;
    const LONG next = std::clamp<LONG>(start + delta, 0, count > 0 ? count - 1 : 0);
    TrackList_SelectTrack(view, next, extend ? KWTL_SELECT_RANGE : 0, TRUE);
}

LONG TrackList_RemapFocusIndex(TrackViewWnd* view, LONG from, LONG to) {
    const LONG count = TlPane_TrackCount(view);
    to = std::clamp<LONG>(to, 0, count > 0 ? count - 1 : 0);
    if (view->focusTrack == from) view->focusTrack = to;
    if (Anchor(view) == from) Anchor(view) = to;
    return to;
}

LONGLONG TrackView_GetEditPosition(TrackViewWnd* view) {
    const DWORD f = view->stateFlags;
    if ((f & KWTV_RUNNING) && !(f & KWTV_CARETSHOWN) && (f & KWTV_FOLLOWING)) return view->playPos;
    return view->cursor;
}
