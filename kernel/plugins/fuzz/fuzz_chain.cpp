// Fuzz target of the chain readers: the input is read as a chain stream (class id and the
// chain's own stream), as a length-prefixed memory block and for its name. Nothing is
// installed, so plug-in records exercise the missing-plug-in paths.
#include <cstdint>
#include <vector>

#include "kernel/plugins/graphstreams.h"
#include "platform/com.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    CoInitialize(nullptr);
    IStream* s = nullptr;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &s))) {
        if (size) s->Write(data, ULONG(size), nullptr);
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        IKWGraphBuilder* graph = nullptr;
        if (SUCCEEDED(KwGraph_CreateFromStream(&graph, s, TRUE)) && graph) {
            // What loaded must save again.
            IStream* out = nullptr;
            if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &out))) {
                KwGraph_SaveToStream(graph, out);
                out->Release();
            }
            graph->Release();
        }
        s->Release();
    }
    // An exact-sized copy, so a read past the block's end is caught.
    const std::vector<uint8_t> block(data, data + size);
    IKWGraphBuilder* graph = nullptr;
    if (SUCCEEDED(KwGraph_CreateFromMem(&graph, block.data(), DWORD(block.size()), FALSE)) && graph) graph->Release();
    char name[64];
    KwGraph_GetNameFromMem(block.data(), DWORD(block.size()), name, sizeof name);
    CoUninitialize();
    return 0;
}
