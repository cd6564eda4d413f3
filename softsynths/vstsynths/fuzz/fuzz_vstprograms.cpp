// Fuzz target: the program file, bank file and state readers of a parameter instrument and a
// chunk instrument, each given the same input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/com.h"
#include "softsynths/vstsynths/vstprograms.h"
#include "softsynths/vstsynths/vstsynth.h"

namespace {

// The stem's first letter picks the slot: "chunks" takes entry 1, "sine" entry 0. Being static,
// the entry outlives the call that hands out its address.
vsti::VstSynth* Load(const char* stem) {
    static vsti::VstSynthEntry entries[2];
    vsti::VstSynthEntry* entry = &entries[stem[0] == 'c' ? 1 : 0];
    const std::string path = std::string(KW_VSTI_DIR "/") + stem + ".so";
    // Static storage starts zeroed and the copy leaves the last byte alone, so a path cut short
    // still ends in a null.
    std::strncpy(entry->path, path.c_str(), sizeof entry->path - 1);
    vsti::VstSynth* synth = nullptr;
    return vsti::VstSynth_Create(entry, &synth) == S_OK ? synth : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both load on the first input and stay loaded, so state set by one input can carry into the
    // next.
    static vsti::VstSynth* const synths[2] = {Load("sine"), Load("chunks")};
    for (vsti::VstSynth* synth : synths) {
        if (!synth) continue;
        vsti::VstSynth_ReadProgramImage(synth, data, size);
        vsti::VstSynth_ReadBankImage(synth, data, size);
        IStream* stream = nullptr;
        if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK) continue;
        ULONG written = 0;
        stream->Write(data, ULONG(size), &written);
        LARGE_INTEGER zero{};
        // The write leaves the position after the input, where LoadState would find nothing to
        // read.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        vsti::VstSynth_AsSoftSynth(synth)->LoadState(stream);
        stream->Release();
    }
    return 0;
}
