// libFuzzer target for the clip stream: the input is read as the clipboard's bytes of the clip
// format (TvEdit_ReadClipList), and whatever was read is written again and freed. Built only
// with Clang under KW_FUZZ; in other builds with tests its corpus is replayed.
#include <cstddef>
#include <cstdint>

#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/trackview/tvclip.h"
#include "kernel/foundation/kwlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    static tKWPROJECT* project = Project_Create();
    tKWLIST* list = nullptr;
    if (FAILED(KwList_CreateExZ(&list, sizeof(void*), 0, 16, 0, 0, 0, 0))) return 0;
    IStream* in = nullptr;
    if (SUCCEEDED(ProjFile_CreateMemStream(nullptr, TRUE, &in))) {
        if (size) ProjFile_WriteAll(in, data, static_cast<ULONG>(size));
        KwStream_SeekTo(in, 0);
        TvEdit_ReadClipList(project, list, in);
        in->Release();
        IStream* out = nullptr;
        if (list->nItems > 0 && SUCCEEDED(ProjFile_CreateMemStream(nullptr, TRUE, &out))) {
            TvEdit_WriteClipList(list, out);
            out->Release();
        }
    }
    TvEdit_FreeClipList(list);
    KwList_Destroy(list);
    return 0;
}
