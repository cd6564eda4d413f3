// Command dispatch and menu state (see cmddispatch.h): the table of the frame's commands with
// their handlers and error operations, the uniform failure report, the open and save commands,
// and the menu states by menu.
// Load: one call per command or menu opening; UI thread.
#include "app/shell/cmddispatch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/console/console.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/midi/midiengine.h"
#include "app/output/loopexport.h"
#include "app/prefsui/prefsheet.h"
#include "app/project/document/current.h"
#include "app/project/document/docshell.h"
#include "app/project/document/projprops.h"
#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/miditracks.h"
#include "app/project/model/project.h"
#include "app/project/model/trackmedia.h"
#include "app/project/model/shell_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/softsynth.h"
#include "app/chrome/dock.h"
#include "app/shell/dragdrop.h"
#include "app/shell/explorerpane.h"
#include "app/shell/fileopendlg.h"
#include "app/shell/mru.h"
#include "app/shell/netpubhost.h"
#include "app/shell/openlist.h"
#include "app/shell/timedisp.h"
#include "app/shell/standins.h"
#include "app/shell/helpmode.h"
#include "app/chrome/skins.h"
#include "app/chrome/toolbars.h"
#include "app/shell/trackcmds.h"
#include "app/shell/cdui.h"
#include "app/chopper/chopper.h"
#include "app/shell/undohist.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/midimonitor.h"
#include "app/trackview/busarea/busarea.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmarkers.h"
#include "app/tracklist/props/exteditmenu.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "app/shell/renderas.h"
#include "kernel/foundation/webmail.h"
#include "platform/commdlg.h"
#include "platform/files.h"
#include "platform/menu.h"
#include "platform/text.h"

namespace {

// Frame_OnCommand gives this as the status of a table row whose handler is null. E_NOTIMPL is
// negative, so the command ends in the failure message instead of passing silently.
constexpr HRESULT kNotSupported = E_NOTIMPL;
// The top bit is clear, so by its sign this counts as a success code. Frame_OnCommand therefore
// compares for it by name when it turns up as the last recorded error; a plain test for a negative
// value would miss it.
constexpr HRESULT kNotSetUp = static_cast<HRESULT>(0x0004E005);
constexpr UINT kCmdCloseDocked = 40602;
constexpr UINT kOpenBufferBytes = 64 * 1024;  // room for a multiple selection
// The maker's product-information pages (the address is the maker's to fill in).
constexpr const char* kMakerSite = "https://www.vantorel.example";
constexpr const char* kProductCode = "TREL40";
constexpr const char* kCommunitySite = "https://community.vantorel.example/";

// Null when there is no current project. The handlers that hand the project to a command of its
// own test for this first and answer 1.
tKWPROJECT* Current() {
    return Project_GetCurrent();
}

// The high bit of GetKeyState's 16-bit answer is set while the key is down, and the low bit is the
// toggle state, so the mask is needed. The state is the one that belongs to the message being
// handled, not the key's position at this instant.
bool ShiftHeld() {
    return (GetKeyState(VK_SHIFT) & 0x8000) != 0;
}

using Handler = HRESULT (*)(FrameContext* c, UINT command, LPARAM lParam, UINT notification);

// The cancel request has to come before the wait, or the wait would last as long as the job does.
// The handlers answer 1 for "nothing to report": it is S_FALSE, a success code, so on its own it
// brings up no message in Frame_OnCommand.
HRESULT DoCancel(FrameContext*, UINT, LPARAM, UINT) {
    BgOps_CancelCurrentJob();
    BgOps_WaitUntilIdle();
    return 1;
}

// When Project_PromptSaveChanges answers zero the project is left alone and hr keeps its quiet 1.
// Holding Shift passes FALSE to Project_New, which is the same call DoClose makes.
HRESULT DoNew(FrameContext*, UINT, LPARAM, UINT) {
    HRESULT hr = 1;
    if (Project_PromptSaveChanges(TRUE)) hr = Project_New(ShiftHeld() ? FALSE : TRUE);
    App_SetUiChanged(kUiToolbar);
    return hr;
}

HRESULT DoClose(FrameContext*, UINT, LPARAM, UINT) {
    HRESULT hr = 1;
    if (Project_PromptSaveChanges(TRUE)) hr = Project_New(FALSE);
    App_SetUiChanged(kUiToolbar);
    return hr;
}

HRESULT DoOpen(FrameContext* c, UINT, LPARAM, UINT) {
    return Cmd_OpenFiles(c);
}
HRESULT DoSave(FrameContext* c, UINT, LPARAM, UINT) {
    return Cmd_SaveProject(c);
}
HRESULT DoSaveAs(FrameContext* c, UINT, LPARAM, UINT) {
    return Cmd_SaveProjectAs(c);
}
// A cancelled render is no failure to report.
HRESULT DoRenderAs(FrameContext*, UINT, LPARAM, UINT) {
    const HRESULT hr = Render_RenderAs(Current());
    return hr == KWRENDER_E_CANCELLED ? 1 : hr;
}
HRESULT DoCdCommand(FrameContext* c, UINT command, LPARAM, UINT) { return CdUI_OnCommand(c->frame, command); }
HRESULT DoSaveLoops(FrameContext*, UINT, LPARAM, UINT) {
    const HRESULT hr = LoopExport_SaveTracksOrLoops(Current());
    return hr == KWRENDER_E_CANCELLED ? 1 : hr;
}
HRESULT DoRenderToNewTrack(FrameContext*, UINT, LPARAM, UINT) {
    const HRESULT hr = Render_ToNewTrack(Current(), 0, 0);
    return hr == KWRENDER_E_CANCELLED ? 1 : hr;
}
HRESULT DoRecentFile(FrameContext* c, UINT command, LPARAM, UINT) {
    return Mru_OpenEntry(c->frame, static_cast<LONG>(command - kMruFirstCommand), Mru_GetList());
}

HRESULT DoProjectProperties(FrameContext* c, UINT, LPARAM, UINT) {
    // Without a project no sheet is shown, and the command still ends quietly with 1.
    if (tKWPROJECT* p = Current()) ProjProps_ShowProjectSheet(c->frame, 0, p);
    App_SetUiChanged(kUiToolbar);
    return 1;
}

// The page id comes in lParam (0 from the menu: the General page).
HRESULT DoPreferences(FrameContext* c, UINT, LPARAM lParam, UINT) {
    Prefs_ShowSheet(c->frame, Prefs_Get(), static_cast<UINT>(lParam));
    App_SetUiChanged(kUiToolbar);
    return 1;
}

HRESULT DoExit(FrameContext* c, UINT, LPARAM, UINT) {
    // The close is posted, not sent, so WM_CLOSE waits in the message queue and does not run
    // inside this handler with the command dispatch still on the stack.
    PostMessageA(c->frame, WM_CLOSE, 0, 0);
    return 1;
}

HRESULT DoAbout(FrameContext* c, UINT, LPARAM, UINT) {
    App_ShowAboutBox(c->frame);
    return 1;
}

// The edit history: undo, redo, undo everything, forget everything; a drop-down's choice
// carries its number of steps where a command's notification code goes.
HRESULT DoHistory(FrameContext*, UINT command, LPARAM, UINT steps) {
    // steps is the notification parameter of Frame_OnCommand under another name, passed on
    // unchanged. The result is kept until the interface has been marked as changed, so a failed
    // step refreshes the display as well.
    const HRESULT hr = UndoHist_OnCommand(command, steps);
    App_SetUiChanged(kUiToolbar | kUiRefresh);
    return hr;
}

// The sync toggles of the transport front end (each answers 1 while playing or recording, and
// when it opened the Sync page instead).
HRESULT DoSync(FrameContext*, UINT command, LPARAM, UINT) {
    switch (command) {
        case 40540: return TransportUI_ToggleExternalSync();
        case 40541: return TransportUI_ToggleGenerateMtc();
        case 40543: return TransportUI_ToggleGenerateMidiClock();
        default: return S_OK;
    }
}

// The switch picks the preference and one line below flips it, turning zero into 1 and any other
// value into 0. A new id routed here needs its own case: without one it falls to the default and
// flips quickFadeEventEdges. The matching check marks are set in Frame_OnInitMenuPopup.
HRESULT DoToggle(FrameContext*, UINT command, LPARAM, UINT) {
    AppPrefs* prefs = Prefs_Get();
    BOOL* flag = nullptr;
    switch (command) {
        case 40225: flag = &prefs->setting10222; break;  // envelopes follow their events
        case 40233: flag = &prefs->setting10019; break;  // ripple edits
        case 42930: flag = &prefs->setting10170; break;  // play while recording
        case 50748: flag = &prefs->realTimeRuler; break;
        case 50827: flag = &prefs->videoRulerVisible; break;
        case 50877: flag = &prefs->busTrackRulerVisible; break;
        default: flag = &prefs->quickFadeEventEdges; break;  // 51026 Quick Fade Edges
    }
    *flag = !*flag;
    App_SetUiChanged(kUiToolbar);
    return 1;
}

// 40503 switches snapping itself on and off. 40504 changes the mode, so it first forces snapping
// on, then swaps setting10044 between 1 and 4095: from 1 it goes to 4095, and from any other value
// to 1. UpdateSnapItems reads the same two settings, with 1 as the checked state of 40504.
HRESULT DoSnapping(FrameContext*, UINT command, LPARAM, UINT) {
    AppPrefs* prefs = Prefs_Get();
    if (command == 40503) {
        prefs->setting10103 = prefs->setting10103 ? 0 : 1;
    } else {
        prefs->setting10103 = 1;
        prefs->setting10044 = prefs->setting10044 == 1 ? 4095 : 1;
    }
    App_SetUiChanged(0x4004);
    return 1;
}

HRESULT DoDeleteTracks(FrameContext*, UINT, LPARAM, UINT) {
    tKWPROJECT* p = Current();
    return p ? Cmd_DeleteTracks(p, nullptr) : 1;
}

HRESULT DoInsertMidiTrack(FrameContext*, UINT, LPARAM, UINT) {
    tKWPROJECT* p = Current();
    return p ? Project_InsertNewMidiTrack(p) : 1;
}

HRESULT DoInsertSoftSynth(FrameContext*, UINT, LPARAM, UINT) {
    tKWPROJECT* p = Current();
    return p ? ProjMixer_InsertSoftSynth(p, TRUE) : 1;
}

HRESULT DoStatusBar(FrameContext* c, UINT, LPARAM, UINT) {
    Frame_ToggleStatusBar(c);
    return 1;
}

HRESULT DoForcedFailure(FrameContext*, UINT, LPARAM, UINT) {
    // The exclusive or flips this one bit and leaves the other application flags as they are. The
    // check mark of 42937 in Frame_OnInitMenuPopup shows the same bit.
    g_app.flags ^= kAppForcedAllocFail;
    return 1;
}

HRESULT DoWhatsThis(FrameContext* c, UINT, LPARAM, UINT) {
    HelpMode_Enter(c);
    return 1;
}

// 42922 asks for one particular place in the help, with the arguments 1001 and 15, and 40900 opens
// it with zeros. A nonzero answer ends the command; zero leads to one of two messages, depending
// on whether the help file exists on disk.
HRESULT DoHelp(FrameContext* c, UINT command, LPARAM, UINT) {
    const INT_PTR opened = command == 42922 ? KwHelp_ContextHelp(1, c->frame, 1001, 15, nullptr)
                                            : KwHelp_ContextHelp(1, c->frame, 0, 0, nullptr);
    if (opened) return 1;
    // No viewer took it: say where the help is, or that it is missing.
    char path[MAX_PATH * 4] = "";
    // path starts as an empty string, so if nothing is written to it the test below fails and the
    // second message falls back to the bare file name.
    KwHelp_GetHelpFilePath(1, path, sizeof path);
    if (path[0] && KwDoesFileExist(path))
        KwMsgBox(c->frame, MB_ICONINFORMATION | MB_OK,
                 "The help could not be opened with the desktop's viewer. It is the web page\r\n%s", path);
    else
        KwMsgBox(c->frame, MB_ICONINFORMATION | MB_OK, "The help file was not found. It belongs beside the program as\r\n%s",
                 path[0] ? path : "trel40.html");
    return 1;
}

// The maker's product-information page with the place asked for.
HRESULT DoTimePane(FrameContext* c, UINT, LPARAM, UINT notification) {
    // From the menu it toggles; from a key or button it opens or comes to the front.
    if (!Dock_OpenPaneById(c, kTimePaneId, notification == 0) && !c->panes[kTimePaneId]) return S_OK;
    // Reached when Dock_OpenPaneById answered nonzero or the frame still has a record of the pane.
    // A toggle that took the pane away has returned above, so the focus is not sent to a pane that
    // is gone.
    Frame_SetFocusPane(c, kTimePaneId);
    return S_OK;
}

// The command chooses the place, and two of them also add the version: 40914 asks for
// Place=Updates with Version=4.0 and Build=215. Ids without a case, such as 40906, keep "Home".
// 40908 and 50674 use fixed addresses and ignore the place. A browse result of 32 or less counts
// as failure, the convention of ShellExecute.
HRESULT DoWebPage(FrameContext* c, UINT command, LPARAM, UINT) {
    const char* place = "Home";
    bool withVersion = false;
    switch (command) {
        case 40047: place = "Media"; break;
        case 40903: place = "News"; break;
        case 40904: place = "faq"; break;
        case 40905: place = "Support"; break;
        case 40907: place = "Feedback"; withVersion = true; break;
        case 40914: place = "Updates"; withVersion = true; break;
        default: break;
    }
    char address[KW_PRINTF_MAXTEXT];
    if (command == 40908)
        KwPrintFN(address, sizeof address, "%s/", kMakerSite);
    else if (command == 50674)
        KwPrintFN(address, sizeof address, "%s", kCommunitySite);
    else if (withVersion)
        KwPrintFN(address, sizeof address, "%s/productinfo.asp?Product=%s&Version=%d.%d&Build=%d&Place=%s", kMakerSite,
                  kProductCode, 4, 0, 215, place);
    else
        KwPrintFN(address, sizeof address, "%s/productinfo.asp?Product=%s&Place=%s", kMakerSite, kProductCode, place);
    // A desktop without a browser (no opener, or one that gives up) leaves the user the address.
    if (Internet_BrowseWebPage(c->frame, address) <= 32)
        KwMsgBox(c->frame, MB_ICONINFORMATION | MB_OK,
                 "The page could not be opened with the desktop's browser. Its address is\r\n%s", address);
    return 1;
}

HRESULT DoSkin(FrameContext* c, UINT command, LPARAM, UINT) {
    // The table sends 50662 to 50665 here, which gives skins 0 to 3. The menu's radio mark adds
    // the same base again, so both must change together. Choosing the skin already in use returns
    // early and loads nothing.
    const LONG skin = static_cast<LONG>(command - 50662);
    if (static_cast<LONG>(Prefs_Get()->skinID0To9) == skin) return 1;
    Prefs_Get()->skinID0To9 = static_cast<DWORD>(skin);
    const HRESULT hr = Skin_Load(Skin_Get(), skin);
    App_ApplySkinToFrame(skin);
    Frame_ApplySkinToMenus();
    App_SetUiChanged(kUiToolbar);
    InvalidateRect(c->frame, nullptr, TRUE);
    return hr;
}

// View > Toolbar and the other toolbars; a pane that cannot be made is out of memory.
HRESULT DoToolbar(FrameContext* c, UINT command, LPARAM, UINT) {
    // The distance from kCmdToolbarFirst is the toolbar's index. Any zero answer is turned into
    // E_OUTOFMEMORY below and reported under kOpToolbar, the operation of this table row.
    const LONG made = Toolbar_TogglePane(c->frame, static_cast<int>(command - kCmdToolbarFirst));
    if (Toolbar_MainPane()) App_SetUiChanged(kUiToolbar);
    return made ? 1 : E_OUTOFMEMORY;
}

HRESULT DoCustomizeToolbar(FrameContext*, UINT, LPARAM, UINT) {
    Toolbar_Customize();
    return 1;
}

// The floating panes (and top-level ones), visible, in the order they were made.
std::vector<HWND> FloatingPaneWindows(FrameContext* c, bool iconic) {
    std::vector<HWND> out;
    // Without a frame or dock the list is empty, which the callers read as no windows: the arrange
    // items are greyed and DoArrangePanes moves nothing.
    if (!c || !c->dock) return out;
    for (PaneRecord* p : c->dock->panes) {
        const DWORD kind = p->flags & kPaneKindMask;
        // Records without a window, docked kinds and toolbars are passed over. A kind of 0 is let
        // through as well as kPaneFloating, since top-level panes are arranged together with the
        // floating ones.
        if (!p->window || (kind != kPaneFloating && kind != 0) || (p->flags & kPaneToolbar)) continue;
        // IsIconic answers a BOOL, which may be any nonzero number, so it is reduced to a bool
        // before it is compared with iconic. The caller thus gets either the minimised windows or
        // the others, not a mixture.
        if (!IsWindowVisible(p->window) || (IsIconic(p->window) != FALSE) != iconic) continue;
        out.push_back(p->window);
    }
    return out;
}

// The part of the screen the floating panes are arranged over: the frame's track area.
RECT ArrangeArea(FrameContext* c) {
    RECT area{};
    // Without a track view the panes are arranged over the whole client area of the frame.
    HWND over = c->trackViewWindow ? c->trackViewWindow : c->frame;
    GetClientRect(over, &area);
    // A RECT is laid out as two POINTs, top left and bottom right, hence the cast and the count of
    // 2. Mapping to a null window gives screen coordinates, which SetWindowPos expects for windows
    // that are not children.
    MapWindowPoints(over, nullptr, reinterpret_cast<POINT*>(&area), 2);
    return area;
}

// Cascade (40603), tile one above the other (40604) or side by side (40605) the floating
// panes; arrange icons (40606) lines the minimised ones up along the area's bottom.
HRESULT DoArrangePanes(FrameContext* c, UINT command, LPARAM, UINT) {
    const RECT area = ArrangeArea(c);
    const std::vector<HWND> windows = FloatingPaneWindows(c, command == 40606);
    const int n = static_cast<int>(windows.size());
    const int width = area.right - area.left, height = area.bottom - area.top;
    // One caption height and a little more per window keeps the title bar of each cascaded pane in
    // view. With a caption of 23 pixels the step is 27, so the third window lies 54 pixels right
    // of and below the first.
    const int step = GetSystemMetrics(SM_CYCAPTION) + 4;
    // With no windows the body does not run, so the divisions by n below cannot divide by zero.
    for (int i = 0; i < n; ++i) {
        RECT r{};
        GetWindowRect(windows[static_cast<size_t>(i)], &r);
        int x = area.left, y = area.top, w = r.right - r.left, h = r.bottom - r.top;
        switch (command) {
            case 40603: x += i * step, y += i * step; break;
            // Multiplying before dividing keeps the rounding from adding up from window to window.
            // For a height of 100 and three windows the tops are 0, 33 and 66, each window is 33
            // high, and one pixel stays free at the bottom.
            case 40604: y += i * height / n, w = width, h = height / n; break;
            case 40605: x += i * width / n, w = width / n, h = height; break;
            // The icons keep their own size. Each is placed by its own width plus a gap of 2 and
            // stands on the bottom edge of the area, so the row is even as long as the minimised
            // windows are equally wide.
            default: x += i * (w + 2), y = area.bottom - h; break;
        }
        // SWP_NOZORDER makes the null insert-after window meaningless, so the stacking order stays
        // as it is, and SWP_NOACTIVATE keeps the focus from jumping from pane to pane during the
        // loop.
        SetWindowPos(windows[static_cast<size_t>(i)], nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return 1;
}

// The panes' own commands (focus and show a pane, close the docked panes in one pass, the
// docked pane's system commands) belong to the dock host.
HRESULT DoPaneCommand(FrameContext* c, UINT command, LPARAM lParam, UINT notification) {
    Dock_OnFrameCommand(c, command, lParam, notification);
    return 1;
}

// --- Commands carried out by the main track view and its track list ---

TrackViewWnd* MainView() {
    return TrackView_GetMainView();
}

// The window that has the keyboard focus, or the one of the frame's panes it lies in.
bool HasFocus(HWND pane) {
    HWND focus = GetFocus();
    // IsChild is true for descendants at any depth, so an edit box inside a pane counts as the
    // pane having the focus. GetFocus answers null when the focus is not with a window of this
    // thread, and the result is then false.
    return pane && focus && (focus == pane || IsChild(pane, focus));
}

bool TrackViewFocused(FrameContext* c) {
    return HasFocus(c->trackViewWindow);
}

// True also means that Chopper_GetView answered a view, which is what lets DoSelectAll use the
// view's window without testing the pointer again.
bool ChopperFocused() {
    TrackViewWnd* chopper = Chopper_GetView();
    return chopper && HasFocus(chopper->hwnd);
}

// The edit commands go to whichever window has the focus (a lane, the console, an edit box).
HRESULT DoEditMessage(FrameContext* c, UINT command, LPARAM, UINT) {
    // WM_CLEAR is the starting value, so the ids without a case, 40207 and 41152, delete. The
    // other ids sent here by the table are 40203 to 40205 and 41169, which cut, copy and paste.
    UINT message = WM_CLEAR;
    switch (command) {
        case 40203: case 41167: case 50675: message = WM_CUT; break;
        case 40204: case 41168: case 50676: message = WM_COPY; break;
        case 40205: case 41169: case 50677: message = WM_PASTE; break;
        default: break;
    }
    HWND focus = GetFocus();
    // When nothing has the focus, or the frame itself does, the message goes to the track view,
    // since the frame is not the place to edit anything.
    if (!focus || focus == c->frame) focus = c->trackViewWindow;
    if (focus) SendMessageA(focus, message, 0, 0);
    return 1;
}

HRESULT DoTrim(FrameContext* c, UINT command, LPARAM, UINT) {
    // Unlike DoToTrackView this asks for the focus first: a trim chosen while another pane is in
    // use does nothing.
    if (TrackViewFocused(c)) SendMessageA(c->trackViewWindow, WM_COMMAND, command, 0);
    return 1;
}

HRESULT DoSelectAll(FrameContext* c, UINT, LPARAM, UINT) {
    // Message numbers from WM_USER to 0x7FFF are private to a window class, so this one may go
    // only to windows known to understand it. That is why the handler names the track view and the
    // Chopper and does not send to whatever has the focus, as DoEditMessage can with the standard
    // messages.
    constexpr UINT kSelectAll = 0x7F09;
    const WPARAM shift = ShiftHeld() ? 1 : 0;
    if (TrackViewFocused(c))
        SendMessageA(c->trackViewWindow, kSelectAll, shift, 0);
    else if (ChopperFocused())
        SendMessageA(Chopper_GetView()->hwnd, kSelectAll, shift, 0);
    return 1;
}

HRESULT DoPasteSpecial(FrameContext* c, UINT command, LPARAM, UINT) {
    constexpr UINT kPasteSpecial = 0x7F07;
    // wParam tells the two paste commands apart: 1 for 40213 and 0 for 41421. Cmd_InitEditMenu
    // enables both under the same condition.
    if (TrackViewFocused(c)) SendMessageA(c->trackViewWindow, kPasteSpecial, command == 40213 ? 1 : 0, 0);
    return 1;
}

HRESULT DoEditTool(FrameContext*, UINT command, LPARAM, UINT) {
    // The tool number is the distance from 40226, so the row 40226 to 40232 gives tools 0 to 6.
    // The radio mark in Frame_OnInitMenuPopup turns the number back into an id with the same base.
    if (TrackViewWnd* view = MainView()) TrackView_SetEditTool(view, static_cast<int>(command - 40226));
    App_SetUiChanged(kUiToolbar);
    return 1;
}

HRESULT DoCycleTool(FrameContext*, UINT command, LPARAM, UINT) {
    if (TrackViewWnd* view = MainView()) TrackView_CycleEditTool(view, command == 50615 ? 1 : 0);
    App_SetUiChanged(kUiToolbar);
    return 1;
}

// Commands the track view's own command table carries out.
HRESULT DoToTrackView(FrameContext* c, UINT command, LPARAM lParam, UINT notification) {
    // The message has the shape of an ordinary WM_COMMAND, with the id in the low word and the
    // notification in the high word. Both are cut to 16 bits; the ids in the table fit, as they
    // stay below 65536.
    if (c->trackViewWindow) SendMessageA(c->trackViewWindow, WM_COMMAND, MAKEWPARAM(command, notification), lParam);
    return 1;
}

// Markers and regions go to the Chopper when it has the focus, else to the main view.
HRESULT DoMarker(FrameContext* c, UINT command, LPARAM, UINT) {
    if (ChopperFocused())
        Chopper_RunCommand(command);
    else if (c->trackViewWindow)
        SendMessageA(c->trackViewWindow, WM_COMMAND, command, 0);
    return 1;
}

// The volume, pan and automation envelopes of the focused bus row, or of the focus track.
HRESULT DoEnvelope(FrameContext* c, UINT command, LPARAM, UINT) {
    // A focused bus row gets the bare command. For a track the message carries more: its index in
    // the high word, where a notification would stand, and its pointer in lParam. The receiver can
    // tell the two apart by lParam, which is 0 for the bus case.
    TrackViewWnd* view = MainView();
    if (!view || !c->trackViewWindow) return 1;
    if (TrackView_IsBusAreaFocused(view)) {
        SendMessageA(c->trackViewWindow, WM_COMMAND, command, 0);
        return 1;
    }
    tKWTRACK* track = Cmd_GetFocusTrack();
    if (!track) return 1;
    // Cmd_GetFocusTrack has already answered a track, so there is a focus index of 0 or more here
    // and -1 does not get packed into the high word.
    const LONG index = TrackView_GetFocusTrack(view);
    SendMessageA(c->trackViewWindow, WM_COMMAND, MAKEWPARAM(command, index), reinterpret_cast<LPARAM>(track));
    return 1;
}

HRESULT DoTransport(FrameContext*, UINT command, LPARAM, UINT notification) {
    TrackViewWnd* view = MainView();
    if (!view) return 1;
    switch (command) {
        case 40301: TrackView_TransportPlay(view, 0); break;
        case 40302: TrackView_TransportStop(view, 0); break;
        // Pause stops where the play is, the cursor there, and plays on from it (as Enter).
        case 40303: TrackView_TogglePlayMoveCursor(view); break;
        case 40304:
        case 40307:
            // The step commands depend on the notification: 2 moves by -100 for 40304 or 100 for
            // 40307, and 3 makes a call with a step of 0 and a last argument of 1. Other codes,
            // the 0 of a menu among them, move nothing.
            if (notification == 2) TrackView_StepCursor(view, command == 40304 ? -100 : 100, 0, 0);
            else if (notification == 3) TrackView_StepCursor(view, 0, 0, 1);
            break;
        case 40305:
            // The cursor is set before the view follows it; the other way round the view would
            // scroll to the old place. The same order holds for 40306 below.
            TrackView_SetCursorAt(view, 0, 1);
            TrackView_FollowCursor(view, 0);
            break;
        case 40306:
            // Without a project there is no length to go to, so the cursor stays where it is and
            // the view just follows it.
            if (tKWPROJECT* p = Current()) TrackView_SetCursorAt(view, Project_GetLengthTicks(p), 1);
            TrackView_FollowCursor(view, 0);
            break;
        case 40308: TrackView_TransportPlay(view, 1); break;
        case 40310: TrackView_TransportRecord(view, 0); break;
        case 40314: TrackView_ToggleLoop(view); break;
        case 40315: TrackView_TransportPlay(view, 2); break;
        case 40316: TrackView_TogglePlay(view, ShiftHeld() ? 1 : 0); break;
        default: break;
    }
    App_SetUiChanged(kUiToolbar);
    return 1;
}

HRESULT DoZoom(FrameContext*, UINT command, LPARAM, UINT) {
    TrackViewWnd* view = MainView();
    if (!view) return 1;
    // These two are the smallest int and the one above it, so they cannot be mistaken for an
    // ordinary slider step. They are written as unsigned numbers and cast because 0x80000000 does
    // not fit a positive int.
    constexpr int kDefault = static_cast<int>(0x80000000u);
    constexpr int kWhole = static_cast<int>(0x80000001u);
    switch (command) {
        case 40400:
        case 40401:
        case 40402: {
            // 40400 passes the default marker for both sliders and 40401 the whole marker for
            // both. 40402 makes two calls: the first with a zoom of 0 and the default height, the
            // second with the default zoom and a height of 0.
            const int zoom = command == 40401 ? kWhole : command == 40400 ? kDefault : 0;
            const int height = command == 40401 ? kWhole : kDefault;
            TrackView_StepZoomSlidersDefault(view, zoom, height);
            if (command == 40402) TrackView_StepZoomSlidersDefault(view, kDefault, 0);
            TrackView_FollowCursor(view, 0);
            const LONG focus = TrackView_GetFocusTrack(view);
            // The focus index is negative when no track has the focus, and there is then no row to
            // bring into view. This comes last because the new row heights decide what is visible.
            if (focus >= 0) TrackList_EnsureTrackVisible(view, focus, FALSE);
            break;
        }
        case 40406: TrackList_ToggleMinimizeAll(view, TRUE); break;
        case 40407: TrackView_ResetTimeExtent(view); break;
        default: break;
    }
    return 1;
}

HRESULT DoTrackListAndDock(FrameContext* c, UINT command, LPARAM, UINT) {
    TrackViewWnd* view = MainView();
    switch (command) {
        case 40420:
        case 40421: {
            const bool collapsed = c->dock && c->dock->bottomHeight <= kCollapsedHeight;
            // The area opens in one case: setting10379 is on and the area is already collapsed.
            // With the setting on and the area open it collapses, and with the setting off it
            // collapses whatever its state. The track list gets the same value, so the two stay in
            // step.
            const BOOL collapse = !(Prefs_Get()->setting10379 && collapsed);
            Frame_SetBottomAreaCollapsed(c, collapse);
            if (view) TrackList_SetHidden(view, collapse);
            break;
        }
        case 40422:
        case 40423:
            if (view) TrackList_ToggleHidden(view);
            break;
        default:
            // The table sends 40424 and 40454 here.
            Frame_ToggleBottomArea();
            break;
    }
    return 1;
}

HRESULT DoNextPane(FrameContext* c, UINT command, LPARAM, UINT) {
    if (command == 40452)
        Frame_FocusNextPane(c);
    else
        Frame_FocusPreviousPane(c);
    return 1;
}

HRESULT DoGridSpacing(FrameContext*, UINT command, LPARAM, UINT) {
    // The index is not tested, so the table rows are what keep it in range: 40510 to 40512 give
    // rows 0 to 2, and 40515 to 40528 give rows 5 to 18. Widening those table rows needs as many
    // entries in the grid table.
    const MarkerBarGridRow& row = MarkerBar_GridRows()[command - 40510];
    if (row.value == -1) return 1;  // the two rows no spacing uses
    // The setting is what the menus read and what remains without a view; the open view has to be
    // told separately in the next line. The cast follows the type the setting is declared with.
    Prefs_Get()->setting10045 = static_cast<decltype(Prefs_Get()->setting10045)>(row.value);
    if (TrackViewWnd* view = MainView()) TrackView_SetGridUnit(view, row.value);
    App_SetUiChanged(0x4004);
    return 1;
}

HRESULT DoAssignableFx(FrameContext*, UINT, LPARAM, UINT) {
    // Zero means a bus may be added. Any other answer is returned as the command's result, so a
    // negative one is reported by Frame_OnCommand as a failure and a positive one stays quiet.
    const LONG can = Mixer_CanAddFXBus();
    if (can == 0) FxChain_InsertAssignableFx();
    App_SetUiChanged(kUiToolbar);
    return can;
}

HRESULT DoInsertBus(FrameContext*, UINT, LPARAM, UINT) {
    tKWPROJECT* p = Current();
    if (!p) return 1;
    // With a console open the bus is inserted through it. Otherwise it is added to the project
    // directly, and the project is marked as changed when the answer is exactly S_OK; other
    // success codes do not count.
    if (MixerConsole* console = MixerWnd_GetConsole())
        MixerWnd_InsertBus(console);
    else if (ProjMixer_AddBus(p, KWBUS_SUB, nullptr, nullptr, TRUE) == S_OK)
        Project_SetChanged(p, 0x1000);
    return 1;
}

HRESULT DoTrackFx(FrameContext*, UINT, LPARAM, UINT) {
    TrackViewWnd* view = MainView();
    tKWTRACK* track = Cmd_GetFocusTrack();
    // MIDI file tracks are passed over here by the same test that greys 42996 in the menu, so a
    // command that arrives by another way gets the same treatment.
    if (view && track && track->trackType != KWTRACKTYPE_MIDIFILE) TrackList_OpenTrackFx(view, track, TRUE);
    return 1;
}

HRESULT DoGetMediaFromWeb(FrameContext* c, UINT, LPARAM, UINT) {
    NetPub_GetMediaFromWeb(c->frame);
    return 1;
}

HRESULT DoPublish(FrameContext* c, UINT command, LPARAM, UINT) {
    if (command == 40129)
        NetPub_PublishProject(c->frame);
    else
        NetPub_ChoosePublishTarget(c->frame);
    return 1;
}

HRESULT DoExternalEditor(FrameContext*, UINT command, LPARAM, UINT) {
    tKWPROJECT* p = Current();
    // The editor number is the distance from 40140. The table's row begins at 40141, so the
    // numbers that arrive here are 1 to 3.
    return p ? Project_EditSelectedTrackMedia(p, static_cast<LONG>(command - 40140)) : 1;
}

HRESULT DoRealTimeMidi(FrameContext*, UINT, LPARAM, UINT) {
    tKWPROJECT* p = Current();
    HRESULT hr = 1;
    // The test is the one that enables 50429 in the menu. When it fails nothing is switched and hr
    // stays at the quiet 1.
    if (p && ProjMixer_CanMonitorMidiInput()) hr = ProjMixer_ToggleMidiInputMonitor(p);
    App_SetUiChanged(kUiToolbar);
    return hr;
}

HRESULT DoResetMidiPorts(FrameContext*, UINT, LPARAM, UINT) {
    tKWPROJECT* p = Current();
    return p ? Midi_SendAllNotesOff(p, 0) : 1;
}


// One row of the command table: the inclusive id range first to last, the operation named in the
// failure message, and the handler. A range shares one handler, which works out from the id what
// to do, so extending a range may need a new case there too.
struct Command {
    UINT first;
    UINT last;
    UINT op;
    Handler run;  // null: the subsystem that carries it out is not built yet
};

// Every command of the frame. Rows without a handler are the program's commands whose owners
// (track view, mixer, toolbars, engine front end, preferences, render, network host...) do not
// exist yet: they are greyed in the menus and report "not implemented" if they still arrive.
constexpr Command kCommands[] = {
    {2, 2, kOpCurrent, DoCancel},
    {402, 402, kOpCurrent, DoTimePane},
    {40047, 40047, kOpCurrent, DoWebPage},
    {40100, 40100, kOpNewProject, DoNew},
    {40101, 40101, kOpOpenFiles, DoOpen},
    {40102, 40102, kOpNewProject, DoClose},
    {40128, 40128, kOpNewProject, DoClose},
    {40103, 40103, kOpSaveFiles, DoSave},
    {40104, 40104, kOpSaveFiles, DoSaveAs},
    {40105, 40105, 7, DoRenderAs},
    {40112, 40112, kOpCurrent, DoProjectProperties},
    {40113, 40113, kOpCurrent, DoExit},
    {40118, 40127, kOpOpenFiles, DoRecentFile},
    {40129, 40130, kOpCurrent, DoPublish},
    {40131, 40131, kOpCurrent, DoGetMediaFromWeb},
    {40141, 40143, kOpCurrent, DoExternalEditor},
    {40200, 40201, kOpCurrent, DoHistory},
    {41403, 41404, kOpCurrent, DoHistory},
    {40203, 40205, kOpCurrent, DoEditMessage},
    {40206, 40206, kOpCurrent, DoTrim},
    {40207, 40207, kOpCurrent, DoEditMessage},
    {40208, 40208, kOpCurrent, DoSelectAll},
    {40213, 40213, kOpCurrent, DoPasteSpecial},
    {41421, 41421, kOpCurrent, DoPasteSpecial},
    {41152, 41152, kOpCurrent, DoEditMessage},
    // Paste into a new track; the other track and item variants of the edit commands have no
    // sender here (the track list's menu cuts and copies tracks with the plain edit commands).
    {41169, 41169, kOpCurrent, DoEditMessage},
    {40225, 40225, kOpCurrent, DoToggle},
    {40226, 40232, kOpCurrent, DoEditTool},
    {40233, 40233, kOpCurrent, DoToggle},
    {40234, 40234, kOpCurrent, DoDeleteTracks},
    {40236, 40237, kOpCurrent, DoToTrackView},
    {40301, 40308, kOpCurrent, DoTransport},
    {40310, 40310, kOpCurrent, DoTransport},
    {40314, 40314, kOpCurrent, DoTransport},
    {40316, 40316, kOpCurrent, DoTransport},
    {40400, 40402, kOpCurrent, DoZoom},
    {40406, 40407, kOpCurrent, DoZoom},
    {40410, 40419, kOpCurrent, DoPaneCommand},
    {40420, 40424, kOpCurrent, DoTrackListAndDock},
    {40425, 40425, kOpCurrent, DoStatusBar},
    // The main toolbar and the transport bar; the later toolbars are the time displays' button
    // sets, not bars of their own.
    {40430, 40431, kOpToolbar, DoToolbar},
    {40452, 40453, kOpCurrent, DoNextPane},
    {40454, 40454, kOpCurrent, DoTrackListAndDock},
    {40503, 40504, kOpCurrent, DoSnapping},
    {40510, 40512, kOpCurrent, DoGridSpacing},
    {40515, 40528, kOpCurrent, DoGridSpacing},
    // Following MIDI time code, and sending it or MIDI clock.
    {40540, 40540, 18, DoSync},
    {40541, 40541, 19, DoSync},
    {40543, 40543, 20, DoSync},
    {40550, 40562, kOpCurrent, DoToTrackView},
    {40565, 40566, kOpCurrent, DoToTrackView},
    {40590, 40590, kOpCurrent, DoCustomizeToolbar},
    {40591, 40591, kOpCurrent, DoPreferences},
    {40599, 40599, kOpCurrent, DoAssignableFx},
    {kCmdCloseDocked, kCmdCloseDocked, kOpCurrent, DoPaneCommand},
    {40603, 40606, kOpCurrent, DoArrangePanes},
    {40900, 40900, kOpCurrent, DoHelp},
    {40901, 40901, kOpCurrent, DoWhatsThis},
    {40903, 40907, kOpCurrent, DoWebPage},
    {40908, 40908, kOpCurrent, DoWebPage},
    {40909, 40909, kOpCurrent, DoAbout},
    {40910, 40912, kOpCurrent, DoPaneCommand},
    {40914, 40914, kOpCurrent, DoWebPage},
    {41114, 41114, kOpCurrent, DoToTrackView},
    {41116, 41116, kOpCurrent, DoToTrackView},
    {41300, 41300, kOpCurrent, DoMarker},
    {41304, 41304, kOpCurrent, DoMarker},
    {41307, 41307, kOpCurrent, DoMarker},
    {41450, 41451, kOpCurrent, DoToTrackView},
    {41475, 41505, kOpCurrent, DoToTrackView},
    {41550, 41574, kOpCurrent, DoToTrackView},
    {41602, 41604, kOpCurrent, DoToTrackView},
    {41608, 41608, kOpCurrent, DoToTrackView},
    {41650, 41651, kOpCurrent, DoEnvelope},
    {41675, 41706, kOpCurrent, DoToTrackView},
    {41750, 41775, kOpCurrent, DoToTrackView},
    {42859, 42859, kOpCurrent, DoToTrackView},
    // Rendering to a new track needs the render set-up.
    {42900, 42900, kOpCurrent, DoRenderToNewTrack},
    {42911, 42911, kOpCurrent, DoToTrackView},
    {42912, 42912, kOpCurrent, DoInsertBus},
    {42922, 42922, kOpCurrent, DoHelp},
    {42930, 42930, kOpCurrent, DoToggle},
    {42937, 42937, kOpCurrent, DoForcedFailure},
    {42949, 42952, kOpCurrent, DoToTrackView},
    {42996, 42996, kOpCurrent, DoTrackFx},
    {50429, 50429, kOpCurrent, DoRealTimeMidi},
    {50615, 50616, kOpCurrent, DoCycleTool},
    {50662, 50665, kOpCurrent, DoSkin},
    {50674, 50674, kOpCurrent, DoWebPage},
    {50703, 50703, kOpCurrent, DoCdCommand},
    {50704, 50704, kOpCurrent, DoCdCommand},
    {50705, 50705, kOpCurrent, DoToTrackView},
    {50748, 50748, kOpCurrent, DoToggle},
    {50768, 50768, kOpCurrent, DoToTrackView},
    {50769, 50769, 7, DoSaveLoops},
    {50827, 50827, kOpCurrent, DoToggle},
    {50877, 50877, kOpCurrent, DoToggle},
    {50880, 50880, kOpCurrent, DoInsertSoftSynth},
    {51010, 51010, kOpCurrent, DoEnvelope},
    {51021, 51021, kOpCurrent, DoInsertMidiTrack},
    {51026, 51026, kOpCurrent, DoToggle},
    {51040, 51040, kOpCurrent, DoResetMidiPorts},
};

// The rows are tried in order and the first match wins. The order of the table is otherwise free,
// but overlapping ranges would hide the later row. The pointer leads into the constant table and
// stays valid; null means the frame does not know the id.
const Command* FindCommand(UINT id) {
    for (const Command& c : kCommands)
        if (id >= c.first && id <= c.last) return &c;
    return nullptr;
}

// MF_BYCOMMAND also looks through sub-menus, and an id that the menu does not contain is ignored,
// so callers may name items that are not in every menu. Each call writes the state both ways,
// because an item keeps what it was given at the last opening.
void Enable(HMENU menu, UINT id, bool on) {
    EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}
void Check(HMENU menu, UINT id, bool on) {
    CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// Items of commands the frame cannot carry out are greyed wherever they appear.
void GreyUnsupported(HMENU menu) {
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        const UINT id = GetMenuItemID(menu, i);
        if (id == 0 || id == static_cast<UINT>(-1)) continue;  // separators and sub-menus
        // Ids without a table row are left alone, since they may belong to items that other code
        // put into the menu. FindCommand is asked first for this reason: Cmd_IsSupported answers
        // FALSE for unknown ids too. The item is greyed by position, as i is already at hand.
        if (FindCommand(id) && !Cmd_IsSupported(id)) EnableMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_GRAYED);
    }
}

// Snapping is checked while on; grid-only is checked in its mode and greyed while snapping is off.
void UpdateSnapItems(HMENU menu) {
    const BOOL snapping = Prefs_Get()->setting10103;
    Check(menu, 40503, snapping);
    Check(menu, 40504, Prefs_Get()->setting10044 == 1);
    Enable(menu, 40504, snapping);
}


}  // namespace

// FALSE covers two cases, an id without a table row and a row without a handler. A caller that has
// to tell them apart must ask FindCommand as well.
BOOL Cmd_IsSupported(UINT command) {
    const Command* c = FindCommand(command);
    return c && c->run ? TRUE : FALSE;
}

tKWTRACK* Cmd_GetFocusTrack() {
    // The main view's track list keeps the focus as an index into the project's tracks.
    TrackViewWnd* view = TrackView_GetMainView();
    // The view's own project is preferred over the current one because the focus index counts that
    // project's tracks. The range test below catches an index the project no longer has, and a
    // missing view gives -1, so both end in null.
    tKWPROJECT* p = view && view->project ? view->project : Project_GetCurrent();
    const LONG index = view ? TrackView_GetFocusTrack(view) : -1;
    return p && index >= 0 && index < Project_GetTrackCount(p) ? Project_GetTrack(p, index) : nullptr;
}

// Looks up the row, clears the recorded error, runs the handler and decides whether there is
// something to report. The result is the handler's status or, when a message was shown, the
// message box's answer. A null frame or an unknown id ends with 1 before anything is touched.
LONG Frame_OnCommand(FrameContext* c, UINT command, LPARAM lParam, UINT notification) {
    const Command* entry = FindCommand(command);
    if (!entry || !c) return 1;  // any other command does nothing
    // A problem left over from an earlier operation must not be reported after this command.
    KwErrorHandler_DetailsInit();
    const HRESULT status = entry->run ? entry->run(c, command, lParam, notification) : kNotSupported;
    HRESULT shown = status;
    BOOL details = FALSE;
    // A handler that reports success may still have left a recorded error, so that error takes the
    // place of the status for the test below. If a handler returns 1 and the record is 0, shown
    // becomes 0, no message appears and 1 is returned. A failing handler is reported with its own
    // status and without the details flag.
    if (shown >= 0) {
        shown = KwErrorHandler_GetLastError();
        details = TRUE;
    }
    if (shown < 0 || shown == kNotSetUp)
        return KwErrorHandler_MsgBox(nullptr, MB_ICONEXCLAMATION, entry->op, shown, nullptr, details);
    return status;
}

int Frame_IdentifyMenu(HMENU menu) {
    // The position in this list is the menu's number, and the cases in Frame_OnInitMenuPopup use
    // the same numbers: a menu that begins with 40233 is number 5, and one that begins with 40515
    // is number 11. Entries must not be moved without changing the cases. The 0 keeps place 7 and
    // matches nothing.
    static constexpr UINT kFirstIds[] = {40100, 40200, 40430, 41304, 42900, 40233, 40900, 0,     41450, 41650,
                                         40503, 40515, 50748, 40226, 40903, 40541, 50662, 50110, 40400};
    if (!menu) return -1;
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        const UINT id = GetMenuItemID(menu, i);
        if (id == 0 || id == static_cast<UINT>(-1)) continue;
        for (int k = 0; k < static_cast<int>(sizeof kFirstIds / sizeof kFirstIds[0]); ++k)
            if (kFirstIds[k] && kFirstIds[k] == id) return k;
        // The first real command decides, after separators and sub-menus are skipped. If it is not
        // in the list the search ends, so putting a new item at the head of a menu also means
        // changing the list.
        return -1;
    }
    return -1;
}

void Cmd_InitEditMenu(FrameContext* c, HMENU menu, tKWPROJECT* p) {
    // Without a track view window the whole menu is left as it was, the undo items included.
    if (!c || !c->trackViewWindow) return;
    TrackViewWnd* view = TrackView_GetMainView();
    if (view && HasFocus(c->trackViewWindow)) {
        const bool tracks = p && Project_GetTrackCount(p) > 0;
        Enable(menu, 41114, tracks);
        Enable(menu, 40208, tracks);
        const bool several = TvEdit_HasMultipleSelectedEvents(view) != 0;
        Enable(menu, 41116, several);
        Enable(menu, 50705, several);
        int kind = 0;
        const bool canCopy = TvEdit_CanCopy(view, &kind) != 0;
        // Cut, copy and delete share one condition. The kind filled in by TvEdit_CanCopy is not
        // used; the variable is there for the call.
        for (UINT id : {40203u, 40204u, 40207u}) Enable(menu, id, canCopy);
        // Set back to 0 so that a kind left by the copy query cannot be taken for the clipboard's
        // kind below.
        kind = 0;
        const bool canPaste = TvEdit_CanPaste(view, &kind) != 0;
        Enable(menu, 40205, canPaste);
        constexpr int kEventsOnClipboard = 49;
        // Plain paste needs no more than something pasteable, while the two special pastes also
        // need the kind to be 49.
        Enable(menu, 40213, canPaste && kind == kEventsOnClipboard);
        Enable(menu, 41421, canPaste && kind == kEventsOnClipboard);
        Enable(menu, 40206, TvEdit_HasTimeSelection(view) != 0);
        Enable(menu, 40237, p && p->lengthTime > 0);
    } else {
        // Away from the track view only the console's delete of its selected strips applies.
        static constexpr UINT kGrey[] = {40203, 40204, 40205, 40213, 41421, 40206, 40208, 41114, 41116, 50705,
                                         42891, 50675, 50676, 50677, 50678, 41167, 41168, 41169, 41152};
        for (UINT id : kGrey) Enable(menu, id, false);
        // Delete stays available away from the track view when the console is there and has a
        // selected strip. Both answers must be nonzero.
        Enable(menu, 40207, MixerWnd_GetMenuState() && MixerWnd_QuerySelectedStrip());
    }
    // Deleting the selected tracks needs a track selected.
    bool selected = false;
    // The loop ends at the first selected track. Without a project it does not start, so 40234 is
    // greyed. This stands outside the focus test because the selection counts wherever the focus
    // is.
    for (LONG i = 0; p && i < Project_GetTrackCount(p) && !selected; ++i)
        selected = (Project_GetTrack(p, i)->flags & KWTRACK_FLAG_SELECTED) != 0;
    Enable(menu, 40234, selected);
    UndoHist_UpdateMenu(menu);
}

namespace {

// Names the setting whose mask Cmd_InitBusMenu reads for the check marks: bit 0 for 41450, bit 1
// for 41451, and from bit 4 upwards one bit for each bus item. The setting below it has one bit
// for each FX bus item, starting at bit 0.
constexpr LONG kSetTrackEnvelopesShown = 10095;
constexpr LONG kSetBusEnvelopesShown = 10096;
// The id ranges also set the limits of the menu: 41475 to 41506 is room for 32 FX bus items, and
// 41550 to 41575 for 26 bus items, one for each letter from A to Z.
constexpr UINT kFirstFxBusItem = 41475;
constexpr UINT kLastFxBusItem = 41506;
constexpr UINT kFirstBusItem = 41550;
constexpr UINT kLastBusItem = 41575;

// The fallback serves both when no language module is loaded and when the string is missing or
// empty. The result is a std::string, so it does not point into the local buffer.
std::string MenuText(UINT id, const char* fallback) {
    char text[128] = "";
    if (!g_app.lang || KwLoadString(g_app.lang, id, text, sizeof text) <= 0) return fallback;
    return text;
}

DWORD ShownMask(LONG setting) {
    // The limits are the full int range so that no bit of the mask, the sign bit included, is cut
    // off. The -1 at the end has all bits set once it is a DWORD.
    return static_cast<DWORD>(KwGetMetricEx(g_app.settings, setting, INT32_MIN, INT32_MAX, -1));
}

}  // namespace

void Cmd_InitBusMenu(FrameContext*, HMENU menu, tKWPROJECT* p) {
    if (!menu) return;
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    const bool surround = mixer && Mixer_IsSurroundType(mixer);
    // The mixer is released as soon as the one question has been answered; surround holds the
    // result, so the pointer is not needed again.
    if (mixer) mixer->Release();
    const std::string pan = surround ? MenuText(1847, "Surround &Pan Keyframes\tP") : MenuText(1846, "&Pan\tP");
    // ModifyMenuA replaces the item together with its state, and no check flag is passed here. The
    // Check calls below therefore have to come after it, or the mark of 41451 would be lost.
    ModifyMenuA(menu, 41451, MF_BYCOMMAND | MF_STRING, 41451, pan.c_str());
    const DWORD shown = ShownMask(kSetTrackEnvelopesShown);
    Check(menu, 41450, (shown & 1) != 0);
    Check(menu, 41451, (shown & 2) != 0);
    // The bus and FX bus items are made again for the buses there are now.
    DeleteMenu(menu, 41448, MF_BYCOMMAND);
    DeleteMenu(menu, 41449, MF_BYCOMMAND);
    // The whole id range is cleared, not just the present number of buses, so items of buses that
    // have since been removed go as well. Deleting an id that is not in the menu does nothing.
    for (UINT id = kFirstFxBusItem; id <= kLastFxBusItem; ++id) DeleteMenu(menu, id, MF_BYCOMMAND);
    for (UINT id = kFirstBusItem; id <= kLastBusItem; ++id) DeleteMenu(menu, id, MF_BYCOMMAND);
    // Without a project there are no bus items. The cap keeps the new ids inside the range the
    // loop above deletes, so no item can be left over at the next opening, and it keeps the
    // letters within A to Z.
    const LONG buses = std::min<LONG>(p ? ProjMixer_GetNumBuses(p) : 0, kLastBusItem - kFirstBusItem + 1);
    const std::string busFormat = MenuText(1112, "Bus &%c");
    for (LONG n = 0; n < buses; ++n) {
        char text[64];
        KwPrintFN(text, sizeof text, busFormat.c_str(), 'A' + static_cast<int>(n));
        // The first item starts a new column with a dividing line. Bus n uses bit 4 + n of the
        // mask, so the first bus is at bit 4 and the 26th at bit 29, inside the 32 bits.
        const UINT flags = MF_STRING | (n == 0 ? MF_MENUBARBREAK : 0) | ((shown >> (4 + n)) & 1 ? MF_CHECKED : 0);
        AppendMenuA(menu, flags, kFirstBusItem + static_cast<UINT>(n), text);
    }
    const LONG fxBuses = std::min<LONG>(Mixer_NumBusTypePorts(4), kLastFxBusItem - kFirstFxBusItem + 1);
    const DWORD fxShown = ShownMask(kSetBusEnvelopesShown);
    for (LONG n = 0; n < fxBuses; ++n) {
        char text[64];
        // The first nine buses get their digit as the access key and the tenth gets the 0 of its
        // 10. From the eleventh on the text has no access key, as the digits are used up. The
        // temporary strings live until the call that uses them is over.
        if (n < 9)
            KwPrintFN(text, sizeof text, MenuText(1113, "FX &$d").c_str(), static_cast<int>(n + 1));
        else if (n == 9)
            KwPrintFN(text, sizeof text, "%s", MenuText(1114, "FX 1&0").c_str());
        else
            KwPrintFN(text, sizeof text, MenuText(1115, "FX $d").c_str(), static_cast<int>(n + 1));
        // Shifting a 32-bit value by 32 or more is undefined, so n is tested before the shift. FX
        // bus n uses bit n, without the offset of 4 that the bus items have.
        const UINT flags = MF_STRING | (n == 0 ? MF_MENUBARBREAK : 0) | (n < 32 && ((fxShown >> n) & 1) ? MF_CHECKED : 0);
        AppendMenuA(menu, flags, kFirstFxBusItem + static_cast<UINT>(n), text);
    }
}

// The insert/remove envelope menu: the volume and pan items of the focused bus row or of the
// focus track (an audio one); without either both stay grey.
void Cmd_InitEnvelopeMenu(FrameContext* c, HMENU menu) {
    // The loop runs from the end because deleting by position moves the later items up; going
    // forwards would skip the one after each deletion. Separators and sub-menus have other ids and
    // go too, which leaves 41650 and 41651 for the builders to start from.
    for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
        const UINT id = GetMenuItemID(menu, i);
        if (id != 41650 && id != 41651) DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
    }
    TrackViewWnd* view = TrackView_GetMainView();
    tKWTRACK* track = Cmd_GetFocusTrack();
    // A focused bus row takes precedence over the focus track, and track may then be null. In the
    // other branch the condition below has made sure that there is a track and that it is not a
    // MIDI file.
    const bool bus = view && TrackView_IsBusAreaFocused(view);
    if (view && (bus || (track && track->trackType != KWTRACKTYPE_MIDIFILE))) {
        Enable(menu, 41650, true);
        Enable(menu, 41651, true);
        if (bus)
            TrackView_BuildBusEnvelopeMenu(view, nullptr, menu);
        else
            TrackList_BuildTrackEnvelopeMenu(view, track, menu, FALSE);
        return;
    }
    for (UINT id : {41650u, 41651u}) {
        // Both states are cleared because the items may still carry a check mark and an enabled
        // state from the last opening.
        Check(menu, id, false);
        Enable(menu, id, false);
    }
    (void)c;
}

// index is a menu number in the sense of Frame_IdentifyMenu. The case for the menu sets its items
// from the present state, and GreyUnsupported has the last word. System menus are not touched.
// Numbers without a case, such as 14, still get the greying at the end.
void Frame_OnInitMenuPopup(FrameContext* c, HMENU menu, int index, BOOL systemMenu) {
    if (!c || !menu || systemMenu) return;
    tKWPROJECT* p = Current();
    switch (index) {
        case 0:
            // Project properties are closed off just while recording. Transport_IsRecording is
            // asked only when the engine is running, since the && stops at the first false answer.
            Enable(menu, 40112, !(TransportUI_IsEngineRunning() && Transport_IsRecording()));
            Enable(menu, 40105, p && Project_HasRenderableContent(p));
            Enable(menu, 50769, p && Project_HasLoopTracks(p));
            break;
        case 1:
            Cmd_InitEditMenu(c, menu, p);
            break;
        case 2: {
            Check(menu, 40425, c->statusBar && IsWindowVisible(c->statusBar));
            Check(menu, 40430, Frame_FindPane(kToolbarMain) != nullptr);
            Check(menu, 40431, Frame_FindPane(kToolbarMain + 1) != nullptr);
            // Each pane's item is checked while its pane is open.
            for (UINT id = 40411; id <= 40419; ++id) Check(menu, id, Frame_FindPane(static_cast<int>(id - 40410)) != nullptr);
            Check(menu, 402, Frame_FindPane(kTimePaneId) != nullptr);
            Enable(menu, 40406, p && Project_GetTrackCount(p) > 0);
            // Without a main view there is nothing to ask, and the check mark stays as it was.
            if (TrackViewWnd* view = TrackView_GetMainView()) Check(menu, 40406, TrackList_IsMinimizeAll(view) != 0);
            Enable(menu, 40407, !MediaPool_IsGlobalUnused());
            Check(menu, 50827, Prefs_Get()->videoRulerVisible);
            Enable(menu, 50827, p && p->projectVideo.media);
            Check(menu, 50877, Prefs_Get()->busTrackRulerVisible);
            Enable(menu, 40411, MediaExplorer_IsEnabled() != 0);
            // The window commands: the active docked pane's dock state, the floating panes'
            // arrangement, the docked panes' close.
            const PaneRecord* active = c->dock ? c->dock->activeDocked : nullptr;
            // The loop gives the three items the same state first. The line for 40912 then narrows
            // its own by a further condition, so it has to come after the loop.
            for (UINT id = 40910; id <= 40912; ++id) Enable(menu, id, active && active->window);
            Check(menu, 40911, active && active->window);
            Enable(menu, 40912, active && active->window && (active->flags & kPaneMayBeToolbar));
            const bool floating = !FloatingPaneWindows(c, false).empty();
            // The three arrangements need at least one floating pane that is not minimised, while
            // 40606 below needs a minimised one. DoArrangePanes picks its windows by the same
            // split.
            for (UINT id = 40603; id <= 40605; ++id) Enable(menu, id, floating);
            Enable(menu, 40606, !FloatingPaneWindows(c, true).empty());
            Enable(menu, 40602, c->dock && !c->dock->docked.empty());
            break;
        }
        case 3: {
            const LONG buses = p ? ProjMixer_GetNumBuses(p) : 0;
            // At most 25 buses now means at most 26 after the insert, which is the number of ids
            // and letters Cmd_InitBusMenu has. The limit of 31 for FX buses leads in the same way
            // to the 32 items of that menu.
            Enable(menu, 42912, buses <= 25);
            Enable(menu, 40599, (p ? ProjMixer_GetNumFxBuses(p) : 0) <= 31);
            Enable(menu, 50880, (p ? ProjMixer_GetNumSynthBuses(p) : 0) <= 31);
            // A new MIDI track is a new MIDI file opened as a track: not without a reader.
            Enable(menu, 51021, Media_HasMidiFileReader());
            TrackViewWnd* view = TrackView_GetMainView();
            if (view && HasFocus(c->trackViewWindow)) {
                // The region item needs a loop length above 0, and 40236 needs the cursor to lie
                // before the end of the project's events.
                Enable(menu, 41307, view->loopLength > 0);
                Enable(menu, 40236, p && view->cursor < Project_GetEventsEndTicks(p));
            }
            break;
        }
        case 4: {
            tKWTRACK* focus = Cmd_GetFocusTrack();
            // The editor items are put into the menu first, with a track type of 0 when no track
            // has the focus, so that the loop below finds them when it sets their state.
            ExtEditor_AddMenuItems(menu, focus ? focus->trackType : 0);
            for (UINT id = 40140; id <= 40143; ++id) Enable(menu, id, focus != nullptr);
            Enable(menu, 42900, p && Project_GetTrackCount(p) > 0);
            // The ports are reset while something may be sounding through them.
            Enable(menu, 51040, p && ProjMixer_IsMidiInputMonitored(p) != 0);
            Enable(menu, 42996, focus && focus->trackType != KWTRACKTYPE_MIDIFILE);
            break;
        }
        case 5: {
            // The ids are passed in the order 40541, 40543, 40540, not in numerical order.
            TransportUI_UpdateSyncMenu(menu, 40541, 40543, 40540);
            Check(menu, 42930, Prefs_Get()->setting10170);
            Check(menu, 40225, Prefs_Get()->setting10222);
            Check(menu, 40233, Prefs_Get()->setting10019);
            Check(menu, 51026, Prefs_Get()->quickFadeEventEdges);
            UpdateSnapItems(menu);
            if (TrackViewWnd* view = TrackView_GetMainView()) Check(menu, 40314, TrackView_IsLoopOn(view) != 0);
            Enable(menu, 50429, ProjMixer_CanMonitorMidiInput() != 0);
            // Customising needs the toolbar it customises.
            Enable(menu, 40590, Toolbar_MainPane() != nullptr);
            Check(menu, 50429, p && ProjMixer_IsMidiInputMonitored(p) != 0);
            break;
        }
        case 6:
            Check(menu, 42937, (g_app.flags & kAppForcedAllocFail) != 0);
            break;
        case 8:
            Cmd_InitBusMenu(c, menu, p);
            break;
        case 9:
            Cmd_InitEnvelopeMenu(c, menu);
            break;
        case 10:
            UpdateSnapItems(menu);
            break;
        case 11:
            MarkerBar_CheckGridMenuItem(menu, Prefs_Get()->setting10045, 0);
            break;
        case 12: {
            Check(menu, 50748, Prefs_Get()->realTimeRuler);
            const AppPosFormat* format = &TrackView_CurrentPosFormat();
            // The item's id is 40550 plus the format number, so format 3 marks 40553. The loop
            // gives the radio mark to that one item as a range of its own and clears the others
            // one by one.
            const UINT chosen = 40550 + static_cast<UINT>(format ? format->format : 0);
            for (UINT id = 40550; id <= 40567; ++id)
                if (id == chosen)
                    CheckMenuRadioItem(menu, id, id, id, MF_BYCOMMAND);
                else
                    CheckMenuItem(menu, id, MF_BYCOMMAND | MF_UNCHECKED);
            break;
        }
        // Without a main view there is no tool to show, and the mark stays as it was.
        case 13:
            if (TrackViewWnd* view = TrackView_GetMainView())
                CheckMenuRadioItem(menu, 40226, 40232, 40226 + static_cast<UINT>(TrackView_GetEditTool(view)), MF_BYCOMMAND);
            break;
        case 16:
            // A stored skin number above 3 shows the first item, which keeps the marked id within
            // 50662 to 50665. The value is unsigned, so a negative number stored there is above 3
            // as well.
            CheckMenuRadioItem(menu, 50662, 50665, 50662 + (Prefs_Get()->skinID0To9 > 3 ? 0u : Prefs_Get()->skinID0To9),
                               MF_BYCOMMAND);
            break;
        default:
            if (index < 0) return;  // an unknown menu is left as it is
            break;
    }
    // This comes after the cases because they enable items by the state of the project alone; done
    // earlier, the greying could be undone by them.
    GreyUnsupported(menu);
}

HRESULT Cmd_OpenFiles(FrameContext* c) {
    // The lock is given up before the dialog and taken again at the end on every path, cancelled
    // and failed ones included. A new return between the two would leave the project's file
    // unlocked.
    App_ReleaseProjectFileLock();
    // The buffer is filled with zeros, so the list in it ends with an empty string, which is what
    // the parsing below looks for.
    std::vector<char> buffer(kOpenBufferBytes, '\0');
    KWFILE_DLG_PARAMS params{};
    params.kind = KWFILEDLG_KIND_ALL;
    params.flags = KWFILEDLG_MULTI;
    params.bufferSize = LONG(buffer.size());
    // Stays 1 when the dialog does not answer 0, so a cancelled dialog brings up no message.
    HRESULT hr = 1;
    if (Project_FileOpenDlg(c->frame, buffer.data(), &params, nullptr) == 0) {
        // One full path, or the folder followed by the names chosen in it: whole paths, however
        // long, since names are appended to the folder without a fixed buffer.
        std::vector<std::string> paths;
        const char* at = buffer.data();
        const std::string first = at;
        at += first.size() + 1;
        // An empty second string means that a single full path was chosen. With "/a", "b.wav",
        // "c.wav" in the buffer the paths become "/a/b.wav" and "/a/c.wav"; with "/a/b.wav" alone
        // that path is used as it stands.
        if (!*at) {
            paths.push_back(first);
        } else {
            std::string folder = first;
            // The folder may already end in a slash, as the root does, and must not get a second
            // one.
            if (!folder.empty() && folder.back() != '/') folder += '/';
            while (*at) {
                const std::string name = at;
                paths.push_back(folder + name);
                at += name.size() + 1;
            }
        }
        // SetCursor answers the cursor it replaces, which is put back after the opening whether
        // that worked or not.
        HCURSOR cursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        OpenList* list = nullptr;
        // The files are first gathered into one list and opened together afterwards. The first one
        // that cannot be added ends the loop with its error, and then none of them is opened,
        // although the list is still freed.
        for (const std::string& path : paths) {
            hr = OpenList_AddFile(&list, path.c_str());
            if (FAILED(hr)) break;
        }
        if (SUCCEEDED(hr) && list) hr = OpenList_OpenEntries(list);
        OpenList_Free(list);
        SetCursor(cursor);
    }
    // The project is asked for again here because opening the files may have made another one
    // current, and the lock belongs to the one that is current now.
    tKWPROJECT* p = Current();
    Project_TakeFileLock(p);
    return hr;
}

HRESULT Cmd_SaveProjectAs(FrameContext*) {
    tKWPROJECT* p = Current();
    if (!p) return 1;
    // No name is passed and the third argument is TRUE, where Cmd_SaveProject passes FALSE and a
    // name if the project has one.
    return Save_SaveProject(p, nullptr, TRUE, FALSE);
}

HRESULT Cmd_SaveProject(FrameContext* c) {
    tKWPROJECT* p = Current();
    if (!p) return 1;
    if (Project_ArchiveFlag && !Project_HasSaveName(p)) {
        // A project opened from an archive is saved beside it as a project file.
        Project_SetArchiveSaveName(p);
        // GetFileAttributesA answers INVALID_FILE_ATTRIBUTES when nothing can be found under the
        // name. Any other answer means that the name is taken, by a file or a folder, and the user
        // is asked for a name instead.
        if (GetFileAttributesA(Project_GetSaveName(p)) != INVALID_FILE_ATTRIBUTES) return Cmd_SaveProjectAs(c);
    }
    // A project with a file of its own is saved there; only an untitled one asks for a name.
    return Save_SaveProject(p, Project_HasSaveName(p) ? Project_GetSaveName(p) : nullptr, FALSE, FALSE);
}
