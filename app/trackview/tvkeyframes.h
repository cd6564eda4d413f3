// The surround pan keyframe strip of a track's lane as the track area asks it: the hit test,
// the tip and the mouse come from the table the bus area installs (without it a lane shows no
// keyframes); the cursor is the view's own. UI thread.
#pragma once

#include "app/trackview/tvtypes.h"

struct PanLaneOwner;

struct TrackViewKeyframeHooks {
    LONG (*hitTest)(TrackViewWnd* view, tKWTRACK* track, int x, int y);
    int (*tipText)(TrackViewWnd* view, tKWTRACK* track, int x, int y, int kind, char* text, int size);
    int (*stripMouse)(TrackViewWnd* view, tKWTRACK* track, UINT msg, WPARAM wParam, LPARAM lParam);
};
void TrackView_InstallKeyframeHooks(const TrackViewKeyframeHooks* hooks);

// The hit keyframe's curve name ("Linear Fade" ...): 1, else 0 and an empty text.
int TvEdit_KeyframeTipText(TrackViewWnd* view, tKWTRACK* track, int x, int y, int kind, char* text, int size);
// 4 on a keyframe, 5 in the strip with Shift held, else the arrow.
int TvEdit_KeyframeCursor(TrackViewWnd* view, PanLaneOwner* lane, LONG kind);
// The mouse on a track's strip: 1 when the message was taken.
int TvEdit_KeyframeStripMouse(TrackViewWnd* view, tKWTRACK* track, UINT msg, WPARAM wParam, LPARAM lParam);
