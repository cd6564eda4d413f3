// What the whole program shares below the project model: the two UI change words, the
// preferences (prefs.h), the UI thread, the program's
// texts and temporary folder, and the lock on the open project file. Any thread may read them;
// the preferences and the lock are the UI thread's.
#pragma once

#include "app/base/basetypes.h"
#include "app/base/prefs.h"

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

// The thread that runs the windows.
// The render-busy count: above zero while a render to file runs, when the previews draw
// nothing of their own. Any thread.
LONG App_BeginRenderBusy();
LONG App_EndRenderBusy();
LONG App_GetRenderBusy();

DWORD App_GetUiThreadId();
void App_SetUiThreadId(DWORD threadId);

// A program text by string id (the texts the model uses).
const char* App_GetString(UINT id);
// This run's working folder below the temporary root (trailing separator); made with its
// lock on first use when the preferences have not made it yet.
const char* App_GetTempFolder();
// Whether the working folder's drive keeps at least 1000 KB free after writing `bytes`, and
// the same for a given number of free kilobytes.
BOOL App_HasDiskSpace(ULONGLONG bytes);
BOOL App_HasDiskSpaceIn(ULONGLONG freeKB, ULONGLONG bytes);

// The open project file is kept open with read sharing only, so other programs cannot change
// it under the project (one lock at a time), and under an advisory lock that other instances
// see. Take does nothing for a file that does not exist; Release answers CloseHandle's result,
// 0 without a lock. LockedElsewhere: another process holds the advisory lock on the file.
void App_TakeProjectFileLock(const char* path);
BOOL App_ReleaseProjectFileLock();
BOOL App_IsProjectFileLockedElsewhere(const char* path);
