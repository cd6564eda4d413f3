// libFuzzer target for the clip stream: the input is read as the clipboard's bytes of the clip
// format (TvEdit_ReadClipList), whatever was read is pasted into a project of two tracks as
// data of another instance, then written again and freed. Built only with Clang under
// KW_FUZZ; in other builds with tests its corpus is replayed.
#include <cstddef>
#include <cstdint>

#include "app/project/files/streamio.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvclip.h"
#include "kernel/foundation/kwlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    tKWPROJECT* project = Project_Create();
    if (!project) return 0;
    tKWTRACK* track = nullptr;
    Project_CreateTrack(&track, project, KWTRACK_AUDIO, -1, "audio");
    Project_CreateTrack(&track, project, KWTRACK_MIDI, -1, "midi");
    tKWLIST* list = nullptr;
    if (FAILED(KwList_CreateExZ(&list, sizeof(void*), 0, 16, 0, 0, 0, 0))) {
        Project_Destroy(project, FALSE);
        return 0;
    }
    IStream* in = nullptr;
    if (SUCCEEDED(ProjFile_CreateMemStream(nullptr, TRUE, &in))) {
        if (size) ProjFile_WriteAll(in, data, static_cast<ULONG>(size));
        KwStream_SeekTo(in, 0);
        const HRESULT read = TvEdit_ReadClipList(project, list, in);
        in->Release();
        if (SUCCEEDED(read) && list->nItems > 0) {
            // Pasted at the cursor of a view on the project, onto its first track.
            static TrackViewWnd view;
            TrackView_InitObject(&view, nullptr);
            view.project = project;
            LONGLONG end = 0;
            TvEdit_PasteItems(&view, list, nullptr, 4 * 24576, &end, 0, 1, 0, nullptr);
        }
        IStream* out = nullptr;
        if (list->nItems > 0 && SUCCEEDED(ProjFile_CreateMemStream(nullptr, TRUE, &out))) {
            TvEdit_WriteClipList(list, out);
            out->Release();
        }
    }
    TvEdit_FreeClipList(list);
    KwList_Destroy(list);
    Project_Destroy(project, FALSE);
    return 0;
}
