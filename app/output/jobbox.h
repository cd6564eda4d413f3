// The job progress box: the modeless window over the frame that follows a long modal job of
// the background worker (its text, a bar for the job and one for all queued work, the
// elapsed time, Cancel). Job creators install JobBox_Notify as the job's notify callback;
// the worker calls it when a modal job is queued (1) and delivered (2), the frame's status
// timer at every tick (275). One box serves every modal job queued while it is up. The frame,
// its permission and its message loop's dialog slot are the shell's (JobBox_InstallShellHooks).
// UI thread.
#pragma once

#include "app/render/bgjob.h"

struct JobBoxShellHooks {
    HWND (*frame)();                       // the owner; null: no box
    BOOL (*setActiveDialog)(HWND dialog);  // the message loop's modeless dialog
};
void JobBox_InstallShellHooks(const JobBoxShellHooks* hooks);
// The frame's permission for the box (on by default): while off, notifications create nothing.
void JobBox_SetAllowed(BOOL allowed);

// Control ids of the box.
constexpr int kJobBoxText = 1244;
constexpr int kJobBoxJobBar = 1241;
constexpr int kJobBoxOverallBar = 1240;
constexpr int kJobBoxElapsed = 1245;
constexpr int kJobBoxValue = 1238;
// The least time between two refreshes (ms).
constexpr DWORD kJobBoxRefreshMs = 500;

void JobBox_Notify(void* status, BackgroundJob* job, UINT code);
INT_PTR CALLBACK JobBox_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Refreshes the box from the worker's status (at most every 500 ms; a cancelled job shows
// "Cancelled" only).
void JobBox_Update(HWND dialog);
// The job's text: its string formatted with its file's name when it has one, else the plain
// string; the job's own text routine when it has one.
void JobBox_FormatText(BackgroundJob* job, char* buffer, int size);
// Elapsed time (100 ns) as the box shows it: clock time without its hours.
void JobBox_TimeText(LONGLONG time, char* out, int size);
// The box while it is up.
HWND JobBox_GetWindow();
