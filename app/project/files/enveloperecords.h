// The envelope records of a track: the envelope set record (type 65) with, when deep, its
// envelopes, and the envelope record (type 64) with its points. Shared by the project file
// (one chunk each, shallow), the undo snapshots and the clipboard (deep). UI thread or the load
// worker, under the project lock of the caller.
#pragma once

#include "app/project/files/streamio.h"
#include "app/trackview/envelopes/envelope.h"

struct tKWPROJECT;

HRESULT Track_PersistEnvelope(const EnvelopeSet* set, IStream* stream, BOOL deep);
HRESULT Track_CreateEnvelope(IStream* stream, BOOL deep, tKWPROJECT* project, EnvelopeSet* set, void* owner);
HRESULT Envelope_Persist(const Envelope* envelope, IStream* stream);
// 1 when the set already holds the envelope's id (the read envelope is dropped).
HRESULT Envelope_CreateFromStream(IStream* stream, BOOL deep, tKWPROJECT* project, EnvelopeSet* set);
