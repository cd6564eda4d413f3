// Fuzz target: Wave64 walking, probing, display chunks and deletion.
#include <cstdlib>

#include "kernel/media/chunks/fuzz/fuzzfile.h"
#include "kernel/media/chunks/summary.h"
#include "kernel/media/chunks/wavsetup.h"

// Walks the input as a Wave64 file, counting entries, searching for a list and loading display
// chunks, and then deletes a junk chunk. After the handle is closed the file is probed by path,
// whatever the header check said.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzPath("w64");
    HANDLE f = FuzzOpen(path, data, size);
    if (f == INVALID_HANDLE_VALUE) return 0;
    ULONGLONG form = 0;
    GUID type{};
    if (SUCCEEDED(riff64_ReadFileID(f, &form, &type))) {
        // The mask keeps the budget below 2 to the power 62, so a form size of all ones cannot
        // turn negative as a LONGLONG.
        LONGLONG budget = LONGLONG(form & 0x3FFFFFFFFFFFFFFFull);
        DWORD count = 0;
        riff64_GetNumListEntries(f, &count, &budget);
        ULONGLONG listSize = 0;
        riff64_FindListChunkFromStart(f, KWGUID_W64_WAVE, &listSize);
        riff64_SeekDataStart(f);
        if (DisplayList* d = displist_Create()) {
            LONGLONG db = LONGLONG(form & 0x3FFFFFFFFFFFFFFFull);
            displist64_Load(f, d, &db);
            displist_Destroy(d);
        }
        riff64_DeleteChunk(f, KWGUID_W64_JUNK, nullptr);
    }
    CloseHandle(f);
    ULONGLONG frames = 0, offset = 0;
    if (WAVEFORMATEX* w = KwGetFileWfx(path.c_str(), &frames, &offset)) std::free(w);
    KwFileIsWave64(path.c_str(), TRUE);
    return 0;
}
