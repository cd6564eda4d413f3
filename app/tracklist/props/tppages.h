// The track properties pages' values and edits: the General page (type, transposition,
// preserve pitch, the media's information texts) and the Stretch pages (root note, number of
// beats, the stretch words of a loop; original tempo and downbeat offset of a beat-mapped
// track), each control's range, and the setters, one undo step each, repeated changes of one
// control merging into the newest step. Reading values never writes the model: a page that is
// filled changes nothing. The dialogs are the pane's (app/tracklist/tpane). UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

// Undo actions of the pages (the store names them from its string table).
enum : LONG {
    KWACT_TP_BEATS = 27,
    KWACT_TP_ROOTNOTE = 28,
    KWACT_TP_DOWNBEAT = 29,
    KWACT_TP_TEMPO = 30,
    KWACT_TP_STRETCHINFO = 31,
    KWACT_TP_PRESERVEPITCH = 38,
};

// A control's value and range, in the control's units.
struct TrackPropsRange {
    LONGLONG value;
    LONGLONG low;
    LONGLONG high;
};

// Transposition in thousandths of a semitone, -24000..24000.
TrackPropsRange TrackProps_PitchValue(const tKWTRACK* track);
// Text typed into the transpose edit: a decimal number of semitones, held to -24..+24 and
// rounded to thousandths. FALSE for text that is no number.
BOOL TrackProps_ParsePitchText(const char* text, LONGLONG* thousandths);
// The number of beats a loop may have: its tempo stays within 40 to 300 BPM.
TrackPropsRange TrackProps_BeatsValue(const tKWTRACK* track);
// Original tempo in thousandths of BPM and downbeat offset in samples (beat-mapped tracks).
TrackPropsRange TrackProps_TempoValue(const tKWTRACK* track);
TrackPropsRange TrackProps_OffsetValue(const tKWTRACK* track);
// Root note list index: 0 "Don't transpose", n the note 47 + n.
LONG TrackProps_RootNoteIndex(const tKWTRACK* track);
// Track types the type list offers: loop and one-shot always, beat-mapped only for media that
// is long enough (and not offline).
BOOL TrackProps_CanBeBeatmapped(const tKWTRACK* track);
// The data frames of the track's in-memory loop (its size over the block alignment, 0 when
// the alignment is 0): the step the event drawing reads peaks with.
LONG TrackProps_GetPeakStep(tKWTRACK* track);

// The setters: S_FALSE when nothing changed (the same value, the edit guard set, offline media).
HRESULT TrackProps_SetTrackPitch(tKWTRACK* track, LONGLONG thousandths);
HRESULT TrackProps_SetPreservePitch(tKWTRACK* track, BOOL on);
HRESULT TrackProps_SetRootNote(tKWTRACK* track, LONG index);
HRESULT TrackProps_SetBeats(tKWTRACK* track, LONGLONG beats);
// Word 2 method (1..3), 3 additional transient detection (0..100), 4 forced division (0..6).
HRESULT TrackProps_SetStretchWord(tKWTRACK* track, int word, LONG value);
HRESULT TrackProps_SetOriginalTempo(tKWTRACK* track, LONGLONG thousandths, BOOL notify);
HRESULT TrackProps_SetDownbeatOffset(tKWTRACK* track, LONGLONG samples);

// The clip view of a beat-mapped track's Stretch page follows the tempo and offset the page
// sets. Installed by the clip view's owner; without it nothing is told.
struct TrackPropsClipHooks {
    void (*setTempo)(tKWTRACK* track, double bpm, BOOL notify);
    void (*setOffset)(tKWTRACK* track, LONGLONG time);
};
void TrackProps_InstallClipHooks(const TrackPropsClipHooks* hooks);
