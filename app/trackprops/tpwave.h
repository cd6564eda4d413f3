// The track properties pane's waveform view: a track view window over one track's media on
// its own time axis (100-ns units from the file's start), with a ruler, a marker bar, a time
// display, a selection, a loop region and a preview. On the General tab its bar is the
// ordinary marker bar over the track's own markers; on the Stretch tab of a loop it is the
// stretch marker bar, which draws the loop's stretch markers and runs their edits
// (app/tracklist/props/tpstretch.h). One view at a time, owned by the pane. UI thread.
#pragma once

#include "app/trackview/tvtypes.h"

struct tKWTRACK;
struct StretchMarker;

// View kinds: none, the marker view (General), the stretch view (Stretch of a loop) and the
// clip view of a beat-mapped track's Stretch page.
constexpr int kTpWaveNone = 0;
constexpr int kTpWaveMarkers = 1;
constexpr int kTpWaveStretch = 2;
constexpr int kTpWaveClip = 3;
constexpr int kTpWaveControlId = 1007;
// Hit code of a stretch marker's glyph.
constexpr DWORD kTpHitStretchMarker = 252;
// Commands of the views' menus.
constexpr UINT kTpCmdGoToMarker = 41303;
constexpr UINT kTpCmdInsertMarker = 41304;
constexpr UINT kTpCmdDeleteMarker = 41305;
constexpr UINT kTpCmdInsertRegion = 41307;
constexpr UINT kTpCmdEnableMarker = 50822;
constexpr UINT kTpCmdDisableMarker = 50823;
constexpr UINT kTpCmdResetMarkers = 50824;

// Initialises the view object without a project and installs the waveform view's tables: the
// track-area and transport tables given (null: the view's own), the rulers, the time display
// and the marker bar of the kind (the stretch marker bar for kTpWaveStretch). The window's
// creation makes the panes. 0, or -1 for an unknown kind.
int TrackProps_SetupWaveView(TrackViewWnd* view, int kind, const TrackViewPaneOps* area,
                             const TrackViewTransportOps* transport);
// The view of the kind over `track` as a child of `parent` (control id 1007), its media bound;
// the old view (its preview stopped) goes first. Kind 0, or a failed window: no view (null).
HWND TrackPropsWave_Create(HWND parent, tKWTRACK* track, int kind);
void TrackPropsWave_Destroy();
// The shown view (null none), its kind and track.
TrackViewWnd* TrackPropsWave_View();
int TrackPropsWave_Kind();
// Binds the track's media again (after a reload or a change of the track) and redraws.
void TrackPropsWave_Refresh(tKWTRACK* track);

// The shown track's stretch markers: only on the stretch view, while its media is there and
// online; else null.
tKWLIST* TrackProps_GetStretchMarkers();
// The stretch marker bar's and the waveform view's context menus, as built (the caller
// destroys them): the marker's sub-menu (null marker: the bar's background) and the track
// area's menu of the shown view.
HMENU TrackProps_BuildStretchMenu(const StretchMarker* marker);
HMENU TrackProps_BuildWaveMenu(TrackViewWnd* view);
// A command of the stretch bar on the marker at `index` (-1 none) and, for Insert, at `time`
// (-1: the play position while previewing, else the cursor).
void TrackProps_StretchBarCommand(TrackViewWnd* view, UINT command, LONG index, LONGLONG time);

// ---- Preview ----
// What the preview plays, in media time (100 ns): the range, and the loop region with its switch.
struct TrackPropsPreviewRange {
    LONGLONG start;
    LONGLONG length;
    LONGLONG loopStart;
    LONGLONG loopLength;
    BOOL loop;
};
// The range a Play of the view covers for a media `mediaLength` long: the selection, or the
// cursor (0 with `fromStart`) to the media's end; with the loop switch on, the loop region (the
// whole media when it is shorter than 10 ms), from its start when it ends at the reference
// position, and not looping when the reference lies beyond its end.
TrackPropsPreviewRange TrackProps_PreviewRangeOf(TrackViewWnd* view, LONGLONG mediaLength, BOOL fromStart);
// The preview of one track (media times scaled by `scale`, output time over media time; kind 0
// audio, 5 MIDI): the transport front end's media preview unless another table is installed
// (null: back to it).
struct TrackPropsPreviewHooks {
    HRESULT (*start)(tKWTRACK* track, const TrackPropsPreviewRange* range, double scale, int kind);
    HRESULT (*stop)();
    HRESULT (*seek)(const TrackPropsPreviewRange* range, double scale);
    LONGLONG (*position)();  // output time
};
void TrackProps_InstallPreviewHooks(const TrackPropsPreviewHooks* hooks);
void TrackProps_PreviewPlay(TrackViewWnd* view, int fromStart);
int TrackProps_PreviewStop(TrackViewWnd* view, int atPosition);
void TrackProps_PreviewSeek(TrackViewWnd* view, LONGLONG position);
// Media time to output time for the track: its tempo over the project's at the main cursor,
// a one-shot by its pitch's frequency ratio.
double TrackProps_PreviewScale(tKWTRACK* track);
