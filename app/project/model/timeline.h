// The track timeline: the flat render list of a track rebuilt from its events and the tempo
// map (overlaps resolved, passes split at audible tempo and key changes, each pass cut into
// fade-in, body and fade-out pieces). Rebuilt on the UI thread under the project write lock;
// the render side reads the entries under the read lock. Derived data, never saved.
#pragma once

#include "app/project/model/modeltypes.h"

constexpr LONGLONG KWTIMELINE_END_TICK = 0x3FFFFFFFFFFFFFFFll;
constexpr LONGLONG KWTIMELINE_END_TIME = 0x1FFFFFFFFFFFFFFFll;

HRESULT Track_RebuildTimeline(tKWTRACK* track);
HRESULT Track_RebuildMidiTimeline(tKWTRACK* track);
void Track_BuildTimelineEntry(tKWTIMELINEENTRY* entry, tKWTRACK* track, tKWEVENT* event, LONGLONG startTick,
                              LONGLONG mediaOffset, LONGLONG anchorTick, LONGLONG length, double tempoRatio,
                              LONG pieceKind, LONG curve);
LONGLONG Track_GetTimelineEntryStart(const tKWTIMELINEENTRY* entry);
LONGLONG Track_GetTimelineEntryMediaOffset(const tKWTIMELINEENTRY* entry);
LONG Track_GetTimelineCount(const tKWTRACK* track);
tKWTIMELINEENTRY* Track_GetTimelineEntry(const tKWTRACK* track, LONG index);
