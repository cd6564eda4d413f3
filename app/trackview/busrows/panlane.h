// Surround pan of tracks and buses at a time: the mix state the panner reads, the panner's
// edits at the main view's cursor (position, smoothness, centre level, speaker mutes) with their
// undo merging, the keyframe lane's owner object and the lane methods its drawing and mouse code
// call, and the keyframe marker's drawing. UI thread; reads take the project's read lock and
// edits its write lock.
#pragma once

#include "app/trackview/envelopes/envelope.h"
#include "platform/gdi.h"
#include "platform/window.h"

struct IKWMixerIn;
struct tKWPROJECT;
struct tKWTRACK;

// Pan state at a time; callers zero it first. Pan x and y in the pan and front/rear ranges.
struct PannerMixState {
    float x;
    float y;
    LONG reserved1;
    float centre;
    float smoothness;
    LONG panMode;  // speaker mute bits; exactly 8 (LFE only) makes the owner not pannable
    LONG reserved2;
    LONG lfe;
};

// A track's own values, with x, y and smoothness from its keyframes when it has pan points.
HRESULT Envelope_GetTrackMixAt(tKWTRACK* track, PannerMixState* state, LONGLONG time);
// A bus's pan state, with its keyframes at the main view's cursor.
HRESULT Envelope_GetBusMixAt(IKWMixerIn* bus, PannerMixState* state);

// The panner's edits at the main view's cursor. Repeated edits of one owner by one action join
// the newest undo step. 1 when something changed.
LONG Envelope_SetTrackPanAtCursor(tKWTRACK* track, float x, float y);
LONG Envelope_SetBusPanAtCursor(IKWMixerIn* bus, float x, float y);
LONG Envelope_SetTrackVolumeAtCursor(tKWTRACK* track, float smoothness);
LONG Envelope_SetBusVolumeAtCursor(IKWMixerIn* bus, float smoothness);
LONG Envelope_SetTrackPanLevel(tKWTRACK* track, float centre);
LONG Envelope_SetBusPanLevel(IKWMixerIn* bus, float centre);
// The new mode word is `bits` with bit 3 of the old word kept.
LONG Envelope_SetTrackPanMode(tKWTRACK* track, DWORD bits);
LONG Envelope_SetBusPanMode(IKWMixerIn* bus, DWORD bits);
BOOL Envelope_IsBusPannable(IKWMixerIn* bus);
// An audio track playing into the master whose pan mode word is not 8.
BOOL Envelope_TrackIsPannable(const tKWTRACK* track);

// The keyframe lane's way to its owner (a track or a bus), in slot order.
struct PanLaneOwner;
struct PanLaneOwnerOps {
    void (*destroy)(PanLaneOwner* owner, LONG free);
    // Opens the surround panner on the owner, zooming from a screen rectangle (null: none).
    HRESULT (*applyPan)(PanLaneOwner* owner, const RECT* screen);
    EnvelopeSet* (*getSet)(PanLaneOwner* owner);
    tKWPROJECT* (*getProject)(PanLaneOwner* owner);
    BOOL (*isPannable)(PanLaneOwner* owner);
};
struct PanLaneOwner {
    const PanLaneOwnerOps* ops;
    union {
        void* object;
        tKWTRACK* track;
        IKWMixerIn* bus;
    };
    // The undo step this lane opened is open: each lane holds its own, so one lane's drag neither
    // blocks nor closes another's.
    LONG undoOpen = 0;
};
// A track's lane owner (global memory; its destroy with bit 0 frees it).
PanLaneOwner* Envelope_NewTrackLaneOwner(tKWTRACK* track);
BOOL Envelope_TrackLaneIsPannable(PanLaneOwner* owner);

// Lane methods: the keyframe group operations on the owner's set, reads under the read lock,
// edits under the write lock.
BOOL Envelope_LaneIsShown(PanLaneOwner* owner);
LONG Envelope_LaneGetExtraHeight(PanLaneOwner* owner, LONG laneHeight);
LONG Envelope_LaneGetPanPointCount(PanLaneOwner* owner);
BOOL Envelope_LaneGetPanPoint(PanLaneOwner* owner, LONG n, LONG* curveIndex, LONGLONG* time, LONG* keyframe,
                              RECT** rect, LONGLONG* savedTime);
LONG Envelope_LaneGetSelectedPanPoint(PanLaneOwner* owner);
LONG Envelope_LaneFindPanSegment(PanLaneOwner* owner, LONGLONG time);
BOOL Envelope_LaneSetPanPoint(PanLaneOwner* owner, LONG n, const LONG* curveIndex, const LONGLONG* time,
                              const LONG* keyframe, const LONGLONG* savedTime);
LONG Envelope_LaneInsertPanPoint(PanLaneOwner* owner, LONGLONG time);
HRESULT Envelope_LaneDeletePanPoint(PanLaneOwner* owner, LONG n);
void Envelope_LaneSortPanPoints(PanLaneOwner* owner);
void Envelope_LaneSelectPanPoint(PanLaneOwner* owner, LONG n);
// The owner's undo: a transaction, the owner's envelopes saved into it, and its end (rolled
// back, or first marked changed). Each lane opens one at a time; a begin while another lane's
// step is open joins the store's open record.
void Envelope_LaneBeginUndo(PanLaneOwner* owner, LONG action);
void Envelope_LaneAddUndoState(PanLaneOwner* owner);
void Envelope_LaneEndUndo(PanLaneOwner* owner, LONG rollBack);
BOOL Envelope_IsEditable(PanLaneOwner* owner);
LONG Envelope_InsetLaneEdge(LONG coordinate, LONG flag);

// A keyframe marker: a diamond centred on (x, y) in the colour of its curve type (0..4; the
// button face for others), a white inner diamond when selected, short lines under its lower
// edges when marked; erase draws its outline in the button face and fills nothing.
void PanLane_DrawKeyframe(HDC dc, int x, int y, int width, int height, LONG type, BOOL selected, BOOL marked,
                          BOOL erase);
// The surround panner opened on a track; rect is the clicked control in window's client
// coordinates (null: no zoom).
void Panner_OpenForTrack(tKWTRACK* track, HWND window, const RECT* rect);
// Gives the panner's bus target its edits (the bus rows' installation calls it).
void PanLane_Install();
