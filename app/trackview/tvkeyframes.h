// Surround pan keyframes in the strip below a track's or bus's lane (see tvkeyframes.cpp).
// UI thread.
#pragma once

#include "app/trackview/busrows/panlane.h"
#include "app/trackview/tvtypes.h"

struct IKWMixerIn;

// Half a keyframe marker's width as time at the view's zoom.
LONGLONG TvEdit_EnvelopeLabelHalfSpan(TrackViewWnd* view, LONG flag);
// 1 on a keyframe (its index in the hit record's eventIndex, laneEnvelope 0), 2 elsewhere in the
// strip; the later of two overlapping markers wins unless the point is exactly on the earlier.
LONG TvEdit_KeyframeHitTestLane(TrackViewWnd* view, PanLaneOwner* lane, int x, int y);
// The keyframe lane of a track (one object reused for whichever track asks).
PanLaneOwner* TvEdit_TrackKeyframeLane(tKWTRACK* track);
// The hit keyframe's curve name ("Linear Fade" ...): 1, else 0 and an empty text.
int TvEdit_KeyframeTipText(TrackViewWnd* view, tKWTRACK* track, int x, int y, int kind, char* text, int size);
// 4 on a keyframe, 5 in the strip with Shift held, else the arrow.
int TvEdit_KeyframeCursor(TrackViewWnd* view, PanLaneOwner* lane, LONG kind);
// The mouse on a track's strip, or on a bus row's strip: 1 when the message was taken.
int TvEdit_KeyframeStripMouse(TrackViewWnd* view, tKWTRACK* track, UINT msg, WPARAM wParam, LPARAM lParam);
int TvEdit_DragBusEnvelopePoint(TrackViewWnd* view, IKWMixerIn* bus, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TvEdit_KeyframeMouse(TrackViewWnd* view, PanLaneOwner* lane, const TrackViewLane* layout, UINT msg,
                             WPARAM wParam, LPARAM lParam);
