// The main frame window: its classes, its context record, its private messages (the complete
// table of the program), creation and destruction, the suspended state of a modal background
// job, the start-up file opening and the delivery of UI changes to the views. UI thread.
#pragma once

#include "app/chrome/framecontext.h"
#include "app/output/transportui.h"
#include "app/shell/shell.h"

// Frame private messages.
constexpr UINT WM_FRAME_STARTED = 0x600;
constexpr UINT WM_FRAME_REFRESH = 0x601;
constexpr UINT WM_FRAME_JOB_DONE = 0x608;
constexpr UINT WM_FRAME_JOB_UI_STEP = 0x609;
constexpr UINT WM_FRAME_JOB_SYNC_DONE = 0x60A;
constexpr UINT WM_FRAME_WORKER_IDLE = 0x60B;
// 0x614 to 0x61A: the transport front end's (app/output/transportui.h).
constexpr UINT WM_FRAME_BUILD_PROXIES = 0x666;
constexpr UINT WM_FRAME_NEW_PROJECT_WHEN_IDLE = 0x668;

constexpr const char* kFrameClass = "Trel.Class.Frame";

// Window messages of the system the frame answers.
constexpr UINT kWmQueryEndSession = 0x0011;
constexpr UINT kWmEndSession = 0x0016;
constexpr UINT kWmDeviceChange = 0x0219;
constexpr UINT kWmSessionChange = 0x02B1;

constexpr UINT kCmdIdCancel = 2;
constexpr UINT kCmdIdUndo = 40200;
constexpr UINT kCmdIdExit = 40113;
constexpr UINT kCmdIdAbout = 40909;

// UI word bits this shell acts on.
constexpr DWORD kUiTitle = 0x0001;
constexpr DWORD kUiTempo = 0x0002;
constexpr DWORD kUiMediaChanged = 0x0100;
constexpr DWORD kUiRefresh = 0x1000;
constexpr DWORD kUiVideoDevices = 0x2000;


HWND Frame_Create(HINSTANCE instance, const WINDOWPLACEMENT* placement);
LONG Frame_Destroy(HINSTANCE instance);
// The help files of the program (kinds 0 and 1) for the kernel's help calls: beside the
// program, or in the shared help folder; the contents are the web page "trel40.html".
void Frame_SetHelpFiles(HINSTANCE instance);
LRESULT Frame_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void Frame_SuspendUi(FrameContext* context, BOOL freezeTrackView);
void Frame_ResumeUi(FrameContext* context);
BOOL Frame_IsSuspended();
void Frame_EnablePanes(FrameContext* context, BOOL enable);
void Frame_OpenStartupFiles();
void Frame_Close(FrameContext* context);
// Media files changed on disk while the program was away are looked at again (the project
// asks what to do), once at a time.
void Frame_CheckMediaChanged(FrameContext* context);
// The skin or the system's colours changed: every open view and tool window takes the new
// look (`skin`, setting 10082), the dock host its colours.
void Frame_OnDisplaySettingsChange(LONG skin);
// The track view of `trackView` takes a new look: its headers lay out again before the next
// paint, and its time display takes the skin's buttons again.
void TrackView_OnDisplaySettingsChange(HWND trackView, LONG skin);
// Every skinned part learns that the skin changed (the views, the tool windows, the toolbar's
// images); after a skin load or a change of the system's colours.
void App_ApplySkinToFrame(LONG skin);
void Frame_OnMenuSelect(FrameContext* context, HMENU menu, UINT id, UINT flags);
// The key message as an accelerator of the frame's table, through the menu manager (the menu
// holding the command is brought up to date first); non-zero when it was one.
int Frame_TranslateAccelerator(FrameContext* context, MSG* message);
// The status bar's help text of a menu command (numbered item ranges share one text).
void Frame_MenuHelpText(UINT id, char* out, int size);
// The popup help's command-to-topic map (pairs, zero-terminated).
const DWORD* Frame_HelpMap();
// Command dispatch (cmddispatch.cpp): the final status, or the error box's answer.
LONG Frame_OnCommand(FrameContext* context, UINT command, LPARAM lParam, UINT notification);
void Frame_BroadcastUiChanges(FrameContext* context, DWORD a, DWORD b, BOOL force);
// The commands culled from the main menu.
const UINT* Frame_CulledCommands(int* count);

// The worker's side of the frame: status text, finished jobs, the idle worker.
void BgOps_UpdateStatusText();
void Frame_OnJobsDone();
// When the running job is a render with a progress window, cancels it there (Cancel on the
// frame's progress window) and answers 1; else 0.
LONG BgOps_CancelRenderDialog();
// The work time of a busy period as the kernel writes times (short form); `out` holds
// KW_PRINTF_MAXTEXT bytes.
void App_FormatBusyTime(DWORD milliseconds, char* out);

// The frame's menu manager: its fonts and the glyph of each command of the main button table
// (made at the frame's creation, released at its end).
// The frame's menu manager made in `object` (storage of the frame's own menu manager type):
// the base constructed, the frame's item states and glyph table installed, the glyph table empty.
class CKwMenuManager;
CKwMenuManager* Frame_ConstructMenuManager(void* object);
HRESULT Frame_InitMenuManager();
void Frame_ReleaseMenuManager();
// The menus take the skin's glyphs of the main buttons (after a skin change).
void Frame_ApplySkinToMenus();
// The frame's menu manager's share of a window's messages: TRUE when it handled one (its
// answer in `result`). The frame and the windows with menus (the track view) offer it every
// message first; nothing is handled before the frame exists.
BOOL Frame_HandleMenuMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
