// The Beatmapper's state and what its Finish writes: the downbeat offset and the file's
// original tempo into the track (beat-mapped from then on), optionally the project tempo at a
// position, the loop information into the file and the track's preserve-pitch flag. The
// state lives on the heap for the whole run, so that a job still running after a cancel never
// writes into a freed frame. UI thread.
#pragma once

#include "app/beatmap/clipview.h"

struct BeatMapperState : ClipViewData {
    LONG introAnswer;  // 0 yes, 1 no
    BOOL cancelled;
    BOOL changeProjectTempo;
    BOOL saveWithFile;
    BOOL preservePitch;
    BOOL fromCommand;
};

// The open wizard's sheet (null while none runs): the clip views write nothing into the track
// while it is open.
HWND BeatMapper_GetWizardWindow();
void BeatMapper_SetWizardWindow(HWND window);

// Beats per minute of a measure length (one measure = four beats); 0 for a length of 0.
double BeatMapper_TempoFromMeasure(LONGLONG measureLength);
// A measure length from a tempo; 0 for a tempo of 0 or less.
LONGLONG BeatMapper_MeasureFromTempo(double bpm);

// A zeroed state for a track: media, its length, the track's offset and tempo, the analysis
// pointed at the state's own fields. Null without memory. Free with BeatMapper_FreeState
// (which waits for a job still working on it).
BeatMapperState* BeatMapper_CreateState(tKWTRACK* track, BOOL fromCommand);
void BeatMapper_FreeState(BeatMapperState* state);

// Finish: E_INVALIDARG (nothing changed) for a measure outside the lengths above. The track
// changes, and with changeProjectTempo the tempo at `tempoTick`, are one undo step; saving into
// the file follows it.
HRESULT BeatMapper_ApplyResult(BeatMapperState* state, LONGLONG tempoTick);
