// libFuzzer target for the loop chunk readers: the input is a whole WAVE image read through
// every reader and then updated in memory; also the input as the body of a marker chunk.
// Built only with Clang under KW_FUZZ; crashes found are kept as cases in the chunk tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/render/loopchunks.h"
#include "app/render/stretchmarkers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    {
        LoopChunkMemFile f(bytes);
        tKWLOOPCHUNK head{};
        tKWSTRETCHMARKERS set{};
        int foundLoop = 0, foundMarkers = 0;
        LoopInfo_ReadChunks(&f, &head, &foundLoop, &set, &foundMarkers);
        WAVEFORMATEX fmt{};
        uint32_t frames = 0, offset = 0;
        LoopInfo_ReadWaveFormat(&f, &fmt, &frames, &offset);
        Stretch_TrimMarkersToLength(&set, frames);
        Stretch_FreeMarkerLists(&set);
    }
    {
        LoopChunkMemFile f(bytes);
        tKWSTRETCHMARKERS set{};
        uint32_t consumed = 0;
        LoopInfo_ReadStretchChunk(&f, static_cast<uint32_t>(size), &set, &consumed);
        Stretch_FreeMarkerLists(&set);
    }
    {
        LoopChunkMemFile f(bytes);
        tKWLOOPCHUNK head{};
        LoopInfo_InitChunkDefaults(&head);
        LoopInfo_UpdateChunkInFile(&f, &head);
    }
    return 0;
}
