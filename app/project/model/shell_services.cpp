// Minimal bodies of the shell and view services the project model calls: the change words,
// preference defaults, the UI thread, the model's texts and the temporary folder, the track
// commands, and the hooks through which the shell refreshes the status bar, delivers UI
// changes and starts external editors (the current project is the document's). Called on the UI thread except UiDirty_Or, which any thread may call.
#include "app/project/model/shell_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

UiDirtyFlagsWords UiDirtyFlags;
BOOL Cmd_NewEventSwitchOn = FALSE;
BOOL TempoSlider_DragActive = FALSE;
LONG TrackList_LastTrackHeight = 0;

namespace {

AppPrefs g_prefs;
bool g_prefsReady = false;
DWORD g_uiThread = 0;
char g_tempFolder[KW_NAME_MAX];

struct TextEntry {
    UINT id;
    const char* text;
};
constexpr TextEntry kTexts[] = {
    {1016, "Track $d"},
    {1047,
     "A background operation is currently in progress.\n\n$(AppName) cannot close the current project until this "
     "operation is complete or cancelled.\n\nWould you like to cancel this operation?"},
    {1159, "An error occurred opening the media file."},
    {1162, "Media file '%s' was also found in '%s'.\r\n\r\nDo you want to use this location?"},
    {1216, "Opening %s"},
    {1733, "Opening project %s"},
    {1734, "Saving project %s"},
    {2349, "Caching Loop Data"},
    {1457, "Copy of "},
    {1554, "Record Take $d"},
    {1752, "Untitled"},
    {1977, "None"},
    {1978, "Error"},
    {1515, "Preview"},
    {1516, "Good"},
    {1517, "Best"},
    {1884, "The FX plug-in \"%s\" on track #$d was not found or did not load properly."},
    {1886,
     "The user preset for FX plug-in '%s' on track #$d could not be loaded. The default settings have been restored."},
    {2002,
     "TREL 4 can only allow event pitch shifts of -24 to +24 semitones.  One or more of the event pitch shifts in this "
     "project had to be reduced to fall inside this range."},
    {2148, "This project will not be readable by older versions of TREL if saved using this version of TREL."},
    {2293, "New MIDI Track"},
    {2348, "New MIDI track %d.%s"},
    {2151,
     "The Track %s will use $.1z Megabytes of RAM if you change it to a loop.\n\nAre you sure you want to make this "
     "change?"},
};

}  // namespace

void UiDirty_Or(DWORD bits) {
    InterlockedOr(reinterpret_cast<volatile LONG*>(&UiDirtyFlags.ui), static_cast<LONG>(bits));
}

void Prefs_SetDefaults(AppPrefs* p) {
    std::memset(p, 0, sizeof(*p));
    p->stretchQuality = 1;
    p->lfeLowPass = TRUE;
    p->lfeCutoffHz = 120;
    p->lfeQuality = 1;
    p->posFormat.tempo = 120.0;
    p->posFormat.timeSig = 4u | (4u << 16);
    p->posFormat.sampleRate = 44100;
    p->minTempo = 40;
    p->maxTempo = 300;
    p->defaultKey = KW_KEY_NONE;
    p->trackHeight = 60;
    p->newTrackVolume[0] = 1.0f;
    p->newTrackVolume[1] = 0.5f;
    p->busPan[1] = 1.0f;
    p->busChannelMask = 0x37;  // front pair, centre, back pair
}

AppPrefs* Prefs_Get() {
    if (!g_prefsReady) {
        Prefs_SetDefaults(&g_prefs);
        g_prefsReady = true;
    }
    return &g_prefs;
}

DWORD App_GetUiThreadId() {
    return g_uiThread;
}
void App_SetUiThreadId(DWORD threadId) {
    g_uiThread = threadId;
}

const char* App_GetString(UINT id) {
    for (const TextEntry& e : kTexts)
        if (e.id == id) return e.text;
    return "";
}

const char* App_GetTempFolder() {
    if (!g_tempFolder[0]) {
        KwGetTempPath(sizeof(g_tempFolder), g_tempFolder);
        KwAddSlashToPathName(g_tempFolder, sizeof(g_tempFolder));
    }
    return g_tempFolder;
}

namespace {
HANDLE g_projectFileLock = nullptr;
// The lock other processes see: an advisory write lock over the whole file on an open file
// description of its own (-1 when none, or when another process holds it).
int g_projectFileLockFd = -1;

struct flock WholeFile(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;
}
}  // namespace

void App_TakeProjectFileLock(const char* path) {
    if (!path || !path[0] || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
    App_ReleaseProjectFileLock();
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    g_projectFileLock = h == INVALID_HANDLE_VALUE ? nullptr : h;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct flock l = WholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &l) == 0)
        g_projectFileLockFd = fd;
    else
        close(fd);  // another instance has it open: it keeps the lock
}

BOOL App_ReleaseProjectFileLock() {
    if (g_projectFileLockFd >= 0) close(g_projectFileLockFd);
    g_projectFileLockFd = -1;
    if (!g_projectFileLock) return 0;
    const BOOL closed = CloseHandle(g_projectFileLock);
    g_projectFileLock = nullptr;
    return closed;
}

BOOL App_IsProjectFileLockedElsewhere(const char* path) {
    if (!path || !path[0]) return FALSE;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    struct stat file {}, mine {};
    bool locked = false;
    if (fstat(fd, &file) == 0) {
        // Held by this process: then no other can hold it.
        const bool ours = g_projectFileLockFd >= 0 && fstat(g_projectFileLockFd, &mine) == 0 &&
                          mine.st_dev == file.st_dev && mine.st_ino == file.st_ino;
        struct flock l = WholeFile(F_WRLCK);
        locked = !ours && fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
    }
    close(fd);
    return locked ? TRUE : FALSE;
}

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
