// The track-level records: track (with its media reference and name), mix block, FX and events
// with their fades (the loop and envelope records are beside them). Shared by the project
// file (one chunk each, shallow) and the undo snapshots and clipboard (deep). Runs on the UI
// thread or the load worker; the model's own operations take the project write lock.
#pragma once

#include "app/project/files/looprecords.h"
#include "app/project/files/enveloperecords.h"
#include "app/project/files/streamio.h"
#include "app/project/model/modeltypes.h"

constexpr LONG KWREC_TRACK_MARKER = -98;
constexpr LONG KWREC_EVENT_MARKER = -100;
// Linear gains a record may carry: a track's volume and send levels reach +12 dB, the top of
// the faders; an event's gain is at most 1.
constexpr float KWREC_GAIN_MAX = 3.98107171f;
constexpr float KWREC_EVENTGAIN_MAX = 1.0f;

HRESULT Track_Persist(tKWTRACK* track, IStream* stream, BOOL deep, BOOL withEvents);
HRESULT Track_Create(IStream* stream, BOOL deep, tKWPROJECT* project, tKWTRACK** out, LONG index, BOOL rebuild,
                     BOOL withEvents);
HRESULT Track_PersistFxChain(tKWTRACK* track, IStream* stream, BOOL deep);
HRESULT Track_CreateFxChain(IStream* stream, BOOL deep, tKWTRACK* track);
HRESULT FxItem_Persist(const tKWTRACKFX* item, IStream* stream);
// Appends one FX to the track's chain. The plug-in's name goes to `name` when one is given;
// 0x0004E009 when the plug-in came back with its default settings.
HRESULT FxItem_Create(IStream* stream, tKWTRACK* track, char* name = nullptr, int nameSize = 0);
HRESULT Event_Persist(const tKWEVENT* event, IStream* stream, BOOL deep);
HRESULT Event_CreateFromStream(IStream* stream, BOOL deep, tKWPROJECT* project, tKWTRACK* track, LONG index,
                               tKWEVENT** out);
HRESULT Track_PersistEnvelope(const EnvelopeSet* set, IStream* stream, BOOL deep);
HRESULT Track_CreateEnvelope(IStream* stream, BOOL deep, tKWPROJECT* project, EnvelopeSet* set, void* owner);
// MIDI track data (type 34): the track's MIDI object (made when missing) reads its record and
// is told its track; the record is applied later (after the file, or at once when deep).
HRESULT MidiTrackData_Create(tKWTRACK* track, IStream* stream);
// A MIDI track's pitch, rounded half away from zero, becomes its MIDI object's transposition.
void Track_PassPitchToMidi(tKWTRACK* track);
