// The track view window: the window object and its accessors, the window class and message
// routing to panes and owners, the time axis with scrolling and zoom, and the cursor,
// selection, loop region, caret and edit tool. Painting, grid snapping, the panes' own
// handlers and the main view's set-up live elsewhere. Everything here runs on the UI thread.
#pragma once

#include <string>
#include <vector>

#include "app/trackview/tvclass.h"
#include "app/trackview/tvsnap.h"
#include "app/trackview/tvtypes.h"

// The view's settings (the preference values it reads), with their defaults.
struct TrackViewSettings {
    BOOL mediaKeys;             // media keys move the cursor and run the transport
    BOOL scrollDuringPlayback;  // the view scrolls with the play line
    BOOL useScrollWindowEx;     // scroll the track area by blitting
    int snapWidthPixels;        // "Snap Width (in pixels)"
    int defaultHorzZoom;        // "Default horz zoom"
    BOOL snapCursorToGrid;      // "Snap Cursor to grid"
    BOOL alwaysShowTimeSelection;  // "Always Show Time Selection Boxes"
    BOOL expandHiddenTrackList;  // the track list expands when it gets the focus
    BOOL paintDirect;            // "Paint Trackview Direct"
    int busTrackRulerHeight;     // "Bus Track Ruler Height"
    int defaultTrackHeight;      // "Default Track Height"
};
TrackViewSettings* TrackView_GetSettings();

// --- The object and its tables ---
// The main view is the one that carries the track list's state.
inline bool TrackView_IsMainView(const TrackViewWnd* view) {
    return view->trackListState != nullptr;
}
void TrackView_InitObject(TrackViewWnd* view, void* ownerInfo);
// The program's current position format, which new views copy.
AppPosFormat& TrackView_CurrentPosFormat();
// The default pane table: no space, DefWindowProc, no drawing.
const TrackViewPaneOps* TrackView_DefaultPaneOps();
LONGLONG TrackView_GetCursor(TrackViewWnd* view);
void TrackView_GetSelectionRaw(TrackViewWnd* view, LONGLONG* start, LONGLONG* length);
void TrackView_GetSelection(TrackViewWnd* view, LONGLONG* start, LONGLONG* length);
int TrackView_GetEditTool(TrackViewWnd* view);
BOOL TrackView_IsTimeRangeTool(int tool);
int TrackView_IsPlaying(TrackViewWnd* view);
int TrackView_IsLoopOn(TrackViewWnd* view);
int TrackView_IsBusAreaFocused(TrackViewWnd* view);
void* TrackView_GetDropTargetInfo(TrackViewWnd* view);
void TrackView_MarkDirty(TrackViewWnd* view);
void TrackView_TransportPlay(TrackViewWnd* view, int mode);
int TrackView_TransportStop(TrackViewWnd* view, int moveCursor);
void TrackView_TogglePlay(TrackViewWnd* view, int mode);
void TrackView_TogglePlayMoveCursor(TrackViewWnd* view);
void TrackView_TransportRecord(TrackViewWnd* view, int arg);
void TimeBox_Refresh(TrackViewWnd* view);
// The time display's box texts (null dc: through a DC of the view window); the rest of the
// time display pane is tvtimebox.h's.
void TimeBox_Draw(TrackViewWnd* view, HDC dc);
// Typed entry of a time in place: 1 position, 15 position as absolute time, 2 or 0x8002
// selection end, 3 selection length, 0x8001 and 0x800F the cursor in the track list's time
// field (in beats, as absolute time); others nothing. 0, or the cancelled edit's result.
int TimeBox_ParseEntry(TrackViewWnd* view, DWORD which);
// Places the time display's boxes and buttons in its pane; the track list's layout calls it too.
void TimeBox_Layout(TrackViewWnd* view, TrackViewPane* pane);
// Takes the skin's button glyphs into the time display again and repaints its pane.
void TrackView_ApplyDisplaySettings(TrackViewWnd* view, TrackViewPane* pane);
// Discards the engine's buffered audio so that a mix change is heard at once: the transport
// front end's answer (TrackView_InstallFrontEnd); 0 without a front end, when nothing plays.
LONG TransportUI_FlushBus(tKWTRACK* track);

// --- Window class and routing ---
LRESULT CALLBACK TrackView_ClassWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
int TrackView_OnCreate(TrackViewWnd* view, HWND hwnd);
// Slot 0 of every pane, 1 to 15 then 0: 0 when a pane refused to be created (destroy 0).
int TrackView_CreatePanes(TrackViewWnd* view, int destroy);
// What a view made for its window goes with it: tooltip, back buffer, lanes, the panes
// (destroyed) and the scratch surface; `hwnd` is cleared.
void TrackView_FreeWindowState(TrackViewWnd* view);
// The envelope editor on the view's window: the point tips and the two envelope targets.
void TrackView_BindEnvelopeEditor(TrackViewWnd* view);
void TrackView_UnbindEnvelopeEditor(TrackViewWnd* view);
void TrackView_OnDestroy(TrackViewWnd* view);
LRESULT TrackView_WndProc(TrackViewWnd* view, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The dock pane entries of the main view: the view is the record's first member.
LRESULT TrackView_PaneWndProc(void* dockPane, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackView_PaneHoverAt(void* dockPane, int x, int y);
void TrackView_UpdateHoverAt(TrackViewWnd* view, int x, int y);
DWORD TrackView_HitTest(TrackViewWnd* view, int x, int y);
DWORD TrackView_RefreshHover(TrackViewWnd* view);
void TrackView_PaneContextMenu(TrackViewWnd* view, int x, int y, DWORD hitWord, int byMouse);
void TrackView_SetFocusPane(TrackViewWnd* view, int area);
void TrackView_FocusPane(TrackViewWnd* view, int area);
int TrackView_SetBusAreaFocus(TrackViewWnd* view, int on);
int TrackView_OnAppCommand(TrackViewWnd* view, WPARAM wParam, LPARAM lParam);
int TrackView_OnSetCursor(TrackViewWnd* view, HWND window, UINT hitTest, UINT mouseMsg);
// The view's key handler: the focused pane, then the view-wide keys (transport, cursor, zoom,
// clipboard and undo messages, focus), then the track area's key slot.
LRESULT TrackView_OnKey(TrackViewWnd* view, UINT msg, WPARAM vk, LPARAM lParam);
// The frame's menu hook, which the shell installs: it sees every message of a track view
// window first; TRUE when it handled the message (its answer in `result`).
using TrackViewMenuHook = BOOL (*)(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
void TrackView_SetMenuHook(TrackViewMenuHook hook);

// --- Time axis ---
constexpr LONGLONG KWTV_MAXEXTENT = 1LL << 62;
int TrackView_TimeToX(TrackViewWnd* view, LONGLONG time);
int TrackView_TimeToXCeil(TrackViewWnd* view, LONGLONG time);
// The lane drawing's names: right edges round up (TimeToXCeil), a pixel count to a length rounds
// to nearest (PixelsToTime), a length to pixels rounds up (unclamped, and held to the x range).
int TrackView_TimeToXEnd(TrackViewWnd* view, LONGLONG time);
LONGLONG TrackView_PxToLength(TrackViewWnd* view, LONGLONG pixels);
LONGLONG TrackView_LengthToPx(TrackViewWnd* view, LONGLONG length);
int TrackView_LengthToPxCeil(TrackViewWnd* view, LONGLONG length);
// The play position while the view plays and follows it, else the cursor.
LONGLONG TrackView_GetCurrentPos(TrackViewWnd* view);
LONGLONG TrackView_XToTime(TrackViewWnd* view, int x);
LONGLONG TrackView_PixelsToTime(TrackViewWnd* view, LONGLONG pixels);
LONGLONG TrackView_TimeToPixels(TrackViewWnd* view, LONGLONG time);
int TrackView_SpanToZoomIndex(TrackViewWnd* view, LONGLONG span);
LONGLONG TrackView_ZoomIndexToSpan(TrackViewWnd* view, int index);
void TrackView_SetScrollPosition(TrackViewWnd* view, LONGLONG start, LONGLONG span, DWORD flags);
void TrackView_SetTimeExtent(TrackViewWnd* view, LONGLONG extent);
void TrackView_ScrollToCursor(TrackViewWnd* view, int mode);
void TrackView_FollowCursor(TrackViewWnd* view, int centre);
int TrackView_ScrollTimeBy(TrackViewWnd* view, LONGLONG timeDelta, LONG verticalDelta);
int TrackView_ScrollSelectionIntoView(TrackViewWnd* view);
int TrackView_ZoomToSelectionOrLoop(TrackViewWnd* view, int useLoop);
int TrackView_StepZoomSlidersDefault(TrackViewWnd* view, int zoomStep, int heightStep);
void TrackView_OnWheel(TrackViewWnd* view, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackView_OnSize(TrackViewWnd* view, UINT sizeType, int width, int height);
void TrackView_Relayout(TrackViewWnd* view);
int TrackView_RefreshLayout(TrackViewWnd* view);
LONG TrackView_TrackHeightIndexToSpan(TrackViewWnd* view, int index);
int TrackView_ScrollTo(TrackViewWnd* view, LONG pos, LONG span, DWORD flags);
int TrackView_ScrollDefault(TrackViewWnd* view, LONG pos, LONG span, DWORD flags);
int TrackView_SetContentHeight(TrackViewWnd* view, LONG height);

// --- Cursor, selection, loop, caret, play position, edit tool ---
// Selection flags.
constexpr DWORD KWSEL_SEEK = 0x1;
constexpr DWORD KWSEL_NOSEEKDETACHED = 0x2;
constexpr DWORD KWSEL_SNAP = 0x8;
constexpr DWORD KWSEL_KEEPEND = 0x10;
constexpr DWORD KWSEL_LOOPFOLLOWS = 0x20;
constexpr DWORD KWSEL_NOHISTORY = 0x40;
constexpr DWORD KWSEL_HISTORYCONT = 0x80;
constexpr DWORD KWSEL_MOVELOOP = 0x100;

LRESULT TrackView_SetSelection(TrackViewWnd* view, LONGLONG start, LONGLONG length, DWORD flags);
void TrackView_SetCursorSnapped(TrackViewWnd* view, LONGLONG time, DWORD flags);
void TrackView_SetCursorAt(TrackViewWnd* view, LONGLONG time, DWORD flags);
void TrackView_SetSelectionRange(TrackViewWnd* view, LONGLONG start, LONGLONG length);
void TrackView_SelectRange(TrackViewWnd* view, LONGLONG start, LONGLONG length);
void TrackView_SetSelectionReversed(TrackViewWnd* view, LONGLONG start, LONGLONG length);
void TrackView_ClearSelection(TrackViewWnd* view);
void TrackView_SwapSelectionEnds(TrackViewWnd* view);
int TrackView_RestorePreviousSelection(TrackViewWnd* view);
void TrackView_ClearSelectionHistory(TrackViewWnd* view);
LONGLONG TrackView_GetEffectiveSelection(TrackViewWnd* view, LONGLONG* length, int rangeTool, LONGLONG* start,
                                         int loopInside);
void TrackView_UpdateLoopRegion(TrackViewWnd* view, LONGLONG start, LONGLONG length, int mode);
void TrackView_SetLoopRegion(TrackViewWnd* view, LONGLONG start, LONGLONG length);
int TrackView_ToggleLoop(TrackViewWnd* view);
LONGLONG TrackView_GetDisplayPosition(TrackViewWnd* view, char* out1, char* out2);
void TrackView_RulerSelectDrag(TrackViewWnd* view, int wholeIntervals, int shift, int x, int y, DWORD hitCode);
void TrackView_ExtendSelectionToPoint(TrackViewWnd* view, int x, int y, int seek);
void TrackView_RulerExtendSelection(TrackViewWnd* view, int x, int y);
void TrackView_StepCursor(TrackViewWnd* view, int steps, int extend, int seek);
int TrackView_StepFrames(TrackViewWnd* view, LONGLONG* time, int frames, int backward);
void TrackView_ReattachToPlayback(TrackViewWnd* view);
void TrackView_CreateCaret(TrackViewWnd* view);
void TrackView_UpdateCaret(TrackViewWnd* view);
int TrackView_HideCaret(TrackViewWnd* view);
void TrackView_EnableCaret(TrackViewWnd* view);
void TrackView_OnPlaybackStart(TrackViewWnd* view, LONGLONG position);
void TrackView_OnPlaybackStop(TrackViewWnd* view);
void TrackView_SetPlayPosition(TrackViewWnd* view, LONGLONG time, int noScroll);
int TrackView_SetEditTool(TrackViewWnd* view, int tool);
void TrackView_CycleEditTool(TrackViewWnd* view, int forward);

// --- Painting and invalidation ---
// Invalidation flags: low 16 bits 0x7FFF the whole window; bit 15 clear the track and bus
// areas; 0x1 marker bars, 0x2 tempo bar, 0x4 rulers, 0x8 bus area, 0x10 video lane, 0x400
// time display, 0x800 pane 10, 0x1000 track list, 0x2000 vertical scroll bars, 0x4000 the
// horizontal one; 0x100000 update at once. Every call marks the hover stale.
int TrackView_Invalidate(TrackViewWnd* view, DWORD flags);
void TrackView_Redraw(TrackViewWnd* view, int now);
int TrackView_InvalidatePane(TrackViewWnd* view, TrackViewPane* pane);
void TrackView_Paint(TrackViewWnd* view, HDC dc, RECT* rect, int doubleBuffer);
void TrackView_PaintPanes(TrackViewWnd* view, HDC dc, const RECT* clip);
void TrackView_PaintTrackArea(TrackViewWnd* view, HDC dc, const RECT* clip);
void TrackView_DrawBeatGrid(TrackViewWnd* view, HDC dc, const RECT* rect, LONG_PTR arg);
// Mode 5: the whole client area; any other mode the track area.
void TrackView_EnsureBackBuffer(TrackViewWnd* view, int mode);
void TrackView_FreeBackBuffer(TrackViewWnd* view);
// Long operations show a frozen image of the view; the play line still moves over it.
void TrackView_BeginFrozenPaint(TrackViewWnd* view);
void TrackView_EndFrozenPaint(TrackViewWnd* view);
// The hover tip (tool 1 over the hovered pane) and the tracking tip at a point (tool 2, at
// most 79 characters, withdrawn by timer 3 once the cursor leaves stayRect).
void TrackView_CreateTooltip(TrackViewWnd* view);
void TrackView_RecreateTooltip(TrackViewWnd* view);
void TrackView_ShowTooltip(TrackViewWnd* view, int x, int y, const char* text, const RECT* stayRect);
void TrackView_CancelTooltip(TrackViewWnd* view);
void TrackView_UpdateTooltip(TrackViewWnd* view);
void TrackView_RelayToTooltip(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
const char* TrackView_TrackingTipText(const TrackViewWnd* view);
void TrackView_OnTipTimer(TrackViewWnd* view);
void TrackView_SetHotItem(TrackViewWnd* view, const RECT* rect, int id, TrackViewHotDraw drawFn, const RECT* clip);
// The beat grid over a rectangle of the track area (tvruler.cpp; `arg` the height of a bottom
// band drawn darker).
void Ruler_DrawMeasureGrid(TrackViewWnd* view, HDC dc, const RECT* rect, LONG_PTR arg);
// A rubber band shown during a paint is drawn again over the painted lanes (flag 1).
void TvSelect_RedrawRubberBand(TrackViewWnd* view, HDC dc, int flag);

// --- Musical time text ---
// A tick position as measure:beat.tick across the time-signature changes (null view: the
// current project in the program's position format); the kernel's plain tick text without a
// project.
int TrackView_TimeToText(TrackViewWnd* view, char* text, LONGLONG tick, int oneBased, int shortForm);
LONGLONG TrackView_TextToTime(TrackViewWnd* view, const char* text, int oneBased);
// "Snap offset:" and the main view's time text of the tick; its length.
int TrackView_FormatTimeLabel(char* text, int size, LONGLONG tick);
// The tip of an envelope point (null point: the envelope's name); at most 255 characters.
int TvEdit_EnvelopePointTip(char* text, void* language, const EnvelopePoint* point, const Envelope* envelope);

// --- Track lanes and hit testing ---
struct tKWTIMELINEENTRY;
// Lays out the lanes of the project's tracks in the track area; the number laid out.
LONG TrackView_LayoutTrackLanes(TrackViewWnd* view);
const TrackViewLane* TrackView_GetLane(TrackViewWnd* view, LONG index);
void TrackView_FreeLanes(TrackViewWnd* view);
// The track whose lane holds y: -2 none there, -3 above the area, -4 below it.
LONG TrackView_TrackIndexAtY(TrackViewWnd* view, int y);
LONG TrackView_TrackIndexNearY(TrackViewWnd* view, int y);
// Hit codes of the track area.
constexpr DWORD KWHIT_OUTSIDE = 1, KWHIT_TRACK = 2, KWHIT_EVENTBODY = 4, KWHIT_EVENTSTART = 5, KWHIT_EVENTEND = 6;
constexpr DWORD KWHIT_SNAPMARK = 7, KWHIT_SELSTART = 253, KWHIT_SELEND = 254;
DWORD TrackView_TrackAreaHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
int TvEdit_GetCursorForHit(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
int TvEdit_TimeSelectionToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
int TvEdit_ClassifyHitCode(DWORD flags);
void TrackView_TrackAreaHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
tKWEVENT* TvEdit_FindPreviousEvent(tKWTRACK* track, tKWEVENT* event);
// What the event drawing, the snap offset mark and the surround keyframes answer the hit test:
// the fade and gain handles' tips and cursors are tvfadeedit.cpp's (their hit test is
// tvfades.h's), the keyframes' answer is tvkeyframes.h's.
int Fade_GetHandleTip(TrackViewWnd* view, tKWEVENT* event, int x, int y, char* text, int size, int kind);
int Fade_CursorForHandle(int kind);
int TvEdit_HitSnapMark(TrackViewWnd* view, tKWEVENT* event, int x, int y);
LONG TvEdit_KeyframeHitTest(TrackViewWnd* view, tKWTRACK* track, int x, int y);
int TvEdit_EventTooltipText(TrackViewWnd* view, tKWEVENT* event, int x, int y, DWORD hitCode, char* text, int size);

// --- The model's view services ---
// Installs the track view's entries of the model's view-services table (the grid rounding).
void TrackView_InstallServices();

// --- Edit messages and the selected events ---
constexpr UINT TVM_CANCUT = 32513, TVM_CANCOPY = 32514, TVM_CANPASTE = 32515, TVM_CANCLEAR = 32516;
constexpr UINT TVM_CANUNDO = 32517, TVM_CANPASTESPECIAL = 32518, TVM_PASTESPECIAL = 32519;
constexpr UINT TVM_HASSELECTION = 32520, TVM_SELECTALL = 32521;
// A drop record of the timeline's drop code: its entries, each beginning with a flag byte
// (0x40 a folder).
struct TvDropRecord {
    LONG count;
    LONG entrySize;
    BYTE* entries;
};
LRESULT TvEdit_OnEditMessage(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
// 0 or 1; kind 50 envelope tool, 51 whole tracks, else 49.
int TvEdit_CanCopy(TrackViewWnd* view, int* kind);
int TvEdit_HasTimeSelection(TrackViewWnd* view);
int TvEdit_HasMultipleSelectedEvents(TrackViewWnd* view);
LONG TvEdit_CountSelectedEvents(TrackViewWnd* view);
void TvEdit_RebuildSelectedEvents(TrackViewWnd* view);
void TvEdit_ClearEventSelection(TrackViewWnd* view);
void TvEdit_SelectAllOrNone(TrackViewWnd* view, int select);
// Resolves the overlaps selected events leave on their tracks (one undo step); 1 when a track's
// events were re-sorted.
int TvEdit_CommitEventOverlaps(TrackViewWnd* view, tKWEVENT* event);
int TvEdit_CommitSelectedOverlaps(TrackViewWnd* view);
void TvEdit_ClearTrackTouchedFlags(TrackViewWnd* view);
LONG TvEdit_MarkTracksOfEvents(TrackViewWnd* view, tKWLIST* events);
void TvEdit_SaveTouchedTracks(TrackViewWnd* view);
const BYTE* TvEdit_GetDroppedFileName(const TvDropRecord* drop, LONG index);
// What the envelope tool (tvenvtool.cpp) and the track list answer the edit messages; the
// clipboard and the edit commands are tvclip.h's.
constexpr const char* kTrackViewClipFormat = "Vantorel TREL 3";
int TvEdit_CanCopyEnvelope(TrackViewWnd* view);
LRESULT TvEdit_EnvelopeEditMessage(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
int TvEdit_CanPaste(TrackViewWnd* view, int* kind);
void TvEdit_Cut(TrackViewWnd* view, int wholeTracks);
HRESULT TvEdit_Copy(TrackViewWnd* view, int wholeTracks);
HRESULT TvEdit_Paste(TrackViewWnd* view, int insert, int count, int wholeTracks);
void TvEdit_Delete(TrackViewWnd* view, int wholeTracks);
HRESULT TvEdit_RenderClipboard(TrackViewWnd* view, UINT format);
void TvEdit_FreeClipList(tKWLIST* clipList);
void TvEdit_SelectAllEvents(TrackViewWnd* view);
void TvEdit_SelectNoEvents(TrackViewWnd* view);

// --- The main view ---
struct AppPrefs;
// The main view's track list sits above the view; the shell installs what it answers. Without
// it the main view has no track list pane, the default vertical scrolling, and selecting all or
// nothing leaves the tracks' selection alone.
struct TrackViewTrackListHooks {
    const TrackViewPaneOps* pane;  // pane 1
    // The main view's owner slots 12 to 15: zoom, waveform zoom, vertical scroll, the track
    // scroll bar's zoom handle.
    LRESULT (*zoom)(TrackViewWnd* view, WPARAM delta, LPARAM zoom);
    LRESULT (*setWaveZoom)(TrackViewWnd* view, WPARAM delta, LPARAM unused);
    int (*scrollTo)(TrackViewWnd* view, LONG pos, LONG page, DWORD flags);
    LRESULT (*onTrackScrollBar)(TrackViewWnd* view, WPARAM unused, LPARAM position);
    // A track's lane height in pixels (the lanes of the main view follow it).
    LONG (*laneHeight)(TrackViewWnd* view, LONG index);
    void (*selectAllTracks)(TrackViewWnd* view, int select);
    // The zoom tool's rows (content pixels from the first lane's top) fill the area.
    void (*zoomTracksToRect)(TrackViewWnd* view, LONG top, LONG height);
    // The surround pan controls of every track header and bus row read their positions again.
    void (*refreshPanControls)(TrackViewWnd* view);
};
// The main view's bus track area sits above the view; the shell installs it. Without it the
// main view has no bus rows and the bus commands do nothing (1: the view handles them).
// The bus rows' scroll bar (pane 14) moves the rows through `scroll`; without it the bar stays
// hidden.
struct TrackViewBusScrollHooks {
    BOOL (*scrollBy)(TrackViewWnd* view, LONG delta);
    void (*setScrollPos)(TrackViewWnd* view, LONG pos, LONG page, DWORD flags);
    // Steps the rows' height index (relative, or 0x80000001 least, 0x80000000 default); non-zero
    // when something changed.
    LRESULT (*stepHeight)(TrackViewWnd* view, WPARAM delta, LPARAM zoom);
    LRESULT (*setHeight)(TrackViewWnd* view, WPARAM unused, LPARAM index);
};
// The envelope tool's reach into the bus rows and the envelope commands above the view: a bus
// row's envelope set with its bus (null without the row's record), and making a track's or a
// bus's envelope of an id. Without them the tool has no bus rows and makes no envelopes.
struct EnvelopeSet;
struct TrackViewEnvelopeHooks {
    EnvelopeSet* (*busRowSet)(TrackViewWnd* view, LONG row, IKWMixerIn** bus);
    HRESULT (*insertTrackEnvelope)(tKWPROJECT* project, tKWTRACK* track, LONG id);
    HRESULT (*addBusEnvelope)(tKWPROJECT* project, IKWMixerIn* bus, EnvelopeSet* set, LONG id);
};
struct TrackViewBusAreaHooks {
    const TrackViewPaneOps* pane;  // pane 15
    LRESULT (*command)(TrackViewWnd* view, TrackViewPane* pane, UINT command, int flag, IKWMixerIn* bus);
    const TrackViewBusScrollHooks* scroll;
    const TrackViewEnvelopeHooks* envelopes;
};
void TrackView_InstallBusArea(const TrackViewBusAreaHooks* hooks);
const TrackViewBusScrollHooks* TrackView_GetBusScrollHooks();
const TrackViewEnvelopeHooks* TrackView_GetEnvelopeHooks();
// A bus command through the installed bus area (1 without it).
LRESULT TrackView_RunBusCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, int flag, IKWMixerIn* bus);
void TrackView_InstallTrackList(const TrackViewTrackListHooks* hooks);
const TrackViewTrackListHooks* TrackView_GetTrackListHooks();
// Selects every track or none: through the main view's track list, else by the tracks' flags.
void TrackView_SelectAllTracks(TrackViewWnd* view, int select);
// The view's settings from the preferences record.
void TrackView_LoadSettings(TrackViewSettings* settings, const AppPrefs* prefs);
// The view object of a track view window (null for any other window).
TrackViewWnd* TrackView_FromWindow(HWND window);
// The main view lives in a dock pane record of the frame: the view, then the track list's
// state. The pane's owner calls these with the record: attach before the pane has a window
// (the panes are made; -1 when one refuses), reparent with each window the pane gets (null:
// the window goes), detach when the pane goes (the panes are destroyed).
size_t TrackView_MainPaneRecordSize();
TrackViewWnd* TrackView_MainPaneView(void* record);
int TrackView_OnPaneAttach(void* record, HWND frame);
void TrackView_OnPaneDetach(void* record);
void TrackView_OnPaneReparent(void* record, HWND window);
// The frame's change broadcast: word A the program's, word B the project's.
void TrackView_OnUiChange(TrackViewWnd* view, DWORD wordA, DWORD wordB);
void TrackView_InvalidateChangedEvents(TrackViewWnd* view, DWORD wordA, DWORD wordB);
void TrackView_SetProject(TrackViewWnd* view, tKWPROJECT* project);
int TrackView_TrackAreaCreate(TrackViewWnd* view, TrackViewPane* pane, int destroy);
int TrackView_TrackAreaLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
void TrackView_SetGridUnit(TrackViewWnd* view, LONGLONG grid);
LONGLONG TrackView_GetTimeExtentEnd(TrackViewWnd* view);
void TrackView_RecalcTimeExtent(TrackViewWnd* view);
void TrackView_ResetTimeExtent(TrackViewWnd* view);
int TrackView_GetLoopRegion(TrackViewWnd* view, LONGLONG* start, LONGLONG* length);
// The main view's time extent, kept program-wide (0 while there is no main view), and the
// transport length the model reads from it: the later of the extent and the project's length,
// as 100-ns time through the project's tempo map (the project length without a main view).
void TrackView_SetMainViewExtent(LONGLONG extent);
LONGLONG TrackView_GetMainViewExtent();
LONGLONG TrackView_PlaybackOriginOf(tKWPROJECT* project);
// The draw tool's mouse handling: envelope, fade and offset mark hits to their owners, presses
// that paint events or select, the rest to the common track-area handler.
LRESULT TvEdit_DrawToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
// The track area's drawing (the draw slot of every edit tool): lanes, events with their
// pictures, loop marks, notices, fades and labels, then the cursor line (tvlanedraw.h).
void TrackArea_Draw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);

// --- Auto-scroll ---
// The main loop's message filter, as the shell sets it (null filter: removed).
using TrackViewFilterProc = BOOL (*)(MSG* msg, void* data);
using TrackViewSetFilter = BOOL (*)(TrackViewFilterProc filter, void* data);
void TrackView_SetMessageFilterHook(TrackViewSetFilter setFilter);
// Sets the main loop's filter through the hook (null: removes it); FALSE without a hook.
BOOL TrackView_InstallMessageFilter(TrackViewFilterProc filter, void* data);
BOOL TrackView_IsMouseFilterOn();
// Drag auto-scroll: called on every move of a drag; inside the zone (inner grown by margins)
// nothing scrolls. Flags 0x1 horizontal, 0x2 vertical, 0x4 no blit, 0x8 update each step,
// 0x10 reversed, 0x20 no end check on the right, 0x40 origin-icon mode, 0x80 accelerate.
void TrackView_SetDragScrollZone(TrackViewWnd* view, int x, int y, const RECT* inner, const RECT* margins, DWORD flags);
BOOL TrackView_DragScrollFilter(MSG* msg, void* data);
void TrackView_EndMouseFilter(TrackViewWnd* view);
int TrackView_MiddleButtonScroll(TrackViewWnd* view, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackView_EndAutoScroll(TrackViewWnd* view);
