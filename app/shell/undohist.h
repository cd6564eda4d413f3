// The undo history as the user sees it: the Edit menu's undo and redo items with the action's
// name, the toolbar buttons and their drop-down lists from which several steps are chosen at
// once, undo all, clearing the history, and the background job that performs the steps while
// the transport is suspended and then refreshes what the steps touched. UI thread, except the
// job's work, which runs on the background worker.
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/render/bgjob.h"
#include "platform/menu.h"
#include "platform/window.h"

constexpr UINT kCmdHistoryUndo = 40200;
constexpr UINT kCmdHistoryRedo = 40201;
constexpr UINT kCmdHistoryUndoAll = 41403;
constexpr UINT kCmdHistoryClear = 41404;
constexpr UINT kDlgHistoryDropDown = 779;
constexpr int kIdHistoryList = 1077;
constexpr int kIdHistoryText = 1141;
constexpr UINT kMenuHistoryContext = 886;

// The job that performs a number of steps (undo from the undo half, redo from the redo half).
struct HistoryStepsJob : BackgroundJob {
    tKWPROJECT* project;
    DWORD changeMask;  // the change bits of every step performed
    LONG command;      // 40200 or 40201
    LONG current;      // 1-based number of the step under way
    LONG count;        // steps asked for
    char actionName[128];
    // Held (an interlocked word) while the worker writes current and actionName and while the
    // status text reads them: the text is asked for on the UI thread as the steps go on.
    LONG textLock;
    LONG resumeAt;  // the next step (kept when the store asks for a UI step)
    LONG trackCount;
    LONG focusTrack;
};

void UndoHist_UpdateButtons(HWND toolbar, tKWPROJECT* project);
BOOL UndoHist_UpdateMenu(HMENU menu);
// The frame's 40200, 40201, 41403 and 41404; `steps` the step count carried with the command.
HRESULT UndoHist_OnCommand(UINT command, UINT steps);
void UndoHist_ShowDropDown(UINT command, const RECT* buttonRect);
HRESULT UndoHist_QueueSteps(tKWPROJECT* project, LONG command, LONG count);
// 0 when the history was empty already or the user kept it.
HRESULT UndoHist_ClearHistory(tKWPROJECT* project);

// Internal, reachable for the tests.
BOOL UndoHist_InitDropDown(HWND dialog, UINT command);
INT_PTR CALLBACK UndoHist_DropDownProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK UndoHist_ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam);
void UndoHist_SetCaret(HWND list, int index);
void UndoHist_ShowContextMenu(HWND list, POINT at);
HRESULT UndoHist_StepsJobWork(BackgroundJob* job, LONG phase);
void UndoHist_StepsJobText(BackgroundJob* job, char* buffer, int size);
void UndoHist_ReportStoreError(HistoryStepsJob* job, HRESULT code);
// A history file's size in KB from its full 64-bit size (−1 when it cannot be read), as the
// clear question shows it.
LONGLONG UndoHist_FileSizeKB(const char* path);
// The drop-down open now (null when none), for the tests.
HWND UndoHist_GetDropDown();
