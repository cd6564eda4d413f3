// The program-wide values: the change words, preference defaults, the UI thread, the program's
// texts, the temporary folder and the open project file's lock. Called on the UI thread except
// UiDirty_Or, which any thread may call.
#include "app/base/appbase.h"

#include <cstring>

#include "kernel/foundation/paths.h"
#include "platform/files.h"
#include "platform/sync.h"

UiDirtyFlagsWords UiDirtyFlags;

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
}  // namespace

void App_TakeProjectFileLock(const char* path) {
    if (!path || !path[0] || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
    App_ReleaseProjectFileLock();
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    g_projectFileLock = h == INVALID_HANDLE_VALUE ? nullptr : h;
}

BOOL App_ReleaseProjectFileLock() {
    if (!g_projectFileLock) return 0;
    const BOOL closed = CloseHandle(g_projectFileLock);
    g_projectFileLock = nullptr;
    return closed;
}
