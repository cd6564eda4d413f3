// The track list pane of the main track view (pane 1): its handler table, its width, the lane
// heights with minimise, maximise and zoom, the vertical scrolling it shares with the track
// area (the track area always starts at a lane's top), and the selected tracks, the focus track
// and the anchor of range selection. Only the main view has one; its state is the view's
// TrackListState. Everything here runs on the UI thread.
#pragma once

#include "app/tracklist/tracklist.h"
#include "app/trackview/tvtypes.h"

// Installs the pane into the track view (pane table, owner slots, lane heights) and the view
// hooks of the layers below; the shell's composition root calls it.
void TrackListPane_Install();

// --- The handler table's slots ---
int TrackList_PaneCreate(TrackViewWnd* view, TrackViewPane* pane, int destroy);
int TrackList_PaneLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
DWORD TrackList_PaneHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
LRESULT TrackList_PaneMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackList_PaneDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
int TrackList_PaneCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
int TrackList_PaneKeys(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void TrackList_PaneHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
const TrackViewPaneOps* TrackList_PaneOps();

// The state of a view's track list (null: not the main view).
TrackListState* TrackList_State(TrackViewWnd* view);

// --- Width and visibility ---
// Below 12 the pane collapses to the 3-pixel strip; when not dragging, a width above 3 is
// remembered and shows the list, 3 hides it.
void TrackList_SetPaneWidth(TrackViewWnd* view, LONG width, BOOL dragging);
void TrackList_SetHidden(TrackViewWnd* view, BOOL hidden);
void TrackList_ToggleHidden(TrackViewWnd* view);
// Sets the header column beside the track area; its height.
LONG TrackList_LayoutBesideTrackArea(TrackViewWnd* view, TrackViewPane* pane);

// --- Lane heights ---
constexpr LONG KWTL_PANE_SPLITTER = 5;
// 0 outside the list; the page while one track is maximised; 24 minimised; else the stored one.
LONG TrackList_GetLaneHeight(TrackViewWnd* view, LONG index);
// A negative height is taken from the zoom ratio; clamped to 24..500.
void TrackList_SetTrackHeightFromDrag(TrackViewWnd* view, tKWTRACK* track, double zoom, LONG height, BOOL dragging);
void TrackList_ToggleMinimizeAll(TrackViewWnd* view, BOOL toggle);
void TrackList_MinimizeSelected(TrackViewWnd* view, BOOL minimized);
BOOL TrackList_IsMinimizeAll(TrackViewWnd* view);
// The zoom levels of a page height, largest first; their number (at most `max`).
int TrackList_ZoomLevels(LONG page, LONG* levels, int max);
// The next zoom level below (step < 0) or above (step > 0) a reference height.
LONG TrackList_NextZoomLevel(LONG page, LONG reference, int step);
void TrackList_ZoomTrackHeights(TrackViewWnd* view, LONG step, BOOL exact);
void TrackList_ZoomTracksToRect(TrackViewWnd* view, LONG top, LONG height);

// --- Vertical scrolling (content pixels from the first lane's top) ---
// The sum of the lane heights above lane `index`, and that lane's height.
LONG TrackList_LaneOffset(TrackViewWnd* view, LONG index, LONG* height);
// The lane that holds `offset`: offset becomes its top, height its height; past the last lane
// the track count with the total height.
LONG TrackList_TrackAtOffset(TrackViewWnd* view, LONG* offset, LONG* height);
LONG TrackList_ContentHeight(TrackViewWnd* view);
LRESULT TrackView_OwnerZoom(TrackViewWnd* view, WPARAM delta, LPARAM zoom);
LRESULT TrackView_OwnerSetWaveZoom(TrackViewWnd* view, WPARAM delta, LPARAM unused);
int TrackView_OwnerScrollTo(TrackViewWnd* view, LONG position, LONG page, DWORD flags);
LRESULT TrackView_OnTrackScrollBar(TrackViewWnd* view, WPARAM unused, LPARAM position);
void TrackList_EnsureTrackVisible(TrackViewWnd* view, LONG index, BOOL onlyWhenIdle);

// --- Headers ---
constexpr LONG KWTL_GLYPH_HEIGHT = 13;  // the header buttons' glyphs
// The header of a track row (null until laid out).
TrackHeader* TrackList_GetHeader(TrackViewWnd* view, LONG index);
void TrackList_FreeHeaders(TrackListState* state);
// The header buttons' size: max(14, glyph height + 3, font height + 4).
LONG TrackList_ButtonSize();
// 0 made, 1 already there, E_OUTOFMEMORY.
HRESULT TrackList_EnsureHeader(TrackViewWnd* view, tKWTRACK* track, LONG index);
void TrackList_InitAudioFader(TrackViewWnd* view, tKWTRACK* track, LONG id);
void TrackList_InitMidiFader(TrackViewWnd* view, tKWTRACK* track, LONG id);
void TrackList_UpdateSurroundPan(TrackViewWnd* view, tKWTRACK* track, LONG index);
void TrackList_LayoutHeader(TrackViewWnd* view, tKWTRACK* track, LONG index);
void TrackList_LayoutHeaders(TrackViewWnd* view);
void TrackList_RefreshPanControl(TrackViewWnd* view, tKWTRACK* track);
void TrackList_RefreshAllHeaders(TrackViewWnd* view);
void TrackList_DrawHeaders(TrackViewWnd* view, HDC dc, const RECT* clip);
void TrackList_DrawHeader(TrackViewWnd* view, HDC dc, tKWTRACK* track, LONG index);
void TrackList_DrawTrackIcon(TrackViewWnd* view, tKWTRACK* track, HDC dc, const RECT* rect);
// The video lane's row of the list (only when the project has video): edge, minimise and
// maximise buttons, the video icon and the file's name.
void TrackList_DrawVideoHeader(TrackViewWnd* view, TrackViewPane* pane, HDC dc, const RECT* update);
// The project time display in the state's time display rectangle through the shell's drawing
// (null dc: the window's); nothing while the rectangle has no width or no drawing is installed.
void TrackList_DrawTimeDisplay(TrackViewWnd* view, HDC dc);
void TrackList_InstallTimeDisplay(void (*drawInRect)(HDC dc, const RECT* rect));
// The time display's format menu, opened by a right click on the time display at a screen point.
void TrackList_InstallTimeDisplayMenu(void (*showMenu)(TrackViewWnd* view, int screenX, int screenY));
// FALSE when no menu is installed.
BOOL TrackList_ShowTimeDisplayMenu(TrackViewWnd* view, int screenX, int screenY);
void TrackList_DrawFaderLabel(HDC dc, const RECT* rect, tKWTRACK* track, LONG mode, bool menu, bool pressed);
// The pitch an icon shows: on full-size icons only, never for 0 (empty text then).
void TrackList_FormatPitch(tKWTRACK* track, BOOL fullIcon, char* text, int size);
void TrackList_EnsureBitmaps(TrackListState* state);
void TrackList_FreeBitmaps(TrackListState* state);
// While the tempo slider is dragged a header shows how its loop will be stretched: the project's
// tempo at the edit position over the track's own (FALSE: no indicator, for a track without
// media online or without a tempo of its own); the change as "%+.1f %".
BOOL TrackList_GetStretchRatio(TrackViewWnd* view, tKWTRACK* track, double* ratio);
int TrackList_FormatStretch(double ratio, char* text, int size);

// --- Hit codes, tips, help ---
int TrackList_FormatFaderTip(tKWTRACK* track, LONG mode, char* text, int size);
// While a fader is dragged: the value tip of the hit track 18 pixels below the mouse (nothing
// while no value tip mode is set).
void TrackList_ShowFaderTip(TrackViewWnd* view);
// The context help id of a full hit code (38450 for any code without its own).
DWORD TrackList_HelpId(DWORD fullCode);
// The drop kind of a point over the list: 7 splitter, 6, 5 time display, 10 onto a track, 8 between.
int TvEdit_HitTypeToCursorKind(DWORD fullCode);

// --- The multipurpose fader ---
void TrackList_GetFaderRange(DWORD kind, LONG mode, LONG* minimum, LONG* maximum);
// A MIDI track's values come from its MIDI object (volumes and pans in 127ths) and its send
// entries (levels).
LONG TrackList_GetFaderValue(LONG mode, tKWTRACK* track);
LONG TrackList_GetMidiFaderValue(tKWTRACK* track, LONG mode);
// Clamped to the mode's range (levels to -601..120, pans to -100..100 or -127..127); TRUE when
// the model changed. The audio form (any kind of track) flushes the track's buffered audio.
BOOL TrackList_SetFaderValue(tKWTRACK* track, LONG mode, LONG position);
BOOL TrackList_SetMidiFaderValue(tKWTRACK* track, LONG mode, LONG position);
// The header's fader range and position from its mode (audio and MIDI tracks alike); every
// header's (after undo or redo).
void TrackList_SetFaderRange(TrackViewWnd* view, tKWTRACK* track);
void TrackList_RefreshMultipurposeFaders(TrackViewWnd* view);
// A send envelope was added (bus send ids 4..29, FX send ids 65..96): the fader shows that
// send, raised to the default send level when it was silent.
// The body of TrackList_SetFaderModeToEnvelope (tracklist.h) for the pane's view.
void TrackList_FaderModeToEnvelope(TrackViewWnd* view, tKWTRACK* track, LONG envelopeId);
// Send modes that name a bus or FX send no longer there fall back (k 1: any bus send mode
// returns to volume); the MIDI mode returns to volume.
void TrackList_FixFaderModeAfterBusChange(TrackViewWnd* view, LONG k);
void TrackList_FixFaderModeAfterFxChange(TrackViewWnd* view, LONG fxCount);
// A key on the track's fader, or on every selected fader of its kind, as one undo step.
void TrackList_KeyFader(TrackViewWnd* view, tKWTRACK* track, UINT message, WPARAM key, LPARAM flags);
// --- The fader's menus ---
// The mode menu's commands are 7283 + mode; the pan types 50621..50625; pre/post 42934, 42935.
constexpr UINT KWTL_CMD_FADERMODE = 7283;
constexpr UINT KWTL_CMD_FADERMODE_LAST = 8283;
constexpr UINT KWTL_CMD_PANTYPE = 50621;
constexpr UINT KWTL_CMD_PANTYPE_LAST = 50625;
constexpr UINT KWTL_CMD_PREFADER = 42934;
constexpr UINT KWTL_CMD_POSTFADER = 42935;
// Send entry bits of the pre/post menu: bit 0 bus send, bit 1 FX send, bit 2 post-fader.
constexpr DWORD KWTL_SEND_BUS = 0x1;
constexpr DWORD KWTL_SEND_FX = 0x2;
constexpr DWORD KWTL_SEND_POST = 0x4;
// The mode menus (the caller destroys them); `withPan` adds the pan item.
HMENU TrackList_FaderModeMenu(TrackViewWnd* view, tKWTRACK* track, BOOL withPan);
HMENU TrackList_MidiFaderModeMenu(TrackViewWnd* view, tKWTRACK* track, BOOL withPan);
// The click on a fader label: the mode menu at the label's bottom left; the choice applied.
void TrackList_OnFaderLabelClick(TrackViewWnd* view, tKWTRACK* track);
// The right-click on the hit track's fader at a screen point: E_INVALIDARG for a mode with no menu.
HRESULT TrackList_OnFaderContextMenu(TrackViewWnd* view, int screenX, int screenY);
// Menu 832 with the mode's pan type checked; the choice applied (with undo) to the track or
// the selection.
HMENU TrackList_PanTypeMenu(TrackViewWnd* view, tKWTRACK* track, LONG mode);
HRESULT TrackList_SetPanType(TrackViewWnd* view, tKWTRACK* track, LONG mode, UINT command);
// Menu 819 for a send entry's flags (a MIDI track's both greyed, null track: both open); the
// choice applied to the send `sendIndex` of the track or of every selected track of its kind.
HMENU TrackList_PrePostMenu(tKWTRACK* track, DWORD entry);
HRESULT TrackList_SetPrePost(TrackViewWnd* view, tKWTRACK* track, DWORD entry, LONG sendIndex, UINT command);
// The right-click on a MIDI fader in a send level mode: 0 when something changed, else 1.
HRESULT TrackList_MidiPrePostMenu(TrackViewWnd* view, int screenX, int screenY);
int TrackList_FormatFaderModeName(LONG mode, char* text, int size);
// Null track: the widest sample, for sizing.
int TrackList_FormatFaderValue(tKWTRACK* track, LONG mode, char* text, int size);
LONG TrackList_CountFaderModes(TrackViewWnd* view, DWORD kind);
LONG TrackList_GetFaderLabelWidth(TrackViewWnd* view);
void TrackList_SetAudioFaderMode(TrackViewWnd* view, tKWTRACK* track, LONG mode);
void TrackList_SetMidiFaderMode(TrackViewWnd* view, tKWTRACK* track, LONG mode);
void TrackList_BeginFaderUndo(TrackViewWnd* view, tKWTRACK* track, LONG mode);
void TrackList_ApplyGroupDelta(TrackViewWnd* view, tKWTRACK* dragged, LONG mode, LONG position);
// The faders' scroll handlers (record: the view, id: the track index).
LRESULT TrackList_OnFaderScroll(void* record, UINT id, LPARAM data, int code, int position);
LRESULT TrackList_OnMidiFaderScroll(void* record, UINT id, LPARAM data, int code, int position);

// --- Selection and focus ---
constexpr DWORD KWTL_SELECT_RANGE = 0x1;      // from the anchor
constexpr DWORD KWTL_SELECT_KEEP = 0x2;       // with RANGE: keep the others; alone: toggle
constexpr DWORD KWTL_SELECT_UNLESS = 0x4;     // only this one, unless already selected
void TrackList_SelectTrack(TrackViewWnd* view, LONG index, DWORD flags, BOOL scroll);
// The marks of a file drag: a bar above lane `index` where new tracks go in, or the header of
// the track whose media a drop replaces, reversed; index -1 hides the mark.
void TrackList_ShowDropInsertMark(TrackViewWnd* view, LONG index);
void TrackList_ShowDropOnTrackMark(TrackViewWnd* view, LONG index);
void TrackList_HideDropInsertMark(TrackViewWnd* view);
void TrackList_SelectOnlyTrack(TrackViewWnd* view, tKWTRACK* track);
void TrackList_SelectAllTracks(TrackViewWnd* view);
void TrackList_DeselectAllTracks(TrackViewWnd* view);
void TrackList_SelectRange(LONG index, TrackViewWnd* view, BOOL keep);
LONG TrackView_CountSelectedTracks(TrackViewWnd* view, LONG* first);
tKWTRACK* TrackView_GetSingleSelectedTrack(TrackViewWnd* view, BOOL* several);
LONG TrackView_GetFocusTrack(TrackViewWnd* view);
void TrackList_MoveFocus(TrackViewWnd* view, LONG delta, BOOL extend);
LONG TrackList_RemapFocusIndex(TrackViewWnd* view, LONG from, LONG to);
LONGLONG TrackView_GetEditPosition(TrackViewWnd* view);

// --- Moving tracks by their headers ---
// The band between headers that a point of the drag names: above the lane under y in its
// upper half, above its bottom in its lower half (below the lanes: the last; below the area:
// the lane at its bottom edge; above the area: the top lane).
void TrackList_MoveMarkRect(TrackViewWnd* view, LONG unused, int y, RECT* out);
// Shows the band when y is on a track (TRUE), moves it, and hides it (moving the selected
// tracks there with `drop`).
BOOL TrackList_StartMoveMark(TrackViewWnd* view, int x, int y);
void TrackList_MoveMoveMark(TrackViewWnd* view, int x, int y);
void TrackList_EndMoveMark(TrackViewWnd* view, int x, int y, BOOL drop);
// The selected tracks, in their order, to the place y names, as one "Move Track" undo step;
// FALSE (and no step) when no track changes place.
BOOL TrackList_MoveSelectedTracks(TrackViewWnd* view, LONG unused, int y);

// --- Commands ---
// What the list's commands ask of the shell's track commands; the shell installs it (without
// it those commands do nothing and answer E_NOTIMPL).
struct EnvelopeSet;
struct TrackListCommandHooks {
    // The pitch of the track, or with null of the selected tracks that may be transposed.
    HRESULT (*transposeTracks)(tKWPROJECT* project, tKWTRACK* track, float pitch, BOOL relative);
    // A tempo map entry at a position (ticks); 0 leaves a field.
    HRESULT (*setTempoMapEntry)(tKWPROJECT* project, LONGLONG position, DWORD tempo, LONG key, DWORD timeSig,
                                BOOL withUndo);
    // The track, or with null the selected tracks.
    HRESULT (*deleteTracks)(tKWPROJECT* project, tKWTRACK* track);
    void (*setUiChanged)(DWORD bits);
    // A pop-up menu tracked at a screen point; it destroys the menu and answers the chosen
    // command (0 none). Without it the list tracks its menus itself.
    UINT (*trackPopupMenu)(HWND owner, HMENU menu, const POINT* point, UINT flags);
    void (*setTrackMute)(tKWPROJECT* project, tKWTRACK* track, BOOL on);
    void (*toggleTrackMute)(tKWPROJECT* project, tKWTRACK* track, BOOL exclusive);
    void (*toggleTrackSolo)(tKWPROJECT* project, tKWTRACK* track, BOOL exclusive);
    // The FX chain window of a track at its FX button (a screen rectangle), with the chooser.
    void (*showFxChain)(tKWTRACK* track, const RECT* screen, BOOL chooser);
    // The surround panner of a track over its pan control (client coordinates of `window`).
    void (*openPanner)(tKWTRACK* track, HWND window, const RECT* rect);
    // The chain window takes a new snapshot of the chain for its own undo.
    void (*snapshotFxForUndo)();
    // The chain editor over a MIDI track's plug-ins: 0 when the user confirmed (without it:
    // E_NOTIMPL); then the track's property pages are filled again.
    HRESULT (*editMidiChain)(HWND owner, struct TrackListMidiChainEdit* edit);
    void (*refreshPropertyPages)(tKWTRACK* track);
    // The track properties pane, opened or brought forward (a double click on a track's icon).
    void (*showTrackProperties)();
    // The FX automation chooser over a track's chain and envelope set: 0 after OK, 1 after
    // Cancel, or a failure.
    HRESULT (*chooseFxParams)(HWND owner, tKWTRACK* track, EnvelopeSet* set, LONG focusPlugIn);
    // The MIDI FX pane on a MIDI track's MIDI FX plug-ins (command 50699).
    void (*showMidiFxPane)(tKWTRACK* track);
};
// What the chain editor of a MIDI track's plug-ins works on: the track host's chain object and
// the kernel's plug-in host (one reference each), the kind (2 FX, 3 view plug-ins) and the lists
// of installed and current plug-ins (tKWOMPS_PLUGIN_INFO items). The caller owns and frees all.
// The editor changes the chain through the track's own MIDI host, named after the track; both
// stay valid while it runs.
struct IOMPSHost;
struct IUnknown;
struct MidiTrackHost;
struct TrackListMidiChainEdit {
    IUnknown* chain;
    IOMPSHost* host;
    LONG kind;
    tKWLIST* available;
    tKWLIST* current;
    MidiTrackHost* midi;
    const char* owner;
};
// Runs the chain editor for the plug-ins of a MIDI track (kind 2 or 3); 0 when the user
// confirmed, else the first failure (E_INVALIDARG for another track or kind).
HRESULT TrackList_OpenPlugInProperties(HWND owner, tKWTRACK* track, LONG kind);
void TrackList_InstallCommandHooks(const TrackListCommandHooks* hooks);
const TrackListCommandHooks* TrackList_GetCommandHooks();
// A command aimed at the list (track: the one it is for, or null): 0 handled, a failure, or 1
// when it is none of the list's. Colours 7027..7034 (the rest of 7027..7282 name none), pitch,
// key, time signature, match tempo, delete.
LRESULT TrackList_OnCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, LPARAM unused, tKWTRACK* track);

// --- Menus and the per-kind commands ---
// The bus menu of an audio track's output: "Master (%s)" 6512, "Bus &%c  (%s)" 6512 + n, the
// track's output radio-checked. The caller's.
HMENU TrackList_BusMenu(tKWTRACK* track);
// The MIDI output menu: the devices ("Device &%d  (%s)"), the soft synths ("Soft Synth &%d  (%s)"),
// inserting a soft synth and the MIDI preferences; the track's port checked (6256 + port).
HMENU TrackList_MidiOutputMenu(tKWTRACK* track, LONG unused);
// Sets the MIDI track's port; its fader returns to volume and its header is laid out again.
void TrackList_SetMidiOutput(TrackViewWnd* view, tKWTRACK* track, LONG port);
// The eight colours 7027..7034, the track's own checked. The caller's.
HMENU TrackList_TrackColorMenu(TrackViewWnd* view, TrackViewPane* pane, tKWTRACK* track);
// Match tempo (50669) with " (%.3f BPM)" of the track's tempo; removed for one-shots.
void TrackList_SetMatchTempoItem(HMENU menu, tKWTRACK* track);
// The track's output (0 the master, n bus n), with the engine's buffers flushed around it.
void TrackList_SetTrackOutput(TrackViewWnd* view, tKWTRACK* track, LONG output);
// 1 when the clipboard can be pasted and holds tracks.
BOOL TrackList_CanPasteTracks(TrackViewWnd* view);
// The FX chain window of the one selected track, when it has FX.
void TrackList_ShowFxOfSelectedTrack(TrackViewWnd* view);
// In-place rename over the name rectangle; one "Track Name Change" step when the name changed.
HRESULT TrackList_RenameTrack(TrackViewWnd* view, tKWTRACK* track, const RECT* nameRect);
// The per-kind commands: 0 handled, a failure, or 1 when the command is not one of the kind's.
LRESULT TrackList_AudioTrackCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, LPARAM unused,
                                    tKWTRACK* track);
LRESULT TrackList_MidiTrackCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, LPARAM unused,
                                   tKWTRACK* track);
// The FX button menu of a track at a screen point: bypass, enable or delete every FX (grey
// without FX) or the plug-in chooser; the chosen command.
UINT TrackList_FxButtonMenu(TrackViewWnd* view, int x, int y, tKWTRACK* track);
// The envelope submenu of a track (the one holding 41650): volume and pan checked by the track
// or the selection, pan named for the mixer, then one item per bus send and per FX send (with
// " Envelope" when asked) and, with automatable FX, "FX &Automation...".
void TrackList_BuildTrackEnvelopeMenu(TrackViewWnd* view, tKWTRACK* track, HMENU menu, BOOL withEnvelope);
// The effect-parameter envelopes of a set in chain order (50753 + id), show all and hide all,
// and the parameter chooser; the set's selection radio-checked. The caller's.
struct EnvelopeSet;
HMENU TrackList_BuildFxEnvelopeMenu(TrackViewWnd* view, EnvelopeSet* set);
// That menu as the submenu of 51017 when the track has automatable FX, else 51017 greyed.
void TrackList_AttachFxEnvelopeMenu(TrackViewWnd* view, tKWTRACK* track, HMENU menu);
// The menu below a header's FX button, the button drawn open meanwhile; the chosen command.
UINT TrackList_FxEnvelopeMenu(TrackViewWnd* view, EnvelopeSet* set, TrackHeader* header);
// The surround pan menu of a track's pan control at a screen point: surround pan or LFE only,
// the pan type and the panner (both closed to an LFE-only track); the choice applied.
UINT TrackList_SurroundPanMenu(TrackViewWnd* view, int x, int y, tKWTRACK* track);
struct TrackListMenuContext {
    TrackViewWnd* view;
    TrackViewPane* pane;
    HMENU menu;
    int* pasteKind;
    tKWTRACK* track;
};
// Prepares the track context menu: paste and rename greyed when they cannot act, the
// match-tempo item, the pitch items of a beat-mapped track that may not shift, the colours.
void TrackList_InitContextMenu(TrackListMenuContext* context);
// The track context menu (without a track: the list's).
HMENU TrackList_LoadContextMenu(tKWTRACK* track);
// The list's context menu at a screen point for a track (or none), its command run.
void TrackList_TrackContextMenu(TrackViewWnd* view, TrackViewPane* pane, tKWTRACK* track, POINT screen);

// --- The tempo, key and time signature row ---
void TrackList_SetTempoSliderRange(TrackViewWnd* view, LONG minimum, LONG maximum, LONG def);
// The range: settings 10264 and 10265 widened to the project's whole BPMs; the default
// position "Default Tempo" inside it, else the middle.
void TrackList_UpdateTempoSliderRange(TrackViewWnd* view, LONG* minimum, LONG* maximum, LONG* def);
void TrackList_SyncTempoSlider(TrackViewWnd* view);
// "%.3f" of the BPM at the edit position.
int TrackList_FormatTempoText(TrackViewWnd* view, char* text, int size);
// The body of TrackList_RefreshTempoKeyTimeSig for the main view.
void TrackList_RefreshTempoFields(TrackViewWnd* view);
// Writes the slider's BPM at the edit position: a new undo step unless the newest one is
// already a tempo change (one drag, one step).
HRESULT TrackList_SetTempoFromSlider(TrackViewWnd* view, double bpm);
// The slider's scroll handler (data: the view).
LRESULT TrackList_OnTempoSlider(void* bar, UINT id, LPARAM data, int code, int position);
// A typed tempo: 0 or no number keeps it; held to the slider's range. S_FALSE when nothing
// changed.
HRESULT TrackList_ApplyTempoText(TrackViewWnd* view, const char* text);
HRESULT TrackList_EditTempoText(TrackViewWnd* view);
// The row beside the track area's scroll bar; empty (no fields) when 32 pixels or lower.
void TrackList_LayoutBottomArea(TrackViewWnd* view, const RECT& pane, LONG trackAreaBottom, HDC dc);
void TrackList_DrawBottomArea(TrackViewWnd* view, TrackViewPane* pane, HDC dc);
