// Fuzz target of the MIDI file reader: each input is parsed as the bytes of a Standard MIDI
// File; what loads is then played through its stream (a seek and a bounded walk over a
// looping window) and copied into an editable sequence.
#include <cstdint>

#include "app/midi/midifilereader.h"
#include "app/midi/midifilestream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiFileReader* r = nullptr;
    if (FAILED(MidiFileReader::Create(&r))) return 0;
    if (r->Parse(data, size) == S_OK && !r->tracks.empty()) {
        IKwMidiSequence* s = nullptr;
        if (SUCCEEDED(r->CreateStream(-1, &s))) {
            const LONGLONG start = 0, length = 0;
            s->SetWindow(TRUE, &start, &length);
            s->Seek(0, 0x30001);
            const KWMIDIEVENT* e = nullptr;
            LONGLONG offset = 0;
            for (int i = 0; i < 512 && s->NextEvent(&e, &offset, TRUE, 0x30001) == S_OK; ++i) {
            }
            IKwMediaStream* copy = nullptr;
            if (SUCCEEDED(s->Derive(&copy))) copy->Release();
            s->Release();
        }
    }
    r->Release();
    return 0;
}
