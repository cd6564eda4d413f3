// The Chopper (pane id 2): the whole media of the main view's focus track in a track view of its
// own, working in media time (100 ns) at the track's tempo. Musical lengths are selected and
// dropped one after another onto the track at the main view's cursor, which then moves on by the
// insertion arrow (shown in the Chopper's arrow bar and in the main view). The selection is also
// copied, dragged onto the timeline, saved as a new file or made into a new track. UI thread;
// one Chopper per frame.
#pragma once

#include "platform/window.h"

struct FrameContext;
struct OpenList;
struct PaneRecord;
struct tKWEVENT;
struct tKWPROJECT;
struct tKWTRACK;
struct TrackViewWnd;
struct TrackViewPane;
struct TrackViewPaneOps;

constexpr int kChopperPaneId = 2;
constexpr int kChopperViewId = 0x3EF;
constexpr int kChopperArrowBarPane = 11;

// Commands of the Chopper (its toolbar, keys and menus).
constexpr UINT kChopCmdInsert = 42976, kChopCmdInsertBack = 42977;
constexpr UINT kChopCmdCursorRight = 42978, kChopCmdCursorLeft = 42979;
constexpr UINT kChopCmdArrowToSelection = 42948;
constexpr UINT kChopCmdDoubleSelection = 42949, kChopCmdHalveSelection = 42950;
constexpr UINT kChopCmdShiftBack = 42951, kChopCmdShiftForward = 42952;
constexpr UINT kChopCmdLink = 42954;
constexpr UINT kChopCmdDoubleArrow = 43250, kChopCmdHalveArrow = 43251;
constexpr UINT kChopCmdMoveBackByArrow = 43252, kChopCmdMoveForwardByArrow = 43253;
constexpr UINT kChopCmdSelectionLength = 50712;  // .. 50723
constexpr UINT kChopCmdArrowLength = 50725;      // .. 50736
constexpr UINT kChopCmdCustomSelection = 50738, kChopCmdCustomArrow = 50739;
constexpr UINT kChopCmdNewTrack = 50876;
// The twelve musical lengths of the length commands, in ticks (measure down to 64th triplet).
extern const LONGLONG kChopperLengths[12];

// What a drag of the Chopper's selection hangs on its entry (kind 18): the record of the
// selection dropped as a new event.
struct ChopperDropInfo {
    tKWTRACK* track;        // the chopper's track
    LONGLONG regionStart;   // the selection's start in the media: the new event's media offset
    LONGLONG regionLength;  // its length in the main view's ticks
};

// The drag of the selection out of the pane goes through the program's drop routing: it begins
// with the selection's record (FALSE when it cannot), moves over screen points (the cursor to
// show) and ends dropped (with the right button or the left) or left; over the Chopper itself
// only its own selection may be dragged. Installed by the program; without it nothing drags out.
struct ChopperDragHooks {
    BOOL (*begin)(ChopperDropInfo* info);
    LONG_PTR (*over)(POINT screen);
    void (*end)(BOOL drop, POINT screen, BOOL right);
    BOOL (*isOwnSelection)(OpenList* list);
    // A saved selection made into a new track at `index` of the main view, as a file dropped
    // there is.
    HRESULT (*newTrackFromFile)(TrackViewWnd* view, tKWPROJECT* project, const char* path, LONG index);
};
void Chopper_InstallDragHooks(const ChopperDragHooks* hooks);
// The hooks in force (ones that drag nothing out until the program installs its own).
const ChopperDragHooks& Chopper_DragHooks();

// Shows the pane: destroys it when it exists and `destroy` is set, else activates or creates it.
PaneRecord* Chopper_ShowPane(FrameContext* context, BOOL destroy);
// The Chopper's view; null while the pane is closed.
TrackViewWnd* Chopper_GetView();
// The pane's create step: the embedded view initialised with the Chopper's tables; -1 when a
// pane of the view refuses to be created, else 0.
int Chopper_SetupView(PaneRecord* pane);
// Shows a track (null: none).
void Chopper_SetTrack(tKWTRACK* track);
// Hooks of the frame's change broadcast.
void Chopper_OnUiChange(DWORD a, DWORD b);
void Chopper_OnMediaChange();
void Chopper_OnDisplaySettingsChange(LONG skin);
void Chopper_CheckTargetTrack(tKWPROJECT* project);
// Opens the Chopper on an event: its track becomes the focus track, its media range the
// selection.
void Chopper_ShowEvent(tKWEVENT* event);
// Inserts the selection (the whole media without one) at the main cursor when `insert` is set,
// then moves the main cursor forward (or back) by the step.
void Chopper_InsertSelection(BOOL insert, BOOL backwards);
// Saves the selection as a new media file; E_FAIL without a track or with an empty selection.
HRESULT Chopper_SaveSelectionAsFile(char* path, int size);
// The transport front end's state change hook: nothing to do.
void Chopper_NoOp();
// The Chopper's command table.
LRESULT Chopper_RunCommand(UINT command);
// The grid spacing the Chopper's view uses, as the value of a row of the grid menu: its own
// choice, else the program's.
LONGLONG Chopper_GetGridChoice();

// The insertion arrow: its length in media time, and whether it follows the selection.
LONGLONG Chopper_GetArrowLength();
void Chopper_SetArrowLength(LONGLONG time);
BOOL Chopper_ArrowFollowsSelection();
void Chopper_SetArrowFollowsSelection(BOOL on);
// The track shown (null none) and the view's tempo.
tKWTRACK* Chopper_GetTrack();
double Chopper_ViewTempo();
// Musical lengths at the view's tempo.
LONGLONG Chopper_TicksToTime(LONGLONG ticks);
LONGLONG Chopper_TimeToTicks(LONGLONG time);
// The end of the media shown (media time).
LONGLONG Chopper_MediaEnd();
// The selection (media time) as the arrow bar and the commands change it: the arrow takes its
// length while it follows, and the main view's insert fields are refreshed.
void Chopper_SetSelection(LONGLONG start, LONGLONG length);
// The main view's insert fields from the arrow and the selection (0 without a track).
void Chopper_UpdateMainViewArrow();
// The placeholder text shown without a track ("" with one).
const char* Chopper_PlaceholderText();

// Preview of the media over the selection: where play starts and ends, the loop and the scale
// of media time to project time. `start` is the cursor (or 0 from the start).
struct ChopperPreviewPlan {
    LONGLONG start;
    LONGLONG end;
    LONGLONG loopStart;
    LONGLONG loopLength;
    BOOL loop;
    double scale;
};
ChopperPreviewPlan Chopper_PlanPreview(LONGLONG start, LONGLONG selStart, LONGLONG selLength, LONGLONG loopStart,
                                       LONGLONG loopLength, BOOL looping, LONGLONG mediaEnd, double scale);

// The Chopper's pane tables (chopperbars.cpp): the arrow bar (pane 11), the track area, and the
// marker bar over the track's own markers.
const TrackViewPaneOps* ChopperBars_ArrowBarOps();
const TrackViewPaneOps* ChopperBars_TrackAreaOps();
const TrackViewPaneOps* ChopperBars_MarkerBarOps();
// The arrow bar's hit code at x: 3 the arrow's end, 1 its start, 2 inside, 0 none.
DWORD ChopperBars_ArrowHit(TrackViewWnd* view, int x);
// The track area's hit code at x: 253 the selection's left edge, 254 its right, 255 inside, 0.
DWORD ChopperBars_SelectionHit(TrackViewWnd* view, int x);
// The track area's keys (key down): TRUE when the key was the Chopper's.
BOOL ChopperBars_OnKey(TrackViewWnd* view, WPARAM vk, BOOL ctrl, BOOL shift);
