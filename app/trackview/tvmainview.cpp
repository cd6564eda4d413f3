// The program's main track view: the view and its track list state in one record, made as a
// child of the frame, its pane tables, the project it shows, its reaction to the change words
// broadcast after every message, the track area's pane and the grid unit and time extent. The
// record lives as long as its window. UI thread.
#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvscrollbar.h"
#include "app/trackview/tvtimebox.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvtempobar.h"
#include "app/trackview/tvtransport.h"
#include "app/trackview/videolane.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/uilook.h"
#include "platform/module.h"
#include "kernel/foundation/installcheck.h"

namespace {

// The view keeps a pointer to the list member, and TrackView_InitObject is handed the address of
// frame, so a record must stay at one address from attach to detach.
struct MainViewRecord {
    TrackViewWnd view;
    TrackListState list;
    HWND frame;
};

// The track area's loop-playback bit outlives a destroyed view.
DWORD g_loopBit = 0;
// Zero or less means no extent has been set; TrackView_PlaybackOriginOf then falls back to the
// project's own length. Detaching the pane sets it back to zero.
LONGLONG g_mainExtent = 0;
// In ticks: 64 * 4 * 24576 = 6291456. The extent restarts from this value for a new project and on
// a reset, and grows only when the project is longer.
constexpr LONGLONG kDefaultExtentEnd = 64 * 4 * 24576LL;

// A null view->project stands for the current project, so the answer can change between two calls.
// It can also be null, which callers have to check.
tKWPROJECT* MainProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

const TrackViewPaneOps kTrackAreaOps = {TrackView_TrackAreaCreate, TrackView_TrackAreaLayout, TrackView_TrackAreaHitTest,
                                        TvEdit_DrawToolMouse,            TrackArea_Draw,             TvEdit_GetCursorForHit,
                                        nullptr,                   nullptr,                    TrackView_TrackAreaHelp};

// The pristine table: SetPaneTables copies it over g_mainOwner before filling slots, so nothing
// from an earlier fill lingers.
const TrackViewOwnerOps kMainOwner = {nullptr, nullptr, nullptr, TvEdit_OnEditMessage, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr,              nullptr, nullptr,
                                      nullptr, nullptr};

// Null until a track list is installed. SetPaneTables reads it once per attach, so a table
// installed later does not reach the pane and owner slots of a view already attached.
const TrackViewTrackListHooks* g_trackList = nullptr;
const TrackViewBusAreaHooks* g_busArea = nullptr;
// The owner table with the track list's slots (vertical zoom and scrolling) when it is there.
TrackViewOwnerOps g_mainOwner = kMainOwner;

// Wires the panes to their behaviour; TrackView_OnPaneAttach runs it after the view is initialised
// and before the panes are created. The owner table is rebuilt in layers: the constant table, then
// TrackView_FillMainOwnerOps, then the track list's functions. It is one static table, so
// rebuilding it affects whichever view points at it.
void SetPaneTables(TrackViewWnd* view) {
    for (int t = 0; t < KWTV_TOOLS; ++t) view->trackArea.toolTables[t] = TvEdit_ToolTable(t, &kTrackAreaOps);
    view->trackArea.pane.ops = view->trackArea.toolTables[KWTV_TOOL_DRAW];
    view->trackArea.editTool = KWTV_TOOL_DRAW;
    g_mainOwner = kMainOwner;
    TrackView_FillMainOwnerOps(&g_mainOwner);
    if (g_trackList) {
        // These four assignments come after TrackView_FillMainOwnerOps so that the track list's
        // functions win over whatever was put in the same slots.
        g_mainOwner.onVScroll = g_trackList->zoom;
        g_mainOwner.slot13 = g_trackList->setWaveZoom;
        g_mainOwner.scrollTo = g_trackList->scrollTo;
        g_mainOwner.onTrackScrollBar = g_trackList->onTrackScrollBar;
    }
    // Without an installed track list the pane gets the default operations. The bus area below
    // differs: with no hooks it keeps the operations it already has.
    view->panes[KWTV_PANE_TRACKLIST]->ops = g_trackList && g_trackList->pane ? g_trackList->pane : TrackView_DefaultPaneOps();
    if (g_busArea && g_busArea->pane) view->panes[KWTV_PANE_BUSAREA]->ops = g_busArea->pane;
    view->panes[KWTV_PANE_BEATRULER]->ops = Ruler_BeatRulerOps();
    view->panes[KWTV_PANE_TIMERULER]->ops = Ruler_TimeRulerOps();
    MarkerBar_InstallMainViewBars(view);
    view->panes[KWTV_PANE_TEMPOBAR]->ops = TempoBar_Ops();
    view->panes[KWTV_PANE_TIMEBOX]->ops = TimeBox_PaneOps();
    view->panes[KWTV_PANE_VIDEO]->ops = VideoTrack_PaneOps();
    view->panes[KWTV_PANE_HSCROLL]->ops = TrackView_HScrollBarOps();
    // Replaces the low three bits with 3 and keeps the rest: 0x15 becomes 0x13.
    view->panes[KWTV_PANE_HSCROLL]->paneFlags = (view->panes[KWTV_PANE_HSCROLL]->paneFlags & ~0x7u) | 3;
    view->panes[KWTV_PANE_VSCROLL]->ops = TrackView_VScrollBarOps();
    if (g_busArea && g_busArea->scroll) view->panes[KWTV_PANE_BUSVSCROLL]->ops = TrackView_BusVScrollBarOps();
    view->timeBoxLayout.buttonBarId = 102;
    view->owner = &g_mainOwner;
    view->transport = TrackView_MainTransportOps();
}

}  // namespace

// Only the pointer is kept, so the table must outlive its use here. Null takes the track list away
// again.
void TrackView_InstallTrackList(const TrackViewTrackListHooks* hooks) {
    g_trackList = hooks;
}
KW_INSTALL_TABLE("track view's track list", g_trackList);

void TrackView_InstallBusArea(const TrackViewBusAreaHooks* hooks) {
    g_busArea = hooks;
}
KW_INSTALL_TABLE("track view's bus area", g_busArea);

// Null both when no bus area is installed and when the installed one has no scroll hooks, so
// callers need a single check.
const TrackViewBusScrollHooks* TrackView_GetBusScrollHooks() {
    return g_busArea ? g_busArea->scroll : nullptr;
}

const TrackViewEnvelopeHooks* TrackView_GetEnvelopeHooks() {
    return g_busArea ? g_busArea->envelopes : nullptr;
}
KW_INSTALL_TABLE("track view bus scroll", TrackView_GetBusScrollHooks());
KW_INSTALL_TABLE("track view envelopes", TrackView_GetEnvelopeHooks());

// Answers 1 when no bus area or no command handler is installed; otherwise the handler's own
// result is passed through.
LRESULT TrackView_RunBusCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, int flag, IKWMixerIn* bus) {
    return g_busArea && g_busArea->command ? g_busArea->command(view, pane, command, flag, bus) : 1;
}

const TrackViewTrackListHooks* TrackView_GetTrackListHooks() {
    return g_trackList;
}

// The main view leaves the work to the track list when it offers a function for it. Other views,
// or a main view without that hook, have the flag written straight into each track, and that path
// asks for no repaint itself.
void TrackView_SelectAllTracks(TrackViewWnd* view, int select) {
    if (TrackView_IsMainView(view) && g_trackList && g_trackList->selectAllTracks) {
        g_trackList->selectAllTracks(view, select);
        return;
    }
    tKWPROJECT* p = MainProject(view);
    for (LONG i = 0; p && i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        t->flags = select ? t->flags | KWTRACK_FLAG_SELECTED : t->flags & ~KWTRACK_FLAG_SELECTED;
    }
}

// Copies values rather than keeping the preferences pointer, so a later preference change shows in
// these settings only after another call.
void TrackView_LoadSettings(TrackViewSettings* s, const AppPrefs* p) {
    s->mediaKeys = p->multimediaKeys;
    s->useScrollWindowEx = p->useScrollWindowEx;
    s->snapWidthPixels = static_cast<int>(p->snapWidthInPixels);
    s->defaultHorzZoom = p->defaultHorzZoom;
    s->snapCursorToGrid = p->snapCursorToGrid;
    s->alwaysShowTimeSelection = p->alwaysShowTimeSelectionBoxes;
    s->paintDirect = p->paintTrackviewDirect;
    s->busTrackRulerHeight = p->busTrackRulerHeight;
    s->defaultTrackHeight = p->trackHeight;
}

// The cast is unchecked: the window's user data must be a TrackViewWnd or zero. A null window and
// a window whose user data is unset both give null.
TrackViewWnd* TrackView_FromWindow(HWND window) {
    return window ? reinterpret_cast<TrackViewWnd*>(GetWindowLongPtrA(window, GWLP_USERDATA)) : nullptr;
}

// The record type is local to this file, so code outside it needs this size to provide the memory.
size_t TrackView_MainPaneRecordSize() {
    return sizeof(MainViewRecord);
}

TrackViewWnd* TrackView_MainPaneView(void* record) {
    return record ? &static_cast<MainViewRecord*>(record)->view : nullptr;
}

// Sets up the record in dependent steps: the object, its list state, settings, pane tables and
// grid first, then the panes that use those tables, and the project last, since showing it lays
// out lanes and rebuilds the event selection. Returns -1 when the panes cannot be made, leaving
// the project unset, and 0 on success.
int TrackView_OnPaneAttach(void* record, HWND frame) {
    auto* r = static_cast<MainViewRecord*>(record);
    r->frame = frame;
    TrackViewWnd* view = &r->view;
    TrackView_InitObject(view, &r->frame);
    r->list = TrackListState{};
    view->trackListState = &r->list;
    TrackView_LoadSettings(TrackView_GetSettings(), Prefs_Get());
    SetPaneTables(view);
    view->loopFollowsSelection = static_cast<int>(Prefs_Get()->slaveLoopToSelection);
    TrackView_SetGridUnit(view, Prefs_Get()->setting10045);
    if (!TrackView_CreatePanes(view, 0)) return -1;
    TrackView_SetProject(view, nullptr);
    TimeBox_UpdateButtonStates(view);
    return 0;
}

void TrackView_SetMainViewExtent(LONGLONG extent) {
    g_mainExtent = extent;
}

LONGLONG TrackView_GetMainViewExtent() {
    return g_mainExtent;
}

// Null gives 0. With no main view extent set the result is the project's lengthTime; otherwise
// TrackView_PlaybackEndOf works it out from the extent.
LONGLONG TrackView_PlaybackOriginOf(tKWPROJECT* p) {
    if (!p) return 0;
    if (g_mainExtent <= 0) return p->lengthTime;
    return TrackView_PlaybackEndOf(p, g_mainExtent);
}

void TrackView_OnPaneDetach(void* record) {
    TrackViewWnd* view = TrackView_MainPaneView(record);
    g_mainExtent = 0;
    // A reparent to a null window has already unbound the envelope editor and cleared hwnd, so
    // this test keeps it from being unbound a second time.
    if (view->hwnd) TrackView_UnbindEnvelopeEditor(view);
    TrackView_FreeWindowState(view);
}

// Moves the view to another window while its record and state live on. A null window parks the
// view without one; a later call with a real window picks it up again.
void TrackView_OnPaneReparent(void* record, HWND window) {
    TrackViewWnd* view = TrackView_MainPaneView(record);
    // The clipboard's owner is the old window, which no longer hears its requests.
    if (view->hwnd != window) TvEdit_HandOverClipboard(view);
    if (!window) {
        // The editor and tooltip are let go while hwnd still names the old window; clearing it
        // comes last.
        TrackView_UnbindEnvelopeEditor(view);
        if (view->tooltipWnd) TrackView_CancelTooltip(view);
        view->hwnd = nullptr;
        return;
    }
    // The pane's window for another dock state: the children the view made go with it.
    auto child = reinterpret_cast<HWND>(view->panes[KWTV_PANE_TRACKLIST]->paneWord);
    // paneWord holds the track list pane's child window. It is moved only if it still exists and
    // is not already under the new window.
    if (child && IsWindow(child) && GetParent(child) != window) SetParent(child, window);
    view->hwnd = window;
    // The tooltip is made only after hwnd has been set to the new window.
    if (!view->tooltipWnd) {
        TrackView_CreateTooltip(view);
    } else if (view->toolInfo.hwnd != window) {
        // A tooltip control identifies a tool by its window and id, so the tool has to be removed
        // under the old window before toolInfo.hwnd changes, then added under the new one. In
        // between, the tooltip's owner is switched to the new window.
        SendMessageA(view->tooltipWnd, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&view->toolInfo));
        SetWindowLongPtrA(view->tooltipWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(window));
        view->toolInfo.hwnd = window;
        SendMessageA(view->tooltipWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&view->toolInfo));
    }
    // Unbinding first drops any tie to the previous window, so that the editor is bound once, to
    // the current one.
    TrackView_UnbindEnvelopeEditor(view);
    TrackView_BindEnvelopeEditor(view);
}

// The requested grid counts only when setting10103 is on and the grid bit is set in setting10044;
// otherwise a unit of 1 is passed on. The stored value is whatever TrackView_EffectiveGridUnit
// makes of it, which need not equal the argument.
void TrackView_SetGridUnit(TrackViewWnd* view, LONGLONG grid) {
    const AppPrefs* p = Prefs_Get();
    const bool onGrid = p->setting10103 && (p->setting10044 & KWSNAP_GRID);
    view->gridUnit = TrackView_EffectiveGridUnit(view, onGrid ? grid : 1, nullptr);
    UiDirty_Or(0x4000);
}

LONGLONG TrackView_GetTimeExtentEnd(TrackViewWnd* view) {
    return view->extentEnd;
}

// Only ever asks for the same extent or a longer one. With an extent of 6291456, a project of
// 7000000 ticks raises the request to 7000000, and shortening the project afterwards leaves it
// there. To shrink, set extentEnd back to the default first, as TrackView_ResetTimeExtent does.
void TrackView_RecalcTimeExtent(TrackViewWnd* view) {
    tKWPROJECT* p = MainProject(view);
    LONGLONG extent = view->extentEnd;
    if (p && p->lengthTicks > extent) extent = p->lengthTicks;
    TrackView_SetTimeExtent(view, extent);
}

// Either pointer may be null when the caller wants only the other value.
int TrackView_GetLoopRegion(TrackViewWnd* view, LONGLONG* start, LONGLONG* length) {
    if (start) *start = view->loopStart;
    if (length) *length = view->loopLength;
    return 1;
}

// The clipboard is released first, while the view still refers to the old project. The rest resets
// what belonged to that project, then derives selection, extent, loop, markers and lanes from the
// new one before repainting. A saved loop switch of 2 turns looping on, another nonzero value
// turns it off, and 0 leaves it alone.
void TrackView_SetProject(TrackViewWnd* view, tKWPROJECT* project) {
    TvEdit_ReleaseClipboard(view);
    view->project = project;  // null: the current project
    view->focusTrack = 0;
    // Drops the pointers to the old project's track and event, which later repaint code would
    // otherwise follow.
    view->hit = {-1, nullptr, -1, nullptr, -1};
    view->posFormat = TrackView_CurrentPosFormat();
    TrackView_SetGridUnit(view, Prefs_Get()->setting10045);
    TvEdit_RebuildSelectedEvents(view);
    view->stateFlags &= ~KWTV_TRACKMAXIMISED;
    // Needed before the recalculation, which never lowers the extent: a long previous project
    // would otherwise leave its length behind.
    view->extentEnd = kDefaultExtentEnd;
    TrackView_RecalcTimeExtent(view);
    TrackView_SetCursorSnapped(view, 0, 1);
    TrackView_ScrollToCursor(view, 15);
    // The loop region the project was saved with (start and end in ticks).
    if (tKWPROJECT* p = MainProject(view)) {
        LONGLONG start = 0, end = 0;
        Project_GetSelection(p, &start, &end);
        // An end at or before the start becomes a length of 0, so a negative length is never
        // stored from here.
        TrackView_SetLoopRegion(view, start, end > start ? end - start : 0);
        // A project saved with its loop switch plays as it was saved; one without keeps the
        // switch the program has.
        if (const DWORD loop = Project_GetLoopSwitch(p))
            view->stateFlags = (view->stateFlags & ~KWTV_LOOPON) | (loop == 2 ? KWTV_LOOPON : 0);
    }
    TrackView_ClearSelectionHistory(view);
    TrackView_RebuildMarkerTimes(view);
    TrackView_LayoutTrackLanes(view);
    TrackView_Invalidate(view, 0x7FFF);
}

// Serves both creation and teardown, chosen by destroy. Creation makes only what is absent, so
// repeating it keeps existing lists and their contents.
int TrackView_TrackAreaCreate(TrackViewWnd* view, TrackViewPane*, int destroy) {
    if (!destroy) {
        view->stateFlags = (view->stateFlags & ~KWTV_LOOPON) | g_loopBit;
        if (!view->selectedEvents) KwList_CreateExZ(&view->selectedEvents, sizeof(void*), 0, 16, 0, 0, 0, 0);
        if (!view->clipList) KwList_CreateExZ(&view->clipList, sizeof(void*), 0, 16, 0, 0, 0, 0);
        if (!view->font) view->font = KwGetUIFont(100);
        return 1;
    }
    if (view->selectedEvents) KwList_Destroy(view->selectedEvents);
    view->selectedEvents = nullptr;
    if (view->clipList) {
        // The clip list's contents are freed before the list that holds them. The selected events
        // list above gets no such step: it holds only pointers, and the events themselves are left
        // alone.
        TvEdit_FreeClipList(view->clipList);
        KwList_Destroy(view->clipList);
    }
    view->clipList = nullptr;
    g_loopBit = view->stateFlags & KWTV_LOOPON;
    TrackView_FreeLanes(view);
    return 1;
}

// Takes the whole remaining rectangle without reducing it, so a pane laid out afterwards would be
// given the same space.
int TrackView_TrackAreaLayout(TrackViewWnd*, TrackViewPane* pane, RECT* remaining) {
    pane->rect = *remaining;
    pane->width = remaining->right - remaining->left;
    pane->height = remaining->bottom - remaining->top;
    return 0;
}

// Repaints as little as the current drag allows. Bits that do not matter are masked out of both
// words (0x1802 from a, 0x421004 from b); if anything else is left that a case does not expect,
// control reaches the general invalidation at the end.
void TrackView_InvalidateChangedEvents(TrackViewWnd* view, DWORD a, DWORD b) {
    const bool otherA = (a & 0xFFFFE7FD) != 0;
    DWORD c = b & 0xFFBDEFFB;
    switch (view->dragKind) {
    case 0:
        // With no drag, nothing is repainted when a has 0x80 and only ignorable bits accompany it.
        // For a = 0x80, b = 0x44 returns here, while b = 0x144 leaves 0x100 and goes on to the
        // general invalidation.
        if ((a & 0x80) && (b & 0xFFBDEFBB) == 0 && (a & 0xFFFFE77D) == 0) return;
        break;
    case 4:
    case 30:
        // Kinds 4 and 30 keep bit 0x4, which the other kinds drop. With b = 0x44, kind 6 gets c =
        // 0x40 and can repaint single lanes below, but kind 4 gets 0x44 and fails that test.
        c = b & 0xFFBDEFFF;
        [[fallthrough]];
    case 6:
    case 7:
    case 25:
    case 26:
    case 27: {
        tKWPROJECT* p = MainProject(view);
        if ((view->hitCode & 0xF00) == 0x300 && (c == 0 || c == 4) && !otherA) {
            // A hit index without a lane, such as -1, gives null here and falls on to the wider
            // tests.
            if (const TrackViewLane* l = TrackView_GetLane(view, view->hit.trackIndex)) {
                InvalidateRect(view->hwnd, &l->lane, FALSE);
                return;
            }
        }
        // At most bits 0x20 and 0x40 are left, so it is enough to repaint the lanes of tracks
        // carrying flag 0x40000.
        if (!(c & ~0x60u) && !otherA && p) {
            for (LONG i = view->firstVisibleTrack; i < Project_GetTrackCount(p); ++i) {
                const TrackViewLane* l = TrackView_GetLane(view, i);
                // Lanes run from top to bottom, so the first one below the area ends the search. A
                // null lane means the project has more tracks than were last laid out.
                if (!l || l->lane.top >= view->trackArea.pane.rect.bottom) break;
                if (Project_GetTrack(p, i)->flags & 0x40000) InvalidateRect(view->hwnd, &l->lane, FALSE);
            }
            return;
        }
        break;
    }
    case 5:
        if (c == 0 && !otherA && view->hit.event) {
            const TrackViewLane* l = TrackView_GetLane(view, view->hit.trackIndex);
            if (l) {
                // The right edge is rounded up so that a partly covered last pixel column is
                // included.
                RECT r = {TrackView_TimeToX(view, view->hit.event->start), l->lane.top,
                          TrackView_TimeToXCeil(view, view->hit.event->start + view->hit.event->length), l->lane.bottom};
                InvalidateRect(view->hwnd, &r, FALSE);
                return;
            }
        }
        break;
    default:
        break;
    }
    TrackView_Invalidate(view, 0);
}

// The order of the tests matters: early steps refresh project data and may add bits to b that
// later steps test. Several blocks can run for one change; only the extent, wide and per-event
// repaints exclude one another, the widest work being tested first.
void TrackView_OnUiChange(TrackViewWnd* view, DWORD a, DWORD b) {
    if (!view) return;
    tKWPROJECT* p = MainProject(view);
    // Markers (0x80) or the tempo map (0x200000) changed: snapping and stepping read the times.
    if (b & (0x80 | 0x200000)) TrackView_RebuildMarkerTimes(view);
    if (a & 0x800) UiDirty_Or(0x1000);
    // The record button follows the mixer's inputs, which the engine opens after the view is
    // made and again when the devices change: without this it stayed off until a first play.
    TimeBox_UpdateButtonStates(view);
    if (b & 0x18000) TrackView_Invalidate(view, p && Project_ApplySoloMute(p) ? 0x7FFF : 0x13FF);
    if (b & (0x10000 | 0x2)) TvEdit_RebuildSelectedEvents(view);
    if ((b & 0x20800) && p) {
        // Updating the length can set 0x400000 in the project's change flags. It is copied into b
        // so that the extent branch below runs in this same pass.
        Project_UpdateLength(p, (b & 0x800) ? TRUE : FALSE);
        TrackView_MarkDirty(view);
        if (p->changeFlags && (*p->changeFlags & 0x400000)) b |= 0x400000;
    }
    // Runs before the lanes are laid out further down for the same bit, so the layout sees the
    // refreshed tracks.
    if ((b & 0x1) && p) Project_RefreshTracks(p);
    if (a & 0x2) {
        view->posFormat = TrackView_CurrentPosFormat();
        TrackView_SetGridUnit(view, Prefs_Get()->setting10045);
        TrackView_Relayout(view);
    }
    if (b & 0x2C40000) {
        if ((a & 0x80) && view->visibleSpan != 0 && p) {
            const LONGLONG span = view->visibleSpan;
            // Rounds up to the next whole visible span strictly past the project's end: with a
            // span of 300, lengths of 900 and 1000 both give 1200. The test above rules out a
            // division by zero.
            const LONGLONG raised = (p->lengthTicks / span + 1) * span;
            if (view->extentEnd < raised) view->extentEnd = raised;
        }
        TrackView_RecalcTimeExtent(view);
        TrackView_Invalidate(view, 0x1000);
    } else if ((b & 0xA) || (a & 0x200)) {
        TrackView_Invalidate(view, 0x3FF);
        UiDirty_Or(0x1000);
    } else if (b & (0x44 | 0x100)) {
        TrackView_InvalidateChangedEvents(view, a, b);
    }
    if ((b & 0x80) || (a & 0x10)) {
        TrackView_Relayout(view);
        TrackView_Redraw(view, 0);
    }
    if (b & (0x1000 | 0x82000)) TrackView_Invalidate(view, 0x1000);
    if ((b & (0x3800000 | 0x1000 | 0x2000)) || (a & 0x2)) {
        if (auto* list = static_cast<TrackListState*>(view->trackListState)) list->flags |= KWTL_RELAYOUT;
        TrackView_MarkDirty(view);
        TrackView_Invalidate(view, 0x1000);
    }
    if (b & (0x1 | 0x2 | 0x80 | 0x2000000)) {
        // Tracks came, went or changed height: the lanes follow.
        TrackView_LayoutTrackLanes(view);
        TrackView_Invalidate(view, 0x7FFF);
    }
    // Surround panning changed: the headers' and bus rows' pan controls show it.
    if ((b & 0x100000) && p && ProjMixer_GetMixerType(p) == 2) {
        const TrackViewTrackListHooks* list = TrackView_GetTrackListHooks();
        if (list && list->refreshPanControls) list->refreshPanControls(view);
    }
    if (a & (0x8 | 0x1000)) TrackView_Invalidate(view, 0x3FF);
    if (a & 0x4000) TrackView_Invalidate(view, 0x7FFF);
}

// Lets the extent shrink again by starting from the default, then pulls the cursor and selection
// inside the project's length. Without a project both collapse to 0.
void TrackView_ResetTimeExtent(TrackViewWnd* view) {
    UiDirty_Or(0x200);
    view->extentEnd = kDefaultExtentEnd;
    TrackView_RecalcTimeExtent(view);
    TvEdit_RebuildSelectedEvents(view);
    tKWPROJECT* p = MainProject(view);
    const LONGLONG end = p ? p->lengthTicks : 0;
    LONGLONG cursor = view->cursor < 0 ? 0 : view->cursor > end ? end : view->cursor;
    // Built from the unclamped cursor so that the selection's other end stays where it was. With
    // an end of 1000, cursor 1200 and length -500, the ends become 1000 and 700, giving a length
    // of -300; a negative length is therefore valid here.
    LONGLONG other = view->cursor + view->selLength;
    other = other < 0 ? 0 : other > end ? end : other;
    TrackView_SetSelection(view, cursor, other - cursor, 0);
}
