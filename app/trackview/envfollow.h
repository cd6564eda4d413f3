// Envelope points that follow dragged events ("Lock Envelopes to Events"): a track's edit
// state through one drag (a copy of its envelopes as they were at the start, the spans of its
// moving events, the offset applied), the spans themselves, and the move table of drags that
// carry events to other tracks. UI thread; the drag holds the project lock around updates, the
// move table takes it itself.
#pragma once

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/tvtypes.h"

struct tKWPROJECT;
struct tKWTRACK;

HRESULT Envelope_BeginTrackEdit(tKWTRACK* track);
// The track's envelopes again from the drag-start copy, moved by the whole offset; 1 without
// a copy.
HRESULT Envelope_UpdateTrackEdit(tKWTRACK* track, LONGLONG offset);
// Restore: the envelopes as at the start (a cancelled drag). Then the edit state goes.
void Envelope_EndTrackEdit(tKWTRACK* track, BOOL restore);
// Spans of the track's moving events (kind 3: its selected events, runs always joined across
// gaps) for a follow type (0 to 2); the list is made when *spans is null.
HRESULT Envelope_CollectEventSpans(tKWLIST** spans, tKWTRACK* track, LONG followType, LONG kind);

// One entry per project track, by source index.
struct EnvelopeMoveEntry {
    tKWTRACK* track;
    LONG destination;
    LONGLONG offset;
    LONG stays;  // the track keeps events of its own too
    LONG reserved;
};
struct EnvelopeMoveTable {
    LONG count;
    LONG trackDelta;
    EnvelopeMoveEntry entries[1];
};
// 0 and no table without tracks.
HRESULT Envelope_AllocMoveTable(tKWPROJECT* project, EnvelopeMoveTable** out);
// 1 with no table; E_INVALIDARG for a source index outside the table.
HRESULT Envelope_SetMoveTableEntry(tKWPROJECT* project, EnvelopeMoveTable* table, tKWTRACK* track, LONG source,
                                   LONG destination, LONGLONG offset);
// Applies (unless cancelled) and frees the table.
HRESULT Envelope_ApplyMoveTable(tKWPROJECT* project, EnvelopeMoveTable* table, BOOL cancelled);

// The track view's event drags: with the preference on, the dragged events' tracks begin,
// update and end their edits.
void TvEdit_BeginEnvelopeFollow(TrackViewWnd* view, tKWLIST* events);
void TvEdit_UpdateEnvelopeFollow(TrackViewWnd* view, LONGLONG offset);
void TvEdit_EndEnvelopeFollow(TrackViewWnd* view, int cancel);
