// Start-up and shutdown of the program: the fixed start-up order that ends with the frame on
// screen, the main loop's run, and the teardown in nearly the reverse order; the splash and
// the about box.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/base/appbase.h"
#include "app/fxchain/pluginnames.h"
#include "app/fxchain/plugintree.h"
#include "app/prefsui/exteditor.h"
#include "app/project/document/current.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/record/metronome.h"
#include "app/render/engine/enginecb.h"
#include "app/shell/apputil.h"
#include "app/shell/cdui.h"
#include "app/chrome/dock.h"
#include "app/shell/frame.h"
#include "app/shell/instance.h"
#include "app/shell/keys.h"
#include "app/shell/netpubhost.h"
#include "app/shell/shell.h"
#include "cddrvs/kwcdx/kwcdx.h"
#include "app/shell/standins.h"
#include "app/shell/statusbar.h"
#include "app/chrome/uidraw.h"
#include "app/video/videocache.h"
#include "app/video/videodrv.h"
#include "app/video/videorender.h"
#include "kernel/foundation/lang.h"
#include "kernel/controls/kwwheel.h"
#include "kernel/foundation/aboutbox.h"
#include "kernel/foundation/crashreport.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/platforminfo.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/specialfolders.h"
#include "kernel/foundation/startup.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "kernel/imaging/kwimaging.h"
#include "kernel/media/fileio/fiomanager.h"
#include "kernel/media/images/kwimage.h"
#include "platform/commctrl.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/mmwave.h"
#include "platform/registry.h"

AppState g_app;

namespace {

constexpr UINT kOpStartup = 26;
constexpr HRESULT kErrResourceMissing = static_cast<HRESULT>(0x8004E00Eu);
constexpr const char* kSplashClass = "Merid.Splash";
constexpr UINT_PTR kSplashTimer = 100;

BITMAPINFOHEADER* g_splashPicture = nullptr;
KWMSGBOXHOOK g_boxHook = nullptr;
void* g_boxHookData = nullptr;
bool g_splashClass = false;

void DrawPicture(HDC dc, const BITMAPINFOHEADER* dib) {
    const BYTE* bits = static_cast<const BYTE*>(App_GetDibBits(dib));
    const int height = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(dib->biWidth), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), bits, reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS);
}

LRESULT CALLBACK SplashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            g_splashPicture = KwLoadResourceJpegDib(g_app.lang, "SPLASH");
            if (!g_splashPicture) return -1;
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            const auto* placement = static_cast<const WINDOWPLACEMENT*>(cs->lpCreateParams);
            RECT reference;
            if (placement && placement->showCmd != SW_MAXIMIZE && !IsRectEmpty(&placement->rcNormalPosition))
                reference = placement->rcNormalPosition;
            else
                GetClientRect(GetDesktopWindow(), &reference);
            const int width = g_splashPicture->biWidth;
            const int height = g_splashPicture->biHeight < 0 ? -g_splashPicture->biHeight : g_splashPicture->biHeight;
            RECT r;
            r.left = reference.left + (reference.right - reference.left - width) / 2;
            r.top = reference.top + (reference.bottom - reference.top - height) / 3;
            r.right = r.left + width;
            r.bottom = r.top + height;
            KwForceRectOntoDesktop(&r, (640 - width) / 2, (480 - height) / 2);
            MoveWindow(window, r.left, r.top, width, height, FALSE);
            SetTimer(window, kSplashTimer, std::min<UINT>(Prefs_Get()->minSplashTimeMs, 60000), nullptr);
            return 0;
        }
        case WM_ERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            if (g_splashPicture) DrawPicture(dc, g_splashPicture);
            const int height = g_splashPicture ? (g_splashPicture->biHeight < 0 ? -g_splashPicture->biHeight
                                                                               : g_splashPicture->biHeight)
                                               : 200;
            HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(100));
            const int oldMode = SetBkMode(dc, TRANSPARENT);
            const COLORREF oldColor = SetTextColor(dc, 0x0069FF);
            const SIZE* font = KwGetUIFontSize(100);
            const int line = font ? font->cy + 2 : 16;
            TextOutA(dc, 25, height - 3 * line, g_app.title, static_cast<int>(std::strlen(g_app.title)));
            TextOutA(dc, 25, height - 2 * line, g_app.version, static_cast<int>(std::strlen(g_app.version)));
            SetTextColor(dc, oldColor);
            SetBkMode(dc, oldMode);
            SelectObject(dc, oldFont);
            return 1;
        }
        case WM_TIMER:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            KillTimer(window, kSplashTimer);
            if (g_splashPicture) KwDibFree(g_splashPicture, 0);
            g_splashPicture = nullptr;
            if (g_app.splash == window) {
                g_app.splash = nullptr;
                KwKernel_SetSplash(nullptr);
            }
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// The new-project defaults, the splash choice, the file-format manager and the common controls.
// Only a failure to make the manager ends start-up.
HRESULT InitDisplayServices(const WINDOWPLACEMENT* placement) {
    if (!(g_app.flags & kAppSplashFixed) && !Prefs_Get()->noSplash) g_app.flags |= kAppShowSplash;
    const HRESULT fileIO = App_StartFileIO();
    if (FAILED(fileIO)) return fileIO;
    App_ShowSplash(placement);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_USEREX_CLASSES | ICC_COOL_CLASSES | 0x1000};
    InitCommonControlsEx(&icc);
    return S_OK;
}

void ShowFrame(HWND frame, WINDOWPLACEMENT* placement, int showCommand) {
    if (g_app.splash) {
        showCommand = static_cast<int>(placement->showCmd);
        placement->showCmd = SW_HIDE;
    } else if (showCommand != SW_MAXIMIZE) {
        showCommand = SW_SHOWNORMAL;
    }
    SetWindowPlacement(frame, placement);
    UpdateWindow(frame);
    Frame_OpenStoredPanes(g_app.context);
    if (!IsWindowVisible(frame)) {
        ShowWindow(frame, showCommand);
        UpdateWindow(frame);
    }
    if (g_app.splash) SetWindowPos(g_app.splash, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    PostMessageA(frame, WM_FRAME_STARTED, reinterpret_cast<WPARAM>(g_app.splash), 0);
}

HRESULT OpenLanguage(HINSTANCE instance) {
    LANGID lcid = 0;
    KwLang_LoadUserLCIDMetric("TREL", kAppVersion, &lcid);
    // The user's primary language with its default sub-language; the system answers English.
    if (lcid == 0) lcid = static_cast<LANGID>((0x0409 & 0x3FF) | 0x400);
    HRESULT hr = KwLang_Open(&g_app.lang, instance, lcid, 0);
    if (FAILED(hr)) return hr;
    KwLang_UpdateKernelLCID(g_app.lang, lcid, 1);
    // Without the program's texts and main menu nothing can be shown: a damaged or missing
    // language module ends start-up here with its message.
    if (!KwFindResource(g_app.lang, MAKEINTRESOURCEA(100), RT_MENU)) return kErrResourceMissing;
    return S_OK;
}

// The outside effects package: registered from the program's folder when its class is not
// registered with a server file that exists. Its absence is no failure of start-up.
constexpr CLSID kEffectsPackageClass = {0x6b1e52a4, 0x3c0d, 0x4f7a, {0x9d, 0x21, 0x58, 0xe4, 0x0b, 0x7c, 0x93, 0x1f}};

void RegisterEffectsPackage() {
    if (App_IsComClassRegistered(kEffectsPackageClass, TRUE)) return;
    char folder[MAX_PATH], path[MAX_PATH + 32];
    if (!KwGetModulePath(nullptr, folder, sizeof folder)) return;
    KwPrintFN(path, sizeof path, "%s%s", folder, "kwtrelfx.so");
    KwSelfRegister_Register(path, FALSE);
}

}  // namespace

HRESULT App_StartFileIO() {
    if (g_app.fileIO) return S_OK;
    // Named after the program, the manager scans the "FileIO Plug-Ins" folder beside the kernel
    // (where the program's own WAV plug-in lives) and keeps its cache under the program's key.
    const HRESULT hr =
        KwFileIO_CreateFileIOManagerKeyedEx(&g_app.fileIO, nullptr, 0, 0, 0x00100010, 0, 0, nullptr, "TREL");
    if (FAILED(hr)) {
        g_app.fileIO = nullptr;
        return hr;
    }
    Media_SetFileIOManager(g_app.fileIO);
    return S_OK;
}

void App_StopFileIO() {
    if (!g_app.fileIO) return;
    Media_SetFileIOManager(nullptr);
    g_app.fileIO->Shutdown();
    g_app.fileIO->Release();
    g_app.fileIO = nullptr;
}

void App_SetMsgBoxOwner(HWND frame) {
    KwMsgBoxSetAppData(g_app.instance, frame, kAppTitle);
    if (g_boxHook) KwMsgBoxSetHook(g_boxHook, g_boxHookData);
}

BOOL App_HasMsgBoxHook() {
    return g_boxHook ? TRUE : FALSE;
}

void App_SetMsgBoxHook(KWMSGBOXHOOK hook, void* data) {
    g_boxHook = hook;
    g_boxHookData = data;
    KwMsgBoxSetHook(hook, data);
    KwCdx_SetMsgBoxHook(hook, data);  // the disc burning library's boxes too
}

void App_ShowSplash(const WINDOWPLACEMENT* placement) {
    if (!(g_app.flags & kAppShowSplash) || Prefs_Get()->minSplashTimeMs == 0) return;
    if (!g_splashClass) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = SplashProc;
        wc.hInstance = g_app.instance;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(16 + 1));
        wc.lpszClassName = kSplashClass;
        if (!KwRegisterClass(&wc)) return;
        g_splashClass = true;
    }
    g_app.splash = CreateWindowExA(WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kSplashClass, "", WS_POPUPWINDOW | WS_VISIBLE, 0, 0, 0, 0,
                                   nullptr, nullptr, g_app.instance, const_cast<WINDOWPLACEMENT*>(placement));
    if (!g_app.splash) return;
    UpdateWindow(g_app.splash);
    KwKernel_SetSplash(g_app.splash);
}

void App_RestartSplashTimer() {
    if (!g_app.splash) return;
    SetTimer(g_app.splash, kSplashTimer, std::min<UINT>(Prefs_Get()->minSplashTimeMs, 60000), nullptr);
    SetWindowPos(g_app.splash, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void App_CloseSplash() {
    if (!g_app.splash) return;
    HWND splash = g_app.splash;
    ShowWindow(splash, SW_HIDE);
    DestroyWindow(splash);
    g_app.splash = nullptr;
    KwKernel_SetSplash(nullptr);
}

void App_ShowAboutBox(HWND owner) {
    tKWABOUTINFO info{};
    info.appName = g_app.title;
    info.version = g_app.version;
    // The main page, the system information and the notice page.
    info.pageMask = 0x43;
    BITMAPINFOHEADER* picture = KwLoadResourceJpegDib(g_app.lang, "ABOUT");
    if (picture) {
        info.logo = picture;
        info.logoWidth = picture->biWidth;
        info.logoHeight = picture->biHeight < 0 ? -picture->biHeight : picture->biHeight;
    }
    // The sound devices this machine offers the program, after the system's own facts.
    std::string audio = "\r\n\r\nAudio";
    const UINT outputs = waveOutGetNumDevs();
    for (UINT i = 0; i < outputs && i < 8; ++i) {
        WAVEOUTCAPSA caps{};
        if (waveOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        char line[128];
        KwFormatPropLabel("Output devices", 30, line, sizeof line);
        audio += "\r\n" + (i == 0 ? std::string(line) : std::string(std::strlen(line), ' ')) + caps.szPname;
    }
    if (outputs == 0) {
        char line[128];
        KwFormatPropLabel("Output devices", 30, line, sizeof line);
        audio += "\r\n" + std::string(line) + "none (the engine plays to no device)";
    }
    info.extraText = audio.c_str();
    KwAboutBox(owner, &info, sizeof info);
    if (picture) KwDibFree(picture, 0);
}

HWND App_Init(HINSTANCE instance, int showCommand) {
    std::memset(&g_app, 0, sizeof g_app);
    App_InstallServices();
    g_app.instance = instance;
    g_app.uiThread = GetCurrentThreadId();
    g_app.highColor = KwIsHighColor();
    App_SetUiThreadId(g_app.uiThread);
    g_app.anotherInstance = App_IsAnotherInstanceRunning();
    g_app.crashHandler = SUCCEEDED(KwCrashReport_Install("GUI"));
    if (g_app.crashHandler) App_InstallCrashFilter(TRUE);

    if (KwKernel_CheckVersion(nullptr, "Vantorel Trel", kAppVersion, 2, 0) != 0) return nullptr;
    App_SetMsgBoxOwner(nullptr);
    App_ReadStartupSwitches(App_GetArguments());
    KwPrintF_AddToken("AppName", "TREL");
    KwPrintF_AddToken("AppName.Full", kAppTitle);
    KwPrintF_AddToken("AppName.Title", kAppTitle);
    std::strncpy(g_app.title, kAppTitle, sizeof g_app.title - 1);
    App_SetShellHooks(StatusBar_UpdateIndicators, App_FlushUiChangesForced);
    App_SetEditorLauncher(App_LaunchEditor);

    HRESULT status = S_OK;
    HWND frame = nullptr;
    WINDOWPLACEMENT placement{};
    do {
        if (GetAsyncKeyState(VK_SHIFT) < 0 && GetAsyncKeyState(VK_CONTROL) < 0) KwMetric_DeleteAll("TREL", kAppVersion);
        status = KwMetric_Open(&g_app.settings, "TREL", kAppVersion, nullptr);
        if (status != S_OK) break;
        status = KwMetric_OpenSubKey(&g_app.pluginSettings, g_app.settings, "PlugInManager");
        if (status != S_OK) break;
        PlugInTree_SetSettings(g_app.pluginSettings);
        g_app.passOnExceptions = KwGetMetricEx(g_app.settings, kSetPassOnExceptions, INT32_MIN, INT32_MAX, 0) != 0;
        // The settings are opened lazily: make sure they can be stored before anything is shown.
        HKEY key = nullptr;
        char path[96];
        KwPrintFN(path, sizeof path, "Software\\Vantorel\\TREL\\%d.%d\\Metrics", 4, 0);
        const LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) {
            status = HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
            break;
        }
        RegCloseKey(key);
        status = OpenLanguage(instance);
        if (status != S_OK) break;
        KwPrintFN(g_app.version, sizeof g_app.version, "%s", kAppVersionText);
        g_app.market = Market_CreateHost();
        if (g_app.market) Market_LoadComponent(g_app.market);
        Prefs_SetStore(g_app.settings);
        Prefs_Load(Prefs_Get());
        ExtEditor_IdentifyAll(Prefs_Get());
        placement.length = sizeof placement;
        if (KwLoadWindowPlacement(g_app.settings, kSetFramePlacement, 2, &placement) == 1) {
            placement.showCmd = SW_MAXIMIZE;
            showCommand = SW_MAXIMIZE;
        }
        KwFixWindowPlacement(&placement);
        status = InitDisplayServices(&placement);
        if (FAILED(status)) break;
        // The wheel follows the preference; the registry's answer for the mouse driver's
        // exception list does not stop start-up.
        KwWheel_Initialize(instance, Prefs_Get()->enableAdvancedMouseWheelSupport ? 1 : 0);
        if (!KwOleInit(1)) {
            status = E_UNEXPECTED;
            break;
        }
        RegisterEffectsPackage();
        // The engine: any answer but success ends start-up (a failure with its box).
        const AppPrefs* prefs = Prefs_Get();
        status = TransportUI_InitEngine(prefs->transportCreationFlags, prefs->mixerCreationFlags |
                                                                           prefs->mixerAudioCreationFlags |
                                                                           prefs->mixerMIDICreationFlags);
        if (status != S_OK) break;
        VideoRender_Init();
        VideoCache_Start();
        g_app.project = Project_Create();
        if (!g_app.project) {
            status = E_OUTOFMEMORY;
            break;
        }
        Project_CreateTempFolder(g_app.project, nullptr);
        Project_SetCurrent(g_app.project);
        // The application side of the engine, then the metronome with its default click
        // (120 BPM, four beats, off until the user turns it on).
        if (SUCCEEDED(Engine_Startup())) {
            Metronome_Create();
            Metronome_SetClickTempo(120.0, 4, 0, TRUE);
        }
        TransportUI_ApplySyncSettings();
        // The installed plug-ins are listed once per run, for every name the views show.
        PlugInExplorer_BuildPlugInList();
        frame = Frame_Create(instance, &placement);
        if (frame) ShowFrame(frame, &placement, showCommand);
        Undo_MarkSavedState(g_app.project);
        VideoDrv_Manager()->language = g_app.lang ? KwLang_GetLCID(g_app.lang) : 0;
        VideoDrv_Init(VideoDrv_Manager(), frame, Prefs_Get()->externalMonitorDeviceGUID);
        // The network components; a failure leaves their features absent.
        NetPub_ConstructHost();
        NetPub_LoadComponents();
        // Without session notification (none on this system) the program runs on: only a
        // failure counts.
        status = KwWtsRegisterSessionNotification(frame, 0);
        if (status > 0) status = S_OK;
    } while (false);

    if (FAILED(status)) KwErrorHandler_MsgBox(nullptr, MB_ICONEXCLAMATION, kOpStartup, status, nullptr, 0);
    return frame;
}

int App_Shutdown(HINSTANCE instance, int exitCode) {
    g_app.flags |= kAppClosing;
    App_CloseSplash();
    KwWtsUnRegisterSessionNotification(g_app.frame);
    VideoDrv_Cleanup(VideoDrv_Manager());
    NetPub_Destroy();
    // The preferences and the other settings saved at exit cost one durable write together.
    RegBeginWriteGroup();
    const bool hadFrame = g_app.context != nullptr;
    if (hadFrame) Frame_Destroy(instance);
    // The CD drive list of the first CD command goes with the frame.
    CdUI_Terminate();
    UiDraw_DestroyAnimationWindow();
    // Jobs read the project and render through the engine: the worker is cancelled, drained
    // and stopped before either goes.
    BgOps_CancelAll();
    BgOps_StopWorker();
    Metronome_Destroy();
    Engine_Shutdown();
    // The current project, which opening or replacing projects may have changed since start-up.
    if (tKWPROJECT* current = Project_GetCurrent()) {
        Project_SetCurrent(nullptr);
        Project_Destroy(current, TRUE);
    }
    App_ReleaseProjectFileLock();
    g_app.project = nullptr;
    VideoRender_Cleanup();
    TransportUI_Shutdown();
    MediaPool_DestroyGlobal();
    App_StopFileIO();
    if (g_app.market) {
        Market_WaitAlertsThread(g_app.market);
        Market_ReleaseHost(g_app.market);
        g_app.market = nullptr;
    }
    if (hadFrame && !(g_app.flags & kAppNoWindow)) {
        Prefs_Save(Prefs_Get());
        Keys_Save();
    }
    // Without a save (no frame, or nothing to keep) the working folder still goes.
    Temp_DeleteWorkingFolder();
    Prefs_SetStore(nullptr);
    RegEndWriteGroup();
    VideoCache_Stop();
    App_SetShellHooks(nullptr, nullptr);
    App_SetEditorLauncher(nullptr);
    if (g_app.lang) KwLang_Close(g_app.lang);
    g_app.lang = nullptr;
    PlugInExplorer_FreePlugInList();
    PlugInTree_SetSettings(nullptr);
    if (g_app.pluginSettings) KwMetric_Close(g_app.pluginSettings);
    if (g_app.settings) KwMetric_Close(g_app.settings);
    g_app.pluginSettings = g_app.settings = nullptr;
    KwWheel_Terminate(g_app.instance);
    KwOleInit(0);
    if (g_app.restartOnExit) App_RestartProgram();
    if (g_app.crashHandler) {
        App_InstallCrashFilter(FALSE);
        KwCrashReport_Uninstall();
    }
    g_app.crashHandler = FALSE;
    return exitCode;
}

int App_WinMain(HINSTANCE instance, const std::vector<std::string>& args, int showCommand) {
    App_SetArguments(args);
    // Start-ups are serialised; a second instance is not refused.
    App_BeginStartup();
    HWND frame = App_Init(instance, showCommand);
    App_EndStartup();
    int exitCode = 0;
    if (frame) exitCode = App_RunMessageLoop();
    return App_Shutdown(instance, exitCode);
}
