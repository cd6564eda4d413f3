// Stand-in of the open list (see standins.h): entries gathered in order, classified by their
// names, opened as projects or handed to the track view, and the drop's handling by kind.
// UI thread.
#include <cstring>
#include <new>

#include "app/project/document/projopen.h"
#include "app/project/media/bgops.h"
#include "app/shell/standins.h"
#include "kernel/foundation/paths.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// Collects file paths in an OpenList, sorts them into kinds by extension, and then opens them or
// takes them off the list by kind. Paths, kinds and results are parallel vectors sharing one
// index, so an entry is added to or removed from all three together. OpenList_Classify has to run
// before the drop handlers, because a new entry has kind 0 and Take, which they all use, matches
// on kind bits. Each handler removes the entries it deals with, and the rest stay available to
// OpenList_OpenEntries. Package installs, CD imports and wizard requests are only recorded in the
// trace.
struct KindByExtension {
    const char* ext;
    DWORD kind;
};
constexpr KindByExtension kKinds[] = {
    {"trd", kOpenKindProject},  {"trd-zip", kOpenKindArchive}, {"kwg", kOpenKindPackage}, {"wav", kOpenKindAudio},
    {"w64", kOpenKindAudio},    {"aif", kOpenKindAudio},       {"aiff", kOpenKindAudio},   {"aifc", kOpenKindAudio},
    {"mid", kOpenKindMidi},     {"midi", kOpenKindMidi},       {"rmi", kOpenKindMidi},     {"avi", kOpenKindVideo},
    {"jpg", kOpenKindImage},    {"png", kOpenKindImage},       {"bmp", kOpenKindImage},    {"cda", kOpenKindCdTrack},
};

// Sets the unknown kind and the error first, so a path with no match in kKinds needs no further
// handling. The comparison ignores case: "Song.TRD" becomes a project with S_OK.
void Classify(const std::string& path, DWORD* kind, HRESULT* result) {
    *kind = kOpenKindUnknown;
    *result = kErrNoFileIoPlugin;
    const char* ext = KwGetFileNameExtensionPtrA(path.c_str());
    // Table entries have no dot, so one is skipped if the helper's pointer starts on it.
    if (ext && *ext == '.') ++ext;
    if (!ext) return;
    for (const KindByExtension& k : kKinds)
        if (lstrcmpiA(ext, k.ext) == 0) {
            *kind = k.kind;
            *result = S_OK;
            return;
        }
}

// Removes the entries whose kind is in `mask` and answers their paths.
std::vector<std::string> Take(OpenList* list, DWORD mask, bool firstOnly) {
    std::vector<std::string> taken;
    // The index moves on only past entries that stay. Erasing entry 0 shifts entry 1 into its
    // place, and a step forward would then miss it.
    for (size_t i = 0; i < list->paths.size();) {
        if (i < list->kinds.size() && (list->kinds[i] & mask)) {
            taken.push_back(list->paths[i]);
            list->paths.erase(list->paths.begin() + static_cast<std::ptrdiff_t>(i));
            list->kinds.erase(list->kinds.begin() + static_cast<std::ptrdiff_t>(i));
            list->results.erase(list->results.begin() + static_cast<std::ptrdiff_t>(i));
            if (firstOnly) break;
            continue;
        }
        ++i;
    }
    return taken;
}

}  // namespace

// The list is built on the first call and returned by reference, so all callers append to and read
// the same one.
std::vector<std::string>& StandIns_OpenedFiles() {
    static std::vector<std::string> files;
    return files;
}

HRESULT OpenList_AddFile(OpenList** list, const char* path) {
    if (!list || !path || !path[0]) return E_INVALIDARG;
    if (!*list) {
        *list = new (std::nothrow) OpenList;
        if (!*list) return E_OUTOFMEMORY;
    }
    (*list)->paths.emplace_back(path);
    (*list)->kinds.push_back(0);
    (*list)->results.push_back(S_OK);
    return S_OK;
}

// Records the path before looking at its type, so files answered with E_NOTIMPL are listed as
// well. The path must not be null.
HRESULT OpenList_OpenFile(const char* path) {
    StandIns_OpenedFiles().emplace_back(path);
    const char* ext = KwGetFileNameExtensionPtrA(path);
    if (ext && (lstrcmpiA(ext, ".trd") == 0 || lstrcmpiA(ext, "trd") == 0)) return Project_OpenProjectFile(path, 0);
    return E_NOTIMPL;  // media files become tracks through the track view
}

// Answers the result of the last entry opened, or S_FALSE for a null or empty list.
HRESULT OpenList_OpenEntries(OpenList* list) {
    if (!list) return S_FALSE;
    HRESULT last = S_FALSE;
    for (const std::string& p : list->paths) last = OpenList_OpenFile(p.c_str());
    return last;
}

void OpenList_Free(OpenList* list) {
    delete list;
}

HRESULT OpenList_Classify(OpenList* list, BOOL, DWORD* kinds, DWORD) {
    // Cleared before the null check, so the caller has a defined mask on failure too.
    if (kinds) *kinds = 0;
    if (!list) return E_POINTER;
    list->kinds.resize(list->paths.size(), 0);
    list->results.resize(list->paths.size(), S_OK);
    DWORD all = 0;
    for (size_t i = 0; i < list->paths.size(); ++i) {
        Classify(list->paths[i], &list->kinds[i], &list->results[i]);
        // Gathers the union of kinds, which lets the caller see from one mask what the drop
        // contains.
        all |= list->kinds[i];
    }
    if (kinds) *kinds = all;
    return S_OK;
}

HRESULT OpenList_InstallDroppedPackages(OpenList* list, HWND) {
    if (!list) return S_FALSE;
    for (const std::string& p : Take(list, kOpenKindPackage, false)) StandIns_Trace().push_back("install " + p);
    return S_OK;
}

// Takes only the first project-like entry; further ones stay on the list. S_FALSE means there was
// none, otherwise the open's own result is returned once background work is idle.
HRESULT OpenList_OpenDroppedProject(OpenList* list, HWND) {
    if (!list) return S_FALSE;
    const std::vector<std::string> taken =
        Take(list, kOpenKindProject | kOpenKindArchive | kOpenKindLegacyProject, true);
    if (taken.empty()) return S_FALSE;
    const HRESULT hr = OpenList_OpenFile(taken[0].c_str());
    BgOps_WaitUntilIdle();
    return hr;
}

HRESULT OpenList_ImportDroppedCdTracks(OpenList* list, HWND) {
    if (!list) return S_FALSE;
    const std::vector<std::string> taken = Take(list, kOpenKindCdTrack, false);
    for (const std::string& p : taken) StandIns_Trace().push_back("import " + p);
    if (!taken.empty()) BgOps_WaitUntilIdle();
    return S_OK;
}

void KwShowFioInstallWizard(HWND, void*, const char* file, LONG, LONG) {
    StandIns_Trace().push_back(std::string("install wizard ") + (file ? file : ""));
}
