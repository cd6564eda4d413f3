// The track list pane's life and place in the main view: its installation into the track view
// and into the layers below, creation and end of its state, its width beside the track area
// and its visibility. UI thread.
#include "app/tracklist/pane/tlpane.h"

#include <algorithm>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/tracklist/pane/tlbusheaders.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"

namespace {

// Keeps the pane's width, hidden flag and fader modes in the view's TrackListState, and hands the
// track view the tables through which it calls the list. TrackList_SetPaneWidth is where drags,
// hiding and showing meet: it stores a width without the splitter, and TrackList_PaneLayout turns
// that into a rectangle. A stored width of 3 or less means hidden, both in the state and in the
// preferences.
constexpr LONG kCollapsedWidth = 3;
constexpr LONG kCollapseBelow = 12;
constexpr LONG kMaxWidth = 16384;
constexpr LONG kFirstWidth = 250;
constexpr LONG kMinPaneWidth = 7;
constexpr LONG kRoomRight = 100;
constexpr LONG kMidiModeCount = 33;
constexpr LONG kColourCount = 8;

TrackViewWnd* ViewOrMain(TrackViewWnd* view) {
    return view ? view : TrackView_GetMainView();
}

// The width the list opens with: the remembered one, 250 the first time.
LONG RememberedWidth() {
    const LONG w = Prefs_Get()->setting10058;
    return w <= kCollapsedWidth ? kFirstWidth : w;
}

// With panOnly the reset goes ahead only while the audio faders show pan, but it then puts the
// MIDI faders back to volume as well. A null view stands for the main view.
void ResetFaderModes(TrackViewWnd* view, BOOL panOnly) {
    view = ViewOrMain(view);
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    if (panOnly && s->audioFaderMode != KWFADERMODE_PAN) return;
    s->audioFaderMode = KWFADERMODE_VOLUME;
    s->midiFaderMode = KWFADERMODE_VOLUME;
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        TrackHeader* h = TrackList_GetHeader(view, i);
        if (!h) continue;
        h->faderMode = KWFADERMODE_VOLUME;
        TrackList_SetFaderRange(view, TlPane_Track(view, i));
    }
    TrackView_Invalidate(view, 0x1000);
}

void RefreshTempoFields(TrackViewWnd* view) {
    TrackList_RefreshTempoFields(ViewOrMain(view));
}

void TrackHeightChanged(TrackViewWnd* view, tKWTRACK*) {
    view = ViewOrMain(view);
    if (!TrackList_State(view)) return;
    TrackView_MarkDirty(view);
    TlPane_Relayout(view);
}

void SelectAll(TrackViewWnd* view, int select) {
    if (select)
        TrackList_SelectAllTracks(view);
    else
        TrackList_DeselectAllTracks(view);
}

void FaderModeToEnvelope(TrackViewWnd* view, tKWTRACK* track, LONG id) {
    TrackList_FaderModeToEnvelope(ViewOrMain(view), track, id);
}

const TrackListViewHooks kListHooks = {ResetFaderModes, TrackHeightChanged, RefreshTempoFields, FaderModeToEnvelope};

}  // namespace

tKWPROJECT* TlPane_Project(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

LONG TlPane_TrackCount(TrackViewWnd* view) {
    tKWPROJECT* p = TlPane_Project(view);
    return p ? Project_GetTrackCount(p) : 0;
}

// Row numbers from hit tests can be negative, so anything outside the list gives null instead of
// reaching the project; callers test the result.
tKWTRACK* TlPane_Track(TrackViewWnd* view, LONG index) {
    tKWPROJECT* p = TlPane_Project(view);
    if (!p || index < 0 || index >= Project_GetTrackCount(p)) return nullptr;
    return Project_GetTrack(p, index);
}

// Finds a track by identity, so it can locate one again after a reorder, as
// TrackList_MoveSelectedTracks does for the focus and the anchor. Gives -1 if the track is not in
// the list.
LONG TlPane_IndexOf(TrackViewWnd* view, const tKWTRACK* track) {
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i)
        if (TlPane_Track(view, i) == track) return i;
    return -1;
}

// Passes the scroll position and span the view already has, so the rows stay where they were
// scrolled to.
void TlPane_Relayout(TrackViewWnd* view) {
    if (!TrackList_State(view)) return;
    TrackView_OwnerScrollTo(view, view->vScrollPos, view->vVisibleSpan, 4);
}

TrackListState* TrackList_State(TrackViewWnd* view) {
    return view ? static_cast<TrackListState*>(view->trackListState) : nullptr;
}

void TrackListPane_Install() {
    // Static because the installer gets its address, and the entries are matched by position. The
    // lambda must stay without captures to convert to a plain function pointer.
    static const TrackViewTrackListHooks kViewHooks = {
        TrackList_PaneOps(),        TrackView_OwnerZoom,     TrackView_OwnerSetWaveZoom, TrackView_OwnerScrollTo,
        TrackView_OnTrackScrollBar, TrackList_GetLaneHeight, SelectAll,                  TrackList_ZoomTracksToRect,
        [](TrackViewWnd* view) {
            TrackList_RefreshAllHeaders(view);
            TrackList_RefreshBusPanControls(view);
        }};
    TrackView_InstallTrackList(&kViewHooks);
    TrackList_InstallBusHeaders();
    TrackList_InstallViewHooks(&kListHooks);
}

// Serves both ends of the pane's life: destroy frees what the state holds, but the state itself is
// neither allocated nor freed here.
int TrackList_PaneCreate(TrackViewWnd* view, TrackViewPane*, int destroy) {
    TrackListState* s = TrackList_State(view);
    if (!s) return 1;
    if (destroy) {
        TrackList_FreeHeaders(s);
        TrackList_FreeBitmaps(s);
        for (auto& pair : s->skin)
            for (HBITMAP& b : pair) {
                if (b) DeleteObject(b);
                // Cleared so that a second destroy does not delete the same bitmap again.
                b = nullptr;
            }
        return 1;
    }
    LONG width = RememberedWidth();
    // Without a usable remembered width the stored hidden flag is dropped too: a setting of 0
    // opens the list visible at 250.
    if (Prefs_Get()->setting10058 <= kCollapsedWidth) Prefs_Get()->setting10379 = FALSE;
    s->hidden = Prefs_Get()->setting10379;
    s->width = s->hidden ? kCollapsedWidth : width;
    s->flags |= KWTL_RELAYOUT;
    s->audioFaderMode = KWFADERMODE_VOLUME;
    s->midiFaderMode = KWFADERMODE_VOLUME;
    s->midiFaderModeCount = kMidiModeCount;
    // 0 is a valid track index, so -1 marks that no fader is being dragged.
    s->faderDragTrack = -1;
    s->colourCount = kColourCount;
    s->anchorTrack = -1;
    TrackList_EnsureBitmaps(s);
    TrackView_EnsureBusClients(view);
    return 1;
}

int TrackList_PaneLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    TrackListState* s = TrackList_State(view);
    pane->rect.left = remaining->left;
    pane->rect.top = remaining->top;
    pane->height = std::max<LONG>(0, remaining->bottom - remaining->top);
    // The splitter's 5 pixels come with the stored width; the track area keeps 100 pixels.
    LONG width = (s ? s->width : kCollapsedWidth) + KWTL_PANE_SPLITTER;
    width = std::min<LONG>(width, remaining->right - remaining->left - kRoomRight);
    // Applied after the upper limit, so the minimum wins in a narrow window. A stored 250 asks for
    // 255; with 300 pixels remaining it gets 200, and with 90 the limit is -10 and the pane gets
    // 7.
    width = std::max(width, kMinPaneWidth);
    pane->width = width;
    pane->rect.right = pane->rect.left + width;
    pane->rect.bottom = pane->rect.top + pane->height;
    remaining->left += width;
    if (s) s->flags |= KWTL_RELAYOUT;
    return 0;
}

// While dragging, only the state changes; the final call with FALSE writes the preferences, so an
// abandoned drag can be put back by passing the starting width.
void TrackList_SetPaneWidth(TrackViewWnd* view, LONG width, BOOL dragging) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    // 11 collapses to 3, 12 stays 12, and 20000 is cut to 16384.
    s->width = width < kCollapseBelow ? kCollapsedWidth : std::min(width, kMaxWidth);
    s->flags = dragging ? (s->flags | KWTL_RESIZING) : (s->flags & ~KWTL_RESIZING);
    if (!dragging) {
        // A collapsed width is not remembered: dragging from 250 down to 8 hides the list but
        // keeps 250 for the next time it is shown.
        if (s->width > kCollapsedWidth) Prefs_Get()->setting10058 = s->width;
        s->hidden = s->width <= kCollapsedWidth;
        Prefs_Get()->setting10379 = s->hidden;
    }
    TrackView_Relayout(view);
    TrackView_Invalidate(view, 0x7FFF);
}

void TrackList_SetHidden(TrackViewWnd* view, BOOL hidden) {
    TrackListState* s = TrackList_State(view);
    // Compared as truth values, since a BOOL may hold any non-zero number.
    if (!s || (s->hidden != FALSE) == (hidden != FALSE)) return;
    s->hidden = hidden != FALSE;
    // The keyboard focus must not stay in a pane that is about to collapse.
    if (hidden && view->focusArea == KWTV_PANE_TRACKLIST) TrackView_SetFocusPane(view, 0);
    TrackList_SetPaneWidth(view, hidden ? kCollapsedWidth : RememberedWidth(), FALSE);
}

void TrackList_ToggleHidden(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    if (s) TrackList_SetHidden(view, !s->hidden);
}

// Takes its vertical extent from the track area and its horizontal one from the pane, so both
// rectangles must be up to date before the call. Returns the column's height, or 0 without a
// state.
LONG TrackList_LayoutBesideTrackArea(TrackViewWnd* view, TrackViewPane* pane) {
    TrackListState* s = TrackList_State(view);
    const RECT& area = view->trackArea.pane.rect;
    if (!s) return 0;
    if (TrackViewPane* box = view->panes[KWTV_PANE_TIMEBOX]) TimeBox_Layout(view, box);
    s->headerColumn = {pane->rect.left, area.top, pane->rect.right - KWTL_PANE_SPLITTER, area.bottom};
    return area.bottom - area.top;
}

// The entries are matched by position, so the null one must keep its place.
const TrackViewPaneOps* TrackList_PaneOps() {
    static const TrackViewPaneOps ops = {TrackList_PaneCreate, TrackList_PaneLayout, TrackList_PaneHitTest,
                                         TrackList_PaneMouse,  TrackList_PaneDraw,   TrackList_PaneCursor,
                                         nullptr,              TrackList_PaneKeys,   TrackList_PaneHelp};
    return &ops;
}
