// The application shell's process-wide state and its entry points: start-up and shutdown, the
// command line, the splash and the about box, the crash report of the UI thread, and the main
// message loop with the delivery of UI changes. UI thread only unless a function says so.
#pragma once

#include <cstdio>

#include <string>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "kernel/foundation/crashreport.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/metric.h"
#include "platform/window.h"

struct FrameContext;
struct IKwFileIOManager;

constexpr DWORD kAppVersion = 0x040000D7;  // 4.0, build 215
constexpr const char* kAppTitle = kAppDisplayName;
constexpr const char* kAppVersionText = "Version 4.0 (Build 215)";

// AppFlags bits.
constexpr DWORD kAppFrameStarted = 0x01;
constexpr DWORD kAppFrameActive = 0x02;
constexpr DWORD kAppActive = 0x04;
constexpr DWORD kAppModalPopup = 0x08;
constexpr DWORD kAppNoWindow = 0x10;
constexpr DWORD kAppExitSwitch = 0x20;
constexpr DWORD kAppShowSplash = 0x40;
constexpr DWORD kAppSplashFixed = 0x80;
constexpr DWORD kAppPanesDisabled = 0x100;
constexpr DWORD kAppHistoryJob = 0x200;
constexpr DWORD kAppForcedAllocFail = 0x2000;
constexpr DWORD kAppClosing = 0x4000;  // the windows are going: from the frame's close to the end

// Settings ids the shell reads.
constexpr LONG kSetFramePlacement = 100;
constexpr LONG kSetPassOnExceptions = 10040;
// The transport's creation flags when none are stored: its audio and MIDI halves.
constexpr DWORD kDefaultTransportFlags = 0xF0000000;  // the audio system and the device list
// The mixer's creation flags by their defaults: the mixer, its audio (wave classes) and MIDI.
constexpr DWORD kDefaultMixerFlags = 0x10000;
constexpr DWORD kDefaultMixerAudioFlags = 0x3;
constexpr DWORD kDefaultMixerMidiFlags = 0x1300;

struct AppState {
    BOOL win95;
    BOOL osVersionOk;
    DWORD uiThread;
    BOOL highColor;
    BOOL anotherInstance;
    HINSTANCE instance;
    HKWMETRIC settings;
    HKWMETRIC pluginSettings;
    HKWLANG lang;
    char title[64];
    char version[64];
    DWORD flags;  // AppFlags
    HWND splash;
    HWND frame;
    FrameContext* context;
    tKWPROJECT* project;  // the project made at start-up; the current one is Project_GetCurrent()
    void* market;  // the marketplace component's host, when installed
    IKwFileIOManager* fileIO;  // every media file is read and written through its plug-ins
    BOOL restartOnExit;
    BOOL crashHandler;
    BOOL passOnExceptions;  // setting 10040, read at start-up (the crash box cannot read settings)
};
extern AppState g_app;

// Program entry: `args` are the program's arguments (args[0] the program itself).
int App_WinMain(HINSTANCE instance, const std::vector<std::string>& args, int showCommand);
// Installs every table through which a lower layer reaches an upper one (app/shell/services.cpp);
// App_Init does it first.
void App_InstallServices();
// Writes the registry values the program folder's "Machine Keys" carry and the machine lacks
// (the composition root calls it).
void App_MergeMachineKeys();
// The file-format manager every media file the program opens, renders or saves goes through,
// handed to the media layer (start-up, before any project); its release after the media pool.
HRESULT App_StartFileIO();
void App_StopFileIO();
// What a preferences apply tells the shell and the layers the sheet cannot name (prefshooks.cpp).
void Shell_InstallPrefsHooks();
HWND App_Init(HINSTANCE instance, int showCommand);
int App_Shutdown(HINSTANCE instance, int exitCode);
void App_ShowAboutBox(HWND owner);
// The program's answer to a fatal fault on any thread (`threadName` names it in the report):
// 0 passes it on (a datatype-misalignment fault, or setting 10040 "Pass on exceptions" on);
// otherwise the crash box (title, version and the fault's report, shown by another process while
// this one waits) and 1. The box shows for the UI thread's faults when it can be seen (a display or a box hook), before the windows start to go and
// not for an abort; otherwise the report file is all there is.
LONG App_ReportCrash(const KWFAULTRECORD* fault, const char* threadName);
// The crash box is shown by a fresh process of the program, never inside the failing one:
// `args` is its command line (the program's own file by default; tests give their own); it
// runs with TREL_CRASH_BOX=1 in its environment and reads the box's text on its input.
void App_SetCrashBoxCommand(const std::vector<std::string>& args);
// Whether this process was started to show a crash box; App_RunCrashBox then shows the box
// from what `fd` gives (the title, the version and the report) and returns the exit code.
BOOL App_IsCrashBoxProcess();
int App_RunCrashBox(int fd);
// The UI thread's filter: App_ReportCrash with "GUI".
LONG App_GuiExceptionFilter(const KWFAULTRECORD* fault);
// Hands the kernel's crash handler the program's filter (installed by App_Init; null removes it).
void App_InstallCrashFilter(BOOL on);
// Whether a hook answers the kernel's message boxes (App_SetMsgBoxHook).
BOOL App_HasMsgBoxHook();
void App_ShowSplash(const WINDOWPLACEMENT* placement);
void App_CloseSplash();
// The splash's minimum time (setting 10041) starts again from now.
void App_RestartSplashTimer();
// The kernel's message boxes belong to the frame (null before it exists); a hook given here
// (tests, automation) answers them and survives that hand-over.
void App_SetMsgBoxOwner(HWND frame);
void App_SetMsgBoxHook(int (*hook)(void* data, HWND owner, const char* text, const char* caption, unsigned flags),
                       void* data);

// ---- Command line -------------------------------------------------------------------------

// A parsed entry; `argument` points into the token block or the argument vector it came from.
struct CommandLineEntry {
    LONG code;
    BOOL takesArgument;
    const char* argument;
};
constexpr LONG kCmdNoWindow = 1;
constexpr LONG kCmdNoLogo = 2;
constexpr LONG kCmdLogo = 3;
constexpr LONG kCmdResponse = 5;  // "@" token
constexpr LONG kCmdTimeSelect = 10;
constexpr LONG kCmdTimeFormat = 11;
constexpr LONG kCmdOpen = 40101;
constexpr LONG kCmdSaveAs = 40104;
constexpr LONG kCmdRenderAs = 40105;
constexpr LONG kCmdExit = 40113;

// A token block: null-terminated token pointers followed by the line's private copy in which
// the tokens are cut. Null for a null, empty or all-space line. Freed with GlobalFree.
char** App_TokenizeCommandLine(const char* line);
// Parses tokens[first..count) into `out` (cleared first). E_INVALIDARG for an unknown switch,
// an argument to a switch that takes none or a missing argument; S_FALSE when nothing parsed.
HRESULT App_ParseCommandLine(std::vector<CommandLineEntry>* out, const char* const* tokens, int first, int count);
// Before anything starts: a request for help prints the usage to `out` (exit code 0); a line
// that does not parse names the word and prints the usage to `err` (exit code kUsageExit).
// -1 when the program goes on.
constexpr int kUsageExit = 64;
int App_CheckArguments(const std::vector<std::string>& args, FILE* out, FILE* err);
// The program's arguments as given to App_WinMain (tokens of the second pass).
const std::vector<std::string>& App_GetArguments();
void App_SetArguments(const std::vector<std::string>& args);
// First pass: NOLOGO, LOGO and EXIT into AppFlags; a line that does not parse is ignored.
void App_ReadStartupSwitches(const std::vector<std::string>& args);
// Second pass: runs the switches and opens the files of `args` from index `first`. 1 when
// nothing was opened, else the result of the last file added; a parse failure is returned.
// /SAVEAS, /RENDERAS, /TIMESELECT and /TIMEFORMAT act on the project the batch's files opened,
// once they are open; "@file" reads more of the line from a file.
HRESULT App_ProcessCommandLine(const std::vector<std::string>& args, int first);
// Whether the last line processed had /SAVEAS or /RENDERAS (the program then ends when the line
// is done), and in `failed` whether one of its output switches failed.
BOOL App_CommandLineWroteOutput(BOOL* failed);

// ---- Main loop and UI changes -------------------------------------------------------------

using AppMessageFilter = BOOL (*)(MSG* message, void* data);
using AppIdleCallback = BOOL (*)(void* data);

int App_RunMessageLoop();
void App_PreTranslateMessage(MSG* message);
void App_FlushUiChanges();
// Delivers even while the frame is suspended; installed as the model's App_FlushUiChangesNow.
void App_FlushUiChangesForced();
void App_SetUiChanged(DWORD bits);  // ORs bits into the UI word (any thread)
// Waits for the next message as the main loop does: an idle step when an idle callback is
// installed, a wait that watches the hover window when one is recorded, else a plain wait.
void App_WaitForMessage();
BOOL App_SetMessageFilter(AppMessageFilter filter, void* data);
AppMessageFilter App_GetMessageFilter();
BOOL App_SetIdleCallback(AppIdleCallback callback, DWORD period, void* data);
BOOL App_EnableIdleTimer(BOOL on);
// The periodic idle callback the frame installs once started (setting 10008, the meter refresh
// period): the autosave when due, the soft-synth page's timer, the MIDI input monitor's meters.
BOOL CALLBACK App_IdleTick(void* data);
BOOL App_SetActiveDialog(HWND dialog);
BOOL App_SetDialogExclusion(HWND window);
void App_SetHoverWindow(HWND window);
HWND App_GetHoverWindow();
LRESULT App_OnEnterIdle(HWND window, WPARAM source, LPARAM other);
// A modal loop over `window`: the frame and its panes are disabled unless `popup`. Result:
// what App_EndModalLoop stored, 1 when a popup was left by a click or key outside it, or the
// window's value at setting 10065's index when it closed by hiding; -1 when a loop runs.
LONG_PTR App_RunModalLoop(HWND window, BOOL popup, BOOL sheet, const RECT* exclusion, BOOL* clickedOutside,
                          HWND focus);
// Dialog `id` of the language module run by App_RunModalLoop (the window focused before gets
// the focus back); with an anchor it opens below the anchor, or above it near the desktop's
// bottom, and a press on the anchor cancels it. -1 when a loop runs or the dialog is not made.
LONG_PTR App_RunDialogModal(UINT id, INT_PTR (*proc)(HWND, UINT, WPARAM, LPARAM), LPARAM param, BOOL popup,
                            const RECT* anchor, BOOL* clickedOutside);
void App_EndModalLoop(HWND window, LONG_PTR result);
BOOL App_IsModalLoopRunning();
HWND App_GetModalWindow();
