// Fuzz target: RIFF walking, WAV probing, summary and display list loading, deletion.
#include <cstdlib>

#include "kernel/media/chunks/fuzz/fuzzfile.h"
#include "kernel/media/chunks/summary.h"
#include "kernel/media/chunks/wavsetup.h"

// Takes the input through the RIFF readers on one handle, from the form header through list
// counting, summary and display loading to a single text lookup. Deletion follows the readers
// because it changes the file. The handle is then closed and the result is probed by path, even
// when the form header was rejected.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzPath("riff");
    HANDLE f = FuzzOpen(path, data, size);
    if (f == INVALID_HANDLE_VALUE) return 0;
    DWORD form = 0, count = 0, listSize = 0;
    FOURCC type = 0;
    if (SUCCEEDED(riff_ReadFileID(f, &form, &type))) {
        // Clamped because a form size of 0x80000000 or more would become a negative LONG and so a
        // negative budget.
        LONG budget = LONG(form > 0x7FFFFFFF ? 0x7FFFFFFF : form);
        riff_GetNumListEntries(f, &count, &budget);
        if (SUCCEEDED(riff_FindListChunkFromStart(f, KwFourCC("INFO"), &listSize))) {
            _summarylisttag s{0, nullptr};
            LONG lb = LONG(listSize > 0x7FFFFFFF ? 0x7FFFFFFF : listSize);
            KwSummary_Load(f, &s, &lb);
            KwSummary_Free(&s);
        }
        // The searches before this moved the file position, so each new walk starts again at the
        // first chunk.
        riff_SeekDataStart(f);
        if (DisplayList* d = displist_Create()) {
            LONG db = LONG(form > 0x7FFFFFFF ? 0x7FFFFFFF : form);
            displist_Load(f, d, &db);
            displist_Destroy(d);
        }
        riff_SeekDataStart(f);
        char text[64];
        LONG tb = LONG(form > 0x7FFFFFFF ? 0x7FFFFFFF : form);
        KwSummary_GetStringFromFile(f, KwFourCC("INAM"), text, sizeof text, &tb);
        riff_DeleteChunk(f, KwFourCC("cue "), nullptr, FALSE);
        riff_DeleteChunk(f, KwFourCC("adtl"), nullptr, TRUE);
    }
    CloseHandle(f);
    ULONGLONG frames = 0, offset = 0;
    if (WAVEFORMATEX* w = KwGetFileWfx(path.c_str(), &frames, &offset)) std::free(w);
    return 0;
}
