// What the whole program shares below the project model: the two UI change words, the
// preference values read as new-project and new-track defaults, the UI thread, the program's
// texts and temporary folder, and the lock on the open project file. Any thread may read them;
// the preferences and the lock are the UI thread's.
#pragma once

#include "app/base/basetypes.h"

// The UI change word and the current project's change word, ORed atomically from any thread
// and taken by the main loop with an exchange.
struct UiDirtyFlagsWords {
    DWORD ui;
    DWORD project;
};
extern UiDirtyFlagsWords UiDirtyFlags;
void UiDirty_Or(DWORD bits);

// Bits of the UI change word that the model and the document set.
constexpr DWORD kUiDirtyTitle = 0x4;        // the frame's title
constexpr DWORD kUiDirtyLoaded = 0x20;      // a project finished loading
constexpr DWORD kUiDirtyMediaPool = 0x100;  // the media pool's list
constexpr DWORD kUiDirtyMedia = 0x200;      // media files, their streams and peaks

// Preference values the model reads.
struct AppPrefs {
    LONG stretchQuality;
    BOOL lfeLowPass;
    LONG lfeCutoffHz;
    LONG lfeQuality;
    _kwposfmt posFormat;  // tempo and time signature of new projects
    LONG minTempo;        // BPM
    LONG maxTempo;        // BPM
    LONG defaultKey;
    char summary[5][KW_NAME_MAX];  // IENG, INAM, IART, ICOP, ICMT
    LONG trackHeight;
    BOOL useSecondVolume;
    float newTrackVolume[2];
    BOOL preservePitch;
    BOOL newEventIndependent;
    char defaultFx[4][40];  // class ids as text; empty or all-zero ids are skipped
    DWORD defaultTrackChoice;  // what the default-track-properties dialog took last time
    // The pan state a new bus starts with: its first three pan values, its surround channel
    // mask and the default pan type of tracks.
    float busPan[3];
    DWORD busChannelMask;
    DWORD trackPanType;
};
AppPrefs* Prefs_Get();
void Prefs_SetDefaults(AppPrefs* prefs);

// The thread that runs the windows.
DWORD App_GetUiThreadId();
void App_SetUiThreadId(DWORD threadId);

// A program text by string id (the texts the model uses).
const char* App_GetString(UINT id);
// The program's temporary folder (trailing separator).
const char* App_GetTempFolder();
// The open project file is kept open with read sharing only, so other programs cannot change
// it under the project (one lock at a time). Take does nothing for a file that does not exist;
// Release answers CloseHandle's result, 0 without a lock.
void App_TakeProjectFileLock(const char* path);
BOOL App_ReleaseProjectFileLock();
