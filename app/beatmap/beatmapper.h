// The Beatmapper's state and what its Finish writes: the downbeat offset and the file's
// original tempo into the track (beat-mapped from then on), optionally the project tempo at a
// position, the loop information into the file and the track's preserve-pitch flag. The
// state lives on the heap for the whole run, so that a job still running after a cancel never
// writes into a freed frame. UI thread.
#pragma once

#include "app/beatmap/clipview.h"
#include "platform/gdi.h"

struct BeatMapperState : ClipViewData {
    LONG introAnswer;  // 0 yes, 1 no
    BOOL cancelled;
    BOOL changeProjectTempo;
    BOOL saveWithFile;
    BOOL preservePitch;
    BOOL fromCommand;
    // The header picture (bitmap 814) every page paints: a packed DIB and its size.
    const BITMAPINFOHEADER* header;
    LONG headerWidth, headerHeight;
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

// --- The wizard's sheet ---
// What the wizard needs of the shell: the local modal loop over the sheet, the count of files
// still being opened, the global snap switch (its previous state), the main view's position
// (ticks) where Finish changes the project tempo, the frame, a redraw of the main view, the
// delivery of pending UI changes, the metronome, and whether a media file's format can keep
// loop information. Without them the sheet is made and closed at once (cancelled).
struct BeatMapperHooks {
    LONG_PTR (*runModalLoop)(HWND sheet);
    LONG (*pendingOpens)();
    BOOL (*setSnapping)(BOOL on);
    LONGLONG (*mainViewPosition)();
    HWND (*frame)();
    void (*redrawMainView)();
    void (*flushUiChanges)();
    HRESULT (*setMetronome)(double bpm, LONG beats, LONGLONG startOffset, BOOL off);
    BOOL (*canSaveLoopInfo)(tKWMEDIA* media);
};
void BeatMapper_InstallHooks(const BeatMapperHooks* hooks);

// The wizard for a track: while files are still being opened the track is marked pending
// (1); E_FAIL for missing or offline media or no audio stream; else the sheet's result (0
// Finish, which has been applied; 1 declined or cancelled). `forNewTracks` starts at the intro
// page. The project's change word gets 0x4000000 and the main view is redrawn.
LONG BeatMapper_RunWizard(HWND owner, tKWTRACK* track, BOOL forNewTracks);
// The sheet over a state in a local modal loop: 1 cancelled or declined, 0 finished.
LONG BeatMapper_RunPropertySheet(HWND owner, BeatMapperState* state);
// Whenever the worker becomes idle: the wizard for each pending track of the current project
// (with the option for long files on); a declined, cancelled or failed one makes it a one-shot.
void BeatMapper_RunForNewTracks();
BOOL BeatMapper_IsRunning();
// The template id of the open wizard's current page (0 without a wizard).
LONG BeatMapper_GetCurrentPageId();
// Posts (code, value) to the open wizard's current page: code 0 progress, 1 the worker is
// idle. E_FAIL without a wizard.
HRESULT BeatMapper_NotifyCurrentPage(LONG code, LONG value);
// The wizard's share of the change broadcast (offline media or a changed length end it; peaks
// changed redraw the step's clip view), and its look at the change words during its loop.
void BeatMapper_OnUiChange(DWORD wordA, DWORD wordB);
void BeatMapper_FlushUiChanges(HWND window);
