// Files the project uses, renamed or deleted from the media explorer: media about to lose their
// file are taken offline (after a confirmation), a failed delete opens what stayed again, and a
// renamed media file takes its side files along while the tracks follow it to the new path.
// UI thread; media change under the project lock with the transport suspended.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/document/projmedia.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/trackmedia.h"
#include "app/shell/explorerpane.h"
#include "app/shell/shell.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/shellfileop.h"
#include "platform/text.h"

namespace {

constexpr DWORD kExplorerMediaOffline = KWMEDIA_CHANGED | KWMEDIA_QUIET;  // 0x82
constexpr DWORD kExplorerMediaReplaced = 0x2;
constexpr DWORD kExplorerUiMediaChanged = 0x300;
const char* const kExplorerSideSuffixes[] = {".kwk", ".kwl", ".kwap0", ".kwap1", ".kwap2"};

// The media with users held under `path` (a file) or below it (a folder: the folder's path
// and a separator begin the media's path, letter for letter).
void CollectMediaInUse(const char* path, DWORD itemFlags, std::vector<tKWMEDIA*>* out) {
    if (!path || !*path) return;
    const bool folder = itemFlags & EXPITEM_CONTAINER;
    std::string prefix = path;
    if (folder && prefix.back() != '/') prefix += '/';
    // The process-wide pool and the current project's, each media once.
    tKWPROJECT* project = Project_GetCurrent();
    tKWMEDIAPOOL* pools[] = {MediaPool_GetGlobal(), project ? &project->mediaPool : nullptr};
    for (tKWMEDIAPOOL* pool : pools) {
        for (MediaPoolNode* node = MediaPool_FirstNode(pool); node && !MediaPool_IsEnd(node);
             node = MediaPool_NextNode(node)) {
            tKWMEDIA* media = node->media;
            if (!media || MediaPool_GetNodeUseCount(node) <= 0) continue;
            const bool match = folder ? std::strncmp(media->fileName, prefix.c_str(), prefix.size()) == 0
                                      : lstrcmpiA(media->fileName, path) == 0;
            if (match && std::find(out->begin(), out->end(), media) == out->end()) out->push_back(media);
        }
    }
}

// The explorer's items of a delete notification: one item, or a list of them; each item's name
// is its real path.
std::vector<tKWMEDIA*> MediaOfNotification(const ExplorerNotify* n) {
    std::vector<tKWMEDIA*> media;
    if (!n) return media;
    if (n->extra == 1) {
        if (const auto* item = reinterpret_cast<const ExpItem*>(n->data))
            CollectMediaInUse(ExpItem_Name(item), item->flags, &media);
    } else if (auto* list = reinterpret_cast<tKWLIST*>(n->data)) {
        for (LONG i = 0; i < list->nItems; ++i)
            if (const ExpItem* item = ExpItem_At(list, i)) CollectMediaInUse(ExpItem_Name(item), item->flags, &media);
    }
    return media;
}

void ChangeMedia(const std::vector<tKWMEDIA*>& media, bool offline) {
    tKWPROJECT* project = Project_GetCurrent();
    Transport_Suspend();
    if (project) Project_Lock(project, 1);
    for (tKWMEDIA* m : media) {
        if (offline) {
            Media_CloseFile(m, TRUE);
            Media_StopPeakBuilds(m);
            m->flags |= kExplorerMediaOffline;
        } else if (SUCCEEDED(Media_Open(m))) {
            m->flags &= ~KWMEDIA_QUIET;  // open again: a later failure is worth a report
        }
    }
    if (project) {
        Project_InvalidateChangedMediaEvents(project);
        Project_UpdateLength(project, TRUE);
    }
    App_SetUiChanged(kExplorerUiMediaChanged);
    if (project) Project_Unlock(project, 1);
    Transport_Resume(0);
}

// A path split into its folder (with the separator), name and extension (with its dot).
struct SplitPath {
    std::string folder, name, ext;
};
SplitPath Split(const std::string& path) {
    SplitPath s;
    const size_t slash = path.find_last_of('/');
    s.folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = file.find_last_of('.');
    s.name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    s.ext = dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
    return s;
}

// A side file's path: a wave file's side files drop its extension, others keep it.
std::string SidePath(const SplitPath& of, const std::string& folder, const char* suffix) {
    const bool wave = lstrcmpiA(of.ext.c_str(), ".wav") == 0;
    return folder + of.name + (wave ? "" : of.ext) + suffix;
}

int RenameOne(HWND owner, const std::string& from, const std::string& to) {
    const std::string list = from + std::string(1, '\0');
    SHFILEOPSTRUCTA op{};
    op.hwnd = owner;
    op.wFunc = FO_RENAME;
    op.pFrom = list.c_str();
    op.pTo = to.c_str();
    return SHFileOperationA(&op);
}

}  // namespace

tKWLIST* MediaExplorer_SideFileExtensions() {
    tKWLIST* l = nullptr;
    KwList_CreateExZ(&l, sizeof(void*), 8, 8, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
    for (const char* s : kExplorerSideSuffixes)
        if (l) KwList_AllocAndInsertItem(l, s, std::strlen(s) + 1, -1, nullptr);
    return l;
}

LRESULT MediaExplorer_BeforeDelete(HWND explorer, ExplorerNotify* n) {
    const std::vector<tKWMEDIA*> media = MediaOfNotification(n);
    if (media.empty()) return 1;
    AppPrefs* prefs = Prefs_Get();
    if (prefs->confirmMediaDelete) {
        std::string details;
        for (tKWMEDIA* m : media) details += std::string(details.empty() ? "" : "\r\n") + m->fileName;
        BOOL check = TRUE;
        const int answer =
            KwMsgBox_CustomEx(explorer, 0xD134, details.c_str(), "Confirm media file deletion when still in use", &check,
                              "One or more of the selected files is currently being used by %s.\n\nAre you sure you "
                              "want to delete the selected files and set them offline in %s?",
                              "TREL", "TREL");
        if (prefs->confirmMediaDelete != check) {
            prefs->confirmMediaDelete = check;
            Prefs_Save(prefs);
        }
        if (answer != IDYES) return 3;
    }
    ChangeMedia(media, true);
    return 1;
}

void MediaExplorer_AfterChange(HWND, ExplorerNotify* n) {
    const std::vector<tKWMEDIA*> media = MediaOfNotification(n);
    if (!media.empty()) ChangeMedia(media, false);
}

LRESULT MediaExplorer_RenameMediaFile(ExplorerRenameRecord* r) {
    if (!r || !r->oldPath || !r->newPath) return 1;
    r->flags = 8;
    tKWMEDIAPOOL* pool = MediaPool_GetGlobal();
    tKWMEDIA* media = nullptr;
    if (pool && SUCCEEDED(MediaPool_FindMedia(pool, r->oldPath, &media)) && media &&
        !(media->flags & kExplorerMediaReplaced))
        Media_CloseFile(media, TRUE);
    else
        media = nullptr;
    const SplitPath from = Split(r->oldPath), to = Split(r->newPath);
    int last = 0;
    for (const char* suffix : kExplorerSideSuffixes) {
        const std::string side = SidePath(from, from.folder, suffix);
        if (GetFileAttributesA(side.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        last = RenameOne(r->window, side, SidePath(to, to.folder, suffix));
    }
    if (GetFileAttributesA(r->oldPath) != INVALID_FILE_ATTRIBUTES) last = RenameOne(r->window, r->oldPath, r->newPath);
    if (last) {
        if (media) Media_Open(media);  // the window renames the file itself
        return 1;
    }
    r->suffixes = MediaExplorer_SideFileExtensions();
    r->flags = EXPRENAME_DONE;
    tKWPROJECT* project = Project_GetCurrent();
    if (media && project) {
        // The file at its new path joins the project's pool and the tracks move over to it.
        tKWMEDIA* renamed = nullptr;
        HRESULT hr;
        {
            ProjectWriteLock lock(project);
            hr = MediaPool_OpenMedia(&project->mediaPool, r->newPath, &renamed, 0, nullptr);
        }
        if (SUCCEEDED(hr) && renamed && renamed != media) {
            Project_RelinkMedia(project, media, renamed, 1, 1);
            Media_SetSourcePath(renamed, r->newPath);
            App_SetUiChanged(kExplorerUiMediaChanged);
        }
    }
    return 1;
}
