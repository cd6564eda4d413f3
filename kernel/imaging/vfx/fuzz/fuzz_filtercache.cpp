// Reads filter cache elements from a stream of arbitrary bytes, one after another, as a
// project's loader does: sizes in the stream must never make the reader allocate or read past
// what the stream holds.
#include <cstddef>
#include <cstdint>

#include "kernel/imaging/vfx/kwvideoplugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CoInitialize(nullptr);
    IStream* s = nullptr;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &s))) {
        s->Write(data, ULONG(size), nullptr);
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        tKWLIST* list = nullptr;
        const tKWGUIDTRANSLATIONTABLE table[1] = {};
        for (int i = 0; i < 8; ++i) {
            CLSID id{};
            if (tKWVIDEOFILTERCACHE::Create(s, 0, &list, table, 1, &id) == KWVFX_E_READFAULT) break;
        }
        KwVideoPlugin_DestroyCacheList(list);
        s->Release();
    }
    CoUninitialize();
    return 0;
}
