// Fuzz target of the MIDI record readers: each input is read as a track host record (held,
// then applied with its sequence form) and, from the start again, as a single-track form and
// as a sequence form. A record left held after it was refused or applied stops the run.
#include <cstdint>
#include <cstring>

#include "app/midi/midiengine.h"
#include "app/midi/midiforms.h"
#include "app/midi/miditrackhost.h"
#include "platform/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IStream* s = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &s))) return 0;
    ULONG put = 0;
    if (size) s->Write(data, static_cast<ULONG>(size), &put);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    tKWMIDIOBJECT* o = nullptr;
    if (SUCCEEDED(Midi_CreateTrackHost(Midi_GetEngine(), &o))) {
        MidiTrackHost* h = MidiTrackHost_FromObject(o);
        // A refused record is not held; an applied one is held no longer.
        if (SUCCEEDED(MidiTrackHost_LoadBlob(h, s))) MidiTrackHost_ApplyBlob(h);
        if (h->held) __builtin_trap();
        o->ops->release(o);
    }
    MidiSeqData* seq = nullptr;
    if (SUCCEEDED(MidiSeq_Create(&seq))) {
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        MidiSeqTrack record{};
        if (SUCCEEDED(MidiSeq_ReadTrack(seq, s, 0, &record, nullptr))) MidiSeq_FreeTrackRecord(&record);
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        MidiSeq_Load(seq, s, nullptr);
        MidiSeq_Release(seq);
    }
    s->Release();
    return 0;
}
