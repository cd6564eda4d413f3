// The main frame window (see frame.h): classes, context, creation and destruction, the window
// procedure with the frame's private messages, the suspended state, start-up files and the
// worker's status text.
#include "app/shell/frame.h"
#include "app/shell/renderas.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/chrome/palette.h"
#include "app/console/console.h"
#include "app/project/document/current.h"
#include "app/project/document/projmedia.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/model/project.h"
#include "app/project/model/engine_services.h"
#include "app/render/mixer/midimonitor.h"
#include "app/shell/apputil.h"
#include "app/shell/autosave.h"
#include "app/chopper/chopper.h"
#include "app/chrome/dock.h"
#include "app/shell/shellpanes.h"
#include "app/shell/cmddispatch.h"
#include "app/shell/dragdrop.h"
#include "app/shell/keys.h"
#include "app/chrome/skins.h"
#include "app/chrome/toolbars.h"
#include "app/shell/mru.h"
#include "app/project/media/bgops.h"
#include "app/project/model/shell_services.h"
#include "app/pannerwnd/pannerwnd.h"
#include "app/shell/explorerpane.h"
#include "app/shell/standins.h"
#include "app/trackprops/trackprops.h"
#include "app/shell/videopane.h"
#include "app/shell/statusbar.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvclass.h"
#include "app/video/videodrv.h"
#include "kernel/controls/menuman.h"
#include "kernel/foundation/errors.h"
#include "app/shell/helpmode.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/startup.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/platforminfo.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/winutil.h"
#include "platform/clipboard.h"
#include "platform/commctrl.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/resource.h"

namespace {

// Runs the main window from creation to exit. Frame_Create registers the window classes, allocates
// the FrameContext and creates the window; OnCreate stores the context in the window's user data
// and in g_app, then builds menu, status bar, dock and track view. Frame_WndProc offers messages
// to the splitters, the menu manager and help mode before its own switch. Frame_SuspendUi lays a
// transparent overlay over the frame that takes focus and input until Frame_ResumeUi removes it.
// Destroying the window only detaches the context; Frame_Destroy, which comes last, saves the
// layout and frees it.
constexpr UINT kStatusBarId = 0x64;
constexpr HRESULT kErrWindow = static_cast<HRESULT>(0x8004E00Fu);
constexpr UINT kOpFrameStartup = 26;
constexpr UINT kOpLoadProject = 5;

constexpr UINT kCulled1[] = {50430};
constexpr UINT kCulled2[] = {40407, 42901};
constexpr UINT kCulled3[] = {40419};
constexpr UINT kCulledDebug[] = {40954, 40952, 42883, 42884, 42937, 50110, 50111, 50112, 50113, 50114};
// The four lists above in one, kept by hand: a command added to one of them has to be added here
// too. 40419 is included even when the preference leaves its item in the menu.
constexpr UINT kAllCulled[] = {50430, 40407, 42901, 40419, 40954, 40952, 42883,
                               42884, 42937, 50110, 50111, 50112, 50113, 50114};

// The window that had the focus before the overlay took it. It may be destroyed in the meantime,
// so Frame_ResumeUi tests it with IsWindow.
HWND g_suspendedFocus = nullptr;

// The frame's menu manager: item states come from the command dispatch, accelerator texts from
// the frame's table. Items stay as the system draws them (the switch is off) until a skin gives
// command and check images.
class FrameMenus : public CKwMenuManager {
public:
    // The glyph of a command: the main toolbar's image of it, or none.
    int MenuMan_GetImageIndex(UINT command) override {
        // The list is sorted by command, so a search for the command with the lowest possible
        // image lands on its first entry. With {5,2} and {9,0}, a search for 9 finds {9,0}; a
        // search for 7 lands there too, and the equality test turns that into -1.
        const auto at = std::lower_bound(commandImages.begin(), commandImages.end(), std::make_pair(command, INT_MIN));
        return at != commandImages.end() && at->first == command ? at->second : -1;
    }
    // Every command of the main button table with its image, sorted by command.
    void BuildCommandImages() {
        const TBBUTTON* buttons = nullptr;
        int count = 0;
        Toolbar_GetMainButtons(&buttons, &count);
        // Emptied first, so that a second build does not double the entries.
        commandImages.clear();
        for (int i = 0; i < count; ++i)
            if (!(buttons[i].fsStyle & TBSTYLE_SEP) && buttons[i].idCommand)
                commandImages.emplace_back(static_cast<UINT>(buttons[i].idCommand), buttons[i].iBitmap);
        // MenuMan_GetImageIndex searches by halves and depends on this order.
        std::sort(commandImages.begin(), commandImages.end());
    }
    std::vector<std::pair<UINT, int>> commandImages;
    void MenuMan_InitMenuState(HWND, HMENU menu) override {
        // The frame's pop-ups and those of the windows that pass their messages here (the
        // track view) take their states from the frame's commands.
        if (FrameContext* c = g_app.context) Frame_OnInitMenuPopup(c, menu, Frame_IdentifyMenu(menu), FALSE);
    }
    // The shortcut texts are in the item texts already (after a backspace).
    BOOL MenuMan_GetAcceleratorInfo(UINT, ACCEL*) override { return FALSE; }
};
// Made at the frame's creation, gone with the frame: a frame made again starts a new one.
alignas(FrameMenus) unsigned char g_frameMenusStorage[sizeof(FrameMenus)];
// Points into the storage above while the menu manager exists, else null. The object is ended by
// an explicit destructor call and must not be given to delete.
FrameMenus* g_frameMenus = nullptr;
// The check and radio marks beside checked items without a glyph, at the glyphs' size (image 0
// the check mark, image 1 the radio dot): owner-drawn items show no mark of the system's.
HIMAGELIST g_menuMarks = nullptr;

// Draws both marks side by side into one strip, which the image list cuts by width: at 16 by 16
// the strip is 32 by 16, with the check mark from 0 and the radio dot from 16. The result is null
// unless both images came out; the caller owns the list.
HIMAGELIST MakeMenuMarks(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    HIMAGELIST list = ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 2, 1);
    if (!list) return nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP strip = CreateCompatibleBitmap(screen, 2 * width, height);
    ReleaseDC(nullptr, screen);
    // ImageList_AddMasked makes the pixels that still have this colour transparent.
    const COLORREF transparent = RGB(255, 0, 255);
    if (dc && strip) {
        HGDIOBJ old = SelectObject(dc, strip);
        RECT all{0, 0, 2 * width, height};
        HBRUSH back = CreateSolidBrush(transparent);
        FillRect(dc, &all, back);
        DeleteObject(back);
        RECT check{0, 0, width, height}, radio{width, 0, 2 * width, height};
        DrawFrameControl(dc, &check, DFC_MENU, DFCS_MENUCHECK);
        DrawFrameControl(dc, &radio, DFC_MENU, DFCS_MENUBULLET);
        // The bitmap has to leave the device context before the image list can read it.
        SelectObject(dc, old);
        ImageList_AddMasked(list, strip, transparent);
    }
    if (strip) DeleteObject(strip);
    if (dc) DeleteDC(dc);
    // One test covers the failures above: without dc or strip, or after a failed add, there are
    // fewer than two images.
    if (ImageList_GetImageCount(list) != 2) {
        ImageList_Destroy(list);
        return nullptr;
    }
    return list;
}

// Null until OnCreate has stored the pointer and again once OnDestroy has cleared it;
// Frame_WndProc then leaves messages to the default procedure.
FrameContext* Context(HWND window) {
    return reinterpret_cast<FrameContext*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// calloc leaves the remaining fields zero, which the code reads as no window and no flag. The
// memory goes back through std::free, so FrameContext must stay a type that needs no constructor
// or destructor.
FrameContext* AllocContext() {
    auto* c = static_cast<FrameContext*>(std::calloc(1, sizeof(FrameContext)));
    if (!c) return nullptr;
    c->statusHeight = StatusBar_GetHeight();
    return c;
}

// WM_ERASEBKGND erases nothing in this window, so the client area is filled here before the layout
// and the size grip are drawn over it.
void Paint(FrameContext* c) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(c->frame, &ps);
    RECT rc;
    GetClientRect(c->frame, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    Frame_PaintLayout(c, dc);
    Frame_PaintSizeGrip(c, dc);
    EndPaint(c->frame, &ps);
}

// The procedure of the overlay. Keys pressed on it end here, except that Escape is sent to the
// frame as IDCANCEL.
LRESULT CALLBACK PlexiProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
        case WM_DESTROY:
        case WM_SIZE:
            return 0;
        case WM_ERASEBKGND:
            return 1;  // transparent: the windows beneath paint themselves
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE && g_app.frame) SendMessageA(g_app.frame, WM_COMMAND, IDCANCEL, 0);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MOUSEWHEEL:
            return 0;  // swallowed while a modal job runs
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

void EnableMenuBar(FrameContext* c, BOOL enable) {
    HMENU menu = GetMenu(c->frame);
    if (!menu) return;
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) EnableMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | (enable ? MF_ENABLED : MF_GRAYED));
    // EnableMenuItem does not repaint the bar itself, so the new state would not show without
    // this.
    DrawMenuBar(c->frame);
}

// A return of -1 makes the window's creation fail. A menu that does not load is no such failure:
// the frame then comes up without one.
LRESULT OnCreate(HWND window, const CREATESTRUCTA* cs) {
    auto* c = static_cast<FrameContext*>(cs->lpCreateParams);
    // Stored before anything is created: messages that the steps below send to this window find
    // the context only through the user data, and other code finds the frame through g_app.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    c->frame = window;
    g_app.frame = window;
    g_app.context = c;
    HMENU menu = KwLoadMenu(g_app.lang, MAKEINTRESOURCEA(100));
    if (menu) {
        KwCullMenu(menu, kCulled1, 1, TRUE);
        KwCullMenu(menu, kCulled2, 2, TRUE);
        if (!Prefs_Get()->showTimePExploreWindowsMustRestart) KwCullMenu(menu, kCulled3, 1, TRUE);
        KwCullMenu(menu, kCulledDebug, sizeof kCulledDebug / sizeof kCulledDebug[0], TRUE);
        KwMenuReplaceTokens(menu);
        c->menu = menu;
        Keys_BuildAccelerators(7);
        // The manager has to exist before the next two calls: without it Frame_InitMenuManager
        // fails and Frame_ApplySkinToMenus has nobody to give the glyphs to.
        if (!g_frameMenus) g_frameMenus = static_cast<FrameMenus*>(Frame_ConstructMenuManager(g_frameMenusStorage));
        Frame_InitMenuManager();
        Frame_ApplySkinToMenus();
        SetMenu(window, menu);
        Mru_BuildMenu(window, Mru_GetList());
    }
    c->tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, window, nullptr,
                                 g_app.instance, nullptr);
    c->statusBar = StatusBar_Create(window, kStatusBarId);
    if (!Dock_CreateHost(c, kPaneIdDockHost)) return -1;
    if (!TrackView_CreateMainPane(window, kPaneIdTrackView)) return -1;
    return 0;
}

// Takes the frame apart while its window handle still exists, and clears the pointers to it only
// afterwards. The context is kept, because Frame_Destroy still saves the layout from it.
void OnDestroy(FrameContext* c) {
    HWND window = c->frame;
    Frame_RevokeDropTarget(c);
    Frame_DestroyPanes(c);
    if (c->statusBar) StatusBar_Destroy(c->statusBar);
    c->statusBar = nullptr;
    Keys_DestroyAccelerators();
    Frame_ReleaseMenuManager();
    BgOps_SetFrame(nullptr, nullptr);
    if (!(g_app.flags & kAppNoWindow)) KwWindowPlacement(window, g_app.settings, kSetFramePlacement, 0);
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    c->frame = nullptr;
    g_app.frame = nullptr;
    Project_SetFrameWindow(nullptr);
    // The exit code is 1 or 0 for a command line that wrote output, by whether that failed;
    // otherwise it is the last job's outcome.
    BOOL outputFailed = FALSE;
    if (App_CommandLineWroteOutput(&outputFailed))
        PostQuitMessage(outputFailed ? 1 : 0);
    else
        PostQuitMessage(BgOps_GetLastOutcome());
}

// Returning 0 without Frame_Close leaves the window open, so each question can stop the close.
// Jobs are settled first, then playback, then unsaved changes; the program's own autosave is
// deleted only once the user has decided about those changes.
LRESULT OnClose(FrameContext* c) {
    // A render shows its own progress window: cancel it and come back until it is gone.
    if (BgOps_CancelRenderDialog()) {
        PostMessageA(c->frame, WM_CLOSE, 0, 0);
        return 0;
    }
    if (!BgOps_ConfirmCancelBusy()) return 0;
    TransportUI_StopAll(1);
    if (!(g_app.flags & kAppNoWindow) && !Project_PromptSaveChanges(!g_app.restartOnExit)) return 0;
    AutoSave_DeleteOwn();
    Frame_Close(c);
    return 0;
}

// Nobody answers a question while the session ends: unsaved work goes into an autosave that
// the next start offers, and the frame closes. Without unsaved work, or when that autosave
// cannot be written, the frame closes as it always does.
void OnEndSession(FrameContext* c) {
    TransportUI_StopAll(1);
    if (!AutoSave_KeepForSessionEnd()) {
        // Goes through OnClose, with its questions.
        PostMessageA(c->frame, WM_CLOSE, 0, 0);
        return;
    }
    // Bypasses OnClose on purpose: its AutoSave_DeleteOwn would remove the autosave just written
    // for the next start.
    Frame_Close(c);
}

// Leaving the program gives up the video output and perhaps the media files; coming back posts
// WM_FRAME_REFRESH, and OnRefresh takes them up again. inDeactivate is set only while the leaving
// branch runs, so an activation that arrives in the middle of it is recognised.
void OnActivateApp(FrameContext* c, BOOL active) {
    if (active) {
        if (c->inDeactivate) {
            PostMessageA(c->frame, WM_FRAME_REFRESH, 1, 0);
        } else if (g_app.flags & kAppFrameStarted) {
            // Under the overlay the refresh is only noted; Frame_ResumeUi posts it once the
            // overlay is gone.
            if (c->overlay)
                c->refreshPending = TRUE;
            else
                PostMessageA(c->frame, WM_FRAME_REFRESH, 1, 0);
        }
    } else if (g_app.flags & kAppFrameStarted) {
        c->inDeactivate = TRUE;
        c->refreshPending = FALSE;
        // A popup (a modal loop with the popup flag) closes as accepted when the user leaves.
        if (App_IsModalLoopRunning() && (g_app.flags & kAppModalPopup)) {
            HWND popup = App_GetModalWindow();
            if (popup && IsWindowEnabled(popup)) App_EndModalLoop(popup, IDOK);
        }
        // WM_SETFOCUS or WM_MOUSEACTIVATE gives the focus back to this window on the return.
        c->savedFocus = GetFocus();
        if (Project_GetCurrent() && Project_CanReleaseMediaNow(Project_GetCurrent())) {
            // Another program may take the devices and the media while this one is away.
            VideoDrv_SetOutputActive(VideoDrv_Manager(), TRUE);
            VideoDrv_CloseSelected(VideoDrv_Manager());
            if (Prefs_Get()->closeMediaWhenInactive) {
                Project_ReleaseMediaFiles(Project_GetCurrent());
                c->mediaReleased = TRUE;
            } else if (tKWMEDIAPOOL* pool = MediaPool_GetGlobal()) {
                // The lock is held to the end of this branch, so the purge happens under it.
                ProjectWriteLock lock(Project_GetCurrent());
                MediaPool_PurgeUnused(pool);
            }
            ProjMixer_RefreshMidiInputMonitor(Project_GetCurrent(), FALSE);
        }
        c->inDeactivate = FALSE;
    }
    // The flag is passed straight on, so tips appear only while the program is active.
    if (c->tooltip) SendMessageA(c->tooltip, TTM_ACTIVATE, active, 0);
    if (active)
        g_app.flags |= kAppActive;
    else
        g_app.flags &= ~kAppActive;
}

void OnStarted(FrameContext* c, HWND splash) {
    // The splash's time counts from here, where the frame is on screen beside it: start-up may
    // have taken longer than that time, which would end the splash before anyone saw it.
    if (splash && splash == g_app.splash) App_RestartSplashTimer();
    if (c->trackViewWindow) SetFocus(c->trackViewWindow);
    // From here on OnActivateApp does its full work; activations before this change only the
    // tooltip and kAppActive.
    g_app.flags |= kAppFrameStarted | kAppActive;
    // With this switch the frame is just painted: no start-up files, no drop target, no idle
    // timer.
    if (g_app.flags & kAppExitSwitch) {
        UpdateWindow(c->frame);
        return;
    }
    App_SetUiChanged(kUiToolbar);
    Frame_OpenStartupFiles();
    App_SetUiChanged(kUiToolbar);
    StatusBar_Refresh();
    Frame_RegisterDropTarget(c);
    if (c->tooltip) SendMessageA(c->tooltip, TTM_ACTIVATE, TRUE, 0);
    App_EnableIdleTimer(TRUE);
}

// The refresh after activation or a resume: media changed on disk while the program was
// away (the external video output goes back to the preview first), the indicators, the MIDI
// inputs the deactivation closed, and every view.
void OnRefresh(FrameContext* c, WPARAM activated) {
    tKWPROJECT* p = Project_GetCurrent();
    // Media the deactivation closed come back whatever happened since (the check's own
    // conditions may have changed: a dialog closing is activity).
    const bool released = c->mediaReleased != FALSE;
    if (activated && (g_app.flags & kAppActive) && p &&
        (released || Project_CanReleaseMediaNow(p) || BeatMapper_IsRunning())) {
        VideoDrv_SetOutputActive(VideoDrv_Manager(), FALSE);
        if (released || Prefs_Get()->closeMediaWhenInactive) {
            // Cleared before the check, so that another refresh arriving during it does not take
            // the media for released once more.
            c->mediaReleased = FALSE;
            Frame_CheckMediaChanged(c);
        }
    }
    StatusBar_Refresh();
    if (p) ProjMixer_RefreshMidiInputMonitor(p, activated ? TRUE : FALSE);
    App_SetUiChanged(kUiRefresh);
}

// Windows is ending: a running job is cancelled only when the user agrees, then the project's
// changes are asked about.
LRESULT OnQueryEndSession() {
    if (BgOps_IsBusy()) {
        App_CloseSplash();
        // No is the default button. Keeping the job returns 0, which refuses the end of the
        // session.
        if (KwMsgBox(g_app.frame, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, App_GetString(1047)) != IDYES) return 0;
        BgOps_CancelCurrentJob();
        BgOps_WaitUntilIdle();
    }
    const LRESULT ok = Project_PromptSaveChanges(TRUE) != 0 ? 1 : 0;
    // A job that the prompt has started gets time to finish before Windows has its answer.
    BgOps_WaitUntilIdle();
    return ok;
}

// Help on a menu item: the ranges of numbered items share one topic each.
LRESULT OnHelp(FrameContext* c, const HELPINFO* info) {
    if (!info) return 1;
    const int id = info->iCtrlId;
    struct Range {
        int first, last;
        DWORD topic;
    };
    // Both ends of a range belong to it: 41490 lies in the first one and opens topic 3150. An id
    // in no range goes on to the popup help with Frame_HelpMap.
    static constexpr Range kRanges[] = {
        {41475, 41506, 3150}, {41550, 41575, 3200}, {41675, 41706, 3801}, {41750, 41775, 3802},
        {7027, 7282, 11200},  {6768, 7023, 11400},  {6512, 6767, 11450},  {7795, 8050, 11600},
        {7539, 7794, 11550},  {8300, 8499, 11950},
    };
    if (id >= 40118 && id <= 40127) {
        KwHelp_ContextHelp(0, c->frame, 1450, 8, nullptr);
        return 1;
    }
    for (const Range& r : kRanges) {
        if (id >= r.first && id <= r.last) {
            KwHelp_ContextHelp(0, c->frame, r.topic, 8, nullptr);
            return 1;
        }
    }
    KwHelp_ContextPopupHelp(0, c->frame, 0, id, Frame_HelpMap(), nullptr);
    return 1;
}

// A finished job's outcome: its failure, or a problem it collected on the way, in one box.
void ReportHook(BackgroundJob* job, HRESULT r) {
    BOOL details = FALSE;
    // A job that succeeded may still have left an error behind; the last error then takes the
    // place of the result, and the box shows its details.
    if (r >= 0) {
        r = KwErrorHandler_GetLastError();
        details = TRUE;
    }
    if (r == S_OK || r == S_FALSE) return;
    App_CloseSplash();
    // The path counts only when KWBGJOB_PATH is set and it is not empty; the box then names the
    // file without its folder.
    const char* file = (job->flags.load() & KWBGJOB_PATH) && job->path[0] ? KwGetFileNamePtrA(job->path) : nullptr;
    KwErrorHandler_MsgBox(g_app.frame, MB_ICONEXCLAMATION, job->error_op, r, file, details);
}

// The hooks get no context from their caller, so they take it from g_app and do nothing while
// there is none.
void SuspendHook() {
    if (g_app.context) Frame_SuspendUi(g_app.context, TRUE);
}
void ResumeHook() {
    if (g_app.context) Frame_ResumeUi(g_app.context);
}

}  // namespace

// Hands out the static array itself, so there is nothing to free; count may be null.
const UINT* Frame_CulledCommands(int* count) {
    if (count) *count = static_cast<int>(sizeof kAllCulled / sizeof kAllCulled[0]);
    return kAllCulled;
}

// FALSE tells the caller to go on with the message itself. That is also the answer before the
// manager exists and after its release.
BOOL Frame_HandleMenuMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (!g_app.context || !g_frameMenus) return FALSE;
    return g_frameMenus->MenuMan_HandleMessage(window, message, wParam, lParam, result);
}

// Builds the manager by placement new in memory that the caller provides, so object must have the
// size and alignment of FrameMenus; OnCreate passes g_frameMenusStorage. Null in gives null out.
CKwMenuManager* Frame_ConstructMenuManager(void* object) {
    if (!object) return nullptr;
    auto* menus = new (object) FrameMenus();
    menus->commandImages.clear();
    return menus;
}

// The result is that of MenuMan_Init; the command images are built whether or not it succeeded.
HRESULT Frame_InitMenuManager() {
    if (!g_frameMenus) return E_POINTER;
    const HRESULT hr = g_frameMenus->MenuMan_Init();
    g_frameMenus->BuildCommandImages();
    return hr;
}

// MenuMan_DeInit runs before the marks are destroyed, because the manager was given their image
// list, and before the destructor. The pointer ends as null, so a second call does nothing and a
// later frame can build a new manager in the same storage.
void Frame_ReleaseMenuManager() {
    if (!g_frameMenus) return;
    g_frameMenus->commandImages.clear();
    g_frameMenus->MenuMan_DeInit();
    if (g_menuMarks) ImageList_Destroy(g_menuMarks);
    g_menuMarks = nullptr;
    g_frameMenus->~FrameMenus();
    g_frameMenus = nullptr;
}

void Frame_ApplySkinToMenus() {
    // Menus are drawn with glyphs once the skin has the main buttons' images.
    const SkinGlyphList& glyphs = Skin_Get()->mainButtons;
    _kwmenuman_info info{};
    // Without a first image list in the skin the manager does not draw the items itself, and no
    // marks are made.
    info.ownerDraw = glyphs.lists[0] ? 1 : 0;
    info.commands = _kwmmskin_buttonimage{0, glyphs.width, glyphs.height, glyphs.lists[0], glyphs.lists[1],
                                          glyphs.lists[2]};
    // The marks follow the glyphs' size and the colours of the moment (a colour change comes here).
    if (g_menuMarks) ImageList_Destroy(g_menuMarks);
    g_menuMarks = info.ownerDraw ? MakeMenuMarks(glyphs.width, glyphs.height) : nullptr;
    info.checks = _kwmmskin_buttonimage{0, glyphs.width, glyphs.height, g_menuMarks, nullptr, nullptr};
    if (g_frameMenus) g_frameMenus->MenuMan_SetInfo(&info);
}

// The overlay is the suspended state: there is no separate flag that could disagree with it.
BOOL Frame_IsSuspended() {
    return g_app.context && g_app.context->overlay ? TRUE : FALSE;
}

// hr carries the first failure along: the later steps run only while it is a success, and the
// block near the end frees what exists, shows the error and returns null. Without a placement
// Windows chooses the position.
HWND Frame_Create(HINSTANCE instance, const WINDOWPLACEMENT* placement) {
    HRESULT hr = S_OK;
    Skin_Load(Skin_Get(), static_cast<LONG>(Prefs_Get()->skinID0To9));
    const UINT clipboardFormat = RegisterClipboardFormatA(kTrackViewClipFormat);
    if (!TrackView_RegisterClass(instance) || !VideoPreview_RegisterStatusClass(instance)) hr = E_OUTOFMEMORY;
    FrameContext* c = nullptr;
    if (SUCCEEDED(hr)) {
        // One structure serves three classes: between the registrations only procedure, cursor,
        // background and name change, while style and instance stay.
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS;
        wc.hInstance = instance;
        wc.lpfnWndProc = Dock_PaneWndProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kDockClass;
        const bool dock = KwRegisterClass(&wc) != 0;
        wc.lpfnWndProc = PlexiProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_APPSTARTING);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        wc.lpszClassName = kPlexiClass;
        const bool plexi = KwRegisterClass(&wc) != 0;
        wc.lpfnWndProc = Frame_WndProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kFrameClass;
        const bool frame = KwRegisterClass(&wc) != 0;
        if (!dock || !plexi || !frame) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr) && !(c = AllocContext())) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr) && !Frame_InitDocking(c)) hr = E_OUTOFMEMORY;
    HWND window = nullptr;
    if (SUCCEEDED(hr)) {
        c->clipboardFormat = clipboardFormat;
        DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
        if (placement && placement->showCmd == SW_MAXIMIZE) style |= WS_MAXIMIZE;
        const int x = placement ? placement->rcNormalPosition.left : CW_USEDEFAULT;
        const int y = placement ? placement->rcNormalPosition.top : CW_USEDEFAULT;
        // The context travels as the creation parameter to OnCreate. Only the position comes from
        // the placement; width and height start at 0. WS_EX_ACCEPTFILES is what brings
        // WM_DROPFILES.
        window = CreateWindowExA(WS_EX_ACCEPTFILES, kFrameClass, g_app.title, style, x, y, 0, 0, nullptr, nullptr,
                                 instance, c);
        if (!window) {
            hr = kErrWindow;
            // OnCreate may have published the context and the window before the creation failed,
            // so both pointers are taken back.
            if (g_app.context == c) g_app.context = nullptr;
            g_app.frame = nullptr;
            Frame_FreeDocking(c);
            std::free(c);
            // Keeps the common failure block below from freeing the context a second time.
            c = nullptr;
        }
    }
    if (FAILED(hr)) {
        Frame_FreeDocking(c);
        std::free(c);
        KwErrorHandler_MsgBox(nullptr, MB_ICONEXCLAMATION, kOpFrameStartup, hr, nullptr, 0);
        return nullptr;
    }
    App_SetMsgBoxOwner(window);
    Frame_SetHelpFiles(instance);
    Project_SetFrameWindow(window);
    // Static, because the job queue is given the address and calls the hooks long after this
    // function has returned.
    static const BgOpsFrameHooks hooks = {SuspendHook, ResumeHook, ReportHook};
    BgOps_SetFrame(window, &hooks);
    return window;
}

void Frame_SetHelpFiles(HINSTANCE instance) {
    for (int kind = 0; kind < 2; ++kind) {
        char path[MAX_PATH * 4] = "";
        KwHelp_CreateHelpFilePathEX(kind, instance, path, sizeof path);
        // The program's help ships as a web page beside it, for the contents and for the help
        // on items alike (its topics are the page's anchors): the viewer is the desktop's.
        if (!KwDoesFileExist(path)) {
            std::string page = path;
            // A dot counts only after the last slash: "/a/help.chm" becomes "/a/help.html", while
            // "/a.b/help" keeps its folder and becomes "/a.b/help.html".
            const size_t dot = page.rfind('.');
            if (dot != std::string::npos && page.find('/', dot) == std::string::npos) page.resize(dot);
            page += ".html";
            KwStrCopyN(path, page.c_str(), sizeof path);
        }
        KwHelp_SetHelpFilePath(kind, path);
    }
}

// The recent files are saved while the frame pointer may still be set, and the layout is saved
// before the docking data and the context go. The classes come last, since a class cannot be
// unregistered while a window of it exists.
LONG Frame_Destroy(HINSTANCE instance) {
    FrameContext* c = g_app.context;
    if (!(g_app.flags & kAppNoWindow)) Mru_Save(g_app.frame, Mru_GetList());
    VideoPreview_UnregisterStatusClass(instance);
    TrackView_CleanupClasses(instance);
    Skin_Free(Skin_Get());
    VideoDrv_ClearNotify(VideoDrv_Manager());
    // After Frame_Close this pointer is null already, because OnDestroy cleared it, so the window
    // is not destroyed twice.
    if (c && c->frame) DestroyWindow(c->frame);
    Frame_SaveLayout(c);
    Frame_FreeDocking(c);
    g_app.context = nullptr;
    std::free(c);
    KwUnregisterClass(kFrameClass, instance);
    KwUnregisterClass(kPlexiClass, instance);
    KwUnregisterClass(kDockClass, instance);
    return 1;
}

// The panes are switched one by one because floating ones are owned windows and not children, so
// they do not follow the frame. kAppPanesDisabled records the state for the rest of the program.
void Frame_EnablePanes(FrameContext* c, BOOL enable) {
    if (!c) return;
    if (c->trackViewWindow) EnableWindow(c->trackViewWindow, enable);
    if (c->dock)
        for (PaneRecord* pane : c->dock->panes)
            if (pane->window) EnableWindow(pane->window, enable);
    if (c->frame) EnableWindow(c->frame, enable);
    if (enable)
        g_app.flags &= ~kAppPanesDisabled;
    else
        g_app.flags |= kAppPanesDisabled;
}

// Does nothing when the overlay exists, so a repeated call cannot replace the saved focus with the
// overlay. Calls are not counted: one Frame_ResumeUi ends the suspension.
void Frame_SuspendUi(FrameContext* c, BOOL) {
    if (!c || !c->frame || c->overlay) return;
    // Outstanding painting is done first, since the overlay paints nothing of its own and shows
    // what lies beneath.
    UpdateWindow(c->frame);
    RECT rc;
    GetClientRect(c->frame, &rc);
    // The status bar stays uncovered: with a client height of 600 and a bar of 20 the overlay is
    // 580 high.
    if (c->statusBar && IsWindowVisible(c->statusBar)) rc.bottom -= c->statusHeight;
    c->overlay = CreateWindowExA(WS_EX_TRANSPARENT, kPlexiClass, "", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom,
                                 c->frame, nullptr, g_app.instance, nullptr);
    if (!c->overlay) return;
    Dock_CoverPanes(c, TRUE);
    // Raised after the panes have been dealt with, so that the overlay ends above the other
    // children.
    SetWindowPos(c->overlay, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Read before the overlay takes the focus. It is null when the focus is in another program.
    g_suspendedFocus = GetFocus();
    SetFocus(c->overlay);
    EnableMenuBar(c, FALSE);
}

void Frame_ResumeUi(FrameContext* c) {
    if (!c || !c->overlay) return;
    Dock_CoverPanes(c, FALSE);
    DestroyWindow(c->overlay);
    // Must be null before the SetFocus calls below, or WM_SETFOCUS would pass the focus to the
    // destroyed overlay.
    c->overlay = nullptr;
    App_CloseSplash();
    if (g_app.flags & kAppFrameActive) SetFocus(c->frame);
    // Comes after the frame has taken the focus, so the window that had it before the suspension
    // wins if it still exists.
    if (g_suspendedFocus && IsWindow(g_suspendedFocus)) SetFocus(g_suspendedFocus);
    g_suspendedFocus = nullptr;
    EnableMenuBar(c, TRUE);
    // Makes up for the refresh that OnActivateApp put off while the overlay was there.
    if (c->refreshPending) {
        c->refreshPending = FALSE;
        PostMessageA(c->frame, WM_FRAME_REFRESH, 1, 0);
    }
    if (c->statusBar) InvalidateRect(c->statusBar, nullptr, TRUE);
}

void Frame_CheckMediaChanged(FrameContext* c) {
    // Once at a time: the check may show boxes whose closing activates the frame again.
    if (!c || (c->flags & kFrameNoMediaCheck)) return;
    tKWPROJECT* p = Project_GetCurrent();
    if (!p) return;
    c->flags |= kFrameNoMediaCheck;
    // Paints what is outstanding before a check that can stop at a box.
    UpdateWindow(c->frame);
    Project_CheckMediaChanged(p);
    Chopper_OnMediaChange();
    c->flags &= ~kFrameNoMediaCheck;
}

void Frame_OnDisplaySettingsChange(LONG skin) {
    FrameContext* c = g_app.context;
    if (!c) return;
    if (c->trackViewWindow) TrackView_OnDisplaySettingsChange(c->trackViewWindow, skin);
    Dock_NotifyPanesOfSkin(c, skin);
    // Windows sends WM_SYSCOLORCHANGE to top-level windows only, so the dock host has to be told
    // by hand.
    if (c->dock && c->dock->host && c->dock->host->window) SendMessageA(c->dock->host->window, WM_SYSCOLORCHANGE, 0, 0);
}

void App_ApplySkinToFrame(LONG skin) {
    Frame_OnDisplaySettingsChange(skin);
    Toolbar_ApplySkinImages();
}

void Frame_Close(FrameContext* c) {
    c->flags |= 0x02;
    g_app.flags |= kAppClosing;
    // The open panes are recorded before DestroyWindow, because OnDestroy destroys them.
    Frame_RecordOpenPanes(c);
    DestroyWindow(c->frame);
}

void Frame_OpenStartupFiles() {
    HRESULT r = App_ProcessCommandLine(App_GetArguments(), 1);
    if (App_CommandLineWroteOutput(nullptr)) {
        // A line that saves or renders runs as a batch: it ends the program when it is done and
        // says what failed on the terminal rather than in a box nobody may be there to answer.
        if (FAILED(r)) std::fprintf(stderr, "trel40: the files of the command line could not be opened\n");
        // Posted, so that OnStarted finishes its remaining steps before the exit command is
        // handled.
        PostMessageA(g_app.frame, WM_COMMAND, kCmdIdExit, 0);
        return;
    }
    if (FAILED(r)) {
        // The box names the file: the last one the command line gave (never an empty name).
        std::string named;
        // Passes over the first argument, empty ones, those starting with '-' or '@', and those
        // whose only slash is the leading one. "/min" is therefore skipped, while "/m/a.trd" has a
        // second slash and counts as a file.
        for (const std::string& a : App_GetArguments())
            if (&a != &App_GetArguments().front() && !a.empty() && a[0] != '-' && a[0] != '@' &&
                (a[0] != '/' || a.find('/', 1) != std::string::npos))
                named = a;
        // Without a file: "An error occurred while opening one or more files."
        KwErrorHandler_MsgBox(g_app.frame, MB_ICONEXCLAMATION, named.empty() ? 22 : kOpLoadProject, r,
                              named.empty() ? nullptr : named.c_str(), 1);
        r = 0;
    }
    // A failed command line has set r to 0 above, so neither the recovery nor the last project
    // follows it. The order matters: recovery is offered whenever r is 1, even if the preference
    // or another instance then rules out the last project.
    if (r == 1 && AutoSave_OfferRecovery() && !g_app.anotherInstance && Prefs_Get()->openLastProject) {
        // Empty after a run that did not end cleanly (the preferences' validation).
        char last[MAX_PATH] = "";
        // A copy, because the name is needed again for the error box, while opening a project may
        // change the preference.
        KwStrCopyN(last, Prefs_Get()->lastOpenProject, sizeof last);
        if (last[0]) {
            r = OpenList_OpenFile(last);
            if (FAILED(r)) KwErrorHandler_MsgBox(g_app.frame, MB_ICONEXCLAMATION, kOpLoadProject, r, last, 0);
        }
    }
}

void Frame_OnMenuSelect(FrameContext* c, HMENU menu, UINT id, UINT flags) {
    if (!c || c->overlay) return;
    // No menu together with 0xFFFF means that the menu has closed. The text is cleared then, and
    // also over submenus, disabled items and the window menu.
    if ((!menu && flags == 0xFFFF) || (flags & (MF_POPUP | MF_DISABLED | MF_SYSMENU)) || id == 0) {
        StatusBar_SetHelpText("");
        return;
    }
    char text[340];
    Frame_MenuHelpText(id, text, sizeof text);
    StatusBar_SetHelpText(text);
}

// Pairs of command and topic, ended by 0, 0. They are built on the first call and kept in a static
// vector, so the pointer stays valid.
const DWORD* Frame_HelpMap() {
    // Topics of the popup help: the view commands and the web-page commands have sections of
    // their own; every other command of the main menu is its own topic.
    static const std::vector<DWORD> map = [] {
        std::vector<DWORD> rows;
        // 40001 gets topic 21001 and 40013 gets 21013.
        for (DWORD id = 40001; id <= 40013; ++id) rows.insert(rows.end(), {id, 21000 + id - 40000});
        // This block goes to other numbers: 40031 gets topic 20031.
        for (DWORD id = 40031; id <= 40047; ++id) rows.insert(rows.end(), {id, 20000 + id - 40000});
        static constexpr DWORD kOwn[] = {40100, 40101, 40102, 40103, 40104, 40105, 40112, 40113, 40200,
                                         40201, 40203, 40204, 40205, 40207, 40208, 40413, 40425, 40591,
                                         40900, 40909, 42900, 51021};
        for (DWORD id : kOwn) rows.insert(rows.end(), {id, id});
        rows.insert(rows.end(), {0, 0});
        return rows;
    }();
    return map.data();
}

// Works in two ways: items of a range with a base put their number or letter into the string they
// share, while other commands show their string with its tokens expanded.
void Frame_MenuHelpText(UINT id, char* out, int size) {
    struct Range {
        UINT first, last, string;
        int base;      // the number shown is id - base
        bool letter;   // shown as a letter, 'A' for 1
    };
    static constexpr Range kRanges[] = {
        {41475, 41506, 1467, 41474, false}, {41550, 41575, 1466, 41485, true}, {41675, 41706, 1465, 41674, false},
        {41750, 41775, 1464, 41685, true},  {6000, 6255, 1471, 0, false},      {6256, 6511, 2361, 0, false},
        {6512, 6767, 1469, 0, false},       {6768, 7019, 1468, 0, false},      {7023, 7023, 1468, 0, false},
        {7027, 7282, 1470, 0, false},       {7283, 8283, 1472, 0, false},      {8300, 8499, 2365, 0, false},
        {40140, 40144, 1002, 0, false},     {50881, 51000, 2354, 0, false},
    };
    // A command outside the ranges uses its own id as the string id.
    UINT string = id;
    const Range* range = nullptr;
    for (const Range& r : kRanges)
        if (id >= r.first && id <= r.last) {
            range = &r;
            string = r.string;
            break;
        }
    const char* format = g_app.lang ? KwGetString(g_app.lang, string) : "";
    if (range && range->base) {
        // 41475 gives 41475 - 41474 = 1, the first number; 41550 gives 41550 - 41485 = 65, the
        // letter 'A'.
        const int n = static_cast<int>(id) - range->base;
        if (range->letter) {
            // The letter's ordinal: the base leaves 'A' at 65.
            const char letter[2] = {static_cast<char>(n), 0};
            KwPrintFN(out, size, format, letter);
        } else {
            KwPrintFN(out, size, format, n);
        }
        return;
    }
    char copy[340];
    KwPrintFN(copy, sizeof copy, "%s", format);
    KwPrintFN(out, size, copy);  // expands $(AppName) and the other tokens
}

// Returns 1 only when the running job has a progress window and that window was sent IDCANCEL. The
// job may still be winding down then, which is why OnClose posts its close again.
LONG BgOps_CancelRenderDialog() {
    BackgroundJob* running = nullptr;
    LONG progress = 0, queued = 0, done = 0;
    HRESULT last = S_OK;
    if (!BgOps_GetStatus(&running, &progress, &queued, &done, &last) || !running) return 0;
    if (!Render_GetJobProgressWindow(running) || !g_app.context || !g_app.context->progressWindow) return 0;
    SendMessageA(g_app.context->progressWindow, WM_COMMAND, IDCANCEL, 0);
    return 1;
}

void Frame_OnJobsDone() {
    BgOps_RunCompletions();
}

// Reached from the status timer and from WM_FRAME_WORKER_IDLE. While a job is busy it refreshes
// text and progress; the first call after that writes how the work ended and how long it took.
void BgOps_UpdateStatusText() {
    BackgroundJob* running = nullptr;
    LONG progress = 0;
    LONG queued = 0;
    LONG done = 0;
    HRESULT last = S_OK;
    const LONG busy = BgOps_GetStatus(&running, &progress, &queued, &done, &last);
    if (busy) {
        char text[340] = "";
        if (running && running->text) running->text(running, text, sizeof text);
        // A modal job's window follows the status (the render's progress dialog).
        if (running && running->notify && (running->flags.load() & KWBGJOB_MODAL)) running->notify(nullptr, running, 275);
        StatusBar_SetJobText(TRUE, text);
        StatusBar_SetJobProgress(progress, done, queued);
        BeatMapper_NotifyCurrentPage(0, progress);
        return;
    }
    DWORD busyMs = 0;
    const LONG finished = BgOps_GetPeriod(&busyMs);
    // With no finished job in the period the last text is left as it is.
    if (finished > 0 && g_app.lang) {
        // Cancellation is tested before failure, so a cancelled job gets its own text however its
        // code is classed.
        const UINT id = last == KWERR_CANCELLED ? 1306 : FAILED(last) ? 1307 : 1308;
        char time[KW_PRINTF_MAXTEXT] = "";
        App_FormatBusyTime(busyMs, time);
        char text[340];
        KwPrintFN(text, sizeof text, KwGetString(g_app.lang, id), time);
        StatusBar_SetJobText(FALSE, text);
    }
    BeatMapper_NotifyCurrentPage(1, 100);
    BgOps_StatusTimerDone();
}

// Messages are offered in a fixed order, and the first taker ends the matter. WM_CREATE comes
// before the context lookup because OnCreate is what stores the context; whatever arrives earlier
// still goes to the default procedure.
LRESULT Frame_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) return OnCreate(window, reinterpret_cast<const CREATESTRUCTA*>(lParam));
    FrameContext* c = Context(window);
    if (!c) return DefWindowProcA(window, message, wParam, lParam);
    // Relies on the mouse messages having consecutive numbers from WM_MOUSEMOVE to WM_MOUSEWHEEL.
    if (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL && Frame_SplitterMouse(c, message, wParam, lParam)) return 0;
    // The window menu is the system's; every other pop-up passes the menu manager.
    if (!(message == WM_INITMENUPOPUP && HIWORD(lParam))) {
        LRESULT handled = 0;
        if (Frame_HandleMenuMessage(window, message, wParam, lParam, &handled)) return handled;
    }
    if (c->helpModeActive && HelpMode_FrameFilter(c, message, wParam, lParam, Frame_HelpMap())) return 1;
    switch (message) {
        case WM_DESTROY:
            OnDestroy(c);
            return 0;
        case WM_SIZE:
            Frame_LayoutChildren(c, wParam);
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_SETCURSOR:
            // TRUE ends the handling here; the default would set the arrow of the window class
            // again.
            if (reinterpret_cast<HWND>(wParam) == window && LOWORD(lParam) == HTCLIENT && Frame_SplitterCursor(c))
                return TRUE;
            break;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) {
                g_app.flags |= kAppFrameActive;
                // The keyboard comes back with the activation, whether by a click, a closed box
                // or another window going: to the pane that had it (WM_SETFOCUS).
                HWND focus = GetFocus();
                // The high word is non-zero for a minimised frame, which must not take the
                // keyboard. A focus already in the frame or one of its children is left alone.
                if (!HIWORD(wParam) && focus != window && !(focus && IsChild(window, focus))) SetFocus(window);
            } else {
                g_app.flags &= ~kAppFrameActive;
                HWND focus = GetFocus();
                // Kept for WM_SETFOCUS, which gives the focus back to this child on the next
                // activation.
                if (focus && IsChild(window, focus)) c->savedFocus = focus;
            }
            return 0;
        case WM_SETFOCUS:
            // The frame passes the focus on: to the overlay while suspended, else once to the
            // saved window, else to the track view.
            if (c->overlay) {
                SetFocus(c->overlay);
            } else if (c->savedFocus && IsWindow(c->savedFocus)) {
                SetFocus(c->savedFocus);
                c->savedFocus = nullptr;
            } else if (c->trackViewWindow) {
                SetFocus(c->trackViewWindow);
            }
            return 0;
        case WM_ENABLE:
            if (c->trackViewWindow) EnableWindow(c->trackViewWindow, static_cast<BOOL>(wParam));
            return 0;
        case WM_PAINT:
            Paint(c);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_CLOSE:
            return OnClose(c);
        case WM_ACTIVATEAPP:
            OnActivateApp(c, static_cast<BOOL>(wParam));
            return 0;
        case WM_NOTIFY:
            return 0;
        case WM_HELP:
            return OnHelp(c, reinterpret_cast<const HELPINFO*>(lParam));
        case WM_CONTEXTMENU: {
            if (c->overlay) return 0;
            HWND from = reinterpret_cast<HWND>(wParam);
            // Floating panes are owned windows, not children.
            if (from == window || !from || (!IsChild(window, from) && !Frame_PaneFromWindow(from))) break;
            SendMessageA(from, WM_SYSCOMMAND, kScMouseMenu, lParam);
            return 0;
        }
        case WM_SYSCHAR:
            // Bit 29 is set while Alt is held, so this is Alt+Backspace as a shortcut for undo.
            // The return keeps the default procedure from treating it as an unknown menu key.
            if (wParam == VK_BACK && (lParam & (1 << 29))) {
                SendMessageA(window, WM_COMMAND, kCmdIdUndo, 0);
                return 0;
            }
            break;
        case WM_MOUSEACTIVATE:
            // A click that brings the program back arrives while kAppActive is still off; the
            // focus returns to its old window before the click is handled.
            if (!(g_app.flags & kAppActive) && c->savedFocus && IsWindow(c->savedFocus)) {
                SetFocus(c->savedFocus);
                c->savedFocus = nullptr;
            }
            break;
        case WM_SYSCOLORCHANGE:
        case WM_SETTINGCHANGE: {
            KwKernel_UserPrefChanges(window, message, wParam, lParam);
            const LONG skin = static_cast<LONG>(Prefs_Get()->skinID0To9);
            const BOOL highColor = KwIsHighColor();
            // Only a change between high and low colour loads the skin again, and the menus then
            // have to be given the new glyph lists. Otherwise recolouring the loaded skin is
            // enough.
            if (highColor == g_app.highColor) {
                Skin_Recolor(Skin_Get());
            } else {
                g_app.highColor = highColor;
                Skin_Load(Skin_Get(), skin);
                Frame_ApplySkinToMenus();
            }
            App_ApplySkinToFrame(skin);
            return 0;
        }
        case kWmDeviceChange:
            if (VideoDrv_IsInterfaceChange(wParam, lParam)) App_SetUiChanged(kUiVideoDevices);
            return TRUE;
        case kWmQueryEndSession:
            return OnQueryEndSession();
        case kWmEndSession:
            // The settings are written before OnEndSession, which may destroy the frame.
            if (lParam && !(g_app.flags & kAppNoWindow)) {
                if (Project_GetCurrent()) Project_StoreNameGlobal(Project_GetCurrent());
                Prefs_Save(Prefs_Get());
                Keys_Save();
            }
            if (wParam) OnEndSession(c);
            return 0;
        case kWmSessionChange:
            switch (wParam) {
                case 1:
                case 3:
                case 6:
                    return 1;
                case 2:
                case 4:
                    // The console or the remote session went away: nobody hears the output.
                    TransportUI_StopAll(1);
                    return 1;
                default:
                    return 0;
            }
        case WM_QUERYNEWPALETTE:
        case WM_PALETTEISCHANGING:
        case WM_PALETTECHANGED:
            return App_HandlePaletteMessage(window, message, wParam, lParam);

        case WM_NCHITTEST: {
            const LRESULT hit = DefWindowProcA(window, message, wParam, lParam);
            // The overlay covers only the client area, so the menu bar has to be shut out here
            // while the interface is suspended.
            if (c->overlay && hit == HTMENU) return HTERROR;
            if (hit == HTCLIENT) {
                // lParam holds screen coordinates, while the splitters are looked up in client
                // coordinates. The hit test comes ahead of WM_SETCURSOR, so the zone is recorded
                // by the time the cursor is chosen.
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                ScreenToClient(window, &p);
                Frame_RecordSplitterZone(c, p);
            }
            return Frame_SizeGripHitTest(c, hit, lParam);
        }
        case WM_COMMAND:
            return Frame_OnCommand(c, LOWORD(wParam), lParam, HIWORD(wParam));
        case WM_INITMENUPOPUP:
            return 0;  // the window menu
        case WM_DROPFILES:
            return Frame_OnDropFiles(c, reinterpret_cast<HDROP>(wParam));
        case WM_TIMER:
            if (wParam == kBgOpsStatusTimer) BgOps_UpdateStatusText();
            return 0;
        case WM_MENUSELECT:
            Frame_OnMenuSelect(c, reinterpret_cast<HMENU>(lParam), LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_ENTERIDLE:
            return App_OnEnterIdle(window, wParam, lParam);
        case WM_FRAME_STARTED:
            OnStarted(c, reinterpret_cast<HWND>(wParam));
            return 0;
        case WM_FRAME_REFRESH:
            OnRefresh(c, wParam);
            return 0;
        case WM_FRAME_PLAY_END:
            TransportUI_Stop(Project_GetCurrent(), -1);
            return 0;
        case WM_FRAME_PLAY_STARTED:
            TransportUI_OnPlayStarted(wParam);
            return 0;
        case WM_FRAME_PLAY_STOPPED:
            TransportUI_OnPlayStopped(wParam, lParam);
            return 0;
        case WM_FRAME_PREVIEW_STARTED:
            TransportUI_OnPreviewStarted(wParam);
            return 0;
        case WM_FRAME_PREVIEW_STOPPED:
            TransportUI_OnPreviewStopped(wParam, lParam);
            return 0;
        case WM_FRAME_RESET_LENGTH:
            TransportUI_ResetLength();
            return 0;
        case WM_FRAME_TRANSPORT_CHANGED:
            TransportUI_MarkTransportChanged();
            return 0;
        case WM_FRAME_BUILD_PROXIES:
            // The message may be handled after the project has gone. A non-zero lParam is the id
            // of one medium; 0 builds the proxies of the whole project.
            if (Project_GetCurrent()) {
                if (lParam)
                    Media_BuildAudioProxyById(Project_GetCurrent(), static_cast<LONG>(lParam));
                else
                    Project_BuildAudioProxies(Project_GetCurrent());
            }
            return 0;
        case WM_FRAME_JOB_DONE:
        case WM_FRAME_JOB_UI_STEP:
        case WM_FRAME_JOB_SYNC_DONE:
            Frame_OnJobsDone();
            return 0;
        case WM_FRAME_WORKER_IDLE:
            BgOps_UpdateStatusText();
            // Long tracks added while files were opened get their wizard now.
            BeatMapper_RunForNewTracks();
            return 0;
        case WM_FRAME_NEW_PROJECT_WHEN_IDLE:
            // Holds up the frame until the jobs are done, so that none is still running when the
            // new project replaces the current one.
            BgOps_WaitUntilIdle();
            Project_New(FALSE);
            return 0;
        default:
            break;
    }
    if (message >= 0x600 && message <= 0x6C8) return 0;  // the engine's messages wait for the engine
    return DefWindowProcA(window, message, wParam, lParam);
}

// A result other than 0 means that the message became a command and must not be dispatched as a
// key as well. Without a menu manager the plain Windows function does the work.
int Frame_TranslateAccelerator(FrameContext* context, MSG* message) {
    if (!context || !context->accelerators || !context->frame) return 0;
    if (!g_frameMenus) return TranslateAcceleratorA(context->frame, context->accelerators, message);
    return g_frameMenus->MenuMan_TranslateAccelerator(context->frame, context->accelerators, message);
}
