// The Chopper pane (chopper.h): the pane record with its embedded track view, the header bar and
// toolbar, showing and following the main view's focus track, the insert of the selection at
// the main cursor, the command table, the owner and transport tables of the view, preview and
// the saving of the selection as a new file.
#include "app/chopper/chopper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/beatmap/choprange.h"
#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/toolbars.h"
#include "app/output/transportui.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/render/loopinfo.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvinsertarrow.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvscrollbar.h"
#include "app/trackview/tvtimebox.h"
#include "app/trackview/tvtransport.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "platform/clipboard.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/winsys.h"

// Selection and arrow lengths in ticks, longest first. Chopper_RunCommand takes the index as the
// command's distance from kChopCmdSelectionLength or kChopCmdArrowLength, so the order and the
// count of 12 are tied to those command ranges.
const LONGLONG kChopperLengths[12] = {98304, 49152, 24576, 16384, 12288, 8192, 6144, 4096, 3072, 2048, 1536, 1024};

namespace {

constexpr int kChopToolbarId = 1003;
constexpr LONG kChopActAddEvent = 49;
constexpr UINT kChopMsgPaneSize = 0x61D;
constexpr int kChopTrackHeight = 24;

// The one record behind the open pane. Chopper_SetupView allocates it and ChopPaneDestroy frees
// it. The view is embedded, so its address is good exactly as long as the record, and the view has
// to let go of its window before the record is deleted.
struct ChopperPane {
    HWND owner = nullptr;  // first: the window the view reports to (the frame)
    PaneRecord* pane = nullptr;
    TrackViewWnd view{};
    HWND toolbar = nullptr;  // the toolbar's host
    HWND toolTip = nullptr;
    BOOL destroying = FALSE;
    BOOL relayoutPending = FALSE;
    // More than one track is selected in the main view; it picks the placeholder text while no
    // track is shown.
    BOOL several = FALSE;
    tKWTRACK* track = nullptr;
    tKWTRACK* lastFocused = nullptr;
    // A length, not a position: how far the main cursor moves after an insert of a selection.
    LONGLONG arrow = 0;      // media time
    // Length of the shown media and the upper bound for the selection; 0 without a track.
    LONGLONG mediaEnd = 0;   // media time
    // Project time per media time of the running preview. It is kept from the start of playback so
    // that seeks and position reads convert with the same factor even if the main cursor or a
    // tempo changes meanwhile.
    double previewScale = 1.0;
    BOOL previewing = FALSE;
};

// Null while no Chopper is open. Window messages and notifications can arrive in that state, so
// the entry points test it before use.
ChopperPane* g_chop = nullptr;
// Process-wide: the link button, the main view's arrow, the loop bit and the grid choice.
BOOL g_chopLinked = FALSE;
// TRUE while the Chopper has the keyboard focus; the main view shows the insert arrow on this
// condition and a shown track.
BOOL g_chopMainArrow = FALSE;
// The view's KWTV_LOOPON bit, saved when the pane is destroyed and put back by Chopper_SetupView,
// so looping survives closing and reopening the pane.
DWORD g_chopLoopBit = 0;
LONGLONG g_chopGrid = 0;  // 0: the program's grid

// Returns a language string, or the fallback when none is loaded. Results sit in eight buffers
// used in turn: a returned pointer holds until the eighth call after it, so several may be used in
// one expression but none may be stored. Text is cut at 159 characters.
const char* ChopText(UINT id, const char* fallback) {
    static char text[8][160];
    static int next = 0;
    char* out = text[next++ & 7];
    if (KwLoadString(Chrome_Lang(), id, out, 160) <= 0) std::snprintf(out, 160, "%s", fallback);
    return out;
}

// Gets the main view's focus track, or null without a main view, a project or a valid index. A
// multiple selection does not make the result null by itself; it is reported through several,
// which may be null.
tKWTRACK* MainFocusTrack(BOOL* several) {
    if (several) *several = FALSE;
    TrackViewWnd* main = TrackView_GetMainView();
    tKWPROJECT* p = Project_GetCurrent();
    if (!main || !p) return nullptr;
    BOOL many = FALSE;
    TrackView_GetSingleSelectedTrack(main, &many);
    if (several) *several = many;
    const LONG index = TrackView_GetFocusTrack(main);
    return index >= 0 && index < Project_GetTrackCount(p) ? Project_GetTrack(p, index) : nullptr;
}

// A null track or a track without media counts as offline, so after a false result the caller may
// use t->media directly.
bool TrackOffline(const tKWTRACK* t) {
    return !t || !t->media || (t->media->flags & KWMEDIA_OFFLINE);
}

void ChopInvalidate() {
    if (g_chop && g_chop->view.hwnd) TrackView_Invalidate(&g_chop->view, 0x7FFF);
}

// ---- Toolbar and layout ---------------------------------------------------------------------

const TBBUTTON kChopButtons[10] = {
    {I_IMAGENONE, int(kChopCmdInsert), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT, {}, 0, 0},
    {47, int(kChopCmdCursorLeft), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
    {48, int(kChopCmdCursorRight), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {91, int(kChopCmdLink), TBSTATE_ENABLED, BTNS_CHECK | BTNS_AUTOSIZE, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {88, int(kChopCmdHalveSelection), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
    {87, int(kChopCmdDoubleSelection), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
    {89, int(kChopCmdShiftBack), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
    {90, int(kChopCmdShiftForward), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
};

// A toolbar command with the id of its tooltip string and the English text used when that string
// cannot be loaded.
struct ChopTip {
    UINT command, text;
    const char* fallback;
};
// Searched by command in ChopOwnerNotify. A new button needs a row here, or its tooltip request
// goes unanswered.
const ChopTip kChopTips[] = {
    {kChopCmdInsert, 1256, "Insert Selection (A or /)"},
    {kChopCmdCursorLeft, 1255, "Move Track View Cursor Left (Ctrl+Comma)"},
    {kChopCmdCursorRight, 1257, "Move Track View Cursor Right (Ctrl+Period)"},
    {kChopCmdLink, 1254, "Link Arrow to Selection (N)"},
    {kChopCmdHalveSelection, 1251, "Halve Selection (;)"},
    {kChopCmdDoubleSelection, 1250, "Double Selection (')"},
    {kChopCmdShiftBack, 1252, "Shift Selection Left (< or Comma)"},
    {kChopCmdShiftForward, 1253, "Shift Selection Right (> or Period)"},
};

// Brings the buttons in line with the track, the selection and the link flag. It has to run after
// each change of these, which is why ChopRefreshArrowFields ends with it.
void ChopUpdateToolbar() {
    if (!g_chop) return;
    HWND tb = Toolbar_FromHost(g_chop->toolbar);
    if (!tb) return;
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(&g_chop->view, &s, &n);
    const UINT withSel = g_chop->track && n > 0 ? TBSTATE_ENABLED : 0;
    // Insert stays enabled without a selection because Chopper_InsertSelection then takes the
    // whole media.
    Toolbar_SetButtonState(tb, kChopCmdInsert, TBSTATE_ENABLED);
    for (UINT c : {kChopCmdCursorLeft, kChopCmdCursorRight, kChopCmdHalveSelection, kChopCmdDoubleSelection,
                   kChopCmdShiftBack, kChopCmdShiftForward})
        Toolbar_SetButtonState(tb, c, withSel);
    // The checked state is rebuilt from g_chopLinked on each update, so the button also follows a
    // change made by command or through Chopper_SetArrowFollowsSelection.
    Toolbar_SetButtonState(tb, kChopCmdLink, TBSTATE_ENABLED | (g_chopLinked ? TBSTATE_CHECKED : 0));
}

// Builds the toolbar under the given window, replacing an earlier one. It runs again when the pane
// gets a new window and when display settings change. The record must exist, as g_chop is not
// tested here.
void ChopCreateToolbar(HWND parent) {
    if (g_chop->toolbar) Toolbar_Destroy(g_chop->toolbar);
    g_chop->toolbar = Toolbar_Create(parent, kChopToolbarId, kChopButtons, 10, &g_chop->toolTip);
    if (HWND tb = Toolbar_FromHost(g_chop->toolbar)) {
        // The button table holds no caption for Insert, since the text depends on the loaded
        // language; it is set once the control exists.
        TBBUTTONINFOA bi{};
        bi.cbSize = sizeof bi;
        bi.dwMask = TBIF_TEXT;
        bi.pszText = const_cast<char*>(ChopText(1962, "Insert"));
        SendMessageA(tb, TB_SETBUTTONINFOA, kChopCmdInsert, reinterpret_cast<LPARAM>(&bi));
    }
    ChopUpdateToolbar();
}

// Places the toolbar and the view inside the pane window. Without a track both are hidden, which
// leaves the client area to the placeholder text drawn on WM_PAINT.
void ChopLayout() {
    if (!g_chop || !g_chop->pane || !g_chop->pane->window) return;
    PaneRecord* pane = g_chop->pane;
    RECT bar{}, label{}, tbRect{};
    Dock_LayoutHeaderBar(pane, g_chop->toolbar, &bar, nullptr, &label, &tbRect, 0);
    const bool shown = g_chop->track != nullptr;
    if (g_chop->toolbar) {
        SetWindowPos(g_chop->toolbar, nullptr, tbRect.left, tbRect.top, tbRect.right - tbRect.left,
                     tbRect.bottom - tbRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(g_chop->toolbar, shown ? SW_SHOWNA : SW_HIDE);
    }
    if (HWND v = g_chop->view.hwnd) {
        RECT rc;
        GetClientRect(pane->window, &rc);
        // A floating pane keeps a margin of 4 pixels left and right of the view; a docked one uses
        // the full width.
        const int inset = (pane->flags & kPaneKindMask) == kPaneDocked ? 0 : 4;
        const int top = shown ? bar.bottom : rc.top;
        // The maximum with 0 keeps a pane smaller than its header or margins from asking for a
        // negative size.
        SetWindowPos(v, nullptr, rc.left + inset, top, std::max(0, int(rc.right - rc.left) - 2 * inset),
                     std::max(0, int(rc.bottom - top)), SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(v, shown ? SW_SHOWNA : SW_HIDE);
    }
    InvalidateRect(pane->window, nullptr, FALSE);
}

// The size message of a floating Chopper: two thirds of W by at most a third, or W by at most a
// half when it is that wide already.
void ChopDefaultSize() {
    PaneRecord* pane = g_chop->pane;
    if (!pane || !pane->window || (pane->flags & kPaneKindMask) == kPaneDocked) return;
    TEXTMETRICA tm{};
    HDC dc = GetDC(pane->window);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(pane->window, dc);
    // The largest size is the screen less ten average characters across and eight text lines down.
    // On a 1920 by 1080 screen with a 6 by 13 font, w is 1860 and hMax 976, so the first size is
    // 1240 by 620.
    const int w = GetSystemMetrics(SM_CXSCREEN) - 10 * tm.tmAveCharWidth;
    const int hMax = GetSystemMetrics(SM_CYSCREEN) - 8 * tm.tmHeight;
    RECT rc;
    GetClientRect(pane->window, &rc);
    SIZE size{2 * w / 3, std::min(w / 3, hMax)};
    // A pane already at the smaller width gets the larger size, 1860 by 930 in the same example.
    // Sending the message again returns to the smaller one, as the width no longer matches.
    if (rc.right - rc.left == size.cx) size = SIZE{w, std::min(w / 2, hMax)};
    Dock_SetPaneClientSize(pane, size);
}

// ---- Owner and transport tables -------------------------------------------------------------

void ChopRefreshArrowFields() {
    Chopper_UpdateMainViewArrow();
    if (g_chop) {
        TrackView_InvalidatePane(&g_chop->view, g_chop->view.panes[kChopperArrowBarPane]);
        ChopUpdateToolbar();
    }
}

void ChopOwnerCursorMoved(TrackViewWnd* view, DWORD) {
    TimeBox_Draw(view, nullptr);
    if (!g_chop) return;
    // With the link on, the arrow takes the selection's length when no drag is running and during
    // drag kinds 16 and 17. During other drags it keeps its length, though the fields are still
    // redrawn below.
    if (!view->dragKind || view->dragKind == 16 || view->dragKind == 17) {
        if (g_chopLinked) {
            LONGLONG s = 0, n = 0;
            TrackView_GetSelection(view, &s, &n);
            g_chop->arrow = n;
        }
    }
    ChopRefreshArrowFields();
}

// The loop region is worked into the plan when a preview starts, so a change during playback asks
// for a new start. Without a running preview there is nothing to do.
void ChopOwnerLoopChanged(TrackViewWnd* view, int) {
    if (!g_chop || !g_chop->previewing) return;
    TrackView_TransportPlay(view, 0);
}

// Fills the first text with the time in the view's own format; the second is optional and left
// empty.
void ChopOwnerTimeText(TrackViewWnd* view, LONGLONG time, char* out1, char* out2) {
    RulerText_Time(out1, &view->posFormat, time, 0);
    if (out2) out2[0] = 0;
}

void ChopOwnerHScroll(TrackViewWnd* view, LONGLONG*, LONGLONG* span) {
    // At most one pixel per sample.
    const tKWMEDIASTREAM* s = g_chop && g_chop->track ? Track_FindMediaStream(g_chop->track, KWSTREAM_AUDIO) : nullptr;
    if (!s || !s->sampleRate || !span) return;
    // The least span that gives each pixel one sample, in 100 ns units and rounded up. At 44100 Hz
    // and 1000 pixels it is 226758, about 22.7 ms. A smaller requested span is raised to it, which
    // limits zooming in.
    const LONGLONG least = LONGLONG(std::ceil(1e7 / s->sampleRate * std::max(1, view->spanPixels)));
    if (*span < least) *span = least;
}

LRESULT ChopOwnerCommand(TrackViewWnd*, WPARAM wParam, LPARAM) {
    return Chopper_RunCommand(LOWORD(wParam));
}

// Answers tooltip text requests from the table. The result 1 tells ChopPaneProc that the
// notification is dealt with; other notifications give 0 and go on to the default handling.
LRESULT ChopOwnerNotify(TrackViewWnd*, WPARAM, LPARAM lParam) {
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
    if (!info || info->hdr.code != TTN_GETDISPINFOA) return 0;
    for (const ChopTip& tip : kChopTips) {
        if (tip.command != info->hdr.idFrom) continue;
        // szText holds 80 characters, so the text is cut at 79 to leave room for the terminator.
        std::snprintf(info->szText, sizeof info->szText, "%.79s", ChopText(tip.text, tip.fallback));
        info->lpszText = info->szText;
        return 1;
    }
    return 0;
}

// Edit messages that reach the Chopper's view. Copy works on the Chopper's selection, while paste
// and undo are handed to the main view and the frame, since the events they change belong to the
// project.
LRESULT ChopOwnerEditMessage(TrackViewWnd* view, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
    case WM_COPY: Chopper_RunCommand(40204); return 1;
    case WM_PASTE:
        if (TrackViewWnd* main = TrackView_GetMainView()) TvEdit_Paste(main, 0, 1, 0);
        return 1;
    case WM_UNDO:
        if (Chrome_Frame()) SendMessageA(Chrome_Frame(), WM_COMMAND, 40200, 0);
        return 1;
    case 0x7F09: MarkerBar_OnCommand(view, view->panes[KWTV_PANE_MARKERBAR], 5221, nullptr, nullptr); return 1;
    case TVM_CANCOPY:
    // Both questions have the same answer: there is a track and its selection is not empty. A
    // whole-media insert is possible without a selection, but ChopCopy refuses that case.
    case TVM_HASSELECTION: {
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(view, &s, &n);
        return g_chop && g_chop->track && n > 0;
    }
    default: return 0;
    }
}

// The slots are filled by position, so this list has to follow the member order of
// TrackViewOwnerOps; a null marks a slot the Chopper does not supply.
const TrackViewOwnerOps kChopOwner = {TrackView_OwnerHelp,  ChopOwnerCommand,     ChopOwnerNotify,   ChopOwnerEditMessage,
                                      nullptr,              nullptr,              nullptr,           ChopOwnerCursorMoved,
                                      ChopOwnerLoopChanged, ChopOwnerTimeText,    ChopOwnerHScroll,  nullptr,
                                      nullptr,              nullptr,              nullptr,           nullptr};

// Project time per media time, positive in all cases. A one-shot audio track uses the inverse of
// its pitch ratio, so a ratio of 2 gives 0.5. Other tracks use track tempo over project tempo at
// the main cursor: 100 BPM in a 120 BPM project gives 0.833, and 6 s of media last 5 s. Missing or
// zero tempos give 1.0.
double ChopPreviewScale(tKWTRACK* t) {
    if (!t) return 1.0;
    if (t->trackType == KWTRACKTYPE_ONESHOT && t->kind == KWTRACK_AUDIO) {
        const double ratio = Track_SemitonesToRatio(t->pitch);
        return ratio > 0 ? 1.0 / ratio : 1.0;
    }
    tKWPROJECT* p = Project_GetCurrent();
    TrackViewWnd* main = TrackView_GetMainView();
    if (!p || !main) return 1.0;
    const double project = TempoMap_BpmOf(TempoMap_GetTempoAt(&p->tempoMap, main->cursor));
    const double track = TrackDraw_GetTrackTempo(t);
    return project > 0 && track > 0 ? track / project : 1.0;
}

// Starts a preview of the shown track, from the media's start or from the view's cursor.
// Chopper_PlanPreview turns cursor, selection and loop into project times, which go to the engine
// together with the MIDI or audio stream that fits the track's kind.
void ChopPlay(TrackViewWnd* view, int fromStart) {
    if (!g_chop || !g_chop->track) return;
    // Whatever plays stops: the project, another view's preview.
    if (TransportUI_IsEngineRunning()) TransportUI_StopAll(0);
    // Cleared before anything can fail: a missing stream or a refused start then leaves the state
    // at not previewing. It is set again only after the engine has accepted the start.
    g_chop->previewing = FALSE;
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    const double scale = ChopPreviewScale(g_chop->track);
    const ChopperPreviewPlan plan =
        Chopper_PlanPreview(fromStart ? 0 : view->cursor, s, n, view->loopStart, view->loopLength,
                            (view->stateFlags & KWTV_LOOPON) != 0, g_chop->mediaEnd, scale);
    g_chop->previewScale = scale;
    tKWTRACK* t = g_chop->track;
    tKWMEDIASTREAM* stream = Track_FindMediaStream(t, t->kind == KWTRACK_MIDI ? KWSTREAM_MIDI : KWSTREAM_AUDIO);
    if (!stream) return;
    if (SUCCEEDED(TransportUI_StartPreview(stream, view, plan.start, plan.end - plan.start, plan.loopStart,
                                           plan.loopLength, plan.loop, 0, 1.0, t->kind == KWTRACK_MIDI ? 5 : 0)))
        g_chop->previewing = TRUE;
}

// Stops the Chopper's own preview and returns 1, or returns 0 and leaves the engine alone when the
// Chopper is not playing, so project playback is not cut off by it. The flag falls first, so a
// call arriving during the stop would find no preview.
int ChopStop(TrackViewWnd*, int) {
    if (!g_chop || !g_chop->previewing) return 0;
    g_chop->previewing = FALSE;
    TransportUI_StopPreview(0);
    return 1;
}

void ChopSeek(TrackViewWnd* view, LONGLONG time) {
    if (!g_chop || !g_chop->previewing) return;
    TransportUI_SeekPreview(LONGLONG(double(time) * g_chop->previewScale), -1, view->loopStart, view->loopLength,
                            (view->stateFlags & KWTV_LOOPON) != 0);
}

void ChopNothing(TrackViewWnd*) {}
void ChopStateChanged(TrackViewWnd* view, int) {
    TimeBox_Refresh(view);
}

// The preview's position back in media time.
LONGLONG ChopPosition(TrackViewWnd*) {
    // Undoes the scaling made for the start. With a scale of 0.5, a preview position of 1 s reads
    // as 2 s in the media. The result is 0 when the Chopper has no preview or the engine has
    // stopped.
    if (!g_chop || !g_chop->previewing || !TransportUI_IsEngineRunning()) return 0;
    return LONGLONG(std::llround(double(Transport_GetPreviewPos()) / g_chop->previewScale));
}

// Filled by position, as the owner table. Play mode 1 starts at the beginning of the media, other
// modes at the cursor.
const TrackViewTransportOps kChopTransport = {
    [](TrackViewWnd* view, int mode) { ChopPlay(view, mode == 1); },
    ChopStop, ChopSeek, ChopNothing, ChopNothing, ChopStateChanged, ChopPosition, nullptr};

// ---- The insert -----------------------------------------------------------------------------

HRESULT ChopAddEvent(tKWPROJECT* p, tKWTRACK* t, LONGLONG at, LONGLONG ticks, LONGLONG offset) {
    // The event list is saved before the range is cleared, so clearing and inserting form one undo
    // step and the record holds the track as it was before both.
    Undo_Begin(p, kChopActAddEvent, "chopperInsert");
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    // The new event replaces what lies in its range, from at over the given ticks. The range has
    // to be empty before Event_Create adds the event there.
    TvEdit_ClearTrackRange(t, at, ticks);
    Track_SortEvents(t);
    tKWEVENT* e = nullptr;
    HRESULT hr = Event_Create(&e, p, t, at, ticks, offset, FALSE);
    // A success code without an event counts as a failure, since the steps below use the pointer.
    if (SUCCEEDED(hr) && !e) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        ProjectWriteLock lock(p);
        // The third argument is the mask, so the flag is set or cleared explicitly by the
        // preference and does not depend on what Event_Create left in it.
        Event_SetFlags(e, Prefs_Get()->disableQuickfadesOnEventsCreatedInChopper ? KWEVENT_FLAG_NEWSWITCH : 0,
                       KWEVENT_FLAG_NEWSWITCH);
        Track_SortEvents(t);
    }
    // A failure may have changed part of the track: the saved list comes back.
    Undo_SetChanged(p);
    Undo_End(p, FAILED(hr));
    // Listeners are told only about a successful insert; after a failure the track is back to its
    // saved list.
    if (SUCCEEDED(hr)) Project_SetChanged(p, KWCHG_EVENTS);
    return hr;
}

// The selection (or the whole media) as the media offset and length of an event: the length in
// ticks at the view's tempo; FALSE without a track or with nothing to insert.
struct ChopRange {
    // start and length are media time, ticks is that length at the view's tempo. offset is what an
    // event stores: ticks for a MIDI track, otherwise media time, counted from the downbeat when
    // the track is beatmapped.
    LONGLONG start, length, ticks, offset;
    BOOL whole;
};
// Shared by insert and copy so both build the same event. On a beatmapped track with its downbeat
// at 1 s, a selection starting at 3 s gets the offset 20000000, which is 2 s; a selection starting
// before the downbeat gets a negative one.
BOOL ChopCurrentRange(ChopRange* r) {
    if (!g_chop || !g_chop->track) return FALSE;
    tKWTRACK* t = g_chop->track;
    TrackView_GetSelection(&g_chop->view, &r->start, &r->length);
    // No selection means the whole media. Callers need to know, because the cursor then steps by
    // the media's length and copying is refused.
    r->whole = r->length <= 0;
    if (r->whole) {
        r->start = 0;
        r->length = g_chop->mediaEnd;
    }
    r->ticks = Chopper_TimeToTicks(r->length);
    r->offset = r->start;
    if (t->kind == KWTRACK_MIDI)
        r->offset = Chopper_TimeToTicks(r->start);
    else if (t->trackType == KWTRACKTYPE_BEATMAPPED)
        r->offset = r->start - Track_GetBeatmapOffset(t);
    // Empty media, or a length that comes to no tick at all, gives FALSE, so no event of zero
    // length is made.
    return r->ticks > 0;
}

// Moves the main cursor and scrolls to it. A target before the start becomes 0. For a target past
// the end of the time extent, the extent is widened first, so that repeated inserts can run beyond
// the project's present end.
void ChopMoveMainCursor(TrackViewWnd* main, LONGLONG to) {
    if (to < 0) to = 0;
    if (to > TrackView_GetTimeExtentEnd(main)) {
        main->extentEnd = to;
        TrackView_RecalcTimeExtent(main);
    }
    TrackView_SetSelection(main, to, 0, KWSEL_SEEK);
    TrackView_ScrollToCursor(main, 0);
}

// ---- Commands -------------------------------------------------------------------------------

void ChopSetArrow(LONGLONG time) {
    // Sets the arrow, with negative lengths taken as 0. Unlinked, it has no upper limit.
    if (!g_chop) return;
    g_chop->arrow = std::max<LONGLONG>(0, time);
    if (g_chopLinked) {
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(&g_chop->view, &s, &n);
        // While linked, arrow and selection are one length, so the selection is changed and the
        // arrow comes back from it clamped. With 10 s of media and a selection start of 8 s, an
        // arrow of 4 s leaves both at 2 s.
        Chopper_SetSelection(s, g_chop->arrow);
        return;
    }
    ChopRefreshArrowFields();
}

// Moves the selection without changing its length. Near the ends the step is shortened: in 10 s of
// media, a 2 s selection at 7 s shifted by 2 s lands at 8 s, not 9 s. Without a selection nothing
// moves. The caller makes sure that g_chop exists.
void ChopShiftSelection(LONGLONG by) {
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(&g_chop->view, &s, &n);
    if (n <= 0) return;
    LONGLONG to = s + by;
    to = std::clamp<LONGLONG>(to, 0, std::max<LONGLONG>(0, g_chop->mediaEnd - n));
    Chopper_SetSelection(to, n);
    TrackView_ScrollSelectionIntoView(&g_chop->view);
}

// Puts the selection on the clipboard as a single event item in the main view's clip list, so the
// main view can paste it like an event of its own. A whole-media range is not copied; the
// selection has to be real.
void ChopCopy() {
    ChopRange r{};
    if (!ChopCurrentRange(&r) || r.whole) return;
    TrackViewWnd* main = TrackView_GetMainView();
    tKWTRACK* t = g_chop->track;
    tKWPROJECT* p = t->project ? t->project : Project_GetCurrent();
    if (!main || !main->clipList || !p) return;
    // The main view's clip list backs what it has announced on the clipboard, so the clipboard is
    // released before the old list is freed and filled again.
    TvEdit_ReleaseClipboard(main);
    TvEdit_FreeClipList(main->clipList);
    auto* item = static_cast<ClipItem*>(std::calloc(1, sizeof(ClipItem)));
    if (!item) return;
    item->kind = KWCLIP_EVENT;
    item->trackKind = LONG(t->kind);
    item->trackIndex = Project_FindTrackIndex(p, t);
    item->trackId = LONG(t->id);
    item->eventFlags = Prefs_Get()->disableQuickfadesOnEventsCreatedInChopper ? KWEVENT_FLAG_NEWSWITCH : 0;
    item->start = 0;
    if (t->trackType == KWTRACKTYPE_ONESHOT) {
        // A one-shot item carries its length twice, in media time here and in ticks below.
        item->oneShotLength = r.length;
        item->length = r.ticks;
    } else {
        item->length = r.ticks;
    }
    item->mediaOffset = r.offset;
    item->rate = 1.0;
    item->fades.gain = 1.0f;
    item->fades.curveIn = 2;
    item->fades.curveOut = -2;
    // An event item names no file: it plays the track's media (only a track item carries a name).
    if (FAILED(KwList_InsertList(main->clipList, -1, &item, 1))) {
        // The list has not taken the item, so it is still owned here and has to be freed.
        TvEdit_FreeClipItem(item);
        return;
    }
    // The header counts the item before it and tells its kind.
    if (FAILED(TvEdit_AddClipHeader(main->clipList, 1, 0, r.ticks, 0))) {
        // From here on the item belongs to the list, so the whole list is freed. Freeing the item
        // by itself would leave a dead pointer in the list.
        TvEdit_FreeClipList(main->clipList);
        return;
    }
    // The main view owns the clipboard from now on: its paste takes the list.
    if (OpenClipboard(main->hwnd)) {
        // EmptyClipboard makes the window that opened the clipboard its owner, and Windows sends
        // the request for delayed data to the owner. It therefore has to come before the delayed
        // formats are announced.
        EmptyClipboard();
        TvEdit_SetDelayedClipboard(main, main->clipList);
        CloseClipboard();
    }
}

// Saves the selection as a file and opens that file as a new track right below the Chopper's
// track. A result other than S_OK, or an empty path, ends it without a new track.
void ChopNewTrackFromSelection() {
    char path[4096] = "";
    if (!g_chop || !g_chop->track || Chopper_SaveSelectionAsFile(path, sizeof path) != S_OK || !path[0]) return;
    tKWTRACK* t = g_chop->track;
    tKWPROJECT* p = t->project ? t->project : Project_GetCurrent();
    Chopper_DragHooks().newTrackFromFile(TrackView_GetMainView(), p, path, Project_FindTrackIndex(p, t) + 1);
    // Adding a track can change the focus and the panes, so g_chop is tested again before the
    // keyboard focus goes back to the view.
    if (g_chop && g_chop->view.hwnd) SetFocus(g_chop->view.hwnd);
}

// Converts 100 ns units to the nearest sample: 5000000, half a second, at 44100 Hz gives 22050.
LONGLONG ChopSamples(LONGLONG time, DWORD rate) {
    return LONGLONG(std::llround(double(time) * double(rate) / 1e7));
}

// Opens the track's media file outside the program. Command 40141 uses the audio editor; 40142 and
// 40143 pick program 1 or 2. Offline media gives a message instead of a start.
void ChopExternalEditor(UINT command) {
    tKWTRACK* t = g_chop ? g_chop->track : nullptr;
    if (!t) return;
    if (TrackOffline(t)) {
        KwMsgBox(g_chop->pane ? g_chop->pane->window : Chrome_Frame(), MB_OK | MB_ICONINFORMATION,
                 ChopText(1742, "Cannot open in sound editor, media is offline."));
        return;
    }
    const char* file = t->media->fileName;
    if (command != 40141) {
        App_OpenWithProgram(file, command == 40142 ? 1 : 2);
        return;
    }
    // The editor gets the selection in samples only for an audio track with a known sample rate
    // and a selection that is not empty. In other cases it gets the file without a range.
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(&g_chop->view, &s, &n);
    const tKWMEDIASTREAM* st = Track_FindMediaStream(t, KWSTREAM_AUDIO);
    if (t->kind == KWTRACK_AUDIO && st && st->sampleRate && n > 0)
        App_EditInAudioEditor(file, ChopSamples(s, st->sampleRate), ChopSamples(n, st->sampleRate), 1);
    else
        App_EditInAudioEditor(file, 0, 0, 0);
}

LRESULT ChopPaneProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
void ChopPaneAttach(PaneRecord* pane, HWND window);
HRESULT ChopPaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM);
void ChopPaneDestroy(PaneRecord* pane);
LRESULT ChopPaneDrag(PaneRecord*, OpenList* list, int, int, int code);

// The dock reaches the Chopper through this table, filled by position. The handlers are declared
// above it because their definitions come later.
const PaneDescriptor kChopperPane = {ChopPaneProc,
                                     ChopPaneAttach,
                                     ChopPaneCreate,
                                     ChopPaneDestroy,
                                     nullptr,
                                     ChopPaneDrag,
                                     nullptr,
                                     [](PaneRecord*, DWORD ui, DWORD project) { Chopper_OnUiChange(ui, project); },
                                     [](PaneRecord*, LONG skin) { Chopper_OnDisplaySettingsChange(skin); }};

// Answers a drag over the pane with a cursor id: the arrow for the Chopper's own selection, the
// no-drop cursor for anything else or a null list.
LRESULT ChopPaneDrag(PaneRecord*, OpenList* list, int, int, int code) {
    // Only the Chopper's own selection may be dragged over it (and nothing is dropped).
    const bool own = list && Chopper_DragHooks().isOwnSelection(list);
    if (code == kPaneDragOver) return own ? LRESULT(IDC_ARROW) : LRESULT(kCursorNo);
    return 0;
}

// Passes the keyboard focus to the track view and turns the main view's arrow on. A hidden view,
// as without a track, gets no focus; Chopper_UpdateMainViewArrow then keeps the arrow hidden too.
void ChopFocusView() {
    if (!g_chop) return;
    if (g_chop->view.hwnd && IsWindowVisible(g_chop->view.hwnd)) SetFocus(g_chop->view.hwnd);
    g_chopMainArrow = TRUE;
    Chopper_UpdateMainViewArrow();
}

LRESULT ChopPaneProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    LRESULT handled = 0;
    // The shell sees each message first, and its answer is returned unchanged when it has handled
    // one.
    if (Chrome_Shell().handleMenuMessage(window, message, wParam, lParam, &handled)) return handled;
    switch (message) {
    case WM_SIZE: ChopLayout(); break;
    case WM_PAINT:
        // Painting can happen while no record exists, so toolbar and track name fall back to null
        // here and Chopper_PlaceholderText to an empty string.
        Dock_PaintTrackPane(pane, g_chop ? g_chop->toolbar : nullptr, ChopText(1963, "Chopper"),
                            g_chop && g_chop->track ? Track_GetDisplayName(g_chop->track) : nullptr,
                            Chopper_PlaceholderText());
        return 0;
    // Reports the background as erased, so that Windows does not clear it before WM_PAINT draws
    // the pane.
    case WM_ERASEBKGND: return 1;
    case WM_COMMAND:
        Chopper_RunCommand(LOWORD(wParam));
        return 0;
    case WM_NOTIFY:
        if (g_chop && ChopOwnerNotify(&g_chop->view, wParam, lParam)) return 0;
        break;
    // The pane window has no keyboard handling of its own; focus and clicks on it go on to the
    // embedded view.
    case WM_SETFOCUS:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: ChopFocusView(); return 0;
    case kChopMsgPaneSize:
        if (g_chop) ChopDefaultSize();
        return 0;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Called with the pane's window, both for a new pane and when the pane moves to another window. An
// existing view window is moved over with its state intact; otherwise it is created now.
void ChopPaneAttach(PaneRecord*, HWND window) {
    if (!g_chop) return;
    TrackViewWnd* v = &g_chop->view;
    if (v->hwnd) {
        SetParent(v->hwnd, window);
        // SetParent moves only the child window. The tooltip is tied to its owner window, so that
        // link has to be changed separately.
        if (v->tooltipWnd) SetWindowLongPtrA(v->tooltipWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(window));
    } else {
        // The record is passed as the creation parameter, and the test below reads the new window
        // from v->hwnd, which is filled while the window is being created. If creation fails,
        // v->hwnd stays null and the tooltip and font are skipped.
        CreateWindowExA(0, "Vantorel_TrackView", "", WS_CHILD | WS_CLIPCHILDREN | WS_TABSTOP, 0, 0, 10, 10, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kChopperViewId)), nullptr, v);
        if (v->hwnd) {
            TrackView_CreateTooltip(v);
            SendMessageA(v->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(100)), FALSE);
        }
    }
    ChopCreateToolbar(window);
    ChopLayout();
}

// Prepares the record only; the view's window and the toolbar are made in ChopPaneAttach, once
// there is a parent window.
HRESULT ChopPaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT*, LPARAM) {
    return Chopper_SetupView(pane) < 0 ? E_FAIL : S_OK;
}

// Tears the pane down in a fixed order: stop the preview, save the loop bit, detach the view,
// remove the toolbar, hide the main view's arrow and free the record last, since the earlier steps
// still read it.
void ChopPaneDestroy(PaneRecord* pane) {
    if (!g_chop) return;
    // Makes Chopper_OnUiChange return at once if a change notice arrives during the teardown.
    g_chop->destroying = TRUE;
    ChopStop(&g_chop->view, 0);
    TrackViewWnd* v = &g_chop->view;
    g_chopLoopBit = v->stateFlags & KWTV_LOOPON;
    if (HWND window = v->hwnd) {
        // The window may already be going with the frame: the view lets go of it first (its
        // panes' destroy handlers run), so a late WM_DESTROY never reaches the freed record.
        TrackView_OnDestroy(v);
        if (IsWindow(window)) DestroyWindow(window);
    } else {
        TrackView_CreatePanes(v, 1);
    }
    if (g_chop->toolbar) Toolbar_Destroy(g_chop->toolbar);
    // The arrow shows the Chopper's lengths in the main view, so it is cleared there and the main
    // view repainted before the record goes.
    g_chopMainArrow = FALSE;
    TrackView_SetInsertArrow(0, 0);
    TrackView_ShowInsertArrow(FALSE);
    if (TrackViewWnd* main = TrackView_GetMainView()) TrackView_Invalidate(main, 0);
    delete g_chop;
    g_chop = nullptr;
    // The pane record held the pointer just freed.
    pane->value = 0;
}

}  // namespace

// ---- Public entries -------------------------------------------------------------------------

int Chopper_SetupView(PaneRecord* pane) {
    // Creates the record and sets up its view without a window. A record that already exists is
    // kept and counts as success; -1 means out of memory. The panes get their handlers here,
    // before ChopPaneAttach creates the window.
    if (g_chop) return 0;
    g_chop = new (std::nothrow) ChopperPane;
    if (!g_chop) return -1;
    g_chop->pane = pane;
    g_chop->owner = Chrome_Frame();
    if (pane) pane->value = reinterpret_cast<LPARAM>(g_chop);
    TrackViewWnd* v = &g_chop->view;
    TrackView_InitObject(v, g_chop);
    v->project = nullptr;
    v->posFormat = TrackView_CurrentPosFormat();
    v->mediaTimeBase = 1;
    v->keysToTrackAreaFirst = 1;
    // Loop state and grid choice come from the process-wide values, so a reopened Chopper
    // continues with the earlier settings.
    v->stateFlags = (v->stateFlags & ~KWTV_LOOPON) | g_chopLoopBit;
    v->gridUnit = TrackView_EffectiveGridUnit(v, g_chopGrid, nullptr);
    v->panes[KWTV_PANE_HSCROLL]->ops = TrackView_HScrollBarOps();
    v->panes[KWTV_PANE_HSCROLL]->paneFlags &= ~0x7u;
    v->panes[KWTV_PANE_VSCROLL]->ops = TrackView_DefaultPaneOps();
    v->panes[10]->ops = TrackView_DefaultPaneOps();
    v->panes[KWTV_PANE_BEATRULER]->ops = Ruler_ViewRulerOps();
    v->panes[KWTV_PANE_BEATRULER]->paneFlags |= 0x08000048;
    v->panes[KWTV_PANE_TIMEBOX]->ops = TimeBox_PaneOps();
    v->panes[KWTV_PANE_TIMEBOX]->paneFlags |= 8;
    v->panes[KWTV_PANE_MARKERBAR]->ops = ChopperBars_MarkerBarOps();
    v->panes[KWTV_PANE_MARKERBAR]->paneFlags |= 0x10;
    v->panes[kChopperArrowBarPane]->ops = ChopperBars_ArrowBarOps();
    v->panes[kChopperArrowBarPane]->paneFlags |= 0x08000000;
    // The same handlers go into each tool slot, so the track area acts alike whatever tool is
    // chosen.
    for (int t = 0; t < KWTV_TOOLS; ++t) v->trackArea.toolTables[t] = ChopperBars_TrackAreaOps();
    v->trackArea.editTool = KWTV_TOOL_TIMESELECT;
    v->trackArea.pane.ops = ChopperBars_TrackAreaOps();
    v->trackArea.pane.paneFlags |= 0x08000000;
    v->owner = &kChopOwner;
    v->transport = &kChopTransport;
    v->timeBoxLayout.buttonBarId = 103;
    // Empty until Chopper_SetTrack supplies the media's length.
    TrackView_SetTimeExtent(v, 0);
    return 0;
}

// Opens the pane or activates it when it is already open; with destroy set, an open pane is closed
// and null returned. A newly opened pane starts with the main view's focus track.
PaneRecord* Chopper_ShowPane(FrameContext* c, BOOL destroy) {
    if (!c) return nullptr;
    if (PaneRecord* open = c->panes[kChopperPaneId]) {
        if (destroy) {
            Dock_DestroyPane(open);
            return nullptr;
        }
        Dock_ActivatePane(open);
        return open;
    }
    PaneRecord* pane = Dock_CreatePane(kPaneDocked | kPaneRedrawH | kPaneRedrawV, 0, &kChopperPane,
                                       ChopText(1963, "Chopper"), nullptr, kChopperPaneId, 0, 0);
    if (pane && g_chop) {
        BOOL several = FALSE;
        tKWTRACK* t = MainFocusTrack(&several);
        // Set before Chopper_SetTrack, since without a track that call leads to a repaint whose
        // placeholder text depends on it.
        g_chop->several = several;
        g_chop->lastFocused = t;
        Chopper_SetTrack(t);
        Dock_ActivatePane(pane);
    }
    return pane;
}

TrackViewWnd* Chopper_GetView() {
    return g_chop && g_chop->view.hwnd ? &g_chop->view : nullptr;
}

tKWTRACK* Chopper_GetTrack() {
    return g_chop ? g_chop->track : nullptr;
}

// The shown track's tempo, kept in the view's position format. The fallback of 120 keeps the
// conversions below from working with a zero tempo.
double Chopper_ViewTempo() {
    return g_chop && g_chop->view.posFormat.tempo > 0 ? g_chop->view.posFormat.tempo : 120.0;
}

// Converts at the one fixed tempo of the view. The project's tempo map plays no part, because the
// Chopper measures in the media's own time.
LONGLONG Chopper_TicksToTime(LONGLONG ticks) {
    LONGLONG time = 0;
    TempoMap_TicksToTimeAtBpm(Chopper_ViewTempo(), ticks, &time);
    return time;
}

LONGLONG Chopper_TimeToTicks(LONGLONG time) {
    LONGLONG ticks = 0;
    TempoMap_TimeToTicksAtBpm(Chopper_ViewTempo(), time, &ticks);
    return ticks;
}

LONGLONG Chopper_MediaEnd() {
    return g_chop ? g_chop->mediaEnd : 0;
}

LONGLONG Chopper_GetArrowLength() {
    return g_chop ? g_chop->arrow : 0;
}

void Chopper_SetArrowLength(LONGLONG time) {
    ChopSetArrow(time);
}

BOOL Chopper_ArrowFollowsSelection() {
    return g_chopLinked;
}

// Turning the link on takes the present selection length as the arrow at once; turning it off
// leaves the arrow as it is.
void Chopper_SetArrowFollowsSelection(BOOL on) {
    g_chopLinked = on ? TRUE : FALSE;
    if (g_chopLinked && g_chop) {
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(&g_chop->view, &s, &n);
        g_chop->arrow = n;
    }
    ChopRefreshArrowFields();
}

// The common way to change the Chopper's selection, which keeps it inside the media and the linked
// arrow equal to its length.
void Chopper_SetSelection(LONGLONG start, LONGLONG length) {
    if (!g_chop) return;
    const LONGLONG end = g_chop->mediaEnd;
    // The start is clamped first, then the length to what remains: in 10 s of media, a start of 8
    // s with a length of 5 s becomes 8 s and 2 s. Without a track both end at 0.
    start = std::clamp<LONGLONG>(start, 0, end);
    length = std::clamp<LONGLONG>(length, 0, end - start);
    TrackView_SetSelection(&g_chop->view, start, length, KWSEL_NOHISTORY);
    // The owner's cursor slot runs only when something changed; the arrow follows either way.
    if (g_chopLinked) g_chop->arrow = length;
    ChopRefreshArrowFields();
}

// Sends arrow and selection lengths to the main view in ticks, converted at the Chopper's tempo.
// Without a track both are 0. Showing needs the focus flag as well as a track.
void Chopper_UpdateMainViewArrow() {
    LONGLONG arrow = 0, sel = 0;
    if (g_chop && g_chop->track) {
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(&g_chop->view, &s, &n);
        arrow = Chopper_TimeToTicks(g_chop->arrow);
        sel = Chopper_TimeToTicks(n);
    }
    TrackView_SetInsertArrow(arrow, sel);
    TrackView_ShowInsertArrow(g_chopMainArrow && g_chop && g_chop->track);
    if (TrackViewWnd* main = TrackView_GetMainView(); main && main->hwnd) TrackView_Invalidate(main, 0);
}

const char* Chopper_PlaceholderText() {
    if (!g_chop || g_chop->track) return "";
    return g_chop->several ? ChopText(1476, "Multiple Tracks Selected") : ChopText(1964, "No Track Selected");
}

// Shows a track, or nothing for null, and rebuilds what depends on it: markers, tempo, grid
// origin, media length, selection and layout. A different track resets cursor, selection and loop
// and stops the preview.
void Chopper_SetTrack(tKWTRACK* t) {
    if (!g_chop) return;
    TrackViewWnd* v = &g_chop->view;
    MarkerBar_SetMarkerList(v, t ? t->markers : nullptr, t && t->markers ? 1 : 0);
    // The same track again (its media changed, or was let go of and opened again) keeps its
    // preview, the cursor, the selection and the loop, inside the media.
    const bool same = g_chop->track == t && t;
    g_chop->track = t;
    if (!same) {
        ChopStop(v, 0);
        v->cursor = 0;
        v->selLength = 0;
        v->loopStart = v->loopLength = 0;
    }
    LONGLONG extent = 0;
    if (t) {
        // The tempo has to be set before the grid unit and before the MIDI length below, as both
        // are worked out from it.
        v->posFormat.tempo = TrackDraw_GetTrackTempo(t);
        v->gridOrigin = Track_GetBeatmapOffset(t);
        // A musical grid is a length in media time at the track's tempo.
        v->gridUnit = TrackView_EffectiveGridUnit(v, g_chopGrid, nullptr);
        tKWMEDIASTREAM* s = TrackOffline(t) ? nullptr : Track_FindMediaStream(t, KWSTREAM_AUDIO);
        if (t->kind == KWTRACK_MIDI && !TrackOffline(t)) {
            // A MIDI track's length is stored in ticks and becomes media time at the track's
            // tempo.
            extent = Chopper_TicksToTime(Track_GetMediaLengthTicks(t));
        } else if (s && !Media_IsStreamOffline(s)) {
            // An audio stream that is online gives the exact length, and its waveform peaks are
            // built if there are none yet.
            extent = s->length;
            if (!s->peak) Media_BuildPeaks(s);
        } else {
            // With offline media, or without a usable stream, the length noted in the track stands
            // in, so the view still has an extent.
            extent = t->mediaLength;
        }
    }
    g_chop->mediaEnd = std::max<LONGLONG>(0, extent);
    v->extentEnd = g_chop->mediaEnd;
    TrackView_SetTimeExtent(v, g_chop->mediaEnd);
    if (same) {
        // The media may have become shorter, so the kept selection is set again and clamped to the
        // new end.
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(v, &s, &n);
        Chopper_SetSelection(s, n);
    } else if (g_chopLinked) {
        // A different track starts without a selection, so the linked arrow is empty too.
        g_chop->arrow = 0;
    }
    if (v->hwnd) {
        TrackView_Invalidate(v, 0x7FFF);
        // A different track is shown at its full length; the minimum of 1 avoids an empty span for
        // media of length 0.
        if (t && !same) TrackView_SetScrollPosition(v, 0, std::max<LONGLONG>(1, g_chop->mediaEnd), 1);
        TrackView_Relayout(v);
    }
    ChopLayout();
    ChopRefreshArrowFields();
}

// Lets go of a track that is no longer in the project. The track is looked up by its address and
// not read, so the check also works after the track has been freed.
void Chopper_CheckTargetTrack(tKWPROJECT* p) {
    if (!g_chop || !g_chop->track) return;
    if (!p || Project_FindTrackIndex(p, g_chop->track) < 0) {
        g_chop->lastFocused = nullptr;
        Chopper_SetTrack(nullptr);
    }
}

// Follows the main view after a change; a holds the UI change bits, b the project's. A new focus
// track replaces the shown one. For the same track the bits decide between loading it again, a new
// layout and a plain repaint.
void Chopper_OnUiChange(DWORD a, DWORD b) {
    if (!g_chop || g_chop->destroying) return;
    // Tracks that went may have taken the shown one with them.
    if (b & (0x1 | kProjTracksRemoved)) Chopper_CheckTargetTrack(Project_GetCurrent());
    BOOL several = FALSE;
    tKWTRACK* focus = MainFocusTrack(&several);
    const BOOL severalChanged = several != g_chop->several;
    g_chop->several = several;
    TrackViewWnd* v = &g_chop->view;
    if (focus && focus == g_chop->track) {
        if ((a & 0x20) || (b & 0x300)) {
            Chopper_SetTrack(focus);
        } else {
            if (a & 0x2) {
                // The position format follows the program's setting, but its tempo belongs to the
                // shown track and is carried over; all tick conversions here depend on it.
                const double tempo = v->posFormat.tempo;
                v->posFormat = TrackView_CurrentPosFormat();
                            v->posFormat.tempo = tempo;
                TrackView_Relayout(v);
            }
            if (b & 0x80) TrackView_Relayout(v);
            const bool oneShotLoop = (b & 0x200000) && focus->trackType == KWTRACKTYPE_ONESHOT;
            if ((a & 0x4100) || (b & 0x4000000) || (a & 0x200) || oneShotLoop) ChopInvalidate();
        }
    } else if (focus != g_chop->track) {
        ChopStop(v, 0);
        g_chop->lastFocused = focus;
        Chopper_SetTrack(focus);
    } else if (severalChanged && g_chop->pane && g_chop->pane->window) {
        // Reached when no track is shown and none has the focus: only the placeholder changes
        // between no track and multiple tracks.
        InvalidateRect(g_chop->pane->window, nullptr, FALSE);
    }
    // The main view draws the arrow while the Chopper has the keyboard focus.
    HWND f = GetFocus();
    HWND w = g_chop->pane ? g_chop->pane->window : nullptr;
    const BOOL focused = f && w && (f == w || IsChild(w, f));
    // Updated on a change of focus only, as each update repaints the main view.
    if (focused != g_chopMainArrow) {
        g_chopMainArrow = focused;
        Chopper_UpdateMainViewArrow();
    }
    ChopUpdateToolbar();
}

// Loads the shown track again. Chopper_SetTrack sees the same track and keeps preview, cursor and
// selection.
void Chopper_OnMediaChange() {
    if (g_chop && g_chop->track) Chopper_SetTrack(g_chop->track);
}

void Chopper_OnDisplaySettingsChange(LONG) {
    if (!g_chop) return;
    if (g_chop->view.hwnd) TrackView_ApplyDisplaySettings(&g_chop->view, g_chop->view.panes[KWTV_PANE_TIMEBOX]);
    if (g_chop->pane && g_chop->pane->window) ChopCreateToolbar(g_chop->pane->window);
    ChopLayout();
    ChopInvalidate();
}

void Chopper_NoOp() {}

// Opens the Chopper on an event's track and selects the part of the media the event plays. The
// track is set before the selection, because Chopper_SetSelection clamps to the shown media and
// the tick conversion uses its tempo.
void Chopper_ShowEvent(tKWEVENT* e) {
    if (!e || !e->track || !Chrome_Context()) return;
    const bool wasOpen = g_chop != nullptr;
    Chopper_ShowPane(Chrome_Context(), FALSE);
    if (!g_chop) return;
    tKWTRACK* t = e->track;
    TrackViewWnd* main = TrackView_GetMainView();
    if (!wasOpen || MainFocusTrack(nullptr) != t) {
        tKWPROJECT* p = t->project ? t->project : Project_GetCurrent();
        if (main && p) TrackList_SelectTrack(main, Project_FindTrackIndex(p, t), 0, TRUE);
        g_chop->lastFocused = t;
    }
    if (g_chop->track != t) Chopper_SetTrack(t);
    LONGLONG start = 0, length = 0;
    if (t->kind == KWTRACK_MIDI) {
        // A MIDI event holds offset and length in ticks, so both are converted at the track's
        // tempo.
        const double bpm = TrackDraw_GetTrackTempo(t);
        TempoMap_TicksToTimeAtBpm(bpm, e->mediaOffset, &start);
        TempoMap_TicksToTimeAtBpm(bpm, e->length, &length);
    } else if (t->trackType == KWTRACKTYPE_ONESHOT) {
        start = EventProps_GetStartOffset(e);
        // A one-shot event's length is used as media time directly; for the remaining audio tracks
        // below it is in ticks.
        length = e->length;
    } else {
        start = EventProps_GetStartOffset(e);
        length = Chopper_TicksToTime(e->length);
    }
    Chopper_SetSelection(start, length);
    TrackView_ZoomToSelectionOrLoop(&g_chop->view, 0);
    ChopFocusView();
}

// Serves four commands: insert or only move, forwards or backwards. The cursor is read before the
// insert, so the step counts from the place where the event starts.
void Chopper_InsertSelection(BOOL insert, BOOL backwards) {
    ChopRange r{};
    TrackViewWnd* main = TrackView_GetMainView();
    if (!main || !ChopCurrentRange(&r)) return;
    tKWTRACK* t = g_chop->track;
    tKWPROJECT* p = t->project ? t->project : Project_GetCurrent();
    const LONGLONG cursor = TrackView_GetCursor(main);
    if (insert && p) ChopAddEvent(p, t, cursor, r.ticks, r.offset);
    // With a selection the step is the arrow, not the selection: a selection of one beat with an
    // arrow of two leaves a beat free between inserts. The whole media steps by its own length. An
    // arrow of 0 leaves the cursor where it is.
    const LONGLONG step = r.whole ? r.ticks : Chopper_TimeToTicks(g_chop->arrow);
    ChopMoveMainCursor(main, backwards ? cursor - step : cursor + step);
    Chopper_UpdateMainViewArrow();
}

// Writes the selection to a file and returns its path. It needs a real selection, unlike the
// insert. The path is emptied first, so a failed call leaves no old name in it.
HRESULT Chopper_SaveSelectionAsFile(char* path, int size) {
    if (path && size > 0) path[0] = 0;
    if (!g_chop || !g_chop->track || !path || size <= 0) return E_FAIL;
    LONGLONG s = 0, n = 0;
    TrackView_GetSelectionRaw(&g_chop->view, &s, &n);
    if (n <= 0) return E_FAIL;
    tKWTRACK* t = g_chop->track;
    // A beatmapped track's offset counts from the downbeat, the same form that ChopCurrentRange
    // gives an event.
    const LONGLONG offset = t->trackType == KWTRACKTYPE_BEATMAPPED ? s - Track_GetBeatmapOffset(t) : s;
    return Chopper_SaveRangeAsFile(g_chop->pane ? g_chop->pane->window : Chrome_Frame(), t, offset, n,
                                   Chopper_TimeToTicks(n), path, size);
}

// A stored choice of 0 stands for the program's grid, so the preference is returned in its place.
LONGLONG Chopper_GetGridChoice() {
    return g_chopGrid != 0 ? g_chopGrid : Prefs_Get()->setting10045;
}

// Runs a command from the toolbar, the view or the pane window. It returns 1 for a command it
// knows, even if there was nothing to change, and 0 for an unknown one or without an open Chopper.
LRESULT Chopper_RunCommand(UINT command) {
    if (!g_chop) return 0;
    TrackViewWnd* v = &g_chop->view;
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(v, &s, &n);
    // Twelve consecutive ids map straight onto kChopperLengths. The selection keeps its start and
    // takes the new length; the next block does the same for the arrow.
    if (command >= kChopCmdSelectionLength && command < kChopCmdSelectionLength + 12) {
        Chopper_SetSelection(s, Chopper_TicksToTime(kChopperLengths[command - kChopCmdSelectionLength]));
        return 1;
    }
    if (command >= kChopCmdArrowLength && command < kChopCmdArrowLength + 12) {
        ChopSetArrow(Chopper_TicksToTime(kChopperLengths[command - kChopCmdArrowLength]));
        return 1;
    }
    if ((command >= 40515 && command <= 40528 && command != 40516)) {
        // The grid table starts at command 40510, so 40515 reads row 5. The choice is also kept in
        // g_chopGrid, from which Chopper_SetTrack works out the unit again at a new track's tempo.
        const MarkerBarGridRow& row = MarkerBar_GridRows()[command - 40510];
        g_chopGrid = row.value;
        v->gridUnit = TrackView_EffectiveGridUnit(v, row.value, nullptr);
        ChopInvalidate();
        return 1;
    }
    switch (command) {
    case kChopCmdInsert: Chopper_InsertSelection(TRUE, FALSE); break;
    case kChopCmdInsertBack: Chopper_InsertSelection(TRUE, TRUE); break;
    case kChopCmdCursorRight: Chopper_InsertSelection(FALSE, FALSE); break;
    case kChopCmdCursorLeft: Chopper_InsertSelection(FALSE, TRUE); break;
    case kChopCmdArrowToSelection: ChopSetArrow(n); break;
    // Doubling past the end is cut by Chopper_SetSelection: with 10 s of media and a start of 6 s,
    // 3 s becomes 4 s instead of 6 s.
    case kChopCmdDoubleSelection: Chopper_SetSelection(s, 2 * n); break;
    case kChopCmdHalveSelection: Chopper_SetSelection(s, n / 2); break;
    // One step is the selection's own length, so repeated shifts walk through the media in
    // adjoining pieces.
    case kChopCmdShiftBack: ChopShiftSelection(-n); break;
    case kChopCmdShiftForward: ChopShiftSelection(n); break;
    case kChopCmdLink: Chopper_SetArrowFollowsSelection(!g_chopLinked); break;
    case kChopCmdDoubleArrow: ChopSetArrow(2 * g_chop->arrow); break;
    case kChopCmdHalveArrow: ChopSetArrow(g_chop->arrow / 2); break;
    case kChopCmdMoveBackByArrow: ChopShiftSelection(-g_chop->arrow); break;
    case kChopCmdMoveForwardByArrow: ChopShiftSelection(g_chop->arrow); break;
    case kChopCmdCustomSelection:
    case kChopCmdCustomArrow: {
        LONGLONG ticks = Chopper_TimeToTicks(command == kChopCmdCustomSelection ? n : g_chop->arrow);
        // The dialog works in ticks; a result other than 0 leaves the length unchanged.
        if (TvEdit_NoteLengthDlg(v->hwnd ? v->hwnd : Chrome_Frame(), &ticks) != 0) break;
        if (command == kChopCmdCustomSelection)
            Chopper_SetSelection(s, Chopper_TicksToTime(ticks));
        else
            ChopSetArrow(Chopper_TicksToTime(ticks));
        break;
    }
    case kChopCmdNewTrack: ChopNewTrackFromSelection(); break;
    case 40204: ChopCopy(); break;
    case 40140:
    case 40141:
    case 40142:
    // 40140 is handled as 40141, the audio editor.
    case 40143: ChopExternalEditor(command == 40140 ? 40141 : command); break;
    case 5221:
    case 40955:
    case 40956:
    case 41302:
    case 41304:
    case 41307:
        if (g_chop->track && g_chop->track->markers)
            MarkerBar_OnCommand(v, v->panes[KWTV_PANE_MARKERBAR], command, nullptr, nullptr);
        break;
    case 40301: ChopPlay(v, 0); break;
    case 40308: ChopPlay(v, 1); break;
    case 40302:
    case 40303: ChopStop(v, 0); break;
    case 40304:
    case 40307: TrackView_StepCursor(v, command == 40304 ? -1 : 1, 0, 1); break;
    case 40305: TrackView_SetSelection(v, 0, 0, KWSEL_SEEK); break;
    case 40306: TrackView_SetSelection(v, g_chop->mediaEnd, 0, KWSEL_SEEK); break;
    case 40309:
        // Toggles the loop and then starts playing, while 40314 below toggles only.
        TrackView_ToggleLoop(v);
        ChopPlay(v, 0);
        break;
    case 40314: TrackView_ToggleLoop(v); break;
    case 40404: TrackView_ZoomToSelectionOrLoop(v, 1); break;
    case 40503:
    case 40504:
    case 40505:
        if (Chrome_Frame()) SendMessageA(Chrome_Frame(), WM_COMMAND, command, 0);
        break;
    default: return 0;
    }
    return 1;
}

// Works out what a preview plays, from its arguments alone. All inputs are media time; the result
// is project time. Without a loop, 10 s of media with a selection from 2 s to 4 s, a start at 3 s
// and a scale of 0.5 gives 1.5 s to 2 s.
ChopperPreviewPlan Chopper_PlanPreview(LONGLONG start, LONGLONG selStart, LONGLONG selLength, LONGLONG loopStart,
                                       LONGLONG loopLength, BOOL looping, LONGLONG mediaEnd, double scale) {
    ChopperPreviewPlan plan{};
    plan.scale = scale > 0 ? scale : 1.0;
    plan.start = std::clamp<LONGLONG>(start, 0, mediaEnd);
    // The selection ends the preview only when the start lies inside it, its end not included.
    // From anywhere else playback runs to the media's end.
    plan.end = selLength > 0 && plan.start >= selStart && plan.start < selStart + selLength ? selStart + selLength
                                                                                              : mediaEnd;
    if (looping) {
        // A region under 10 ms (or none) loops the whole media.
        if (loopLength < 100000) {
            loopStart = 0;
            loopLength = mediaEnd;
        }
        const LONGLONG loopEnd = loopStart + loopLength;
        // A start exactly at the region's end would have nothing left to play, so it goes back to
        // the region's start.
        if (plan.start == loopEnd) plan.start = loopStart;
        if (plan.start > loopEnd) {
            plan.end = mediaEnd;  // after the region: to the end, without looping
        } else {
            plan.loop = TRUE;
            plan.loopStart = loopStart;
            plan.loopLength = loopLength;
            // The loop takes the place of the selection's end. With a region from 2 s to 4 s, a
            // start at 1 s plays into the region and ends at 4 s, with the loop running from 2 s.
            plan.end = loopEnd;
        }
    }
    // Media time to project time.
    plan.start = LONGLONG(std::llround(double(plan.start) * plan.scale));
    // Scaling comes last, because the comparisons above need all values in media time.
    plan.end = LONGLONG(std::llround(double(plan.end) * plan.scale));
    plan.loopStart = LONGLONG(std::llround(double(plan.loopStart) * plan.scale));
    plan.loopLength = LONGLONG(std::llround(double(plan.loopLength) * plan.scale));
    return plan;
}
