// Surround pan keyframes in the strip below a track's lane or a bus row: hit test, tips and the
// mouse, on a keyframe lane (the track's, or the bus row record's); installed into the track
// view's keyframe table by BusArea_Install. UI thread.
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
// The mouse on a bus row's strip: 1 when the message was taken.
int TvEdit_DragBusEnvelopePoint(TrackViewWnd* view, IKWMixerIn* bus, UINT msg, WPARAM wParam, LPARAM lParam);
// The strip's mouse on a lane (`layout` the lane's rectangles to repaint, null: the view):
// 1 when the message was taken, else 0 and the track area handles it.
LRESULT TvEdit_KeyframeMouse(TrackViewWnd* view, PanLaneOwner* lane, const TrackViewLane* layout, UINT msg,
                             WPARAM wParam, LPARAM lParam);
// Gives the track view the track lanes' keyframe answers.
void BusArea_InstallKeyframes();
