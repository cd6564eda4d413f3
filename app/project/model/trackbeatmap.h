// The allowed ranges of a beat-mapped track's original tempo and downbeat offset, and the
// correction of stored values outside them when a project is read. The ranges follow the
// media's length: the tempo at which what follows the offset is one 4-beat measure at the
// least, 300 BPM at the most; the offset leaves at least one measure of media after it.
// Plain calculations on the track; UI thread, or the loader before the project is shown.
#pragma once

#include "app/project/model/modeltypes.h"

constexpr double KWBEATMAP_MIN_TEMPO = 40.0;
constexpr double KWBEATMAP_MAX_TEMPO = 300.0;

// One 4-beat measure at `bpm` in 100-ns units; 20,000,000 (120 BPM) for a tempo of 0 or less.
LONGLONG Beatmap_MeasureLength(double bpm);
// The track's original tempo range in BPM. Media shorter than a measure at the top tempo
// gives the top tempo as both limits.
void Beatmap_TempoRange(const tKWTRACK* track, double* low, double* high);
// The downbeat offset range in samples of the media's audio stream; without a usable stream
// (offline, missing) there is no upper limit (`high` = LLONG_MAX).
void Beatmap_OffsetRange(const tKWTRACK* track, LONGLONG* low, LONGLONG* high);
// The sample rate of the track's audio stream, 44,100 when it has none.
double Beatmap_SampleRate(const tKWTRACK* track);
// Holds a beat-mapped track's stored tempo and offset to their ranges: a tempo outside becomes
// the larger of the low limit and `defaultTempo`, an offset outside becomes 0. Made without
// undo, as reading a file is; TRUE when something changed.
BOOL Beatmap_CorrectStoredValues(tKWTRACK* track, double defaultTempo);
