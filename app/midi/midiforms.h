// The persisted forms of MIDI sequence data: the whole-sequence form kept in project files
// and host records, and the single-track form of the undo capture. Byte-exact, little-endian;
// every event is its 32-byte (or longer) record as it stands. Readers trust no count or
// size: a damaged form keeps the tracks read before the damage.
#pragma once

#include "app/midi/midiseq.h"
#include "platform/com.h"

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
