// The main view's insertion arrow: the Chopper's arrow and selection lengths (in ticks), drawn
// from the main view's cursor while the Chopper has the focus. UI thread.
#pragma once

#include "app/trackview/tvtypes.h"

struct TrackViewInsertArrow {
    LONGLONG arrowTicks;
    LONGLONG selectionTicks;
    BOOL show;
};
void TrackView_SetInsertArrow(LONGLONG arrowTicks, LONGLONG selectionTicks);
void TrackView_ShowInsertArrow(BOOL show);
const TrackViewInsertArrow* TrackView_GetInsertArrow();
// Draws the arrow over the main view's track area (nothing while it is hidden or empty).
void TrackView_DrawInsertArrow(TrackViewWnd* view, HDC dc, const RECT* area);
