// The video lane of the main track view: its place at the top of the track area, and its
// height as the track list sets it (the edge drag, the minimise and maximise buttons). The
// height wanted is the "Video Ruler Height" setting. UI thread.
#pragma once

#include "platform/window.h"

struct TrackViewWnd;
struct TrackViewPaneOps;

// The lane's pane table: its layout; it draws nothing yet.
const TrackViewPaneOps* VideoTrack_PaneOps();

// Stores the one-track-maximised state; a new height is clamped to the lane's range, stored as
// the setting and laid out. A height strictly inside the range is remembered for restoring.
void VideoTrack_SetLaneHeight(TrackViewWnd* view, LONG height, BOOL maximised);
// The lane's range (minimum: font 110's height + 13; maximum: the lane plus the track list
// less one default track) and where its height lies in it; every out value may be null.
void VideoTrack_GetLaneLayout(TrackViewWnd* view, BOOL* atMinimum, BOOL* atMaximum, LONG* minimum,
                              LONG* remembered, LONG* maximum);
