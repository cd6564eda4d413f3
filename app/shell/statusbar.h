// The status bar at the bottom of the frame: the menu help text, or while the background
// worker is busy the job bar (Cancel button, done bar, job text with its progress and the
// position in the queue); indicator panes at its right end (buffer fill and CPU overload
// when setting 10336 is on, always the memory the program's media use). One per process.
// UI thread.
#pragma once

#include "platform/window.h"

HWND StatusBar_Create(HWND frame, UINT id);
int StatusBar_GetHeight();
void StatusBar_SetHelpText(const char* text);
void StatusBar_SetJobText(BOOL jobMode, const char* text);
void StatusBar_SetJobProgress(LONG progress, LONG done, LONG queued);
void StatusBar_ClearOverload();
// The indicator panes brought up to date; installed as the model's StatusBar_Refresh.
void StatusBar_UpdateIndicators();
BOOL StatusBar_IsJobMode();
void StatusBar_Destroy(HWND window);
// The buffer pane's reading: the fill of the selected ratio (0 to 25; -1 or one out of range:
// the mean of all) in whole percent, 0 to 100.
LONG StatusBar_BufferPercent(const double* ratios, DWORD count, LONG select);
// Shows a reading (0 when not playing); a fill below 1 % while playing latches the CPU
// overload mark until the user clicks it.
void StatusBar_ShowBufferReading(BOOL playing, LONG percent);
BOOL StatusBar_IsOverloaded();
// The kind of the indicator pane at a point of the bar (1 buffer, 2 overload, 4 memory, 0 none),
// its tooltip text, and its rectangle.
int StatusBar_PaneKindAt(POINT pt);
const char* StatusBar_TooltipText(int kind);
BOOL StatusBar_PaneRect(int kind, RECT* out);
// The texts shown, for tests: the help or job text, the queue position text, the memory pane.
const char* StatusBar_GetText();
const char* StatusBar_GetQueueText();
const char* StatusBar_GetMemoryText();
const char* StatusBar_GetBufferText();
