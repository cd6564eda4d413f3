// The persisted forms of MIDI sequence data: the whole-sequence form kept in project files
// and host records, and the single-track form of the undo capture. Byte-exact, little-endian;
// every event is its 32-byte (or longer) record as it stands. Readers trust no count or
// size: a damaged form keeps the tracks read before the damage.
#pragma once

#include "app/midi/midiseq.h"
#include "platform/com.h"

struct tKWPROJECT;

constexpr DWORD KWMIDI_TRACKHEADER_SIZE = 576;
constexpr DWORD KWMIDI_TRACKHEADER_OLDSIZE = 560;

// counter (may be null) grows by the bytes written or read.
HRESULT MidiSeq_Save(MidiSeqData* seq, IStream* stream, ULONG* counter);
HRESULT MidiSeq_Load(MidiSeqData* seq, IStream* stream, ULONG* counter);
HRESULT MidiSeq_WriteTrack(MidiSeqData* seq, IStream* stream, LONG trackIndex, BOOL withEvents, ULONG* counter);
// Fills `record` (its heap becomes the sequence's, its event list new when events follow);
// E_UNEXPECTED when the stored index is not `expectedIndex`.
HRESULT MidiSeq_ReadTrack(MidiSeqData* seq, IStream* stream, LONG expectedIndex, MidiSeqTrack* record, ULONG* counter);
// Frees the event list a read gave a record that was not inserted into a sequence.
void MidiSeq_FreeTrackRecord(MidiSeqTrack* record);

// MIDI data in undo steps: the records "mide" (events first to last of a sequence track) and
// "midt" (a sequence track) of the project's track at `trackIndex`, written when the undo
// store captures a state and read back, and applied, when it restores one. `kind` is the
// entry's kind, `other` its counterpart's: 0 changed in place, 1 to delete, 2 to insert. A
// record is read whole before anything is applied; one for another range or sequence track
// is passed over (0). E_UNEXPECTED for a track index past the project's MIDI tracks. Notices
// of what a restore did wait in the host until Midi_ReevaluateMidiTracks.
HRESULT MidiSeq_WriteTrackRange(IStream* stream, tKWPROJECT* project, LONG trackIndex, LONG seqTrack, LONG first,
                                LONG last, LONG otherFirst, LONG otherLast, LONG kind, LONG other, ULONG* bytes);
HRESULT MidiSeq_ReadTrackRange(IStream* stream, tKWPROJECT* project, LONG trackIndex, LONG seqTrack, LONG first,
                               LONG last, LONG kind, LONG other, ULONG* bytes);
HRESULT MidiSeq_WriteTrackState(IStream* stream, tKWPROJECT* project, LONG trackIndex, LONG seqTrack, LONG reference,
                                LONG kind, LONG other, ULONG* bytes);
HRESULT MidiSeq_ReadTrackState(IStream* stream, tKWPROJECT* project, LONG trackIndex, LONG seqTrack, LONG reference,
                               LONG kind, LONG other, ULONG* bytes);
// After a run of undo or redo steps: every MIDI track's readers and timeline take the data
// the steps left, and its plug-ins hear what the steps did.
HRESULT Midi_ReevaluateMidiTracks(tKWPROJECT* project);
