// Grid lengths and snapping of the track view: the note-length grid codes, rounding to the view's
// grid and to the tempo map's measures, the central snapping routine with its candidate order
// (earlier candidates win ties), the adjacent snap point, the adaptive grid and the entry points
// the editors call. Whether a snapped time is taken at all (the snap width) is the callers'
// business. Reads the preferences record directly. UI thread; a few calls per mouse move.
#pragma once

#include "app/trackview/tvtypes.h"

struct tKWEVENT;
struct tKWTRACK;
struct EnvelopeTarget;

// Snap flags (the setting's bits and the call bits).
constexpr DWORD KWSNAP_GRID = 0x1;
constexpr DWORD KWSNAP_CURSOR = 0x4;
constexpr DWORD KWSNAP_MARKERS = 0x8;
constexpr DWORD KWSNAP_ENVELOPES = 0x10;
constexpr DWORD KWSNAP_SELEND = 0x20;
constexpr DWORD KWSNAP_LOOP = 0x40;
constexpr DWORD KWSNAP_EVENTS = 0x80;
constexpr DWORD KWSNAP_ADAPTIVE = 0x10000;
constexpr DWORD KWSNAP_BACKWARD = 0x10000000;
constexpr DWORD KWSNAP_SNAPOFFSET = 0x20000000;
// Event flag of the events a drag moves: never a snap candidate.
constexpr DWORD KWEVENT_FLAG_MOVING = 0x200000;

// The length of a grid code: 0 the view's default unit (at least 1), positive the length itself,
// negative a note length of the table (1.0 for codes not in it). Null format: the view's.
double TrackView_EffectiveGridUnit(TrackViewWnd* view, LONGLONG code, const AppPosFormat* format);
double TrackView_GridCodeToLength(TrackViewWnd* view, LONGLONG code, const AppPosFormat* format);
// The grid length at a time and its origin: the main view reads the tempo map, others their own.
double TrackView_GetGridAt(TrackViewWnd* view, LONGLONG time, LONGLONG* origin);
// Type 0 nearest, 1 up, 2 down; any other type returns the time.
LONGLONG TrackView_RoundTimeToGridUnit(TrackViewWnd* view, LONGLONG time, int type);
LONGLONG TrackView_FloorTimeToGridUnit(TrackViewWnd* view, LONGLONG time);
// Rounding to the measures of the section of tempo change `index` (types as above).
LONGLONG Snap_RoundToGrid(TrackViewWnd* view, LONG index, LONGLONG time, int type);
LONGLONG Snap_CeilToGrid(TrackViewWnd* view, LONG index, LONGLONG time);
LONGLONG Snap_NearestGrid(TrackViewWnd* view, LONG index, LONGLONG time);

LONGLONG Snap_SnapTime(TrackViewWnd* view, tKWEVENT* event, LONGLONG time, DWORD flags);
LONGLONG Snap_FindAdjacentSnapPoint(TrackViewWnd* view, tKWEVENT* event, LONGLONG time, DWORD flags);
LONGLONG Snap_AdaptiveGrid(TrackViewWnd* view, LONGLONG time);
LONGLONG Snap_StepMarkerOrLoop(TrackViewWnd* view, LONGLONG time, int count, int* found);

// Entry points: each returns the time unchanged while snapping is off.
LONGLONG Snap_SnapTimeDefault(TrackViewWnd* view, LONGLONG time);
LONGLONG Snap_SnapFadeHandle(TrackViewWnd* view, LONGLONG time, tKWEVENT* event);
LONGLONG Snap_SnapCursorTime(TrackViewWnd* view, const EnvelopeTarget* target, LONGLONG time);
LONGLONG Snap_SnapTimeForMarker(TrackViewWnd* view, LONGLONG time, int noGrid);
LONGLONG Snap_SnapRulerTime(TrackViewWnd* view, const EnvelopeTarget* target, LONGLONG time);
LONGLONG Snap_SnapTimeToCursorOrLoop(TrackViewWnd* view, LONGLONG time, int useLoop);
LONGLONG Snap_SnapEventMove(TrackViewWnd* view, tKWEVENT* event, LONGLONG time);
LONGLONG Snap_SnapTrimStart(TrackViewWnd* view, tKWEVENT* event, LONGLONG time);
LONGLONG Snap_SnapTrimEnd(TrackViewWnd* view, tKWEVENT* event, LONGLONG time, LONGLONG alt);
LONGLONG Snap_SnapEventEdge(TrackViewWnd* view, tKWEVENT* event, LONGLONG time, LONGLONG length);
LONGLONG Snap_SnapEnvelopePoint(TrackViewWnd* view, tKWTRACK* track, LONGLONG time);
// The nearest event edge around a time in a track's timeline; 1 when one was written.
int Snap_TrackEdgeNear(TrackViewWnd* view, LONGLONG time, LONGLONG* out, tKWTRACK* track);
// The nearest point time of the envelope being edited in the target's track lane; 1 when found.
int Snap_EnvelopePointNear(const EnvelopeTarget* target, TrackViewWnd* view, LONGLONG time, LONGLONG* out);

// The time ruler's major step (100 ns) of the format at a minimal spacing, its short-label flag
// and subdivisions (tvruler.cpp).
double Ruler_GetTickStep(const AppPosFormat* format, double minimumStep, int* shortLabels, int* subdivisions);

// The model's grid call (view-services table): the project's tempo map measures, rounded up.
LONGLONG Snap_CeilToGridOfProject(tKWPROJECT* project, LONG index, LONGLONG time);
