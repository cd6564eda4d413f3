// Fuzz target: AIFF/AIFC recognition, format reading, markers and deletion.
#include <cstdlib>

#include "kernel/media/chunks/fuzz/fuzzfile.h"
#include "kernel/media/chunks/iff.h"
#include "kernel/media/chunks/wavsetup.h"

// Runs the AIFF format reader, marker search and chunk deletion on one handle over the input
// written to disk, then closes it and probes the same file by path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzPath("aiff");
    HANDLE f = FuzzOpen(path, data, size);
    if (f == INVALID_HANDLE_VALUE) return 0;
    WAVEFORMATEX w{};
    DWORD frames = 0, offset = 0;
    iff_GetAIFFWfx(f, &w, &frames, &offset);
    IffMarker m{};
    iff_FindMarker(f, &m, 1);
    // Deletion goes last because it rewrites the file.
    iff_DeleteChunk(f, KwIffID("MARK"), nullptr);
    CloseHandle(f);
    if (WAVEFORMATEX* p = KwGetFileWfx(path.c_str(), nullptr, nullptr)) std::free(p);
    return 0;
}
