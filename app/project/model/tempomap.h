// The tempo, key and time-signature map: its change list, edits that keep cumulative times,
// and conversions between ticks and 100-ns time (add 0.5 and truncate). Owns the change list
// of one map; no lock of its own: edits run under the project write lock on the UI thread,
// conversions on any thread under the read lock, once per event, entry and displayed position.
#pragma once

#include "app/project/model/modeltypes.h"

HRESULT TempoMap_Reset(KwTrel_TempoMap* map, DWORD tempo, LONG key, DWORD timeSig);
HRESULT TempoMap_FreeChanges(KwTrel_TempoMap* map);
HRESULT TempoMap_ClearOffsets(KwTrel_TempoMap* map);
HRESULT TempoMap_RecomputeTimes(KwTrel_TempoMap* map);
HRESULT TempoMap_InsertChange(KwTrel_TempoMap* map, LONGLONG tick, DWORD tempo, LONG key, DWORD timeSig);
// 0 leaves a field, -1 clears it (defaults are never cleared).
HRESULT TempoMap_SetChangeFields(KwTrel_TempoMap* map, LONGLONG tick, LONG tempo, LONG key, LONG timeSig);
HRESULT TempoMap_SetChangeAt(KwTrel_TempoMap* map, LONG index, LONGLONG tick, DWORD tempo, LONG key, DWORD timeSig);
HRESULT TempoMap_SetChangeTick(KwTrel_TempoMap* map, LONG index, LONGLONG tick);
HRESULT TempoMap_MoveChange(KwTrel_TempoMap* map, LONG* index, LONGLONG* tick);
HRESULT TempoMap_ShiftChangesAfter(KwTrel_TempoMap* map, LONGLONG tick, LONG delta);
HRESULT TempoMap_DeleteChange(KwTrel_TempoMap* map, LONG index);
HRESULT TempoMap_FindChangeIndex(const KwTrel_TempoMap* map, LONGLONG tick, LONG* index);
LONGLONG TempoMap_NextChangeTick(const KwTrel_TempoMap* map, LONGLONG tick);
LONG TempoMap_GetChangeCount(const KwTrel_TempoMap* map);
KwTrel_TempoEvent* TempoMap_GetChange(const KwTrel_TempoMap* map, LONG index);

DWORD TempoMap_GetTempoAt(const KwTrel_TempoMap* map, LONGLONG tick);
LONG TempoMap_GetKeyAt(const KwTrel_TempoMap* map, LONGLONG tick);
DWORD TempoMap_GetTimeSigAt(const KwTrel_TempoMap* map, LONGLONG tick, LONG* index);
HRESULT TempoMap_SetGridUnitAt(KwTrel_TempoMap* map, LONGLONG tick, double unit);
double TempoMap_GetMeasureOffsetAt(const KwTrel_TempoMap* map, LONGLONG tick, LONGLONG* changeTick);
double TempoMap_GetTicksPerMeasure(const KwTrel_TempoMap* map, LONG index, LONGLONG* changeTick, BOOL raiseToGrid);

HRESULT TempoMap_TicksToTime(const KwTrel_TempoMap* map, LONGLONG tick, LONGLONG* time);
HRESULT TempoMap_DoubleTicksToTime(const KwTrel_TempoMap* map, double tick, LONGLONG* time);
HRESULT TempoMap_TimeToTicks(const KwTrel_TempoMap* map, LONGLONG time, LONGLONG* tick);
HRESULT TempoMap_TicksToTimeOffset(const KwTrel_TempoMap* map, LONGLONG tick, LONGLONG* time);
HRESULT TempoMap_TimeToTicksOffset(const KwTrel_TempoMap* map, LONGLONG time, LONGLONG* tick);
HRESULT TempoMap_TicksToTimeAtBpm(double bpm, LONGLONG tick, LONGLONG* time);
HRESULT TempoMap_TimeToTicksAtBpm(double bpm, LONGLONG time, LONGLONG* tick);
HRESULT TempoMap_GetBpmRange(const KwTrel_TempoMap* map, LONG* low, LONG* high);
HRESULT TempoMap_ScaleTempo(KwTrel_TempoMap* map, double factor);
HRESULT TempoMap_ClampTempos(KwTrel_TempoMap* map, LONG minimum, LONG maximum);
LONG TempoMap_TempoChangesInRange(const KwTrel_TempoMap* map, LONGLONG tick, LONGLONG length);
HRESULT TempoMap_TimeToTicksWithOverride(KwTrel_TempoMap* map, LONGLONG time, LONGLONG* tick, LONGLONG overrideTick,
                                         DWORD overrideTempo);
DWORD TempoMap_GetTempoAtWithOverride(KwTrel_TempoMap* map, LONGLONG tick, LONGLONG overrideTick, DWORD overrideTempo);
HRESULT TempoMap_CurrentTicksToTime(LONGLONG tick, LONGLONG* time);
HRESULT TempoMap_CurrentTimeToTicks(LONGLONG time, LONGLONG* tick);
LONGLONG TempoMap_TimeSpan(const KwTrel_TempoMap* map, LONGLONG start, LONGLONG end);

// Set by the transport front end while a tempo edit runs during playback.
extern BOOL TempoMap_RetempoSwitch;

// Value forms for the model's own arithmetic.
inline LONGLONG TempoMap_TickToTime(const KwTrel_TempoMap* map, LONGLONG tick) {
    LONGLONG t = 0;
    TempoMap_TicksToTime(map, tick, &t);
    return t;
}
inline LONGLONG TempoMap_TimeToTick(const KwTrel_TempoMap* map, LONGLONG time) {
    LONGLONG t = 0;
    TempoMap_TimeToTicks(map, time, &t);
    return t;
}
// BPM of a tempo to three decimals: r(60,000,000 / tempo x 1000) x 0.001.
double TempoMap_BpmOf(DWORD tempo);
// Ticks of one measure of a packed time signature.
double TimeSig_TicksPerMeasure(DWORD timeSig);
