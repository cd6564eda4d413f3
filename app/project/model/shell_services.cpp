// Minimal bodies of the shell and view services the project model calls: the track commands,
// and the hooks through which the shell refreshes the status bar, delivers UI changes and
// starts external editors. Called on the UI thread.
#include "app/project/model/shell_services.h"

#include <cmath>
#include <cstring>
#include <string>

#include "app/project/model/media_services.h"
#include "app/project/model/miditracks.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/trackmedia.h"
#include "app/render/loopinfo.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "platform/files.h"

BOOL Cmd_NewEventSwitchOn = FALSE;
BOOL TempoSlider_DragActive = FALSE;
LONG TrackList_LastTrackHeight = 0;

LONGLONG TrackView_GetPlaybackOrigin(tKWPROJECT* project) {
    return project ? project->lengthTime : 0;
}

LONGLONG MarkerBar_FindNearestMarker(tKWPROJECT* project, LONGLONG position) {
    if (!project || !project->markers || project->markers->nItems == 0) return -1;
    LONGLONG best = -1;
    for (LONG i = 0; i < project->markers->nItems; ++i) {
        auto* m = static_cast<_kwtrelmarker*>(KwList_Word(project->markers, i));
        if (m && m->position <= position && m->position > best) best = m->position;
    }
    return best;
}

LONGLONG Snap_CeilToGrid(tKWPROJECT* view, LONG change, LONGLONG tick) {
    if (!view) return tick;
    const KwTrel_TempoMap* map = &view->tempoMap;
    const KwTrel_TempoEvent* c = TempoMap_GetChange(map, change);
    const LONGLONG base = c ? c->tick : 0;
    const DWORD sig = c && c->timeSig ? c->timeSig : TempoMap_GetTimeSigAt(map, base, nullptr);
    const double grid = TimeSig_TicksPerMeasure(sig);
    if (grid <= 0 || tick <= base) return base;
    const double units = std::ceil(static_cast<double>(tick - base) / grid);
    return base + static_cast<LONGLONG>(units * grid);
}

HRESULT Cmd_ReplaceTrackMedia(tKWTRACK* track, tKWMEDIA* media, DWORD trackType, const tKWLOOPINFO* loopInfo, LONG_PTR,
                              LONG_PTR) {
    if (!track) return E_POINTER;
    ProjectWriteLock lock(track->project);
    const HRESULT hr = MediaServices_ReplaceTrackMedia(track, media, trackType);
    if (SUCCEEDED(hr) && loopInfo) track->loopInfo.chunk = loopInfo->chunk;
    return hr;
}

HRESULT Cmd_SetTrackType(tKWTRACK* track, DWORD type, tKWLOOPINFO* loopInfo, LONG_PTR) {
    if (!track) return E_POINTER;
    ProjectWriteLock lock(track->project);
    HRESULT hr = E_INVALIDARG;
    if (type == KWTRACKTYPE_LOOP)
        hr = Track_ConvertToLoop(track);
    else if (type == KWTRACKTYPE_ONESHOT)
        hr = Track_ConvertToOneShot(track);
    else if (type == KWTRACKTYPE_BEATMAPPED)
        hr = Track_ApplyMediaLoopInfo(track, nullptr);
    if (SUCCEEDED(hr) && loopInfo && loopInfo != &track->loopInfo) {
        LoopInfo_Free(&track->loopInfo);
        hr = LoopInfo_Copy(&track->loopInfo, loopInfo);
        Track_FlagRebuild(track);
    }
    return hr;
}

DWORD Frame_LastTimeStamp = 0;

namespace {
void (*g_refreshStatusBar)() = nullptr;
void (*g_flushUiChangesNow)() = nullptr;
}  // namespace

void App_SetShellHooks(void (*refreshStatusBar)(), void (*flushUiChangesNow)()) {
    g_refreshStatusBar = refreshStatusBar;
    g_flushUiChangesNow = flushUiChangesNow;
}
void StatusBar_Refresh() {
    if (g_refreshStatusBar) g_refreshStatusBar();
}
void App_FlushUiChangesNow() {
    if (g_flushUiChangesNow) g_flushUiChangesNow();
}

namespace {
AppEditorLauncher g_launcher = nullptr;
}

void App_SetEditorLauncher(AppEditorLauncher launcher) {
    g_launcher = launcher;
}
HRESULT App_EditInAudioEditor(const char* file, LONGLONG start, LONGLONG length, DWORD) {
    return g_launcher ? g_launcher(file, 0, start, length) : E_NOTIMPL;
}
HRESULT App_OpenWithProgram(const char* file, LONG program) {
    return g_launcher ? g_launcher(file, program, -1, -1) : E_NOTIMPL;
}

HRESULT RenderAs_MakeUniqueFileName(const char* folder, UINT textId, const char* argument, BOOL fullPath, char* out,
                                    int size) {
    if (!folder || !out || size <= 0) return E_INVALIDARG;
    out[0] = 0;
    char base[KW_NAME_MAX];
    KwStrCopyN(base, folder, sizeof(base));
    KwAddSlashToPathName(base, sizeof(base));
    for (int n = 1; n < 100000; ++n) {
        char name[KW_NAME_MAX];
        KwPrintFN(name, sizeof(name), App_GetString(textId), n, argument ? argument : "");
        const std::string full = std::string(base) + name;
        if (full.size() >= KW_NAME_MAX) return E_INVALIDARG;
        if (GetFileAttributesA(full.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        const std::string& result = fullPath ? full : std::string(name);
        if (result.size() >= static_cast<size_t>(size)) return E_INVALIDARG;
        KwStrCopyN(out, result.c_str(), size);
        return S_OK;
    }
    return E_FAIL;
}

HRESULT TrkDropFile_MakeNewTrackFromFile(tKWPROJECT* p, const char* path, tKWTRACK** out) {
    if (out) *out = nullptr;
    if (!p || !path || !path[0]) return E_INVALIDARG;
    tKWMEDIA* media = nullptr;
    HRESULT hr = MediaServices_OpenMedia(&p->mediaPool, path, &media);
    if (FAILED(hr)) return hr;
    if (!media || !Media_GetFirstStreamOfType(media, KWSTREAM_MIDI)) return E_NOTIMPL;
    return Project_InsertMidiFileTrack(p, media, -1, out);
}
