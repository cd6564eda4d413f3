// The event properties' values and edits of one event: the start offset (samples of an audio
// track's media, ticks of a MIDI track's), the transposition (thousandths of a semitone for
// audio, whole semitones for MIDI), the rate of a one-shot (thousandths of a percent away
// from normal) and the quick fades at the edges, each with the control's range. Edits are undo
// steps; repeated edits of one kind merge into the newest step. The pane's window is the
// shell's (app/shell/eventprops.cpp). UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

// Set while the undo history applies several steps at once: the edits do nothing meanwhile
// (they would record steps in the middle of the history's run). Filling the pane clears it.
extern BOOL EventProps_EditGuard;

// A control's value and range.
struct EventPropsValue {
    LONGLONG value;
    LONGLONG low;
    LONGLONG high;
};
EventPropsValue EventProps_OffsetValue(const tKWEVENT* event);
EventPropsValue EventProps_PitchValue(const tKWEVENT* event);
EventPropsValue EventProps_RateValue(const tKWEVENT* event);
// Checked when the event's edges get a quick fade (flag bit 16 clear).
BOOL EventProps_HasFastFade(const tKWEVENT* event);

// What the page shows for the event's track: the rate only for one-shot audio tracks, the
// transpose not for a beat-mapped track that does not preserve pitch, the offset not for an
// offline media, the fast fade box not for MIDI.
struct EventPropsShown {
    BOOL midi;
    BOOL rate;
    BOOL transpose;
    BOOL offset;
    BOOL fastFade;
};
EventPropsShown EventProps_WhatIsShown(const tKWEVENT* event);

// The edits, each clamped to its control's range; S_FALSE when nothing changed (the same
// value, or the edit guard set).
HRESULT EventProps_ChangeStartOffset(tKWEVENT* event, LONGLONG value);
HRESULT EventProps_ChangePitch(tKWEVENT* event, LONGLONG value);
HRESULT EventProps_ChangeRate(tKWEVENT* event, LONGLONG value);
HRESULT EventProps_SetFastFade(tKWEVENT* event, BOOL on);
