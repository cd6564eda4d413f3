// The forwarders of the model's calls to the views and commands above it (view_services.h).
#include "app/project/model/view_services.h"

#include "app/render/loopinfo.h"
#include "kernel/foundation/installcheck.h"

namespace {
// Holds one merged table that several subsystems can fill in turn, since an install copies over
// only the entries that are set. Each forwarder tests its own entry at call time and otherwise
// answers by itself: E_NOTIMPL with outputs cleared, a neutral value, or no action. Callers
// therefore need no check of what is installed.
tKWVIEWSERVICES g_view = {};

// If one table sets only ceilToGrid, the other entries keep their earlier functions. It also means
// a single entry cannot be withdrawn, only the whole table.
template <typename Entry>
void TakeEntry(Entry& installed, Entry given) {
    if (given) installed = given;
}
}  // namespace

void ViewServices_Install(const tKWVIEWSERVICES* services) {
    if (!services) {
        g_view = {};
        return;
    }
    // Every entry needs its line in this list; one left out would never be installed and its
    // forwarder would keep giving the fallback.
    TakeEntry(g_view.makeUniqueFileName, services->makeUniqueFileName);
    TakeEntry(g_view.makeNewTrackFromFile, services->makeNewTrackFromFile);
    TakeEntry(g_view.getPlaybackOrigin, services->getPlaybackOrigin);
    TakeEntry(g_view.findNearestMarker, services->findNearestMarker);
    TakeEntry(g_view.ceilToGrid, services->ceilToGrid);
    TakeEntry(g_view.replaceTrackMedia, services->replaceTrackMedia);
    TakeEntry(g_view.setTrackType, services->setTrackType);
    TakeEntry(g_view.commitFxUndo, services->commitFxUndo);
    TakeEntry(g_view.getMainLoopRegion, services->getMainLoopRegion);
    TakeEntry(g_view.isMainLoopOn, services->isMainLoopOn);
    TakeEntry(g_view.showProject, services->showProject);
}
KW_INSTALL_TABLE("view services", &g_view);

const tKWVIEWSERVICES* ViewServices_Installed() {
    // Never null, unlike UndoServices_Installed, so a check has to look at the single entries.
    return &g_view;
}

HRESULT RenderAs_MakeUniqueFileName(const char* folder, UINT textId, const char* argument, BOOL fullPath, char* out,
                                    int size) {
    if (g_view.makeUniqueFileName) return g_view.makeUniqueFileName(folder, textId, argument, fullPath, out, size);
    // The size test keeps the terminator inside the caller's buffer.
    if (out && size > 0) out[0] = 0;
    return E_NOTIMPL;
}

HRESULT TrkDropFile_MakeNewTrackFromFile(tKWPROJECT* project, const char* path, tKWTRACK** out) {
    if (g_view.makeNewTrackFromFile) return g_view.makeNewTrackFromFile(project, path, out);
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

LONGLONG TrackView_GetPlaybackOrigin(tKWPROJECT* project) {
    if (g_view.getPlaybackOrigin) return g_view.getPlaybackOrigin(project);
    return project ? project->lengthTime : 0;
}

LONGLONG MarkerBar_FindNearestMarker(tKWPROJECT* project, LONGLONG position) {
    // The fallback is -1 because 0 is a valid position.
    return g_view.findNearestMarker ? g_view.findNearestMarker(project, position) : -1;
}

LONGLONG Snap_CeilToGrid(tKWPROJECT* view, LONG change, LONGLONG tick) {
    return g_view.ceilToGrid ? g_view.ceilToGrid(view, change, tick) : tick;
}

HRESULT Cmd_ReplaceTrackMedia(tKWTRACK* track, tKWMEDIA* media, DWORD trackType, tKWLOOPINFO* loopInfo,
                              BOOL rename, BOOL withUndo) {
    // An installed command destroys loopInfo itself, so the forwarder must return here without
    // touching it; reaching the destroy below as well would free it twice.
    if (g_view.replaceTrackMedia) return g_view.replaceTrackMedia(track, media, trackType, loopInfo, rename, withUndo);
    LoopInfo_Destroy(loopInfo);  // handed over even to no one
    return E_NOTIMPL;
}

HRESULT Cmd_SetTrackType(tKWTRACK* track, DWORD type, tKWLOOPINFO* loopInfo, BOOL withUndo) {
    if (g_view.setTrackType) return g_view.setTrackType(track, type, loopInfo, withUndo);
    // Same hand-over as in Cmd_ReplaceTrackMedia: the record is released even though the track
    // stays unchanged.
    LoopInfo_Destroy(loopInfo);
    return E_NOTIMPL;
}

void FxChain_CommitUndo() {
    if (g_view.commitFxUndo) g_view.commitFxUndo();
}

BOOL TrackView_GetMainLoopRegion(LONGLONG* start, LONGLONG* length) {
    if (g_view.getMainLoopRegion) return g_view.getMainLoopRegion(start, length);
    // Either pointer may be null; those given are zeroed, so a caller ignoring the result still
    // reads an empty region.
    if (start) *start = 0;
    if (length) *length = 0;
    return FALSE;
}

BOOL TrackView_IsMainLoopOn() {
    return g_view.isMainLoopOn ? g_view.isMainLoopOn() : FALSE;
}

void TrackView_ShowProject(tKWPROJECT* project) {
    if (g_view.showProject) g_view.showProject(project);
}
