// The undo history interface (see undohist.h): menu and button states, the commands, the
// drop-down lists that work like a menu, clearing the history, and the steps job.
// Load: a handful of calls per command; the job performs one undo record per step.
#include "app/shell/undohist.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/console/console.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/midi/midiforms.h"
#include "app/project/media/bgops.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/project/model/trackmedia.h"
#include "app/project/model/writergate.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/projmixer.h"
#include "app/chrome/menus.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/tracklist/props/eventedits.h"
#include "app/chrome/toolbars.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtempobar.h"
#include "app/trackview/tvtransport.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/errors.h"
#include "kernel/controls/kwwheel.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/numparse.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/winsys.h"


namespace {

// The timer runs on the list only while the mouse is captured and stands above or below it. Every
// tick moves the caret one row, so at 200 ms a held drag walks five rows a second.
constexpr UINT_PTR kScrollTimer = 780;
constexpr UINT kScrollPeriodMs = 200;
constexpr UINT kHelpList = 33700;
// The window property under which the list keeps its former window procedure. Its presence also
// marks the list as subclassed: UndoHist_InitDropDown sets it and Unsubclass removes it.
constexpr const char* kOldProcProp = "UndoHistListProc";

// English texts of the string table, used when the language module lacks them.
struct Text {
    UINT id;
    const char* english;
};
// Several of these are format strings for KwPrintFN, so a translation must take the same arguments
// in the same order as the English text here.
constexpr Text kTexts[] = {
    {1574, "Can't &Undo\tCtrl+Z"},
    {1575, "Can't &Redo\tCtrl+Shift+Z"},
    {1580, "&Undo %s\tCtrl+Z"},
    {1581, "&Redo %s\tCtrl+Shift+Z"},
    {1561, "Redo $d Action"},
    {1562, "Redo $d Actions"},
    {1563, "Undo buffer: %s\r\n"},
    {1564, "Redo buffer: %s"},
    {1666, "The edit history is already empty."},
    {1667, "Undoing %s ($d of $d)"},
    {1668, "Redoing %s ($d of $d)"},
    {1669, "Undo $d Action"},
    {1670, "Undo $d Actions"},
    {2111, "This command will clear the Edit History for the project.\n\n"},
    {2112, "For some projects, clearing a lengthy Edit History can free up a significant amount of hard drive "
           "space."},
    {2113, " But if you do this, you will be unable to Undo or Redo changes you have made.\n\n"},
    {2114, "\tDrive with undo/redo: \t%s\n"},
    {2115, "\tSpace used by undo: \t%.3z MB\n\tSpace used by redo: \t$.3z MB"},
    {2116, "\n\nAre you sure you want to clear the Edit History for the project?"},
};

// The language module's text wins. The table is searched only when there is no module or it has no
// text under the id, and an id found in neither gives an empty string.
std::string LoadText(UINT id) {
    char text[512] = "";
    if (g_app.lang && KwLoadString(g_app.lang, id, text, sizeof text) > 0) return text;
    for (const Text& t : kTexts)
        if (t.id == id) return t.english;
    return "";
}

// The open drop-down, or null. UndoHist_InitDropDown sets it, and it is cleared both when the
// dialog is destroyed and when its modal loop returns. UndoHist_ShowDropDown reads it to tell
// opening from closing.
HWND g_dropDown = nullptr;
// The command the open list stands for, undo or redo. It picks the wording under the list and
// becomes the low word of the dialog's result.
UINT g_dropCommand = 0;

tKWUNDOSTORE* StoreOf(tKWPROJECT* p) {
    return p ? Project_GetUndoStore(p) : nullptr;
}

// A null store counts as empty, so callers can grey items and buttons without testing for a
// project first.
DWORD Count(tKWUNDOSTORE* s, bool redo) {
    return s ? Undo_GetRecordCount(redo ? &s->redo : &s->undo) : 0;
}

// Any command other than redo selects the undo half. The store must not be null here, unlike in
// Count.
UndoHistory* Half(tKWUNDOSTORE* s, LONG command) {
    return command == static_cast<LONG>(kCmdHistoryRedo) ? &s->redo : &s->undo;
}

HWND Frame() {
    return g_app.frame;
}

// Undo with its action's name, or the greyed "can't" text; a tab becomes character 8, which
// right-aligns the shortcut in a menu.
BOOL SetHistoryItem(HMENU menu, UINT id, UndoHistory* half, UINT withName, UINT without) {
    char name[128] = "";
    // Record 0 is the next step to be performed. A half whose first name cannot be read is shown
    // like an empty one, greyed and with the "can't" text.
    const bool on = half && Undo_GetRecordCount(half) > 0 && SUCCEEDED(Undo_GetRecordName(half, 0, name, sizeof name));
    char text[300] = "";
    if (on)
        KwPrintFN(text, sizeof text, LoadText(withName).c_str(), name);
    else
        KwPrintFN(text, sizeof text, "%s", LoadText(without).c_str());
    KwStringReplaceChars(text, '\t', '\b');
    // Only the text changes: an item the menu manager draws stays its own.
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = text;
    SetMenuItemInfoA(menu, id, FALSE, &info);
    // EnableMenuItem answers -1 when the menu has no such item, which becomes FALSE here.
    return EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)) != -1;
}

void SetSelectionText(HWND dialog) {
    HWND list = GetDlgItem(dialog, kIdHistoryList);
    const LONG n = static_cast<LONG>(SendMessageA(list, LB_GETSELCOUNT, 0, 0));
    const bool redo = g_dropCommand == kCmdHistoryRedo;
    // The plural is used only above one: three selected redo steps give 1562, one gives 1561. With
    // nothing selected, or an error from the list, the count is shown as 1.
    const UINT id = n > 1 ? (redo ? 1562 : 1670) : (redo ? 1561 : 1669);
    char text[128] = "";
    KwPrintFN(text, sizeof text, LoadText(id).c_str(), n > 0 ? n : 1);
    SetDlgItemTextA(dialog, kIdHistoryText, text);
}

// Items 0 to the caret are selected, the others not, with the list's redrawing held meanwhile.
void SelectToCaret(HWND dialog) {
    HWND list = GetDlgItem(dialog, kIdHistoryList);
    const LONG n = static_cast<LONG>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    // The caret is read before the loop and set again after it, because LB_SETSEL can scroll the
    // items it touches into view. With five items and the caret on 2, items 0, 1 and 2 end up
    // selected and 3 and 4 cleared, since steps can only be taken in order from the newest.
    const LONG caret = static_cast<LONG>(SendMessageA(list, LB_GETCARETINDEX, 0, 0));
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    for (LONG i = 0; i < n; ++i) SendMessageA(list, LB_SETSEL, i <= caret ? TRUE : FALSE, i);
    SendMessageA(list, LB_SETCARETINDEX, static_cast<WPARAM>(caret < 0 ? 0 : caret), FALSE);
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    SetSelectionText(dialog);
}

void StopScrollTimer(HWND list) {
    KillTimer(list, kScrollTimer);
}

WNDPROC OldListProc(HWND list) {
    return reinterpret_cast<WNDPROC>(GetPropA(list, kOldProcProp));
}

// Does nothing when the property is gone. That matters because the dialog's WM_DESTROY and the
// list's own WM_CANCELMODE and WM_DESTROY all lead here.
void Unsubclass(HWND list) {
    if (WNDPROC old = OldListProc(list)) {
        SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropA(list, kOldProcProp);
    }
}

// The refreshes the finished steps ask for, by their change bits.
void RefreshAfterSteps(HistoryStepsJob* job, UndoHistory* half) {
    tKWPROJECT* p = job->project;
    // The union of the change bits of the steps that ran, so work that many steps asked for is
    // done once. The project and toolbar bits gathered below are likewise published together near
    // the end.
    const DWORD m = job->changeMask;
    TrackViewWnd* view = TrackView_GetMainView();
    if (m & 0x6) Project_RenumberTracks(p);
    if (m & 0x2000) Project_UpdateLength(p, TRUE);
    if (m & 0x20004) {
        for (LONG i = 0, n = Project_GetTrackCount(p); i < n; ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            if (t && (t->flags & KWTRACK_FLAG_REBUILD)) Track_RebuildTimeline(t);
        }
    }
    // ServeRequest left this mark when it suspended the transport for the steps, and the resume
    // here is its counterpart. A failing resume becomes the job's result only if the steps
    // themselves succeeded, so the first error is kept.
    if (half->requests & KWUNDOREQ_SUSPENDED) {
        half->requests &= ~KWUNDOREQ_SUSPENDED;
        const HRESULT hr = Transport_Resume(0);
        if (FAILED(hr) && SUCCEEDED(job->result)) job->result = hr;
    }
    // The counterpart of the switch to beat positions in ServeRequest. The project length is
    // brought up to date before the positions are converted back.
    if (half->requests & KWUNDOREQ_INBEATS) {
        half->requests &= ~KWUNDOREQ_INBEATS;
        Project_UpdateLength(p, TRUE);
        TransportUI_PositionsFromBeats();
    }
    // A cancelled job is no store error and keeps its history; any other failure empties the
    // store.
    if (FAILED(job->result) && job->result != KWBGJOB_E_CANCELLED) UndoHist_ReportStoreError(job, job->result);
    DWORD project = 0, ui = 0;
    if (m & 0x2000) {
        Project_InvalidateChangedMediaEvents(p);
        project |= 0x400 | 0x800 | 0x20000;
        ui |= 0x300;
        if (Frame()) PostMessageA(Frame(), 0x666, 0, 0);
    }
    // From here to the decrement, the state set by UndoHist_QueueSteps is taken back.
    // EndHistoryState does the same four things, so exactly one of the two may run for a job, or
    // the busy count would go wrong.
    if (view) TrackView_EndFrozenPaint(view);
    MixerWnd_EndFrozen();
    g_app.flags &= ~kAppHistoryJob;
    InterlockedDecrement(&MediaBusyCount);
    if (m & 0x4) {
        if (view) TrackList_RefreshMultipurposeFaders(view);
        project |= 0x2000000 | 0x4000000;
    }
    if (m & 0x6) project |= 0x400000 | 0x40000 | 0x4000000 | 0x8;
    if (m & 0x1) {
        if (view) TrackView_RebuildMarkerTimes(view);
        project |= 0x80;
    }
    if (m & 0x8) {
        Transport_Suspend();
        Transport_Resume(0);
        ui |= 0x2;
        project |= 0x400000 | 0x40000;
    }
    if ((m & 0x200) && view) TrackList_FixFaderModeAfterFxChange(view, Mixer_NumBusTypePorts(4));
    if (m & 0x40) project |= 0x1000 | 0x100000;
    if (m & 0x280) {
        FxChain_RefreshContents();
        project |= 0x2000;
    }
    if (m & 0x100) {
        FxChain_RefreshContents();
        project |= 0x4000;
    }
    if (m & 0xC00) project |= 0x1000000;
    if (m & 0x20) project |= 0x400000 | 0x40000;
    if (m & 0x8000) {
        project |= 0x200000;
        if (view) TrackList_RefreshTempoKeyTimeSig(view);
    }
    if (m & 0x60000) {
        Project_LoadPendingMedia(p);  // the tracks whose audio the steps want in memory again
        project |= 0x8000000;
    }
    if (m & 0x200000) {
        half->requests &= ~KWUNDOREQ_CLEARPAGES;
        Midi_ReevaluateMidiTracks(p);
    }
    if (m & 0x400000) project |= 0x100000;
    Project_SetChanged(p, project);
    App_SetUiChanged(ui | kUiToolbar);
    if (view) {
        TvEdit_RebuildSelectedEvents(view);
        const LONG tracks = Project_GetTrackCount(p);
        // The focus is mapped only if the steps changed the number of tracks since the job was
        // queued. If the focused index no longer exists the last track is passed: focus 5 with 4
        // tracks left gives 3. Otherwise, and when no track is left, the argument is -1.
        if (tracks != job->trackCount)
            TrackList_RemapFocusIndex(view, job->focusTrack, job->focusTrack >= tracks ? tracks - 1 : -1);
        TrackView_Redraw(view, 0);
    }
}

// The UI step the store asked for: the first request bit set is served.
HRESULT ServeRequest(UndoHistory* half) {
    // One request is served per call and the other bits stay set for a later call. The order of
    // the tests decides: stopping comes before suspending, and suspending before the switch to
    // beats.
    HRESULT hr = S_OK;
    if (half->requests & KWUNDOREQ_STOP) {
        half->requests &= ~KWUNDOREQ_STOP;
        TransportUI_StopAll(1);
    } else if (half->requests & KWUNDOREQ_SUSPEND) {
        // A preview is stopped instead of suspended. No suspended mark is set in that case, so the
        // refresh after the steps resumes nothing.
        if (Transport_IsPreviewPlaying()) {
            TransportUI_StopAll(1);
            half->requests &= ~KWUNDOREQ_SUSPEND;
        } else {
            hr = Transport_Suspend();
            // The mark is set even if suspending failed. The failure ends the job through
            // RefreshAfterSteps, which then still calls the resume and clears the mark.
            half->requests = (half->requests & ~KWUNDOREQ_SUSPEND) | KWUNDOREQ_SUSPENDED;
        }
    } else if (half->requests & KWUNDOREQ_TOBEATS) {
        TransportUI_PositionsToBeats();
        half->requests = (half->requests & ~KWUNDOREQ_TOBEATS) | KWUNDOREQ_INBEATS;
    }
    return hr;
}

// Undo the bookkeeping of a queued job (queueing failed, or the job is over).
void EndHistoryState() {
    // For a job that will not reach RefreshAfterSteps. It must run once for each successful setup
    // in UndoHist_QueueSteps, because the busy count is a counter and not a flag.
    if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_EndFrozenPaint(view);
    MixerWnd_EndFrozen();
    g_app.flags &= ~kAppHistoryJob;
    InterlockedDecrement(&MediaBusyCount);
}

}  // namespace

// With no project both counts are 0, so both buttons are greyed.
void UndoHist_UpdateButtons(HWND toolbar, tKWPROJECT* project) {
    tKWUNDOSTORE* s = StoreOf(project);
    Toolbar_SetButtonState(toolbar, kCmdHistoryUndo, Count(s, false) ? TBSTATE_ENABLED : 0);
    Toolbar_SetButtonState(toolbar, kCmdHistoryRedo, Count(s, true) ? TBSTATE_ENABLED : 0);
}

BOOL UndoHist_UpdateMenu(HMENU menu) {
    tKWUNDOSTORE* s = StoreOf(Project_GetCurrent());
    if (s) Undo_DropFxSnapshot(s);
    SetHistoryItem(menu, kCmdHistoryUndo, s ? &s->undo : nullptr, 1580, 1574);
    EnableMenuItem(menu, kCmdHistoryUndoAll, MF_BYCOMMAND | (Count(s, false) ? MF_ENABLED : MF_GRAYED));
    SetHistoryItem(menu, kCmdHistoryRedo, s ? &s->redo : nullptr, 1581, 1575);
    const bool any = Count(s, false) || Count(s, true);
    return EnableMenuItem(menu, kCmdHistoryClear, MF_BYCOMMAND | (any ? MF_ENABLED : MF_GRAYED)) != -1;
}

// Zero steps means one, the case of a plain menu or key command. Undo all becomes an ordinary undo
// job whose count is the whole undo half. The value returned is that of queueing; a failure inside
// the steps is reported by the job, not here.
HRESULT UndoHist_OnCommand(UINT command, UINT steps) {
    tKWPROJECT* p = Project_GetCurrent();
    tKWUNDOSTORE* s = StoreOf(p);
    if (!s) return S_OK;
    if (command == kCmdHistoryClear) return UndoHist_ClearHistory(p);
    Undo_DropFxSnapshot(s);
    const DWORD n = Count(s, command == kCmdHistoryRedo);
    if (n == 0) return S_OK;
    const HRESULT hr = command == kCmdHistoryUndoAll
                           ? UndoHist_QueueSteps(p, kCmdHistoryUndo, static_cast<LONG>(n))
                           : UndoHist_QueueSteps(p, static_cast<LONG>(command), steps ? static_cast<LONG>(steps) : 1);
    // The job is synchronous: the command returns once the steps are done, its UI steps and
    // refresh delivered while this thread pumps its messages.
    if (SUCCEEDED(hr)) BgOps_WaitUntilIdle();
    return hr;
}

// Gives whole units of 1024 bytes, rounded down: 1535 bytes give 1 and 1023 give 0. A null path or
// a file whose attributes cannot be read gives -1, which differs from an empty file's 0.
LONGLONG UndoHist_FileSizeKB(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return static_cast<LONGLONG>(size >> 10);
}

namespace {

// Empties the store. Forgetting the steps forgets no change: a project with unsaved work
// stays modified (the caption's mark, the question at close), only a save clears that.
HRESULT ResetKeepingChanges(tKWPROJECT* p, tKWUNDOSTORE* s) {
    // The state is read before the reset and put back even if the reset fails; the result is the
    // reset's own.
    const bool modified = Project_IsModified(p);
    const HRESULT hr = Undo_Reset(s);
    if (modified) Undo_SetModified(p, 1);
    return hr;
}

}  // namespace

// An absent store, an empty history and a refused question all return 0. Only a failing reset
// gives an error, so 0 does not mean that anything was cleared.
HRESULT UndoHist_ClearHistory(tKWPROJECT* p) {
    tKWUNDOSTORE* s = StoreOf(p);
    if (!s) return 0;
    if (!Count(s, false) && !Count(s, true)) {
        KwMsgBox(Frame(), MB_ICONINFORMATION, "%s", LoadText(1666).c_str());
        return 0;
    }
    // The %z conversion takes an int: sizes beyond it show as the largest it holds.
    auto asInt = [](LONGLONG kb) { return static_cast<int>(kb > INT_MAX ? INT_MAX : kb); };
    char root[KW_NAME_MAX] = "";
    KwStrCopyN(root, s->undo.fileName, sizeof root);
    // Cuts the path after its first folder. The search skips a leading slash, so "/data/tmp/u1"
    // becomes "/data/" and not just "/". A name with no further slash stays whole.
    if (char* slash = std::strchr(root + (root[0] == '/' ? 1 : 0), '/')) slash[1] = 0;
    char drive[KW_NAME_MAX + 64] = "", sizes[256] = "";
    KwPrintFN(drive, sizeof drive, LoadText(2114).c_str(), root);
    KwPrintFN(sizes, sizeof sizes, LoadText(2115).c_str(), asInt(UndoHist_FileSizeKB(s->undo.fileName)),
              asInt(UndoHist_FileSizeKB(s->redo.fileName)));
    const std::string question =
        LoadText(2111) + LoadText(2112) + LoadText(2113) + drive + sizes + LoadText(2116);
    // The finished text goes through "%s", so a percent sign in a path is not taken for a
    // conversion. The second button is the default, and any answer but Yes leaves the history
    // alone.
    if (KwMsgBox(Frame(), MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION, "%s", question.c_str()) != IDYES) return 0;
    const HRESULT hr = ResetKeepingChanges(p, s);
    App_SetUiChanged(kUiToolbar);
    return hr;
}

// ---- the drop-down list ----

HWND UndoHist_GetDropDown() {
    return g_dropDown;
}

// A call while the list is open closes it, so a second click on the button's arrow works as a
// toggle. Commands other than undo and redo are ignored.
void UndoHist_ShowDropDown(UINT command, const RECT* buttonRect) {
    if (command != kCmdHistoryUndo && command != kCmdHistoryRedo) return;
    if (g_dropDown) {
        App_EndModalLoop(g_dropDown, IDCANCEL);
        return;
    }
    const LONG_PTR result = App_RunDialogModal(kDlgHistoryDropDown, UndoHist_DropDownProc, command, TRUE, buttonRect,
                                               nullptr);
    g_dropDown = nullptr;
    // Results other than these three are a complete WM_COMMAND parameter: the command in the low
    // word and, for a chosen row, the number of steps in the high word. It is sent only after the
    // modal loop has ended, so the command does not run inside the drop-down.
    if (result != IDOK && result != IDCANCEL && result != -1 && Frame())
        SendMessageA(Frame(), WM_COMMAND, static_cast<WPARAM>(result), 0);
}

// Fills the list with the half's record names, newest first, widens the dialog to the longest and
// subclasses the list. FALSE means that a name could not be read: the history was emptied, the
// error shown and the dialog ended. Without a project the list stays empty.
BOOL UndoHist_InitDropDown(HWND dialog, UINT command) {
    g_dropDown = dialog;
    g_dropCommand = command;
    tKWUNDOSTORE* s = StoreOf(Project_GetCurrent());
    HWND list = GetDlgItem(dialog, kIdHistoryList);
    if (s) Undo_DropFxSnapshot(s);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    UndoHistory* half = s ? Half(s, static_cast<LONG>(command)) : nullptr;
    HFONT font = KwGetUIFont(100);
    const SIZE* reference = KwGetUIFontSize(100);
    int widest = 0;
    for (DWORD i = 0, n = half ? Undo_GetRecordCount(half) : 0; i < n; ++i) {
        char name[128] = "";
        const HRESULT hr = Undo_GetRecordName(half, i, name, sizeof name);
        if (FAILED(hr)) {
            // Both file names are put into the error details before the reset, while the store
            // still describes the failing history.
            KwErrorHandler_DetailsInit();
            KwErrorHandler_DetailsAddString(hr, LoadText(1563).c_str(), s->undo.fileName);
            KwErrorHandler_DetailsAddString(hr, LoadText(1564).c_str(), s->redo.fileName);
            ResetKeepingChanges(Project_GetCurrent(), s);
            KwErrorHandler_MsgBox(Frame(), MB_ICONEXCLAMATION, 1, KwErrorHandler_GetLastError(), nullptr, FALSE);
            App_EndModalLoop(dialog, IDCANCEL);
            return FALSE;
        }
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        SIZE extent{};
        KwGetTextExtent(font, name, static_cast<int>(std::strlen(name)), &extent);
        // Room for the text, one reference width of the font as padding, both edges and the scroll
        // bar. A 200 pixel text with a reference of 8, edges of 2 and a bar of 17 needs 229.
        const int need = extent.cx + (reference ? reference->cx : 0) + 2 * GetSystemMetrics(SM_CXEDGE) +
                         GetSystemMetrics(SM_CXVSCROLL);
        if (need > widest) widest = need;
    }
    RECT lr{};
    GetWindowRect(list, &lr);
    // The dialog is only ever widened. Dialog, list and text line grow by the same amount, which
    // keeps the margins: 229 needed in a list of 180 adds 49 to each.
    const int grow = widest - (lr.right - lr.left);
    if (grow > 0) {
        for (HWND w : {dialog, list, GetDlgItem(dialog, kIdHistoryText)}) {
            RECT r{};
            GetWindowRect(w, &r);
            SetWindowPos(w, nullptr, 0, 0, r.right - r.left + grow, r.bottom - r.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    SendMessageA(list, LB_SETSEL, TRUE, 0);
    SendMessageA(list, LB_SETCARETINDEX, 0, FALSE);
    SetSelectionText(dialog);
    // The subclass goes in last, so filling and selecting above are handled by the list's own
    // procedure. The property is where UndoHist_ListProc and Unsubclass find that procedure again.
    SetPropA(list, kOldProcProp,
             reinterpret_cast<HANDLE>(SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(UndoHist_ListProc))));
    SetFocus(list);
    return TRUE;
}

INT_PTR CALLBACK UndoHist_DropDownProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            UndoHist_InitDropDown(dialog, static_cast<UINT>(lParam));
            // FALSE tells the dialog manager to leave the focus where UndoHist_InitDropDown put
            // it, on the list.
            return FALSE;
        case WM_COMMAND: {
            const UINT id = LOWORD(wParam);
            // Comes from the list itself and also from UndoHist_SetCaret, which sends it by hand;
            // either way the selection is stretched from the top to the caret.
            if (id == kIdHistoryList && HIWORD(wParam) == LBN_SELCHANGE) {
                SelectToCaret(dialog);
                return TRUE;
            }
            if (id == IDOK) {
                const LONG caret =
                    static_cast<LONG>(SendDlgItemMessageA(dialog, kIdHistoryList, LB_GETCARETINDEX, 0, 0));
                // The caret's row plus one is the number of steps, placed in the high word above
                // the command. Caret 0 means one step; caret 4 means five steps and a result of 5
                // * 65536 plus the command.
                App_EndModalLoop(dialog, static_cast<LONG_PTR>(caret + 1) * 65536 + g_dropCommand);
                return TRUE;
            }
            if (id == IDCANCEL) {
                App_EndModalLoop(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        }
        case WM_MOUSEWHEEL: {
            int id = 0;
            HWND control = KwWheel_GetControlWindow(wParam, lParam, &id);
            if (!control) control = GetDlgItem(dialog, kIdHistoryList);
            KwWheel_ScrollWindow(control, 9191, static_cast<short>(HIWORD(wParam)) > 0 ? 1 : 0, 9191);
            return TRUE;
        }
        case WM_ACTIVATE:
            App_SetActiveDialog(LOWORD(wParam) != WA_INACTIVE ? dialog : nullptr);
            return FALSE;
        case WM_HELP: {
            const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
            if (info && info->iCtrlId == kIdHistoryList)
                KwHelp_ContextHelp(KWHELP_WINHELP, static_cast<HWND>(info->hItemHandle), kHelpList,
                                   KW_HELP_CONTEXTPOPUP, nullptr);
            return TRUE;
        }
        case WM_DESTROY:
            // A window gets WM_DESTROY before its children do, so the list still exists and can be
            // given back its procedure here.
            if (HWND list = GetDlgItem(dialog, kIdHistoryList)) {
                StopScrollTimer(list);
                Unsubclass(list);
            }
            if (g_dropDown == dialog) g_dropDown = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

// Mouse, timer and keys all move the caret through here. The index may be out of range: with five
// items, -1 becomes 0 and 7 becomes 4. LB_SETCARETINDEX sends no notification, so the selection
// change is sent by hand to make the dialog select up to the caret.
void UndoHist_SetCaret(HWND list, int index) {
    const int n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    if (n <= 0) return;
    if (index < 0) index = 0;
    if (index > n - 1) index = n - 1;
    SendMessageA(list, LB_SETCARETINDEX, static_cast<WPARAM>(index), FALSE);
    HWND dialog = GetParent(list);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kIdHistoryList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

void UndoHist_ShowContextMenu(HWND list, POINT at) {
    HMENU menu = App_LoadPopupMenu(kMenuHistoryContext, 0);
    if (!menu) return;
    tKWUNDOSTORE* s = StoreOf(Project_GetCurrent());
    const bool any = Count(s, false) || Count(s, true);
    EnableMenuItem(menu, kCmdHistoryClear, MF_BYCOMMAND | (any ? MF_ENABLED : MF_GRAYED));
    // TPM_RETURNCMD returns the chosen command instead of posting it. The command then becomes the
    // dialog's result, which UndoHist_ShowDropDown sends to the frame once the list is closed.
    // Dismissing the menu returns 0 and leaves the list open.
    const UINT chosen = App_TrackPopupMenu(list, menu, &at, TPM_RETURNCMD | TPM_RIGHTBUTTON);
    if (chosen) App_EndModalLoop(GetParent(list), chosen);
}

// Makes the list box act like a menu: the caret follows the mouse without a button held, a press
// only takes the capture, and the release performs the steps. Messages that would start the list's
// own selecting are answered here and not passed on.
LRESULT CALLBACK UndoHist_ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC old = OldListProc(list);
    auto pass = [&] { return old ? CallWindowProcA(old, list, message, wParam, lParam) : 0; };
    switch (message) {
        case WM_MOUSEMOVE: {
            RECT r{};
            GetClientRect(list, &r);
            const int y = GET_Y_LPARAM(lParam);
            if (GetCapture() == list && (y < 0 || y >= r.bottom)) {
                // Setting a timer under the same id replaces it, so further moves outside the list
                // restart the period instead of adding timers.
                SetTimer(list, kScrollTimer, kScrollPeriodMs, nullptr);
                return 0;
            }
            StopScrollTimer(list);
            const int height = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
            const int top = static_cast<int>(SendMessageA(list, LB_GETTOPINDEX, 0, 0));
            // The row under the pointer: with rows 16 high, 3 as the top item and y at 40, it is 3
            // + 40 / 16 = 5. Blank space below the last item is clamped to that item by
            // UndoHist_SetCaret.
            if (height > 0 && y >= 0) UndoHist_SetCaret(list, top + y / height);
            return 0;
        }
        case WM_TIMER:
            if (wParam == kScrollTimer) {
                POINT at{};
                GetCursorPos(&at);
                ScreenToClient(list, &at);
                // Scrolling reuses the arrow keys' path, so the caret, the selection and the step
                // count stay in agreement. The timer goes on until the pointer moves back inside,
                // the button is released or the capture is lost.
                SendMessageA(list, WM_KEYDOWN, at.y < 0 ? VK_UP : VK_DOWN, 0);
                return 0;
            }
            return pass();
        case WM_LBUTTONDOWN:
            // The capture keeps the moves coming when the pointer leaves the list, which the
            // scrolling depends on.
            SetCapture(list);
            return 0;
        case WM_LBUTTONUP:
            StopScrollTimer(list);
            if (GetCapture() == list) ReleaseCapture();
            // The steps up to the caret are performed wherever the button is released, also
            // outside the list, where the caret is the row last reached.
            SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
            return 0;
        case WM_LBUTTONDBLCLK:
            return 0;
        case WM_RBUTTONDOWN:
            if (!(wParam & MK_LBUTTON)) {
                POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                ClientToScreen(list, &at);
                UndoHist_ShowContextMenu(list, at);
            }
            return 0;
        case WM_KEYDOWN: {
            const int caret = static_cast<int>(SendMessageA(list, LB_GETCARETINDEX, 0, 0));
            switch (wParam) {
                case VK_UP:
                case VK_LEFT:
                    UndoHist_SetCaret(list, caret - 1);
                    return 0;
                case VK_DOWN:
                case VK_RIGHT:
                    UndoHist_SetCaret(list, caret + 1);
                    return 0;
                case VK_RETURN:
                    if (GetCapture() == list) ReleaseCapture();
                    SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
                    return 0;
                case VK_ESCAPE:
                    if (GetCapture() == list) ReleaseCapture();
                    SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
                    return 0;
                // Keys such as Space, Home and Page Down stop here, because the list's own
                // handling could leave a selection that does not run from the top to the caret.
                default:
                    return 0;
            }
        }
        // Swallowed so that typing a letter does not make the list box jump to an item starting
        // with it.
        case WM_CHAR:
            return 0;
        case WM_CAPTURECHANGED:
            StopScrollTimer(list);
            return pass();
        case WM_CANCELMODE:
        case WM_DESTROY: {
            StopScrollTimer(list);
            // The old procedure was read on entry and still gets this message; only then is the
            // subclass removed.
            const LRESULT r = pass();
            Unsubclass(list);
            return r;
        }
        default:
            return pass();
    }
}

// ---- the steps job ----

HRESULT UndoHist_QueueSteps(tKWPROJECT* p, LONG command, LONG count) {
    if (!p || count <= 0) return S_OK;
    auto* job = BgOps_AllocJobOf<HistoryStepsJob>();
    if (!job) return E_OUTOFMEMORY;
    job->project = p;
    job->command = command;
    job->count = count;
    job->work = UndoHist_StepsJobWork;
    job->text = UndoHist_StepsJobText;
    job->text_id = 0;
    job->flags = (KWBGJOB_MODAL | KWBGJOB_SYNC) & ~KWBGJOB_PATH;
    // The track count and focus from before the steps; RefreshAfterSteps compares them with the
    // project afterwards to move the focus.
    job->trackCount = Project_GetTrackCount(p);
    TrackViewWnd* view = TrackView_GetMainView();
    job->focusTrack = job->trackCount > 0 && view ? TrackView_GetFocusTrack(view) : 0;
    // The flag, busy count and frozen painting are set before queueing, because the worker may
    // start on the project at once. They are undone below if queueing fails.
    g_app.flags |= kAppHistoryJob;
    // The property pages' setters write nothing until their next filling.
    EventProps_EditGuard = TRUE;
    InterlockedIncrement(&MediaBusyCount);
    if (view) TrackView_BeginFrozenPaint(view);
    // The steps replace the buses' console strips on the worker thread.
    MixerWnd_BeginFrozen();
    const HRESULT hr = BgOps_QueueJob(job);
    // A job that was not accepted is still owned here and has to be freed; an accepted one must
    // not be touched by this function again.
    if (FAILED(hr)) {
        BgOps_FreeJob(job);
        EndHistoryState();
    }
    return hr;
}

namespace {

// The hold on a steps job's step number and name (a short copy on either side).
struct JobTextHold {
    // A spin lock: the exchange gives back the old value, and 0 means the hold was obtained. It is
    // not recursive, so a second hold on the same job by the same thread would spin forever. Keep
    // only short copies inside it. Acquire here and release in the destructor make the copied step
    // number and name visible together.
    explicit JobTextHold(HistoryStepsJob* job) : word(job->textLock) {
        while (word.exchange(1, std::memory_order_acquire)) std::this_thread::yield();
    }
    ~JobTextHold() { word.store(0, std::memory_order_release); }
    std::atomic_ref<LONG> word;
};

}  // namespace

// Phase 1 is the UI side: it either serves a request the store made or, when the steps are over,
// runs the refresh. Any other phase performs the steps, starting where the last run stopped.
HRESULT UndoHist_StepsJobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<HistoryStepsJob*>(base);
    tKWPROJECT* p = job->project;
    tKWUNDOSTORE* s = StoreOf(p);
    if (phase == 1) {
        if (!s) {
            // Without a store there is no half to refresh from, so only the frozen painting, flag
            // and busy count are taken back.
            EndHistoryState();
            return base->result;
        }
        UndoHistory* half = Half(s, job->command);
        if (base->result == KWBGJOB_S_UISTEP) {
            const HRESULT hr = ServeRequest(half);
            // A failed step ends the job without its completion: the refresh runs here.
            if (FAILED(hr)) {
                base->result = hr;
                RefreshAfterSteps(job, half);
            }
            return hr;
        }
        RefreshAfterSteps(job, half);
        return base->result;
    }
    if (!s) return E_POINTER;
    // The previous owner is kept and restored at the end, after the gate is open again, on every
    // path that gets past this point.
    const DWORD owner = p->lockOwnerThread;
    Project_SetLockOwnerThread(p, GetCurrentThreadId());
    // Edits of other threads (the UI thread pumps its messages meanwhile) wait until the steps
    // are done; the lock itself is taken for each step.
    Project_CloseWriterGate(p);
    HRESULT hr = S_OK;
    if (!BgOps_IsCancelled(base)) {
        s->recording = Transport_IsRecording();
        BgOps_SetProgress(base, 0);
        UndoHistory* from = Half(s, job->command);
        // The half that receives what the steps take from the other, so that undone steps can be
        // redone and the reverse.
        UndoHistory* to = from == &s->undo ? &s->redo : &s->undo;
        // resumeAt lets the job go on after a refusal. If step 2 of 5 is refused, the job returns,
        // the UI request is served, and the next run begins at 2 without repeating 0 and 1.
        for (LONG step = job->resumeAt; step < job->count; ++step) {
            DWORD mask = 0;
            {
                ProjectWriteLock lock(p);
                char name[sizeof job->actionName] = "";
                // The index is 0 for every step, since an applied record leaves this half and the
                // next one moves up. If the name cannot be read the step is not applied and the
                // loop ends with that error.
                hr = Undo_GetRecordName(from, 0, name, sizeof name);
                {
                    JobTextHold hold(job);
                    job->current = step + 1;
                    std::memcpy(job->actionName, name, sizeof name);
                }
                if (SUCCEEDED(hr)) hr = Undo_ApplyStep(s, &mask, from, to);
            }
            if (hr == KWS_UNDOREFUSED) {
                job->resumeAt = step;
                break;
            }
            // Merged before the failure test, so the refresh also covers whatever a failing step
            // reported as changed.
            job->changeMask |= mask;
            if (FAILED(hr)) break;
            // Whole percent, rounded down: step 3 of 8 gives 37.
            BgOps_SetProgress(base, job->current * 100 / job->count);
            // Cancelling is looked at between steps, so a step is not cut short by it. The steps
            // already done stay done and are refreshed.
            if (BgOps_IsCancelled(base)) {
                hr = KWBGJOB_E_CANCELLED;
                break;
            }
        }
        s->recording = FALSE;
    }
    Project_OpenWriterGate(p);
    Project_SetLockOwnerThread(p, owner);
    return hr;
}

// Stays empty until the first step has begun, when current is still 0. The number and name are
// copied under the hold so that they belong to the same step, and the formatting happens after it
// is released.
void UndoHist_StepsJobText(BackgroundJob* base, char* buffer, int size) {
    auto* job = static_cast<HistoryStepsJob*>(base);
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    char name[sizeof job->actionName];
    LONG current = 0;
    {
        JobTextHold hold(job);
        current = job->current;
        std::memcpy(name, job->actionName, sizeof name);
    }
    name[sizeof name - 1] = 0;
    if (!current) return;
    KwPrintFN(buffer, size, LoadText(job->command == static_cast<LONG>(kCmdHistoryRedo) ? 1668 : 1667).c_str(), name,
              current, job->count);
}

void UndoHist_ReportStoreError(HistoryStepsJob* job, HRESULT code) {
    tKWUNDOSTORE* s = StoreOf(job->project);
    if (!s) return;
    // Both file names are recorded before the reset. No box is shown here: the details are left
    // for the error display, and the whole history, undo and redo, is gone afterwards.
    KwErrorHandler_DetailsInit();
    KwErrorHandler_DetailsAddString(code, LoadText(1563).c_str(), s->undo.fileName);
    KwErrorHandler_DetailsAddString(code, LoadText(1564).c_str(), s->redo.fileName);
    Undo_Reset(s);
    job->error_op = 1;
}
