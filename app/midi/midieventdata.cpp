// The event MIDI data record: int32 size (8), int32 reserved. Read and written field by field.
#include "app/midi/midieventdata.h"

#include "app/midi/midistreamio.h"

using namespace kwmidi;

HRESULT MidiEventData_Persist(const tKWEVENT* e, IStream* s) {
    if (!e || !s) return E_INVALIDARG;
    BYTE r[KWMIDI_EVENTDATA_SIZE] = {};
    Put32(r, KWMIDI_EVENTDATA_SIZE);
    return WriteAll(s, r, sizeof r, nullptr);
}

HRESULT MidiEventData_Create(IStream* s, tKWEVENT* e) {
    if (!e || !s) return E_INVALIDARG;
    const LONGLONG start = Tell(s);
    if (start < 0) return STG_E_SEEKERROR;
    BYTE r[KWMIDI_EVENTDATA_SIZE];
    ULONG got = 0;
    HRESULT hr = s->Read(r, 4, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) return S_FALSE;  // no event data was written
    if (got != 4 || Get32(r) != KWMIDI_EVENTDATA_SIZE) {
        SeekTo(s, start);
        return KWERR_BADLENGTH;
    }
    return ReadAll(s, r + 4, KWMIDI_EVENTDATA_SIZE - 4, nullptr);
}
